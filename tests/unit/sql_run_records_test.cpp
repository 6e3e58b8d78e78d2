// SQL run records: the written form of cells, columns, statement errors and
// results, prepared statements and run events (exact JSON texts, key order,
// null versus left out); reading cells back from the window in both forms,
// with hostile values; the prepare request; the PostgreSQL row conversion
// within the value limit and the row budget; column records; preview text
// columns; unique export names and Parquet fields.
#include "contracts/sql_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace {

namespace ct = orvane::contracts;
using ct::SqlValue;
using orvane::json::read_text;
using orvane::json::write;

TEST(SqlValueForm, each_kind_is_written_exactly) {
  const std::vector<std::pair<SqlValue, std::string>> cases = {
      {SqlValue::null_value(), R"({"kind":"null"})"},
      {SqlValue::text_value("a\"b"), R"({"kind":"text","value":"a\"b"})"},
      {SqlValue::number_value("12.50"), R"({"kind":"number","value":"12.50"})"},
      {SqlValue::boolean_value(false), R"({"kind":"boolean","value":false})"},
      {SqlValue::json_value(R"({"a":1})"), R"({"kind":"json","value":"{\"a\":1}"})"},
      {SqlValue::unavailable("Too big."), R"({"kind":"unavailable","value":{"reason":"Too big."}})"},
  };
  for (const auto& [cell, text] : cases) {
    EXPECT_EQ(write(cell), text);
    // The tree form and the text form agree, and the text reads back.
    EXPECT_EQ(orvane::json::to_value(cell).dump(), text);
    auto back = read_text<SqlValue>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, cell);
    // The estimate matches the written size where nothing needs escaping.
    if (cell.text.find('"') == std::string::npos) {
      EXPECT_EQ(ct::encoded_size_estimate(cell), text.size()) << text;
    }
  }
}

// A server with SQL_ASCII encoding can send bytes that are not UTF-8; the
// written event must still be valid JSON.
TEST(SqlValueForm, text_that_is_not_utf8_is_written_with_replacement_characters) {
  const std::string written = write(SqlValue::text_value(std::string("a\xFF\xC3", 3)));
  EXPECT_EQ(written, "{\"kind\":\"text\",\"value\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  EXPECT_TRUE(orvane::json::parse(written).ok());
}

// Long texts are scanned a word at a time: a byte to escape, a character
// of several bytes or a byte that is not UTF-8 is written the same wherever
// it sits against the eight-byte words, and the size estimate agrees.
TEST(SqlValueForm, special_bytes_are_written_the_same_at_every_place_in_a_long_text) {
  const std::vector<std::string> specials = {"\x01", "\x1f", "\"", "\\", "\x7f", "\xC3\xA9",
                                             "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80"};
  for (const std::string& special : specials) {
    for (std::size_t place = 0; place <= 24; ++place) {
      std::string text(24, 'a');
      text.insert(place, special);
      SCOPED_TRACE(::testing::Message() << "special " << ::testing::PrintToString(special) << " at " << place);
      const orvane::json::Value tree = text;
      const std::string quoted = tree.dump(-1, ' ', false, orvane::json::Value::error_handler_t::replace);
      const std::string written = write(SqlValue::text_value(text));
      EXPECT_EQ(written, R"({"kind":"text","value":)" + quoted + "}");
      if (quoted.find("\xEF\xBF\xBD") == std::string::npos) {
        EXPECT_EQ(ct::encoded_size_estimate(SqlValue::text_value(text)), written.size());
      }
    }
  }
}

TEST(SqlValueForm, window_forms_that_are_accepted) {
  const std::vector<std::pair<std::string, SqlValue>> cases = {
      {R"({"value":"x","kind":"text"})", SqlValue::text_value("x")},
      {R"({"kind":"text","value":"x","extra":[1,2]})", SqlValue::text_value("x")},
      {R"({"kind":"null"})", SqlValue::null_value()},
      {R"({"kind":"null","value":null})", SqlValue::null_value()},
      {R"(["null",null])", SqlValue::null_value()},
      {R"(["number","1e400"])", SqlValue::number_value("1e400")},
      {R"(["boolean",true])", SqlValue::boolean_value(true)},
      {R"({"kind":"unavailable","value":{"reason":"r","more":1}})", SqlValue::unavailable("r")},
      {R"(["json","[[[[1]]]]"])", SqlValue::json_value("[[[[1]]]]")},
  };
  for (const auto& [text, expected] : cases) {
    auto read = read_text<SqlValue>(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
}

TEST(SqlValueForm, window_forms_that_are_refused_with_the_readers_words) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["null"])", "invalid length 1, expected adjacently tagged enum SqlValue"},
      {R"([])", "invalid length 0, expected adjacently tagged enum SqlValue"},
      {R"(["text","a","b"])", "invalid length 3, expected fewer elements in array"},
      {R"({"kind":"number","value":12})", "invalid type: integer `12`, expected a string"},
      {R"({"kind":"number","value":123456789012345678901234567890})",
       "invalid type: floating point `1.2345678901234568e29`, expected a string"},
      {R"({"kind":"boolean","value":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"json","value":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"kind":"null","value":"x"})", "invalid type: string \"x\", expected unit"},
      {R"({"kind":"text"})", "missing field `value`"},
      {R"({"value":"x"})", "missing field `kind`"},
      {R"({"kind":"unavailable","value":{}})", "missing field `reason`"},
      {R"({"kind":"unavailable","value":"why"})", "invalid type: string \"why\", expected struct SqlValueUnavailable"},
      {R"({"kind":"Text","value":"x"})",
       "unknown variant `Text`, expected one of `null`, `text`, `number`, `boolean`, `json`, `unavailable`"},
      {R"({"kind":1,"value":"x"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"text","kind":"text","value":"x"})", "duplicate field `kind`"},
      {R"("text")", "invalid type: string \"text\", expected adjacently tagged enum SqlValue"},
  };
  for (const auto& [text, complaint] : cases) {
    auto read = read_text<SqlValue>(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), complaint) << text;
  }
}

TEST(SqlValueForm, deep_json_from_the_window_is_refused_not_followed) {
  std::string deep = R"({"kind":"unavailable","value":{"reason":"r","x":)";
  for (int depth = 0; depth < 5000; ++depth) deep += "[";
  for (int depth = 0; depth < 5000; ++depth) deep += "]";
  deep += "}}";
  auto read = read_text<SqlValue>(deep);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("recursion limit exceeded"), std::string::npos) << read.error();
}

TEST(SqlValueForm, a_row_of_cells_reads_back_as_rows) {
  auto rows = read_text<std::vector<std::vector<SqlValue>>>(R"([[["text","a"],{"kind":"null"}],[]])");
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (std::vector<SqlValue>{SqlValue::text_value("a"), SqlValue::null_value()}));
  EXPECT_TRUE((*rows)[1].empty());
}

TEST(SqlRecordsForm, statement_error_keys_are_all_written_in_order) {
  ct::SqlStatementError error;
  EXPECT_EQ(write(error),
            R"({"code":null,"severity":null,"detail":null,"hint":null,"context":null,"position":null,"offset":null})");
  error.code = "42601";
  error.severity = "ERROR";
  error.position = 4294967295u;
  error.offset = 18446744073709551615ull;
  EXPECT_EQ(write(error),
            R"({"code":"42601","severity":"ERROR","detail":null,"hint":null,"context":null,)"
            R"("position":4294967295,"offset":18446744073709551615})");
  auto too_big = read_text<ct::SqlStatementError>(R"({"position":4294967296})");
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "invalid value: integer `4294967296`, expected u32");
}

TEST(SqlRecordsForm, statement_result_leaves_out_error_only) {
  ct::SqlStatementResult result;
  result.statement_id = "s1";
  result.start_offset = 0;
  result.end_offset = 8;
  result.elapsed_ms = 3;
  result.columns = {"a"};
  result.rows = {{std::string("1"), std::nullopt}};
  result.result_sets = {{"r1", {{"a", "integer", 23u, std::nullopt}}}};
  EXPECT_EQ(write(result),
            R"({"statementId":"s1","startOffset":0,"endOffset":8,"status":"completed","elapsedMs":3,)"
            R"("rowsAffected":null,"columns":["a"],"rows":[["1",null]],"resultSets":[{"resultSetId":"r1",)"
            R"("columns":[{"name":"a","databaseType":"integer","typeOid":23,"nullable":null}]}],)"
            R"("notices":[],"message":null})");
  result.status = ct::SqlStatementStatus::failed;
  result.message = "boom";
  result.error = ct::SqlStatementError{};
  const std::string failed = write(result);
  EXPECT_NE(failed.find(R"("message":"boom","error":{"code":null,)"), std::string::npos) << failed;
}

TEST(SqlRecordsForm, prepared_statement_and_parameter_info_leave_out_what_is_absent) {
  ct::PreparedSqlStatement statement;
  statement.statement_id = "s";
  statement.end_offset = 8;
  statement.safety = orvane::SqlSafetyLevel::read_only;
  statement.reason = "Read-only statement detected.";
  statement.statement_class = orvane::SqlStatementClass::dml;
  EXPECT_EQ(write(statement),
            R"({"statementId":"s","startOffset":0,"endOffset":8,"safety":"readOnly",)"
            R"("reason":"Read-only statement detected.","statementClass":"dml"})");
  statement.forecast = orvane::json::Value::parse(R"({"locks":[]})");
  EXPECT_NE(write(statement).find(R"("forecast":{"locks":[]},"statementClass")"), std::string::npos);

  orvane::SqlParameterInfo info{"id", ":id", {}, true};
  EXPECT_EQ(write(info), R"({"key":"id","label":":id","numeric":true})");
}

TEST(SqlRecordsForm, prepare_request_requires_its_keys) {
  auto minimal = read_text<ct::PrepareSqlRequest>(R"({"editorId":"e","profileId":"p","sql":"SELECT 1","scope":"script"})");
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_FALSE(minimal->cursor_offset);
  EXPECT_FALSE(minimal->default_schema);
  EXPECT_EQ(minimal->scope, orvane::SqlExecutionScope::script);

  auto full = read_text<ct::PrepareSqlRequest>(
      R"({"editorId":"e","profileId":"p","sql":"x","scope":"currentStatement","cursorOffset":5,)"
      R"("defaultSchema":null,"statementTimeoutMs":30000,"ddlLockTimeoutMs":100,"other":true})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->cursor_offset, 5u);
  EXPECT_EQ(full->statement_timeout_ms, 30000u);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"editorId":"e","profileId":"p","sql":"x"})", "missing field `scope`"},
      {R"({"editorId":"e","profileId":"p","sql":"x","sql":"y","scope":"script"})", "duplicate field `sql`"},
      {R"({"editorId":"e","profileId":"p","sql":"x","scope":"script","cursorOffset":-1})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [text, complaint] : refused) {
    auto read = read_text<ct::PrepareSqlRequest>(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), complaint);
  }
}

TEST(SqlRecordsForm, run_events_carry_protocol_version_2_and_their_keys_in_order) {
  ct::SqlQueryBatchEvent batch;
  batch.job_id = "j";
  batch.generation = "g";
  batch.statement_id = "s";
  batch.result_set_id = "r";
  batch.sequence = 7;
  batch.row_offset = 1000;
  batch.start_offset = 2;
  batch.end_offset = 10;
  batch.columns = {"a"};
  batch.column_metadata = {{"a", std::nullopt, std::nullopt, std::nullopt}};
  batch.values = {{SqlValue::text_value("1")}, {SqlValue::null_value()}};
  EXPECT_EQ(write(batch),
            R"({"protocolVersion":2,"jobId":"j","generation":"g","statementId":"s","resultSetId":"r","sequence":7,)"
            R"("rowOffset":1000,"startOffset":2,"endOffset":10,"columns":["a"],)"
            R"("columnMetadata":[{"name":"a","databaseType":null,"typeOid":null,"nullable":null}],)"
            R"("values":[[{"kind":"text","value":"1"}],[{"kind":"null"}]]})");

  ct::SqlQueryCancelledEvent cancelled;
  cancelled.job_id = "j";
  cancelled.generation = "g";
  cancelled.row_limit_reached = true;
  EXPECT_EQ(write(cancelled),
            R"({"protocolVersion":2,"jobId":"j","generation":"g","sequence":0,"elapsedMs":0,"statements":[],)"
            R"("rowLimitReached":true,"rowLimitStoppedOnServer":false})");

  ct::SqlQueryFailedEvent failed;
  failed.job_id = "j";
  failed.generation = "g";
  failed.elapsed_ms = 5;
  failed.message = "It failed.";
  EXPECT_EQ(write(failed),
            R"({"protocolVersion":2,"jobId":"j","generation":"g","sequence":0,"elapsedMs":5,"message":"It failed.",)"
            R"("statements":[],"rowLimitReached":false,"rowLimitStoppedOnServer":false})");

  EXPECT_EQ(write(ct::SqlRootRecord{"r", "w", "Queries", "/q"}),
            R"({"id":"r","workspaceId":"w","label":"Queries","path":"/q"})");
  EXPECT_EQ(write(ct::SqlFileRecord{"r", "a/b.sql"}), R"({"rootId":"r","relativePath":"a/b.sql"})");
}

TEST(PostgresRowCells, the_value_limit_keeps_exactly_the_limit) {
  auto budget = ct::RowBudget::unlimited();
  const ct::PostgresTextRow row = {std::nullopt, std::string(262144, 'a'), std::string(262145, 'b'), std::string()};
  const auto cells = ct::postgres_row_cells(row, ct::kEditorValueByteLimit, budget);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0], SqlValue::null_value());
  EXPECT_EQ(cells[1].kind, ct::SqlValueKind::text);
  EXPECT_EQ(cells[1].text.size(), 262144u);
  EXPECT_EQ(cells[2], SqlValue::unavailable("Value exceeds the SQL display limit (256 KiB)."));
  EXPECT_EQ(cells[3], SqlValue::text_value(""));
  // Export queries lift the limit; the reason names 256 KiB whatever the limit.
  const auto lifted = ct::postgres_row_cells(row, std::nullopt, budget);
  EXPECT_EQ(lifted[2].text.size(), 262145u);
  const auto small = ct::postgres_row_cells({std::string("abcd")}, 3, budget);
  EXPECT_EQ(small[0].text, "Value exceeds the SQL display limit (256 KiB).");
}

TEST(PostgresRowCells, the_row_budget_replaces_only_the_cells_that_do_not_fit) {
  // A text of exactly the value limit weighs 2 * (26 + 262,144) + 64 and
  // fits the 1 MiB row budget; a second one does not and becomes the row
  // budget's marker (234 bytes); a small cell after it still fits.
  const ct::PostgresTextRow row = {std::string(262144, 'a'), std::string(262144, 'b'), std::string("tiny"),
                                   std::nullopt};
  auto budget = ct::RowBudget::editor();
  const auto cells = ct::postgres_row_cells(row, ct::kEditorValueByteLimit, budget);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].kind, ct::SqlValueKind::text);
  EXPECT_EQ(cells[1], SqlValue::unavailable("Value exceeds the SQL row display budget."));
  EXPECT_EQ(cells[2], SqlValue::text_value("tiny"));
  EXPECT_EQ(cells[3], SqlValue::null_value());
  EXPECT_EQ(budget.used_bytes(), 524404u + 234u + 124u + 94u);
  EXPECT_EQ(budget.remaining(), 1048576u - 524404u - 234u - 124u - 94u);

  // A cell over the value limit is replaced before the row budget sees it
  // and costs the value-limit marker's weight.
  auto second = ct::RowBudget::editor();
  const auto over = ct::postgres_row_cells({std::string(262145, 'c')}, ct::kEditorValueByteLimit, second);
  EXPECT_EQ(over[0], SqlValue::unavailable("Value exceeds the SQL display limit (256 KiB)."));
  EXPECT_EQ(second.used_bytes(), 244u);
}

TEST(PostgresColumns, records_take_types_only_when_there_is_one_per_name) {
  const std::vector<std::string> names = {"id", ""};
  const std::vector<ct::PostgresColumnType> types = {{23, "integer"}, {1015, "character varying[]"}};
  const auto typed = ct::postgres_column_records(names, std::span<const ct::PostgresColumnType>(types));
  EXPECT_EQ(write(typed), R"([{"name":"id","databaseType":"integer","typeOid":23,"nullable":null},)"
                          R"({"name":"","databaseType":"character varying[]","typeOid":1015,"nullable":null}])");
  const auto untyped = ct::postgres_column_records(names, std::nullopt);
  EXPECT_EQ(write(untyped), R"([{"name":"id","databaseType":null,"typeOid":null,"nullable":null},)"
                            R"({"name":"","databaseType":null,"typeOid":null,"nullable":null}])");
  const auto mismatched =
      ct::postgres_column_records(names, std::span<const ct::PostgresColumnType>(types).first(1));
  EXPECT_FALSE(mismatched[0].type_oid);
}

TEST(PreviewTexts, the_first_row_that_is_not_text_fails_the_read) {
  const std::vector<ct::PostgresTextRow> rows = {{std::string("a"), std::nullopt}, {std::string("b")}};
  auto texts = ct::first_text_column(rows);
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(*texts, (std::vector<std::string>{"a", "b"}));
  for (const auto& bad : std::vector<std::vector<ct::PostgresTextRow>>{{{std::string("a")}, {std::nullopt}}, {{}}}) {
    auto refused = ct::first_text_column(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), orvane::CommandErrorCode::table_preview_failed);
    EXPECT_EQ(refused.error().message(), "Orvane could not load data from this table.");
  }
}

std::vector<ct::SqlColumn> named(const std::vector<std::string>& names) {
  std::vector<ct::SqlColumn> columns;
  for (const auto& name : names) columns.push_back({name, std::nullopt, std::nullopt, std::nullopt});
  return columns;
}

TEST(ExportColumns, unique_names_follow_the_base_name) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"a", "a", "a_2"}, {"a", "a_2", "a_2_2"}},
      {{"", "", ""}, {"column_1", "column_2", "column_3"}},
      {{"column_2", ""}, {"column_2", "column_2_2"}},
      {{"A", "a"}, {"A", "a"}},
      {{"a", "a_2", "a", "a"}, {"a", "a_2", "a_3", "a_4"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ct::unique_export_column_names(named(input)), expected);

  // Many equal names stay fast and distinct.
  const auto many = ct::unique_export_column_names(named(std::vector<std::string>(20000, "x")));
  EXPECT_EQ(many.back(), "x_20000");
}

TEST(ExportColumns, parquet_fields_are_nullable_and_typed_by_cell_kind) {
  using Kind = ct::ExportCellKind;
  const auto columns = named({"i", "f", "d", "b", "day", "ts", "tz", "t", "j", ""});
  const std::vector<ct::ExportCellType> kinds = {{Kind::integer},   {Kind::floating_point}, {Kind::decimal, 4},
                                                 {Kind::boolean},   {Kind::date},           {Kind::timestamp},
                                                 {Kind::timestamp_tz}, {Kind::text},        {Kind::json}};
  const auto fields = ct::parquet_columns(columns, kinds);
  ASSERT_EQ(fields.size(), 10u);
  EXPECT_EQ(fields[0].type, ct::ParquetType::int64);
  EXPECT_EQ(fields[1].type, ct::ParquetType::float64);
  EXPECT_EQ(fields[2], (ct::ParquetField{"d", ct::ParquetType::decimal128, 38, 4, true}));
  EXPECT_EQ(fields[3].type, ct::ParquetType::boolean);
  EXPECT_EQ(fields[4].type, ct::ParquetType::date32);
  EXPECT_EQ(fields[5].type, ct::ParquetType::timestamp_us);
  EXPECT_EQ(fields[6].type, ct::ParquetType::timestamp_us_utc);
  EXPECT_EQ(fields[7].type, ct::ParquetType::utf8);
  EXPECT_EQ(fields[8].type, ct::ParquetType::utf8);
  EXPECT_EQ(fields[9].name, "column_10");
  EXPECT_EQ(fields[9].type, ct::ParquetType::utf8);
  for (const auto& field : fields) EXPECT_TRUE(field.nullable);
}

}  // namespace
