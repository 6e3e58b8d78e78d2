// The preview sort rules and the change-set reader.
#include <gtest/gtest.h>

#include "contracts/table_edits.hpp"
#include "contracts/table_preview.hpp"
#include "core/json/codec.hpp"

namespace orvane::contracts {
namespace {

using Dir = PostgresPreviewSortDirection;

PostgresPreviewSort sort(std::string column, Dir direction) { return {std::move(column), direction}; }

TEST(PreviewSorts, ListWinsOverSingleAndKeepsFirstDirectionOfAColumn) {
  EXPECT_EQ(resolve_preview_sorts(sort("a", Dir::asc), std::vector<PostgresPreviewSort>{}),
            (std::vector{sort("a", Dir::asc)}));
  EXPECT_EQ(resolve_preview_sorts(sort("a", Dir::asc), std::vector{sort("b", Dir::desc)}),
            (std::vector{sort("b", Dir::desc)}));
  EXPECT_TRUE(resolve_preview_sorts(std::nullopt, std::nullopt).empty());
  EXPECT_EQ(resolve_preview_sorts(std::nullopt, std::vector{sort("a", Dir::desc), sort("a", Dir::asc)}),
            (std::vector{sort("a", Dir::desc)}));
  // Five distinct columns with a duplicate among them: four distinct ones
  // are taken; "Name" and "name" differ.
  auto resolved = resolve_preview_sorts(
      std::nullopt, std::vector{sort("Name", Dir::asc), sort("name", Dir::asc), sort("Name", Dir::desc),
                                sort("c", Dir::asc), sort("d", Dir::asc), sort("e", Dir::asc)});
  EXPECT_EQ(resolved, (std::vector{sort("Name", Dir::asc), sort("name", Dir::asc), sort("c", Dir::asc),
                                   sort("d", Dir::asc)}));
}

TEST(PreviewSorts, ReadFromObjectOrPairAndRefuseOtherShapes) {
  EXPECT_EQ(json::read_text<PostgresPreviewSort>(R"({"column":"a","direction":"desc","x":1})").value(),
            sort("a", Dir::desc));
  EXPECT_EQ(json::read_text<PostgresPreviewSort>(R"(["a","asc"])").value(), sort("a", Dir::asc));
  for (const char* bad : {R"(["a"])", R"(["a","asc","x"])", R"({"column":"a","direction":"up"})",
                          R"({"column":"a"})", R"({"column":"a","column":"b","direction":"asc"})"}) {
    EXPECT_FALSE(json::read_text<PostgresPreviewSort>(bad)) << bad;
  }
}

TEST(TableEditRecords, ChangeSetListsMayBeLeftOutAndValuesAreTagged) {
  auto request = json::read_text<ApplyTableEditsRequest>(
      R"({"changes":{"paneId":"p","profileId":"x","schemaName":"s","tableName":"t","sessionGeneration":"g",
          "deletes":[{"identity":{"kind":"primaryKey","columns":["id"],"values":["7"]}}],
          "rows":[{"identity":{"kind":"uniqueIndex","name":"u","columns":["id"],"values":["1"]},
                   "changes":[{"column":"a","original":{"kind":"null","value":"ignored"},
                               "proposed":{"kind":"text","value":"b"}}]}]}})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_TRUE(request->history_sql.empty());
  EXPECT_TRUE(request->changes.inserts.empty());
  ASSERT_EQ(request->changes.rows.size(), 1u);
  EXPECT_TRUE(request->changes.rows[0].changes[0].original.is_null());
  EXPECT_EQ(*request->changes.rows[0].changes[0].proposed.text_value(), "b");
  EXPECT_TRUE(request->changes.deletes[0].original.empty());

  for (const char* bad : {R"({"kind":"text"})", R"({"kind":"number","value":"1"})", R"({"value":"1"})", R"("x")"}) {
    EXPECT_FALSE(json::read_text<TableEditValue>(bad)) << bad;
  }
  EXPECT_FALSE(json::read_text<TableEditChangeSet>(
      R"({"paneId":"p","profileId":"x","schemaName":"s","tableName":"t","sessionGeneration":7})"));
}

TEST(TableEditRecords, FailureLeavesOutUnknownPartsAndOutcomeSaturates) {
  TableEditFailure plain{CommandErrorCode::table_edit_conflict, "m", std::nullopt, 0};
  EXPECT_EQ(plain.to_json_text(), R"({"code":"table_edit_conflict","message":"m"})");
  TableEditFailure full{CommandErrorCode::table_edit_conflict, "m",
                        TableEditFailedChange{TableEditChangeKind::delete_, 2}, 1};
  EXPECT_EQ(full.to_json_text(),
            R"({"code":"table_edit_conflict","message":"m","failedChange":{"kind":"delete","index":2},"keptChanges":1})");
  TableEditOutcome outcome;
  outcome.add_rows(4294967290u);
  outcome.add_rows(10);
  EXPECT_EQ(outcome.rows_affected, 4294967295u);
  outcome.add_rows(UINT64_MAX);
  EXPECT_EQ(outcome.rows_affected, 4294967295u);
}

}  // namespace
}  // namespace orvane::contracts
