// The grid's edit rules: which editor a column gets (or why none), how a
// loaded row is named, when a table may be edited at all, and which change
// sets are refused before anything reaches a database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/table_edits/edit_columns.hpp"

namespace orvane::table_edits {
namespace {

using contracts::PostgresPreviewColumn;
using contracts::PostgresPreviewDisplayKind;
using contracts::TableCellEditKind;
using contracts::TableRowIdentity;
using contracts::TableRowIdentityKind;
using Display = PostgresPreviewDisplayKind;
using Kind = TableCellEditKind;
using Values = std::optional<std::vector<std::string>>;
using Row = std::vector<std::optional<std::string>>;

// --- Editor kinds ----------------------------------------------------------------

struct KindCase {
  const char* type;
  Display display;
  Kind expected;
};

TEST(EditColumnKinds, FollowTheTypeNameThenTheDisplayKind) {
  const KindCase cases[] = {
      {"uuid", Display::text, Kind::uuid},
      {"date", Display::temporal, Kind::date},
      {"TIME", Display::temporal, Kind::time},
      {"timetz", Display::temporal, Kind::time},
      {"time(3) with time zone", Display::temporal, Kind::time},
      {"timestamp with time zone", Display::temporal, Kind::timestamp},
      {"timestamptz", Display::temporal, Kind::timestamp},
      {"datetime2", Display::temporal, Kind::timestamp},
      {"smalldatetime", Display::temporal, Kind::timestamp},
      {"interval", Display::temporal, Kind::text},
      {"boolean", Display::boolean, Kind::boolean},
      {"tinyint(1)", Display::boolean, Kind::boolean},
      {"character varying(20)", Display::text, Kind::text},
      // An integer-looking type shown as text is edited as text.
      {"int4", Display::text, Kind::text},
      {"  INTEGER \t", Display::numeric, Kind::integer},
      {"bigserial", Display::numeric, Kind::integer},
      {"serial", Display::numeric, Kind::integer},
      {"bit", Display::numeric, Kind::integer},
      {"bit(8)", Display::numeric, Kind::integer},
      {"numeric(10,2)", Display::numeric, Kind::decimal},
      {"money", Display::numeric, Kind::decimal},
      {"double precision", Display::numeric, Kind::float_},
      {"real", Display::numeric, Kind::float_},
      {"FLOAT", Display::numeric, Kind::float_},
  };
  for (const auto& c : cases) {
    const auto column = edit_column(c.type, c.display, std::nullopt, std::nullopt, false);
    EXPECT_EQ(column.kind, c.expected) << c.type;
    EXPECT_TRUE(column.editable) << c.type;
    EXPECT_EQ(column.read_only_reason, std::nullopt) << c.type;
    EXPECT_TRUE(column.options.empty()) << c.type;
  }
}

TEST(EditColumnKinds, ReadOnlyColumnsGiveTheirReasonInOrder) {
  struct Case {
    const char* type;
    Display display;
    bool generated;
    const char* reason;
  };
  const Case cases[] = {
      // Generated wins over everything else.
      {"jsonb", Display::json, true, "Generated columns cannot be edited."},
      {"text", Display::json, false, "Edit JSON in the value inspector once the row is saved."},
      {"integer", Display::json, false, "Edit JSON in the value inspector once the row is saved."},
      {"bytea", Display::binary, false, "Binary values cannot be edited in the grid."},
      {"bytea[]", Display::binary, false, "Binary values cannot be edited in the grid."},
      {"text[]", Display::text, false, "Array values cannot be edited in the grid."},
      {" INT4[] ", Display::numeric, false, "Array values cannot be edited in the grid."},
  };
  for (const auto& c : cases) {
    const auto column = edit_column(c.type, c.display, std::nullopt, std::nullopt, c.generated);
    EXPECT_EQ(column.kind, Kind::unsupported) << c.type;
    EXPECT_FALSE(column.editable) << c.type;
    EXPECT_EQ(column.read_only_reason, std::string(c.reason)) << c.type;
  }
}

TEST(EditColumnKinds, EnumAndSetValuesBecomeOptionsEvenWhenNotEditable) {
  const std::vector<std::string> moods{"sad", "ok", "happy"};
  const std::vector<std::string> flags{"a", "b"};

  auto enumerated = edit_column("mood", Display::text, moods, std::nullopt, false);
  EXPECT_EQ(enumerated.kind, Kind::enum_);
  EXPECT_EQ(enumerated.options, moods);

  // Set values decide the kind; enum values still fill the options.
  auto both = edit_column("set('a','b')", Display::text, moods, flags, false);
  EXPECT_EQ(both.kind, Kind::set);
  EXPECT_EQ(both.options, moods);
  auto set_only = edit_column("set('a','b')", Display::text, std::nullopt, flags, false);
  EXPECT_EQ(set_only.kind, Kind::set);
  EXPECT_EQ(set_only.options, flags);

  auto generated = edit_column("mood", Display::text, moods, std::nullopt, true);
  EXPECT_EQ(generated.kind, Kind::unsupported);
  EXPECT_EQ(generated.read_only_reason, std::string("Generated columns cannot be edited."));
  EXPECT_EQ(generated.options, moods);

  // The array test comes before the enum test.
  auto array = edit_column("mood[]", Display::text, moods, std::nullopt, false);
  EXPECT_EQ(array.kind, Kind::unsupported);
  EXPECT_EQ(array.read_only_reason, std::string("Array values cannot be edited in the grid."));
  EXPECT_EQ(array.options, moods);

  // An enum whose type name looks temporal is still an enum.
  EXPECT_EQ(edit_column("date", Display::temporal, moods, std::nullopt, false).kind, Kind::enum_);
}

TEST(EditColumnNames, BlankOrNulNamesAreRefused) {
  using namespace std::string_literals;
  EXPECT_TRUE(valid_column_name("id"));
  EXPECT_TRUE(valid_column_name(" padded "));
  EXPECT_TRUE(valid_column_name("we\"ird`name"));
  EXPECT_FALSE(valid_column_name(""));
  EXPECT_FALSE(valid_column_name("   "));
  EXPECT_FALSE(valid_column_name("\t\n"));
  EXPECT_FALSE(valid_column_name("\xC2\xA0"));  // U+00A0 alone
  EXPECT_FALSE(valid_column_name("a\0b"s));
  EXPECT_FALSE(valid_column_name("\0"s));
}

// --- Row identity ------------------------------------------------------------------

PostgresPreviewColumn column(std::string name, std::optional<std::uint32_t> primary_key_position = std::nullopt,
                             std::vector<contracts::PostgresPreviewIndex> unique_indexes = {}) {
  PostgresPreviewColumn made;
  made.name = std::move(name);
  made.primary_key_position = primary_key_position;
  made.unique_indexes = std::move(unique_indexes);
  made.edit = edit_column("text", Display::text, std::nullopt, std::nullopt, false);
  return made;
}

PostgresPreviewColumn unsupported(PostgresPreviewColumn made) {
  made.edit = edit_column("bytea", Display::binary, std::nullopt, std::nullopt, false);
  return made;
}

TableRowIdentity identity(TableRowIdentityKind kind, std::optional<std::string> name, std::vector<std::string> columns,
                          std::vector<std::string> values) {
  return {kind, std::move(name), std::move(columns), std::move(values)};
}

TEST(RowIdentity, PrimaryKeyInKeyOrderWinsOverUniqueIndexes) {
  const std::vector<PostgresPreviewColumn> columns{
      column("region", 2), column("email", std::nullopt, {{"a_email", 1}}), column("id", 1)};
  EXPECT_EQ(select_row_identity(columns, Row{"eu", "x@y", "7"}),
            identity(TableRowIdentityKind::primary_key, std::nullopt, {"id", "region"}, {"7", "eu"}));
}

TEST(RowIdentity, RowsThatCannotBeNamedGetNone) {
  struct Case {
    const char* what;
    std::vector<PostgresPreviewColumn> columns;
    Row row;
  };
  const Case cases[] = {
      {"fewer values than columns", {column("id", 1), column("a"), column("b")}, Row{"1", "x"}},
      {"more values than columns", {column("id", 1)}, Row{"1", "x"}},
      {"no key at all", {column("a"), column("b")}, Row{"1", "2"}},
      {"key position 1 missing from the page", {column("region", 2), column("a")}, Row{"eu", "x"}},
      {"NULL key value", {column("id", 1), column("a")}, Row{std::nullopt, "x"}},
      {"unsupported key column", {unsupported(column("id", 1))}, Row{"\\x00"}},
      {"repeated key position", {column("a", 1), column("b", 1)}, Row{"1", "2"}},
      {"key starting at 2", {column("a", 2), column("b", 3)}, Row{"1", "2"}},
      {"incomplete unique index", {column("a", std::nullopt, {{"u", 2}})}, Row{"1"}},
      {"NULL in the only unique index", {column("a", std::nullopt, {{"u", 1}})}, Row{std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(select_row_identity(c.columns, c.row), std::nullopt) << c.what;
}

TEST(RowIdentity, FallsBackToTheFirstCompleteUniqueIndexByName) {
  // The primary key is incomplete (position 1 is not in the page).
  const std::vector<PostgresPreviewColumn> columns{
      column("region", 2, {{"b_idx", 1}}),
      column("code", std::nullopt, {{"b_idx", 2}, {"a_idx", 2}}),
      column("email", std::nullopt, {{"a_idx", 1}, {"Z_idx", 2}}),
  };
  // "Z_idx" sorts first in byte order but is incomplete; a_idx beats b_idx
  // whatever their sizes.
  EXPECT_EQ(select_row_identity(columns, Row{"eu", "c1", "x@y"}),
            identity(TableRowIdentityKind::unique_index, "a_idx", {"email", "code"}, {"x@y", "c1"}));
  // With a NULL in a_idx, b_idx names the row.
  EXPECT_EQ(select_row_identity(columns, Row{"eu", "c1", std::nullopt}),
            identity(TableRowIdentityKind::unique_index, "b_idx", {"region", "code"}, {"eu", "c1"}));
}

TEST(RowIdentity, PartsAreSortedAndCheckedAgainstThePage) {
  const std::vector<PostgresPreviewColumn> columns{column("a"), column("b"), column("c")};
  const Row row{"1", "2", "3"};
  EXPECT_EQ(identity_from_parts(columns, row, {{2, 0}, {1, 2}}, TableRowIdentityKind::unique_index, "u"),
            identity(TableRowIdentityKind::unique_index, "u", {"c", "a"}, {"3", "1"}));
  EXPECT_EQ(identity_from_parts(columns, row, {}, TableRowIdentityKind::primary_key, std::nullopt), std::nullopt);
  // A column index past the page, or a row shorter than the part's index.
  EXPECT_EQ(identity_from_parts(columns, row, {{1, 3}}, TableRowIdentityKind::primary_key, std::nullopt),
            std::nullopt);
  EXPECT_EQ(identity_from_parts(columns, Row{"1"}, {{1, 2}}, TableRowIdentityKind::primary_key, std::nullopt),
            std::nullopt);
  EXPECT_EQ(identity_from_parts(columns, row, {{1, 0}, {3, 1}}, TableRowIdentityKind::primary_key, std::nullopt),
            std::nullopt);
}

// --- Table editability ------------------------------------------------------------------

TEST(TableEditability, ViewsNeverAndTablesOnlyWithAKeyColumn) {
  EXPECT_EQ(editability(ReadOnlyRelation::view),
            (contracts::TableEditability{
                false, "Views are read-only here. Change rows in the tables the view reads from."}));
  EXPECT_EQ(editability(ReadOnlyRelation::materialized_view),
            (contracts::TableEditability{
                false, "Materialized views are read-only. Refresh the view to update its rows."}));

  const std::vector<PostgresPreviewColumn> keyed{column("id", 1)};
  EXPECT_EQ(table_editability(ReadOnlyRelation::view, keyed), editability(ReadOnlyRelation::view));
  EXPECT_EQ(table_editability(std::nullopt, keyed), (contracts::TableEditability{true, std::nullopt}));
  // An index incomplete in the page still enables the table.
  EXPECT_EQ(table_editability(std::nullopt, {column("a"), column("b", std::nullopt, {{"u", 2}})}),
            (contracts::TableEditability{true, std::nullopt}));
  const contracts::TableEditability keyless{false, "A primary key or complete unique index is required."};
  EXPECT_EQ(table_editability(std::nullopt, {column("a"), column("b")}), keyless);
  EXPECT_EQ(table_editability(std::nullopt, {}), keyless);
}

// --- Change-set check --------------------------------------------------------------------

contracts::TableEditChangeSet change_set() {
  contracts::TableEditChangeSet changes;
  changes.pane_id = "pane";
  changes.profile_id = "profile";
  changes.schema_name = "public";
  changes.table_name = "items";
  changes.session_generation = "gen";
  return changes;
}

TableRowIdentity key(std::vector<std::string> columns, std::vector<std::string> values) {
  return identity(TableRowIdentityKind::primary_key, std::nullopt, std::move(columns), std::move(values));
}

contracts::TableEditRowChange update(TableRowIdentity row) {
  return {std::move(row),
          {{"name", contracts::TableEditValue::text("a"), contracts::TableEditValue::text("b")}}};
}

contracts::TableEditDelete removal(TableRowIdentity row, std::vector<std::string> guarded = {}) {
  contracts::TableEditDelete made;
  made.identity = std::move(row);
  for (auto& column : guarded) made.original.push_back({std::move(column), contracts::TableEditValue::null()});
  return made;
}

contracts::TableEditInsert insert(std::vector<std::string> columns) {
  contracts::TableEditInsert made;
  for (auto& column : columns) made.values.push_back({std::move(column), contracts::TableEditValue::text("v")});
  return made;
}

TEST(ChangeSetCheck, RefusesMalformedBatchesWithOneError) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    contracts::TableEditChangeSet changes;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing to do", change_set()});
  auto add = [&](const char* what, auto fill) {
    auto changes = change_set();
    fill(changes);
    cases.push_back({what, std::move(changes)});
  };
  add("delete without key", [](auto& c) { c.deletes.push_back(removal(key({}, {}))); });
  add("delete with uneven key", [](auto& c) { c.deletes.push_back(removal(key({"id", "region"}, {"1"}))); });
  add("delete key column blank", [](auto& c) { c.deletes.push_back(removal(key({"   "}, {"1"}))); });
  add("delete key column with NUL", [](auto& c) { c.deletes.push_back(removal(key({"i\0d"s}, {"1"}))); });
  add("delete guard repeats a column",
      [](auto& c) { c.deletes.push_back(removal(key({"id"}, {"1"}), {"name", "note", "name"})); });
  add("delete guard names a key column", [](auto& c) { c.deletes.push_back(removal(key({"id"}, {"1"}), {"id"})); });
  add("delete guard blank", [](auto& c) { c.deletes.push_back(removal(key({"id"}, {"1"}), {""})); });
  add("update and delete of one row, key columns in another order", [](auto& c) {
    c.rows.push_back(update(key({"id", "region"}, {"1", "eu"})));
    c.deletes.push_back(removal(key({"region", "id"}, {"eu", "1"})));
  });
  add("update and delete of one row by different identity kinds", [](auto& c) {
    c.rows.push_back(update(identity(TableRowIdentityKind::unique_index, "u", {"id"}, {"1"})));
    c.deletes.push_back(removal(key({"id"}, {"2"})));
    c.deletes.push_back(removal(key({"id"}, {"1"})));
  });
  add("insert names a column twice", [](auto& c) { c.inserts.push_back(insert({"a", "b", "a"})); });
  add("insert column blank", [](auto& c) { c.inserts.push_back(insert({"ok", " "})); });
  add("insert column with NUL", [](auto& c) { c.inserts.push_back(insert({"a\0"s})); });

  for (const auto& c : cases) {
    auto checked = validate_change_set(c.changes);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), (CommandError{CommandErrorCode::table_edit_invalid_value,
                                             "One or more table edits are invalid."}))
        << c.what;
  }
}

TEST(ChangeSetCheck, AcceptsWhatTheBuildersDecideLater) {
  struct Case {
    const char* what;
    contracts::TableEditChangeSet changes;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto fill) {
    auto changes = change_set();
    fill(changes);
    cases.push_back({what, std::move(changes)});
  };
  add("insert of defaults", [](auto& c) { c.inserts.push_back(insert({})); });
  add("same column in two inserts", [](auto& c) {
    c.inserts.push_back(insert({"a"}));
    c.inserts.push_back(insert({"a"}));
  });
  add("updates with empty identities", [](auto& c) {
    c.rows.push_back(update(key({}, {})));
    c.rows.push_back(update(key({"id"}, {})));
  });
  add("repeated updates and repeated deletes", [](auto& c) {
    c.rows.push_back(update(key({"id"}, {"1"})));
    c.rows.push_back(update(key({"id"}, {"1"})));
    c.deletes.push_back(removal(key({"id"}, {"2"})));
    c.deletes.push_back(removal(key({"id"}, {"2"})));
  });
  add("update and delete of different rows", [](auto& c) {
    c.rows.push_back(update(key({"id", "region"}, {"1", "us"})));
    c.rows.push_back(update(key({"id"}, {"1"})));  // fewer pairs: not the same row
    c.deletes.push_back(removal(key({"id", "region"}, {"1", "eu"}), {"name"}));
  });
  add("update whose uneven identity shares a prefix with a delete", [](auto& c) {
    c.rows.push_back(update(key({"id", "region"}, {"1"})));
    c.deletes.push_back(removal(key({"id"}, {"2"})));
  });
  for (const auto& c : cases) EXPECT_TRUE(validate_change_set(c.changes)) << c.what;
}

TEST(ChangeSetCheck, UnevenUpdateIdentityIsComparedOnItsPairs) {
  // A row change with two columns and one value names the row (id = 1).
  auto changes = change_set();
  changes.rows.push_back(update(key({"id", "region"}, {"1"})));
  changes.deletes.push_back(removal(key({"id"}, {"1"})));
  EXPECT_FALSE(validate_change_set(changes));
}

TEST(ChangeSetCheck, ManyDeletesAndUpdatesAreComparedWithoutQuadraticWork) {
  auto changes = change_set();
  constexpr int kRows = 20000;
  for (int row_idx = 0; row_idx < kRows; ++row_idx) {
    changes.rows.push_back(update(key({"id"}, {std::to_string(row_idx)})));
    changes.deletes.push_back(removal(key({"id"}, {std::to_string(kRows + row_idx)})));
  }
  EXPECT_TRUE(validate_change_set(changes));
  changes.deletes.push_back(removal(key({"id"}, {std::to_string(kRows - 1)})));
  EXPECT_FALSE(validate_change_set(changes));
}

}  // namespace
}  // namespace orvane::table_edits
