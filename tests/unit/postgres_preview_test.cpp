// The pure parts of the PostgreSQL table preview: the page query and its
// order clause (keys, sorts, keyless orders, quoting, limits), the relation
// kind rule, how catalog rows become preview columns, keys, unique indexes,
// foreign keys, index marks and row estimates, the error mapping, and the
// page size and statement timeout bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/postgres_preview.hpp"
#include "core/connections/postgres_preview_query.hpp"
#include "core/connections/preview_catalog.hpp"
#include "core/table_insight/preview_metadata.hpp"

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace pw = orvane::postgres_wire;
namespace ti = orvane::table_insight;
using orvane::CommandErrorCode;
using Row = cn::PostgresRow;

namespace {

ct::PostgresPreviewColumn column(std::string name,
                                 ct::PostgresPreviewDisplayKind kind = ct::PostgresPreviewDisplayKind::text) {
  ct::PostgresPreviewColumn out;
  out.name = std::move(name);
  out.display_kind = kind;
  return out;
}

ct::PostgresPreviewSort sort(std::string name, ct::PostgresPreviewSortDirection direction) {
  return ct::PostgresPreviewSort{std::move(name), direction};
}

constexpr auto kAsc = ct::PostgresPreviewSortDirection::asc;
constexpr auto kDesc = ct::PostgresPreviewSortDirection::desc;

// A columns-read row: name, type, type oid, is enum, labels, nullable,
// default, comment, domain base type, generated.
Row column_row(std::string name, std::string type, std::string oid, std::optional<std::string> labels = std::nullopt,
               std::optional<std::string> base = std::nullopt) {
  return Row{std::move(name), std::move(type), std::move(oid), labels ? "t" : "f", std::move(labels), "t",
             std::nullopt, std::nullopt, std::move(base), "f"};
}

}  // namespace

TEST(PostgresPreviewQuery, builds_the_page_statement_for_each_order) {
  const std::vector<ct::PostgresPreviewColumn> id_payload = {column("id", ct::PostgresPreviewDisplayKind::numeric),
                                                             column("payload", ct::PostgresPreviewDisplayKind::binary)};
  const std::vector<ct::PostgresPreviewColumn> id_name = {column("id", ct::PostgresPreviewDisplayKind::numeric),
                                                          column("name")};
  const std::vector<ct::PostgresPreviewColumn> a_b = {column("a"), column("b")};
  const std::vector<std::string> physical = {"tableoid", "ctid"};
  struct Case {
    const char* what;
    std::string schema;
    std::string relation;
    std::vector<ct::PostgresPreviewColumn> columns;
    std::vector<std::string> keys;
    std::vector<std::string> keyless;
    std::vector<ct::PostgresPreviewSort> sorts;
    std::string filter;
    std::uint32_t offset;
    std::uint32_t page_size;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"key order, byte strings as a size note", "public", "t", id_payload, {"id"}, {}, {}, "TRUE", 0, 100,
       "SELECT \"id\"::text, CASE WHEN \"payload\" IS NULL THEN NULL ELSE '<binary \u00b7 ' || "
       "pg_catalog.pg_size_pretty(pg_catalog.octet_length(\"payload\")::bigint) || '>' END FROM \"public\".\"t\" "
       "WHERE (TRUE) ORDER BY \"t\".\"id\" ASC LIMIT 101 OFFSET 0"},
      {"a sort comes first, the key after it", "public", "t", id_name, {"id"}, {}, {sort("name", kDesc)}, "TRUE", 0,
       25,
       "SELECT \"id\"::text, \"name\"::text FROM \"public\".\"t\" WHERE (TRUE) ORDER BY \"t\".\"name\" DESC NULLS "
       "FIRST, \"t\".\"id\" ASC LIMIT 26 OFFSET 0"},
      {"a sort on the key replaces the key item", "public", "t", id_name, {"id"}, {}, {sort("id", kDesc)}, "TRUE", 0,
       25,
       "SELECT \"id\"::text, \"name\"::text FROM \"public\".\"t\" WHERE (TRUE) ORDER BY \"t\".\"id\" DESC NULLS "
       "FIRST LIMIT 26 OFFSET 0"},
      {"a sort on a keyless table keeps the physical order after it", "public", "t", id_name, {}, physical,
       {sort("name", kAsc)}, "TRUE", 0, 25,
       "SELECT \"id\"::text, \"name\"::text FROM \"public\".\"t\" WHERE (TRUE) ORDER BY \"t\".\"name\" ASC NULLS "
       "LAST, tableoid ASC, ctid ASC LIMIT 26 OFFSET 0"},
      {"a keyless view by the text of its columns", "public", "v", a_b, {}, {"\"a\"::text", "\"b\"::text"}, {},
       "TRUE", 0, 25,
       "SELECT \"a\"::text, \"b\"::text FROM \"public\".\"v\" WHERE (TRUE) ORDER BY \"a\"::text ASC, \"b\"::text ASC "
       "LIMIT 26 OFFSET 0"},
      {"no key and no keyless order: no order clause", "public", "t", a_b, {}, {}, {}, "TRUE", 50, 25,
       "SELECT \"a\"::text, \"b\"::text FROM \"public\".\"t\" WHERE (TRUE) LIMIT 26 OFFSET 50"},
      {"a relation without columns", "public", "empty", {}, {}, {}, {}, "TRUE", 0, 25,
       "SELECT NULL::text FROM \"public\".\"empty\" WHERE (TRUE) LIMIT 26 OFFSET 0"},
      {"the compiled filter goes in parentheses", "s", "items", id_name, {"id"}, {}, {},
       "\"name\" ILIKE $1 OR \"id\" > $2", 200, 500,
       "SELECT \"id\"::text, \"name\"::text FROM \"s\".\"items\" WHERE (\"name\" ILIKE $1 OR \"id\" > $2) ORDER BY "
       "\"items\".\"id\" ASC LIMIT 501 OFFSET 200"},
      {"double quotes doubled everywhere", "s\"x", "t\"y", {column("c\"z")}, {"c\"z"}, {}, {sort("c\"z", kAsc)},
       "TRUE", 0, 25,
       "SELECT \"c\"\"z\"::text FROM \"s\"\"x\".\"t\"\"y\" WHERE (TRUE) ORDER BY \"t\"\"y\".\"c\"\"z\" ASC NULLS LAST "
       "LIMIT 26 OFFSET 0"},
      {"the largest page size does not wrap", "public", "t", a_b, {}, {}, {}, "TRUE", 0,
       std::numeric_limits<std::uint32_t>::max(),
       "SELECT \"a\"::text, \"b\"::text FROM \"public\".\"t\" WHERE (TRUE) LIMIT 4294967295 OFFSET 0"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto sql = cn::build_preview_query(test.schema, test.relation, test.columns, test.keys, test.keyless, test.sorts,
                                       test.filter, test.offset, test.page_size);
    ASSERT_TRUE(sql) << sql.error().message();
    EXPECT_EQ(*sql, test.expected);
  }
}

TEST(PostgresPreviewQuery, a_sort_the_relation_cannot_honour_fails) {
  const std::vector<ct::PostgresPreviewColumn> id_name = {column("id"), column("name")};
  struct Case {
    const char* what;
    std::vector<ct::PostgresPreviewColumn> columns;
    std::vector<ct::PostgresPreviewSort> sorts;
  };
  const std::vector<Case> cases = {
      {"letter case differs", id_name, {sort("ID", kAsc)}},
      {"the second sort names no column", id_name, {sort("name", kAsc), sort("missing", kDesc)}},
      {"no columns at all", {}, {sort("id", kAsc)}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto sql = cn::build_preview_query("public", "t", test.columns, {}, {}, test.sorts, "TRUE", 0, 25);
    ASSERT_FALSE(sql);
    EXPECT_EQ(sql.error().code(), CommandErrorCode::table_preview_failed);
    EXPECT_EQ(sql.error().message(), "Orvane could not load data from this table.");
  }
}

TEST(PostgresPreviewQuery, keyless_order_is_physical_for_stored_relations_and_textual_otherwise) {
  const std::vector<ct::PostgresPreviewColumn> columns = {column("a"), column("b\"c")};
  const std::vector<std::string> physical = {"tableoid", "ctid"};
  const std::vector<std::string> textual = {"\"a\"::text", "\"b\"\"c\"::text"};
  for (const char* kind : {"r", "p", "m"}) EXPECT_EQ(cn::postgres_keyless_order(kind, columns), physical) << kind;
  for (const char* kind : {"v", "rp", "", "f", "R"}) EXPECT_EQ(cn::postgres_keyless_order(kind, columns), textual) << kind;
}

TEST(PostgresPreviewCatalog, relation_kinds_decide_what_the_grid_may_do) {
  using orvane::table_edits::ReadOnlyRelation;
  struct Case {
    const char* kind;
    bool accepted;
    std::optional<ReadOnlyRelation> read_only;
  };
  const std::vector<Case> cases = {
      {"r", true, std::nullopt},
      {"p", true, std::nullopt},
      {"v", true, ReadOnlyRelation::view},
      {"m", true, ReadOnlyRelation::materialized_view},
      {"f", false, std::nullopt},
      {"S", false, std::nullopt},
      {"rv", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.kind);
    auto relation = cn::postgres_grid_relation(test.kind);
    ASSERT_EQ(relation.ok(), test.accepted);
    if (test.accepted) {
      EXPECT_EQ(*relation, test.read_only);
    } else {
      EXPECT_EQ(relation.error().code(), CommandErrorCode::table_not_previewable);
      EXPECT_EQ(relation.error().message(), "This table or view cannot be previewed.");
    }
  }
}

TEST(PostgresPreviewCatalog, lookup_rows_give_the_relation_or_a_clear_failure) {
  auto found = cn::preview_relation_from_rows({Row{"16384", "m"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->oid, 16384);
  EXPECT_EQ(found->kind, "m");
  EXPECT_EQ(found->read_only, orvane::table_edits::ReadOnlyRelation::materialized_view);

  struct Case {
    const char* what;
    std::vector<Row> rows;
    CommandErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no row", {}, CommandErrorCode::table_not_found, "This table is no longer available."},
      {"unreadable oid", {Row{"x1", "r"}}, CommandErrorCode::table_preview_failed,
       "Orvane could not load data from this table."},
      {"NULL kind", {Row{"1", std::nullopt}}, CommandErrorCode::table_preview_failed,
       "Orvane could not load data from this table."},
      {"short row", {Row{"1"}}, CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."},
      {"foreign table", {Row{"1", "f"}}, CommandErrorCode::table_not_previewable,
       "This table or view cannot be previewed."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto relation = cn::preview_relation_from_rows(test.rows);
    ASSERT_FALSE(relation);
    EXPECT_EQ(relation.error().code(), test.code);
    EXPECT_EQ(relation.error().message(), test.message);
  }
}

TEST(PostgresPreviewCatalog, display_kind_follows_the_column_type_oid) {
  using Kind = ct::PostgresPreviewDisplayKind;
  const std::vector<std::pair<std::uint32_t, Kind>> cases = {
      {20, Kind::numeric},   {21, Kind::numeric},   {23, Kind::numeric},   {26, Kind::numeric},
      {700, Kind::numeric},  {701, Kind::numeric},  {790, Kind::numeric},  {1700, Kind::numeric},
      {16, Kind::boolean},   {17, Kind::binary},    {114, Kind::json},     {3802, Kind::json},
      {1082, Kind::temporal}, {1083, Kind::temporal}, {1114, Kind::temporal}, {1184, Kind::temporal},
      {1186, Kind::temporal}, {1266, Kind::temporal}, {25, Kind::text},      {2950, Kind::text},
      {1007, Kind::text},    {0, Kind::text},       {16385, Kind::text},
  };
  for (const auto& [oid, kind] : cases) EXPECT_EQ(cn::preview_display_kind(oid), kind) << oid;
}

TEST(PostgresPreviewCatalog, column_rows_become_preview_columns) {
  Row with_default = column_row("id", "integer", "23");
  with_default[5] = "f";
  with_default[6] = "nextval('items_id_seq'::regclass)";
  with_default[7] = "the key";
  auto columns = cn::preview_columns_from_rows({
      with_default,
      column_row("mood", "mood", "16390", "{happy,\"so so\",\"say \\\"hi\\\"\",\"back\\\\slash\"}"),
      column_row("amount", "positive_int", "16400", std::nullopt, "integer"),
      column_row("payload", "bytea", "17"),
  });
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 4u);

  const auto& id = (*columns)[0];
  EXPECT_EQ(id.name, "id");
  EXPECT_EQ(id.database_type, "integer");
  EXPECT_EQ(id.display_kind, ct::PostgresPreviewDisplayKind::numeric);
  EXPECT_FALSE(id.nullable);
  EXPECT_EQ(id.default_expression, "nextval('items_id_seq'::regclass)");
  EXPECT_EQ(id.comment, "the key");
  EXPECT_FALSE(id.is_enum);
  EXPECT_EQ(id.enum_values, std::nullopt);
  EXPECT_EQ(id.primary_key_position, std::nullopt);
  EXPECT_TRUE(id.unique_indexes.empty());
  EXPECT_EQ(id.foreign_key, std::nullopt);
  EXPECT_FALSE(id.indexed);

  const auto& mood = (*columns)[1];
  EXPECT_TRUE(mood.is_enum);
  EXPECT_EQ(mood.enum_values, (std::vector<std::string>{"happy", "so so", "say \"hi\"", "back\\slash"}));
  EXPECT_EQ(mood.display_kind, ct::PostgresPreviewDisplayKind::text);

  const auto& amount = (*columns)[2];
  EXPECT_EQ(amount.display_kind, ct::PostgresPreviewDisplayKind::text);  // a domain counts as its own type
  EXPECT_EQ(amount.underlying_type, "integer");
  EXPECT_EQ((*columns)[3].display_kind, ct::PostgresPreviewDisplayKind::binary);
}

TEST(PostgresPreviewCatalog, an_unreadable_column_row_fails_the_preview) {
  auto broken = [](std::size_t field, std::optional<std::string> value) {
    Row row = column_row("a", "text", "25");
    row[field] = std::move(value);
    return row;
  };
  struct Case {
    const char* what;
    Row row;
  };
  const std::vector<Case> cases = {
      {"NULL name", broken(0, std::nullopt)},
      {"NULL type", broken(1, std::nullopt)},
      {"type oid not a number", broken(2, "int")},
      {"type oid out of range", broken(2, "4294967296")},
      {"enum flag not a boolean", broken(3, "yes")},
      {"labels not an array", broken(4, "happy,sad")},
      {"labels with an unclosed quote", broken(4, "{\"happy}")},
      {"nullable NULL", broken(5, std::nullopt)},
      {"generated flag NULL", broken(9, std::nullopt)},
      {"short row", Row{"a", "text", "25"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto columns = cn::preview_columns_from_rows({column_row("ok", "text", "25"), test.row});
    ASSERT_FALSE(columns);
    EXPECT_EQ(columns.error().code(), CommandErrorCode::table_preview_failed);
  }
}

TEST(PostgresPreviewCatalog, keys_and_unique_indexes_mark_their_columns) {
  std::vector<ct::PostgresPreviewColumn> columns = {column("region"), column("id"), column("email")};
  auto keys = cn::apply_primary_key(columns, {Row{"id"}, Row{"gone"}, Row{"region"}});
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"id", "gone", "region"}));  // an unmatched name stays in the list
  EXPECT_EQ(columns[0].primary_key_position, 3u);
  EXPECT_EQ(columns[1].primary_key_position, 1u);
  EXPECT_EQ(columns[2].primary_key_position, std::nullopt);

  auto unique = cn::apply_unique_indexes(
      columns, {Row{"email", "a_idx", "1"}, Row{"region", "b_idx", "1"}, Row{"Email", "b_idx", "2"},
                Row{"email", "b_idx", "3"}});
  ASSERT_TRUE(unique);
  EXPECT_EQ(columns[2].unique_indexes,
            (std::vector<ct::PostgresPreviewIndex>{{"a_idx", 1}, {"b_idx", 3}}));
  EXPECT_EQ(columns[0].unique_indexes, (std::vector<ct::PostgresPreviewIndex>{{"b_idx", 1}}));
  EXPECT_TRUE(columns[1].unique_indexes.empty());

  EXPECT_FALSE(cn::apply_primary_key(columns, {Row{std::nullopt}}));
  EXPECT_FALSE(cn::apply_unique_indexes(columns, {Row{"email", "c_idx", "first"}}));
  EXPECT_FALSE(cn::apply_unique_indexes(columns, {Row{"email", std::nullopt, "1"}}));
}

TEST(PostgresPreviewCatalog, only_single_column_foreign_keys_are_assigned_once) {
  std::vector<ct::PostgresPreviewColumn> columns = {column("customer_id"), column("region"), column("code")};
  columns[2].foreign_key = ct::PreviewForeignKey{"public", "first", "code"};
  cn::apply_foreign_keys(columns, {
                                      Row{"fk_customer", "customer_id", "sales", "customers", "id"},
                                      Row{"fk_pair", "region", "public", "regions", "region"},
                                      Row{"fk_pair", "code", "public", "regions", "code"},
                                      Row{"fk_code", "code", "public", "second", "code"},
                                      Row{"fk_broken", std::nullopt, "public", "x", "y"},
                                      Row{"fk_nobody", "missing", "public", "x", "y"},
                                  });
  EXPECT_EQ(columns[0].foreign_key, (ct::PreviewForeignKey{"sales", "customers", "id"}));
  EXPECT_EQ(columns[1].foreign_key, std::nullopt);  // a two-part constraint reports nothing
  EXPECT_EQ(columns[2].foreign_key, (ct::PreviewForeignKey{"public", "first", "code"}));  // not overwritten
}

TEST(PostgresPreviewCatalog, indexed_marks_the_first_column_of_each_name) {
  std::vector<ct::PostgresPreviewColumn> columns = {column("a"), column("b"), column("A")};
  cn::apply_indexed(columns, {Row{"a"}, Row{std::nullopt}, Row{}, Row{"zzz"}});
  EXPECT_TRUE(columns[0].indexed);
  EXPECT_FALSE(columns[1].indexed);
  EXPECT_FALSE(columns[2].indexed);
}

TEST(PostgresPreviewCatalog, row_estimates_count_only_finite_non_negative_values) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"150", 150},     {"0", 0},           {"-0", 0},           {"2.5", 3},        {"0.5", 1},
      {"2.49", 2},      {"1e+06", 1000000}, {"-1", std::nullopt}, {"-0.4", std::nullopt},
      {"NaN", std::nullopt}, {"Infinity", std::nullopt}, {"1e+300", max}, {"9.3e18", max},
      {"", std::nullopt}, {"12 rows", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text.value_or("NULL"));
    EXPECT_EQ(cn::preview_row_estimate({Row{test.text}}), test.expected);
  }
  EXPECT_EQ(cn::preview_row_estimate({}), std::nullopt);
}

TEST(PostgresPreviewErrors, server_states_map_to_the_preview_failures) {
  auto server_error = [](std::string code) {
    pw::DriverError error;
    error.server = pw::ServerMessage{};
    error.server->code = std::move(code);
    error.protocol = pw::WireError::server_error;
    return error;
  };
  struct Case {
    std::string sqlstate;
    CommandErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"42501", CommandErrorCode::table_preview_permission_denied,
       "The connected user is not allowed to read this table."},
      {"42P01", CommandErrorCode::table_not_found, "This table is no longer available."},
      {"3F000", CommandErrorCode::table_not_found, "This table is no longer available."},
      {"55000", CommandErrorCode::table_preview_not_populated,
       "This materialized view has no data yet. Run REFRESH MATERIALIZED VIEW (Script \u203a Refresh data in its "
       "explorer menu), then try again."},
      {"57014", CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."},
      {"4250", CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."},
      {"425011", CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sqlstate);
    const auto error = cn::map_preview_error(server_error(test.sqlstate));
    EXPECT_EQ(error.code(), test.code);
    EXPECT_EQ(error.message(), test.message);
  }
  pw::DriverError closed;
  closed.closed = true;
  closed.protocol = pw::WireError::connection_closed;
  EXPECT_EQ(cn::map_preview_error(closed).code(), CommandErrorCode::table_preview_failed);
}

TEST(PostgresPreviewLimits, page_size_and_statement_timeout_stay_in_bounds) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
      {0, 25}, {10, 25}, {25, 25}, {100, 100}, {500, 500}, {1000, 500}, {std::numeric_limits<std::uint32_t>::max(), 500}};
  for (const auto& [requested, effective] : sizes) EXPECT_EQ(cn::effective_preview_page_size(requested), effective);

  const auto saved = orvane::connection_settings::TIMEOUT_MULTIPLIER.load();
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> timeouts = {
      {0, 12000}, {1, 12000}, {2, 24000}, {4, 48000}, {7, 48000}};
  for (const auto& [multiplier, milliseconds] : timeouts) {
    orvane::connection_settings::TIMEOUT_MULTIPLIER.store(multiplier);
    EXPECT_EQ(cn::preview_statement_timeout_ms(), milliseconds) << multiplier;
  }
  orvane::connection_settings::TIMEOUT_MULTIPLIER.store(saved);
}
