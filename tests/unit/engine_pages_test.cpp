// The SQL Server object-page helpers (LIKE pattern, product version,
// permission rows, quoted names, sequence grants) and the object-page
// request records as commands read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/object_page_requests.hpp"
#include "core/connections/sqlserver_pages.hpp"
#include "core/json/codec.hpp"

namespace {

namespace sp = orvane::sqlserver_object_pages;
namespace ct = orvane::contracts;
using orvane::tds::ColumnData;

TEST(SqlServerPageHelpersTest, like_patterns_versions_and_quoted_names) {
  const std::pair<const char*, const char*> patterns[] = {
      {"", "%%"}, {"50%_off", "%50[%][_]off%"}, {"a]b", "%a]b%"}, {"[x]", "%[[]x]%"}, {"é_", "%é[_]%"},
  };
  for (const auto& [text, pattern] : patterns) EXPECT_EQ(sp::like_contains(text), pattern) << text;

  const std::pair<const char*, std::int32_t> versions[] = {
      {"16.0.4135.4", 160000},
      {"12.5.10", 120500},
      {"9.123", 90000 + 9900},
      {"no digits", 0},
      {"", 0},
      {"99999999999.3", 300},  // the major part does not fit: 0, the minor still counts
      {"v15-2", 150200},
      {"11", 110000},
      {"11.99999999999", 110000},  // a minor part that does not fit adds nothing
      {"999999.1", INT32_MAX},     // past the range the number saturates instead of wrapping
  };
  for (const auto& [text, number] : versions) EXPECT_EQ(sp::version_number(text), number) << text;

  EXPECT_EQ(sp::qualified("dbo", "a]b"), "[dbo].[a]]b]");
  EXPECT_EQ(sp::qualified("s]]", ""), "[s]]]]].[]");
}

std::vector<ColumnData> permission_row(std::optional<std::string> grantee, std::optional<std::string> grantor,
                                       std::optional<std::string> name, std::optional<std::string> state,
                                       ColumnData cls, std::optional<std::string> column) {
  return {ColumnData::string(std::move(grantee)), ColumnData::string(std::move(grantor)),
          ColumnData::string(std::move(name)),    ColumnData::string(std::move(state)),
          std::move(cls),                         ColumnData::string(std::move(column))};
}

TEST(SqlServerPageHelpersTest, permission_rows_are_read_or_skipped) {
  const auto null_class = ColumnData::string(std::nullopt);
  auto row = permission_row("Public", std::nullopt, " select ", " W ", ColumnData::i64(0), std::nullopt);
  auto read = sp::permission_from(row);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (sp::Permission{"PUBLIC", "", "SELECT", sp::PermissionState::granted_with_grant_option, 0,
                                   std::nullopt}));
  auto text_class = permission_row("public_role", "dbo", "VIEW DEFINITION", "D", ColumnData::string(" 3 "), "c");
  auto other = sp::permission_from(text_class);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->grantee, "public_role");
  EXPECT_EQ(other->class_, 3);
  EXPECT_EQ(other->column, std::optional<std::string>("c"));
  EXPECT_EQ(sp::permission_from(permission_row("u", "", "SELECT", "G", null_class, std::nullopt))->class_, 1);

  const std::vector<std::vector<ColumnData>> skipped = {
      permission_row("u", "", "SELECT", "R", null_class, std::nullopt),
      permission_row("u", "", std::nullopt, "G", null_class, std::nullopt),
      permission_row(std::nullopt, "", "SELECT", "G", null_class, std::nullopt),
      permission_row("u", "", "SELECT", std::nullopt, null_class, std::nullopt),
      permission_row("u", "", "SELECT", "GW", null_class, std::nullopt),
      {ColumnData::string("u")},
  };
  for (std::size_t i = 0; i < skipped.size(); ++i) EXPECT_FALSE(sp::permission_from(skipped[i])) << i;
}

TEST(SqlServerPageHelpersTest, sequence_grants_keep_the_first_of_each_pair) {
  using sp::PermissionState;
  const std::vector<sp::Permission> permissions = {
      {"app", "dbo", "SELECT", PermissionState::granted, 1, "col"},    // column level: not shown
      {"app", "dbo", "SELECT", PermissionState::granted, 1, std::nullopt},
      {"app", "dbo", "SELECT", PermissionState::denied, 1, std::nullopt},
      {"app", "dbo", "SELECT", PermissionState::granted_with_grant_option, 3, std::nullopt},  // same pair again
      {"ops", "dbo", "UPDATE", PermissionState::granted_with_grant_option, 1, std::nullopt},
      {"ops", "dbo", "CONTROL", PermissionState::granted, 1, std::nullopt},  // not a shown name
  };
  const std::vector<std::string> shown = {"SELECT", "UPDATE", "REFERENCES"};
  const auto grants = orvane::engine_pages::sequence::sqlserver::grants(permissions, shown);
  EXPECT_EQ(grants, (std::vector<ct::PostgresSequenceGrant>{
                        {"app", "SELECT", false}, {"app", "DENY SELECT", false}, {"ops", "UPDATE", true}}));
}

TEST(ObjectPageRequestTest, records_are_read_from_objects_and_arrays) {
  auto args = [](const char* request) { return orvane::json::parse(std::string(R"({"request":)") + request + "}").value(); };
  {
    auto group = ct::PostgresTableGroupRequest::from_command(args(R"({"profileId":"p","tableOid":7,"extra":1})"));
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ(group->table_oid, 7);
    EXPECT_FALSE(group->schema_name);
    EXPECT_FALSE(group->table_name);
  }
  {
    auto page = ct::PostgresObjectPageRequest::from_command(args(R"(["p",42,"public","orders_pkey","orders"])"));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->object_oid, 42);
    EXPECT_EQ(page->parent_name, std::optional<std::string>("orders"));
    auto nulls = ct::PostgresObjectPageRequest::from_command(args(R"(["p",-1,null,null,null])"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->name);
  }
  EXPECT_TRUE(ct::PostgresConnectionOverviewRequest::from_command(args(R"({"profileId":"p"})")));

  const struct {
    int record;  // 0 overview, 1 schema, 2 group, 3 page
    const char* request;
    const char* complaint;
  } refused[] = {
      {2, R"({"profileId":"p"})", "missing field `tableOid`"},
      {1, R"({"profileId":"p","schemaName":null})", "invalid type: null, expected a string"},
      {3, R"(["p",42])", "invalid length 2, expected struct PostgresObjectPageRequest with 5 elements"},
      {0, R"([])", "invalid length 0, expected struct PostgresConnectionOverviewRequest with 1 element"},
      {1, R"(["p"])", "invalid length 1, expected struct PostgresSchemaOverviewRequest with 2 elements"},
      {2, R"(["p",1,null])", "invalid length 3, expected struct PostgresTableGroupRequest with 4 elements"},
      {0, R"(["p","q"])", "invalid length 2, expected fewer elements in array"},
      {3, R"({"profileId":"p","objectOid":9223372036854775808})", nullptr},
      {3, R"({"profileId":"p","objectOid":1.5})", nullptr},
      {3, R"({"profileId":"p","objectOid":"1"})", nullptr},
      {0, R"("p")", nullptr},
      {0, R"(null)", nullptr},
      {2, R"({"profileId":1,"tableOid":1})", nullptr},
  };
  for (const auto& r : refused) {
    const auto value = args(r.request);
    std::optional<std::string> complaint;
    switch (r.record) {
      case 0: if (auto x = ct::PostgresConnectionOverviewRequest::from_command(value); !x) complaint = x.error(); break;
      case 1: if (auto x = ct::PostgresSchemaOverviewRequest::from_command(value); !x) complaint = x.error(); break;
      case 2: if (auto x = ct::PostgresTableGroupRequest::from_command(value); !x) complaint = x.error(); break;
      default: if (auto x = ct::PostgresObjectPageRequest::from_command(value); !x) complaint = x.error(); break;
    }
    ASSERT_TRUE(complaint) << r.request;
    if (r.complaint) EXPECT_EQ(*complaint, r.complaint) << r.request;
  }
  // A repeated key never reaches the record: the parser refuses it.
  EXPECT_FALSE(orvane::json::parse(R"({"request":{"profileId":"p","profileId":"q"}})"));
  // No "request" at all is refused as null.
  EXPECT_FALSE(ct::PostgresConnectionOverviewRequest::from_command(orvane::json::parse("{}").value()));
}

}  // namespace
