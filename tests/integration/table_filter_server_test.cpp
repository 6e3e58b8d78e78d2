// The grid filter's PostgreSQL form on the real server of scripts/test: each
// compiled filter runs as "SELECT count(*) ... WHERE <fragment>" with its
// values bound as text, so the casts, the ESCAPE clauses and the wildcard
// escaping are checked by PostgreSQL itself, and a value the column type
// cannot read fails on the server rather than in the compiler. Skipped when
// the ORVANE_TEST_PG_* variables are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/postgres_preview.hpp"
#include "core/runtime/runtime.hpp"
#include "core/table_filter/filter.hpp"

#include "server_support.hpp"

namespace {

namespace cn = orvane::connections;
namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
namespace tf = orvane::table_filter;

using orvane::testing::environment_value;

class FilterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto server = orvane::testing::postgres_server();
    ORVANE_REQUIRE_POSTGRES(server);
    auto request = orvane::testing::postgres_connection_request(*server, "postgres");
    auto opened = rt::Runtime::shared().block_on(cn::open_postgres_connection_owned(std::move(request), false));
    ASSERT_TRUE(opened) << opened.error().message();
    session_ = std::move(*opened).into_live_session("filter");
    wire_ = cn::wire_client_of(session_->client());
    ASSERT_TRUE(wire_);
    auto created = rt::Runtime::shared().block_on(wire_->simple_query(
        "CREATE TEMP TABLE probe (id integer, name text, price numeric, active boolean, tags text[], "
        "\"first name\" text, born date);"
        "INSERT INTO probe VALUES "
        "(1, 'Apple 50%', 10.5, true, '{a,b}', 'Ann', '2020-01-01'),"
        "(2, 'banana_split', 20, false, '{c}', 'Bob', '2021-06-15'),"
        "(3, NULL, NULL, NULL, NULL, NULL, NULL),"
        "(4, E'back\\\\slash [x]', 5, true, '{}', 'Ann', '2022-12-31')"));
    ASSERT_TRUE(created.ok()) << created.error().display();
  }

  // The number of rows the filter keeps, or the server's SQLSTATE.
  std::string count(const std::string& filter) {
    const std::vector<tf::FilterColumn> columns = {
        {"id", "integer"}, {"name", "text"},       {"price", "numeric"}, {"active", "boolean"},
        {"tags", "text[]"}, {"first name", "text"}, {"born", "date"},
    };
    auto compiled = tf::compile_filter_dialect(filter, columns, tf::FilterDialect::Postgres);
    if (!compiled.ok()) return "does not compile";
    std::vector<pw::QueryParam> params;
    for (const auto& value : compiled->params) params.push_back(pw::QueryParam{value, 25});
    auto answer = rt::Runtime::shared().block_on(
        wire_->query("SELECT count(*) FROM probe WHERE (" + compiled->sql + ")", std::move(params)));
    if (!answer.ok()) return "error " + std::string(answer.error().sqlstate());
    return answer->rows.at(0).at(0).value_or("null");
  }

  std::shared_ptr<cn::LiveSession> session_;
  std::shared_ptr<pw::Client> wire_;
};

TEST_F(FilterServer, CompiledFiltersRunOnPostgres) {
  struct Case {
    std::string filter;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "4"},
      {"price > 10", "2"},
      {"price = '10.50'", "1"},
      {"name ~ '50%'", "1"},
      {"name ~ 'APPLE'", "1"},
      {"name ~ '_'", "1"},
      {R"(name ~ '\\')", "1"},
      {"name ~ '[x]'", "1"},
      {"name !~ 'a'", "1"},
      {"name like 'b%'", "2"},
      {"name ilike 'B%'", "2"},
      {"name like 'banana\\\\_split'", "1"},
      {"id ~ 1", "1"},
      {"active = true", "2"},
      {"active != true", "1"},
      {"active = null", "1"},
      {"price != null", "3"},
      {"id in (1, 3, '4')", "3"},
      {"tags = '{a,b}'", "1"},
      {"'first name' = 'Ann'", "2"},
      {"born >= '2021-01-01'", "2"},
      {"not (id = 1 or id = 2) and id != 3", "1"},
      {"name = 'x''); DROP TABLE probe; --'", "does not compile"},
      {R"(name = 'x\'); DROP TABLE probe; --')", "0"},
      // Values are not checked against the type: the server refuses them.
      {"id = 1.5", "error 22P02"},
      {"born = 'yesterday-ish'", "error 22007"},
  };
  for (const Case& c : cases) EXPECT_EQ(count(c.filter), c.expected) << c.filter;
  EXPECT_EQ(count(""), "4");  // the table is still there
}

}  // namespace
