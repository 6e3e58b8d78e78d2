// The PostgreSQL table preview read on a real server: the catalog reads and
// what they fill in (display kinds, keys, unique indexes, foreign keys,
// index marks, estimates), the filter and sort in the page query, paging,
// the keyless orders with and without the row-count probe, views and
// materialized views, the failures a user sees, and the clean-up contract:
// after a failed, cancelled, abandoned or dropped read the connection is
// never left inside the preview's transaction. Skipped when the
// ORVANE_TEST_PG_* variables are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/postgres_preview.hpp"
#include "core/connections/table_row_counts.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/runtime.hpp"

#include "server_support.hpp"

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
namespace asio = boost::asio;
using orvane::CommandErrorCode;
using namespace std::chrono_literals;

namespace {

using orvane::testing::environment_value;

ct::PostgresConnectionRequest request() {
  return orvane::testing::postgres_connection_request(orvane::testing::postgres_server_or_defaults(), "postgres");
}

std::shared_ptr<cn::LiveSession> open_session(rt::Runtime& runtime) {
  auto opened = runtime.block_on(cn::open_postgres_connection_owned(request(), false));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
  if (!opened) return nullptr;
  return std::move(opened).value().into_live_session("profile-1");
}

std::shared_ptr<pw::Client> wire(const cn::LiveSession& session) { return cn::wire_client_of(session.client()); }

// Runs the text; its failure fails the test.
void exec(rt::Runtime& runtime, const cn::LiveSession& session, std::string sql) {
  auto answer = runtime.block_on(wire(session)->simple_query(sql));
  ASSERT_TRUE(answer) << sql << ": " << answer.error().display();
}

// The transaction status the server reports after a trivial statement: the
// connection is clean when it is idle.
pw::TransactionStatus status_after_select(rt::Runtime& runtime, const cn::LiveSession& session) {
  auto answer = runtime.block_on(wire(session)->simple_query("SELECT 1"));
  EXPECT_TRUE(answer) << (answer ? "" : answer.error().display());
  return answer ? answer->status : pw::TransactionStatus::failed;
}

const ct::PostgresPreviewColumn* find_column(const ct::PostgresTablePreview& page, const std::string& name) {
  for (const auto& column : page.columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PostgresPreviewServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_POSTGRES(orvane::testing::postgres_address_set());
    schema_ = "preview_it_" + std::to_string(::getpid());
    admin_ = open_session(runtime_);
    session_ = open_session(runtime_);
    ASSERT_TRUE(admin_ && session_);
    const std::string s = "\"" + schema_ + "\"";
    exec(runtime_, *admin_, "DROP SCHEMA IF EXISTS " + s + " CASCADE");
    exec(runtime_, *admin_,
         "CREATE SCHEMA " + s + ";"
         "CREATE TABLE " + s + ".items(id int PRIMARY KEY, name text, price numeric, payload bytea, tags text[]);"
         "INSERT INTO " + s + ".items SELECT g, 'item ' || g || CASE WHEN g % 10 = 0 THEN ' 50% off' ELSE '' END,"
         " g * 1.5, CASE WHEN g % 3 = 0 THEN NULL ELSE decode(repeat('ab', g), 'hex') END, ARRAY['t' || g]"
         " FROM generate_series(1, 150) AS g;"
         "ANALYZE " + s + ".items;"
         "CREATE TABLE " + s + ".keyless(a int, b text);"
         "INSERT INTO " + s + ".keyless SELECT g, 'b' || g FROM generate_series(1, 50) AS g;"
         "CREATE VIEW " + s + ".items_view AS SELECT id, name FROM " + s + ".items;"
         "CREATE VIEW " + s + ".slow AS SELECT pg_catalog.pg_sleep(3)::text AS s;"
         "CREATE MATERIALIZED VIEW " + s + ".unfilled AS SELECT 1 AS x WITH NO DATA;"
         "CREATE TYPE " + s + ".mood AS ENUM ('happy', 'so so');"
         "CREATE DOMAIN " + s + ".positive_int AS integer CHECK (VALUE > 0);"
         "CREATE TABLE " + s + ".shapes(m " + s + ".mood, p " + s + ".positive_int,"
         " g int GENERATED ALWAYS AS (coalesce(p, 0) * 2) STORED, partial text, e text, x text, doc jsonb);"
         "COMMENT ON COLUMN " + s + ".shapes.m IS 'how it feels';"
         "CREATE UNIQUE INDEX shapes_partial ON " + s + ".shapes(partial) WHERE partial IS NOT NULL;"
         "CREATE UNIQUE INDEX shapes_lower ON " + s + ".shapes(lower(e));"
         "CREATE INDEX shapes_x_e ON " + s + ".shapes(x, e);"
         "CREATE TABLE " + s + ".orders(id int PRIMARY KEY, item_id int REFERENCES " + s + ".items(id),"
         " code text UNIQUE, region text, seq int, UNIQUE (region, seq));"
         "CREATE TABLE " + s + ".pairs(a int, b int, UNIQUE (a, b));"
         "CREATE TABLE " + s + ".pair_refs(a int, b int, FOREIGN KEY (a, b) REFERENCES " + s + ".pairs(a, b));"
         "CREATE TABLE " + s + ".parted(id int, item_id int REFERENCES " + s + ".items(id)) PARTITION BY RANGE (id);"
         "CREATE TABLE " + s + ".parted_low PARTITION OF " + s + ".parted FOR VALUES FROM (1) TO (100);"
         "CREATE TABLE " + s + ".parted_high PARTITION OF " + s + ".parted FOR VALUES FROM (100) TO (1000);"
         "INSERT INTO " + s + ".parted SELECT g, g FROM generate_series(1, 150) AS g;"
         "ANALYZE " + s + ".parted;"
         "CREATE TABLE " + s + ".\"odd \"\"name\"\"\"(\"we\"\"ird\" int PRIMARY KEY);"
         "INSERT INTO " + s + ".\"odd \"\"name\"\"\" VALUES (1), (2);"
         "CREATE TABLE " + s + ".codes(id int PRIMARY KEY, code varchar(5), flag character(2));"
         "INSERT INTO " + s + ".codes VALUES (1, 'ABCDE', 'ab'), (2, 'XY', 'cd');");
  }

  void TearDown() override {
    if (admin_) {
      auto dropped = runtime_.block_on(wire(*admin_)->simple_query("DROP SCHEMA IF EXISTS \"" + schema_ + "\" CASCADE"));
      (void)dropped;
    }
  }

  cn::PostgresPreviewRequest page_of(std::string table) const {
    cn::PostgresPreviewRequest out;
    out.profile_id = "profile-1";
    out.schema_name = schema_;
    out.table_name = std::move(table);
    out.session_id = session_->generation();
    out.page_size = 100;
    return out;
  }

  orvane::Result<ct::PostgresTablePreview> read(cn::PostgresPreviewRequest page) {
    return runtime_.block_on(cn::load_table_preview(session_->client(), std::move(page)));
  }

  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
  std::string schema_;
  std::shared_ptr<cn::LiveSession> admin_;
  std::shared_ptr<cn::LiveSession> session_;
};

}  // namespace

// The example: filter, sort, small page size, byte strings as size
// notes, the array column read-only, rows named by their key.
TEST_F(PostgresPreviewServer, filtered_sorted_page_of_a_keyed_table) {
  auto page_request = page_of("items");
  page_request.filter = "price > 10 and name ~ '50%'";
  page_request.sorts = {ct::PostgresPreviewSort{"name", ct::PostgresPreviewSortDirection::desc}};
  page_request.page_size = 10;
  auto page = read(page_request);
  ASSERT_TRUE(page) << page.error().message();

  EXPECT_EQ(page->page_size, 25u);
  EXPECT_TRUE(contains(page->query_sql, "ORDER BY \"items\".\"name\" DESC NULLS FIRST, \"items\".\"id\" ASC LIMIT 26 OFFSET 0"))
      << page->query_sql;
  EXPECT_EQ(page->query_parameters, (std::vector<std::string>{"10", "%50\\%%"}));
  EXPECT_EQ(page->session_generation, session_->generation());
  EXPECT_EQ(page->schema_name, schema_);
  EXPECT_FALSE(page->has_more);
  ASSERT_EQ(page->rows.size(), 15u);  // ids 10, 20, ..., 150
  EXPECT_EQ(page->rows.front().cells[1], "item 90 50% off");
  EXPECT_EQ(page->rows.front().cells[3], std::nullopt);  // 90 is a multiple of 3: NULL payload
  EXPECT_EQ(page->rows[1].cells[1], "item 80 50% off");
  EXPECT_EQ(page->rows[1].cells[3], "<binary \u00b7 80 bytes>");
  EXPECT_EQ(page->rows[1].cells[4], "{t80}");
  ASSERT_TRUE(page->rows[1].identity);
  EXPECT_EQ(page->rows[1].identity->kind, ct::TableRowIdentityKind::primary_key);
  EXPECT_EQ(page->rows[1].identity->columns, std::vector<std::string>{"id"});
  EXPECT_EQ(page->rows[1].identity->values, std::vector<std::string>{"80"});

  EXPECT_EQ(page->estimated_row_count, 150);
  EXPECT_EQ(page->ordered_by, std::vector<std::string>{"id"});
  EXPECT_FALSE(page->unstable_order);
  EXPECT_TRUE(page->editability.enabled);
  ASSERT_EQ(page->columns.size(), 5u);
  const auto& id = page->columns[0];
  EXPECT_EQ(id.database_type, "integer");
  EXPECT_EQ(id.display_kind, ct::PostgresPreviewDisplayKind::numeric);
  EXPECT_EQ(id.primary_key_position, 1u);
  EXPECT_FALSE(id.nullable);
  EXPECT_TRUE(id.indexed);
  EXPECT_EQ(id.unique_indexes, (std::vector<ct::PostgresPreviewIndex>{{"items_pkey", 1}}));
  EXPECT_EQ(page->columns[2].display_kind, ct::PostgresPreviewDisplayKind::numeric);
  EXPECT_EQ(page->columns[3].display_kind, ct::PostgresPreviewDisplayKind::binary);
  const auto& tags = page->columns[4];
  EXPECT_EQ(tags.database_type, "text[]");
  EXPECT_FALSE(tags.edit.editable);
  EXPECT_EQ(tags.edit.read_only_reason, "Array values cannot be edited in the grid.");
  EXPECT_EQ(status_after_select(runtime_, *session_), pw::TransactionStatus::idle);
}

// A filter value is compared in the column's type without its length: an
// explicit cast to varchar(5) would cut "ABCDEFG" to "ABCDE" and match it.
TEST_F(PostgresPreviewServer, filter_values_are_not_cut_to_the_column_length) {
  struct Case {
    const char* filter;
    std::size_t rows;
  };
  const Case cases[] = {{"code = 'ABCDEFG'", 0}, {"code = 'ABCDE'", 1}, {"code in ('ABCDEFG', 'XY')", 1},
                        {"flag = 'abc'", 0},     {"flag = 'ab'", 1}};
  for (const auto& test : cases) {
    auto page_request = page_of("codes");
    page_request.filter = test.filter;
    auto page = read(page_request);
    ASSERT_TRUE(page) << test.filter << ": " << page.error().message();
    EXPECT_EQ(page->rows.size(), test.rows) << test.filter;
  }
  auto counted = runtime_.block_on(
      cn::count_postgres_table_rows(session_->client(), schema_, "codes", "code = 'ABCDEFG'", 5000));
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, std::optional<std::int64_t>(0));
}

// Pages follow the key in its own type's order (9 before 10), the extra row
// decides hasMore, and only the first page carries the estimate.
TEST_F(PostgresPreviewServer, pages_follow_the_key_and_only_the_first_has_an_estimate) {
  auto first = read(page_of("items"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->page_size, 100u);
  EXPECT_TRUE(first->has_more);
  ASSERT_EQ(first->rows.size(), 100u);
  EXPECT_EQ(first->rows[8].cells[0], "9");
  EXPECT_EQ(first->rows[9].cells[0], "10");
  EXPECT_EQ(first->estimated_row_count, 150);
  EXPECT_TRUE(first->query_parameters.empty());
  EXPECT_TRUE(contains(first->query_sql, "WHERE (TRUE)")) << first->query_sql;

  auto second_request = page_of("items");
  second_request.offset = 100;
  second_request.page_size = 1000;
  auto second = read(second_request);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->page_size, 500u);
  EXPECT_EQ(second->offset, 100u);
  EXPECT_FALSE(second->has_more);
  ASSERT_EQ(second->rows.size(), 50u);
  EXPECT_EQ(second->rows.front().cells[0], "101");
  EXPECT_EQ(second->estimated_row_count, std::nullopt);

  auto exact_request = page_of("items");
  exact_request.offset = 50;
  auto exact = read(exact_request);  // exactly 100 rows left
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->rows.size(), 100u);
  EXPECT_FALSE(exact->has_more);
}

// Relations without a key: the probe decides a physical order for small
// tables, keylessSorted overrides it, a view orders by the text of its
// columns only when asked, and rows cannot be named for edits.
TEST_F(PostgresPreviewServer, keyless_relations_order_physically_only_when_small_or_asked) {
  struct Case {
    const char* what;
    std::string table;
    std::optional<bool> keyless_sorted;
    std::optional<std::string> order;  // none: no ORDER BY at all
    bool unstable;
  };
  const std::vector<Case> cases = {
      {"small table, probed", "keyless", std::nullopt, "ORDER BY tableoid ASC, ctid ASC", false},
      {"small table, asked for no order", "keyless", false, std::nullopt, true},
      {"small table, asked for order", "keyless", true, "ORDER BY tableoid ASC, ctid ASC", false},
      {"view, not asked", "items_view", std::nullopt, std::nullopt, true},
      {"view, asked", "items_view", true, "ORDER BY \"id\"::text ASC, \"name\"::text ASC", false},
      {"keyed table ignores the flag", "items", false, "ORDER BY \"items\".\"id\" ASC", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto page_request = page_of(test.table);
    page_request.keyless_sorted = test.keyless_sorted;
    auto page = read(page_request);
    ASSERT_TRUE(page) << page.error().message();
    if (test.order) {
      EXPECT_TRUE(contains(page->query_sql, *test.order)) << page->query_sql;
    } else {
      EXPECT_FALSE(contains(page->query_sql, "ORDER BY")) << page->query_sql;
    }
    EXPECT_EQ(page->unstable_order, test.unstable);
    EXPECT_EQ(status_after_select(runtime_, *session_), pw::TransactionStatus::idle);
  }

  auto keyless = read(page_of("keyless"));
  ASSERT_TRUE(keyless);
  EXPECT_TRUE(keyless->ordered_by.empty());
  EXPECT_FALSE(keyless->editability.enabled);
  EXPECT_EQ(keyless->editability.reason, "A primary key or complete unique index is required.");
  ASSERT_FALSE(keyless->rows.empty());
  EXPECT_EQ(keyless->rows.front().identity, std::nullopt);
  EXPECT_EQ(keyless->estimated_row_count, std::nullopt);  // never analysed

  auto view = read(page_of("items_view"));
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->editability.enabled);
  EXPECT_EQ(view->editability.reason, "Views are read-only here. Change rows in the tables the view reads from.");
  EXPECT_EQ(view->estimated_row_count, std::nullopt);
}

// The probe counts at most 100001 rows: 100000 still gets the physical
// order, one more row does not.
TEST_F(PostgresPreviewServer, the_probe_limit_is_one_hundred_thousand_rows) {
  const std::string table = "\"" + schema_ + "\".big";
  exec(runtime_, *admin_, "CREATE TABLE " + table + "(a int); INSERT INTO " + table +
                              " SELECT g FROM generate_series(1, 100000) AS g");
  auto at_limit = read(page_of("big"));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_FALSE(at_limit->unstable_order);
  EXPECT_TRUE(contains(at_limit->query_sql, "ORDER BY tableoid ASC, ctid ASC"));

  exec(runtime_, *admin_, "INSERT INTO " + table + " VALUES (0)");
  auto over = read(page_of("big"));
  ASSERT_TRUE(over) << over.error().message();
  EXPECT_TRUE(over->unstable_order);
  EXPECT_FALSE(contains(over->query_sql, "ORDER BY"));
  EXPECT_TRUE(over->has_more);
}

// Enum labels, domains, generated and JSON columns, unique indexes that do
// not count, second index columns, single- and two-column foreign keys, a
// partitioned table's estimate and a partition's inherited key.
TEST_F(PostgresPreviewServer, catalog_metadata_reaches_the_columns) {
  auto shapes = read(page_of("shapes"));
  ASSERT_TRUE(shapes) << shapes.error().message();
  const auto* mood = find_column(*shapes, "m");
  ASSERT_TRUE(mood);
  EXPECT_TRUE(mood->is_enum);
  EXPECT_EQ(mood->enum_values, (std::vector<std::string>{"happy", "so so"}));
  EXPECT_EQ(mood->comment, "how it feels");
  EXPECT_EQ(mood->edit.kind, ct::TableCellEditKind::enum_);
  EXPECT_EQ(mood->edit.options, (std::vector<std::string>{"happy", "so so"}));
  const auto* domain = find_column(*shapes, "p");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->display_kind, ct::PostgresPreviewDisplayKind::text);
  EXPECT_EQ(domain->underlying_type, "integer");
  EXPECT_EQ(domain->enum_values, std::nullopt);
  const auto* generated = find_column(*shapes, "g");
  ASSERT_TRUE(generated);
  EXPECT_FALSE(generated->edit.editable);
  EXPECT_EQ(generated->edit.read_only_reason, "Generated columns cannot be edited.");
  EXPECT_TRUE(generated->default_expression.has_value());
  EXPECT_EQ(find_column(*shapes, "doc")->display_kind, ct::PostgresPreviewDisplayKind::json);
  EXPECT_TRUE(find_column(*shapes, "partial")->unique_indexes.empty());  // partial index
  EXPECT_TRUE(find_column(*shapes, "e")->unique_indexes.empty());        // expression index
  EXPECT_TRUE(find_column(*shapes, "x")->indexed);
  EXPECT_FALSE(find_column(*shapes, "e")->indexed);  // only the second key column
  EXPECT_FALSE(shapes->editability.enabled);

  auto orders = read(page_of("orders"));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_EQ(find_column(*orders, "item_id")->foreign_key, (ct::PreviewForeignKey{schema_, "items", "id"}));
  EXPECT_EQ(find_column(*orders, "code")->unique_indexes, (std::vector<ct::PostgresPreviewIndex>{{"orders_code_key", 1}}));
  EXPECT_EQ(find_column(*orders, "seq")->unique_indexes,
            (std::vector<ct::PostgresPreviewIndex>{{"orders_region_seq_key", 2}}));

  auto pair_refs = read(page_of("pair_refs"));
  ASSERT_TRUE(pair_refs);
  for (const auto& column : pair_refs->columns) EXPECT_EQ(column.foreign_key, std::nullopt) << column.name;

  auto parted = read(page_of("parted"));
  ASSERT_TRUE(parted) << parted.error().message();
  EXPECT_EQ(parted->estimated_row_count, 150);
  EXPECT_EQ(parted->rows.size(), 100u);
  EXPECT_TRUE(find_column(*parted, "item_id")->foreign_key.has_value());
  auto partition = read(page_of("parted_low"));
  ASSERT_TRUE(partition) << partition.error().message();
  EXPECT_EQ(find_column(*partition, "item_id")->foreign_key, std::nullopt);

  auto odd = read(page_of("odd \"name\""));
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_EQ(odd->columns.front().name, "we\"ird");
  EXPECT_EQ(odd->rows.size(), 2u);
  EXPECT_EQ(odd->ordered_by, std::vector<std::string>{"we\"ird"});
}

// What a user sees when a page cannot be read; each time the connection is
// left outside any transaction and the next preview works.
TEST_F(PostgresPreviewServer, failures_are_clear_and_leave_the_connection_clean) {
  struct Case {
    const char* what;
    std::string schema;
    std::string table;
    std::string filter;
    std::vector<ct::PostgresPreviewSort> sorts;
    CommandErrorCode code;
    std::string message;
  };
  const std::string failed = "Orvane could not load data from this table.";
  const std::vector<Case> cases = {
      {"never refreshed materialized view", schema_, "unfilled", "", {}, CommandErrorCode::table_preview_not_populated,
       "This materialized view has no data yet. Run REFRESH MATERIALIZED VIEW (Script \u203a Refresh data in its "
       "explorer menu), then try again."},
      {"unknown table", schema_, "nowhere", "", {}, CommandErrorCode::table_not_found,
       "This table is no longer available."},
      {"system catalog", "pg_catalog", "pg_class", "", {}, CommandErrorCode::table_not_found,
       "This table is no longer available."},
      {"a sequence", schema_, "counter", "", {}, CommandErrorCode::table_not_previewable,
       "This table or view cannot be previewed."},
      {"filter that does not compile", schema_, "items", "price <> 1", {}, CommandErrorCode::table_preview_failed,
       failed},
      {"sort on a column in another letter case", schema_, "items", "", {{"ID", ct::PostgresPreviewSortDirection::asc}},
       CommandErrorCode::table_preview_failed, failed},
      {"bad sort after the probe opened the transaction", schema_, "keyless", "",
       {{"missing", ct::PostgresPreviewSortDirection::asc}}, CommandErrorCode::table_preview_failed, failed},
  };
  exec(runtime_, *admin_, "CREATE SEQUENCE \"" + schema_ + "\".counter");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto page_request = page_of(test.table);
    page_request.schema_name = test.schema;
    page_request.filter = test.filter;
    page_request.sorts = test.sorts;
    auto page = read(page_request);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().code(), test.code);
    EXPECT_EQ(page.error().message(), test.message);
    EXPECT_EQ(status_after_select(runtime_, *session_), pw::TransactionStatus::idle);
    auto next = read(page_of("items"));
    EXPECT_TRUE(next) << (next ? "" : next.error().message());
  }
}

// A role without the SELECT privilege gets the permission message; the
// catalog itself stays readable to it.
TEST_F(PostgresPreviewServer, a_role_without_select_is_told_so) {
  const std::string role = "preview_reader_" + std::to_string(::getpid());
  exec(runtime_, *admin_, "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role + " NOLOGIN; GRANT USAGE ON SCHEMA \"" +
                              schema_ + "\" TO " + role);
  exec(runtime_, *session_, "SET ROLE " + role);
  auto page = read(page_of("items"));
  exec(runtime_, *session_, "RESET ROLE");
  exec(runtime_, *admin_, "DROP OWNED BY " + role + "; DROP ROLE " + role);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code(), CommandErrorCode::table_preview_permission_denied);
  EXPECT_EQ(page.error().message(), "The connected user is not allowed to read this table.");
}

// A page query cancelled on the server (as the statement timeout does)
// reports a time-out, and the connection is clean afterwards.
TEST_F(PostgresPreviewServer, a_cancelled_page_query_reports_a_time_out) {
  auto waiting = std::async(std::launch::async, [&] { return read(page_of("slow")); });
  std::this_thread::sleep_for(700ms);
  exec(runtime_, *admin_, "SELECT pg_catalog.pg_cancel_backend(" + std::to_string(session_->backend_pid()) + ")");
  auto page = waiting.get();
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code(), CommandErrorCode::table_preview_timed_out);
  EXPECT_EQ(page.error().message(), "The table preview timed out.");
  EXPECT_EQ(status_after_select(runtime_, *session_), pw::TransactionStatus::idle);
}

// A read given up while its transaction is open (the probe waits on a lock
// another session holds) must not leave that transaction to whatever the
// connection runs next. Abandoned through PreviewAbandon by a time limit
// that does not wait for it, or dropped outright: either way the statement
// queued right after runs outside the preview's transaction.
TEST_F(PostgresPreviewServer, an_abandoned_or_dropped_read_never_leaves_its_transaction_to_the_next_statement) {
  const std::string locked = "\"" + schema_ + "\".keyless";
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "task dropped" : "read abandoned by a time limit");
    auto locker = open_session(runtime_);
    ASSERT_TRUE(locker);
    exec(runtime_, *locker, "BEGIN; LOCK TABLE " + locked + " IN ACCESS EXCLUSIVE MODE");

    if (!dropped) {
      auto abandon = std::make_shared<cn::PreviewAbandon>();
      auto limited = rt::with_time_limit_cancelling(load_table_preview(session_->client(), page_of("keyless"), abandon),
                                                    std::chrono::milliseconds(800));
      auto outcome = runtime_.block_on(std::move(limited));
      ASSERT_FALSE(outcome.has_value());
      abandon->abandon();
    } else {
      asio::cancellation_signal signal;
      std::promise<void> ended;
      auto reading = [](std::shared_ptr<orvane::connections::PostgresClient> client, cn::PostgresPreviewRequest page)
          -> rt::Task<void> {
        auto loading = cn::load_table_preview(std::move(client), std::move(page));
        (void)co_await std::move(loading);
      };
      asio::co_spawn(runtime_.executor(), reading(session_->client(), page_of("keyless")),
                     asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr) { ended.set_value(); }));
      std::this_thread::sleep_for(800ms);
      asio::post(runtime_.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
      ASSERT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
    }

    // Queued now, behind whatever the given-up read left on the connection.
    auto next = wire(*session_)->queue_simple_query("SELECT 1");
    std::this_thread::sleep_for(300ms);
    exec(runtime_, *locker, "COMMIT");
    auto answer = runtime_.block_on(std::move(next).answer());
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->status, pw::TransactionStatus::idle);
    EXPECT_EQ(status_after_select(runtime_, *session_), pw::TransactionStatus::idle);
    auto after = read(page_of("keyless"));
    EXPECT_TRUE(after) << (after ? "" : after.error().message());
  }
}
