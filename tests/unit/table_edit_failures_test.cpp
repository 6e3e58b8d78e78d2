// How a failed grid edit is reported: the row label of a conflict, which
// failures keep the error's own message, the kept-changes sentence of tables
// that cannot roll back, and the JSON the window receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/table_edits.hpp"

namespace orvane::contracts {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(RowLabel, PairsInStepWithLongValuesShortened) {
  const std::string forty(40, 'x');
  const std::string forty_one(41, 'y');
  // 41 two-byte characters: cut by characters, never inside one.
  std::string wide_41;
  for (int idx = 0; idx < 41; ++idx) wide_41 += "\xC3\xA9";  // é
  std::string wide_39;
  for (int idx = 0; idx < 39; ++idx) wide_39 += "\xC3\xA9";
  // 40 four-byte characters stay whole.
  std::string emoji_40;
  for (int idx = 0; idx < 40; ++idx) emoji_40 += "\xF0\x9F\x98\x80";

  struct Case {
    std::vector<std::string> columns;
    std::vector<std::string> values;
    std::string expected;
  };
  const Case cases[] = {
      {{"id", "region"}, {"42", "eu-west"}, "id = 42, region = eu-west"},
      {{"id"}, {forty}, "id = " + forty},
      {{"id"}, {forty_one}, "id = " + std::string(39, 'y') + kEllipsis},
      {{"id"}, {wide_41}, "id = " + wide_39 + kEllipsis},
      {{"id"}, {emoji_40}, "id = " + emoji_40},
      // Column names are never shortened or quoted.
      {{std::string(50, 'c') + " \"q\""}, {""}, std::string(50, 'c') + " \"q\" = "},
      // Stops at the end of the shorter list.
      {{"a", "b"}, {"1"}, "a = 1"},
      {{"a"}, {"1", "2"}, "a = 1"},
      {{}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(row_label(c.columns, c.values), c.expected);
}

TableEditChangeSet change_set() {
  TableEditChangeSet changes;
  changes.profile_id = "p";
  for (int row_idx = 0; row_idx < 3; ++row_idx) {
    TableEditRowChange row;
    row.identity.columns = {"id"};
    row.identity.values = {std::to_string(row_idx + 5)};
    changes.rows.push_back(row);
  }
  TableEditDelete whole;
  whole.identity = {TableRowIdentityKind::unique_index, std::string("u"), {"email", "org"}, {"x@y", "acme"}};
  TableEditDelete uneven;
  uneven.identity.columns = {"id", "region"};
  uneven.identity.values = {"1"};
  TableEditDelete keyless;
  changes.deletes = {whole, uneven, keyless};
  changes.inserts.push_back({});
  return changes;
}

CommandError conflict() { return {CommandErrorCode::table_edit_conflict, "A row changed before these edits could be applied."}; }

std::string row_message(const std::string& label) {
  return "The row with " + label +
         " changed or was deleted after it loaded, so these edits were not applied. Refresh the table, then review "
         "them again.";
}

TEST(EditFailureInChangeSet, ConflictsOnNamedRowsCarryTheRowLabel) {
  const auto changes = change_set();
  struct Case {
    std::optional<TableEditFailedChange> failed;
    CommandError error;
    std::string expected_message;
  };
  const std::string own = conflict().message();
  const Case cases[] = {
      {TableEditFailedChange{TableEditChangeKind::update, 2}, conflict(), row_message("id = 7")},
      {TableEditFailedChange{TableEditChangeKind::delete_, 0}, conflict(), row_message("email = x@y, org = acme")},
      // Falls back to the error's own message.
      {TableEditFailedChange{TableEditChangeKind::update, 3}, conflict(), own},
      {TableEditFailedChange{TableEditChangeKind::update, UINT64_MAX}, conflict(), own},
      {TableEditFailedChange{TableEditChangeKind::delete_, 1}, conflict(), own},
      {TableEditFailedChange{TableEditChangeKind::delete_, 2}, conflict(), own},
      {TableEditFailedChange{TableEditChangeKind::insert, 0}, conflict(), own},
      {std::nullopt, conflict(), own},
      // Another code keeps its message even on a named row.
      {TableEditFailedChange{TableEditChangeKind::update, 0},
       CommandError{CommandErrorCode::table_edit_constraint_failed, "The database rejected one or more table edits."},
       "The database rejected one or more table edits."},
  };
  for (const auto& c : cases) {
    auto failure = TableEditFailure::in_change_set(c.error, c.failed, changes);
    EXPECT_EQ(failure.message, c.expected_message);
    EXPECT_EQ(failure.code, c.error.code());
    EXPECT_EQ(failure.failed_change, c.failed);
    EXPECT_EQ(failure.kept_changes, 0u);
  }
}

TEST(EditFailureInChangeSet, JsonNamesTheFailedChange) {
  auto failure = TableEditFailure::in_change_set(conflict(), TableEditFailedChange{TableEditChangeKind::update, 2},
                                                 change_set());
  EXPECT_EQ(failure.to_json_text(),
            R"({"code":"table_edit_conflict","message":")" + row_message("id = 7") +
                R"(","failedChange":{"kind":"update","index":2}})");
  auto on_insert = TableEditFailure::in_change_set(conflict(), TableEditFailedChange{TableEditChangeKind::insert, 0},
                                                   change_set());
  EXPECT_EQ(on_insert.to_json_text(),
            R"({"code":"table_edit_conflict","message":"A row changed before these edits could be applied.",)"
            R"("failedChange":{"kind":"insert","index":0}})");
}

TEST(EditFailureKeptChanges, SentenceNamesTheCountAndTheEngine) {
  const TableEditFailure base{CommandErrorCode::table_edit_conflict, "M",
                              TableEditFailedChange{TableEditChangeKind::update, 1}, 0};

  EXPECT_EQ(TableEditFailure::with_kept_changes(base, 0, "MyISAM"), base);
  EXPECT_EQ(TableEditFailure::with_kept_changes(base, 0, "MyISAM").to_json_text(),
            R"({"code":"table_edit_conflict","message":"M","failedChange":{"kind":"update","index":1}})");

  auto one = TableEditFailure::with_kept_changes(base, 1, "MyISAM");
  EXPECT_EQ(one.message,
            "M One change in this batch stayed saved: MyISAM tables can't roll back. Refresh the table before "
            "applying again.");
  EXPECT_EQ(one.kept_changes, 1u);
  EXPECT_EQ(one.code, base.code);
  EXPECT_EQ(one.failed_change, base.failed_change);
  EXPECT_EQ(one.to_json_text(),
            R"({"code":"table_edit_conflict","message":")" + one.message +
                R"(","failedChange":{"kind":"update","index":1},"keptChanges":1})");

  auto many = TableEditFailure::with_kept_changes(base, 4294967295u, "E");
  EXPECT_EQ(many.message,
            "M 4294967295 changes in this batch stayed saved: E tables can't roll back. Refresh the table before "
            "applying again.");
  EXPECT_EQ(many.kept_changes, 4294967295u);
  EXPECT_EQ(TableEditFailure::with_kept_changes(base, 2, "E").message,
            "M 2 changes in this batch stayed saved: E tables can't roll back. Refresh the table before applying "
            "again.");
}

TEST(EditFailureKeptChanges, FollowsTheRowLabel) {
  auto failure = TableEditFailure::with_kept_changes(
      TableEditFailure::in_change_set(conflict(), TableEditFailedChange{TableEditChangeKind::update, 1}, change_set()),
      1, "MyISAM");
  EXPECT_EQ(failure.message, row_message("id = 6") +
                                 " One change in this batch stayed saved: MyISAM tables can't roll back. Refresh the "
                                 "table before applying again.");
}

}  // namespace
}  // namespace orvane::contracts
