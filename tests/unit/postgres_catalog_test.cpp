// The object tree records: their written form (every key, in order, the kind
// as its text) and the "loadedAt" stamp, including a clock before 1970.
#include "contracts/postgres_catalog.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/codec.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::catalog_loaded_at;
using orvane::contracts::PostgresCatalog;
using orvane::contracts::PostgresSchema;
using orvane::contracts::PostgresTable;
using orvane::contracts::PostgresTableKind;
using orvane::json::write;

TEST(PostgresCatalogRecord, WritesEveryKeyInOrderWithKindTexts) {
  PostgresCatalog catalog;
  catalog.profile_id = "p1";
  catalog.session_generation = "g7";
  catalog.loaded_at = "1700000000123";
  catalog.schemas.push_back(PostgresSchema{"empty", {}});
  catalog.schemas.push_back(PostgresSchema{
      "public", {PostgresTable{"events", PostgresTableKind::partitioned_table}, PostgresTable{"users", {}}}});
  EXPECT_EQ(write(catalog),
            R"({"profileId":"p1","sessionGeneration":"g7","loadedAt":"1700000000123","schemas":[)"
            R"({"name":"empty","tables":[]},)"
            R"({"name":"public","tables":[{"name":"events","kind":"partitionedTable"},)"
            R"({"name":"users","kind":"table"}]}]})");
}

TEST(PostgresCatalogRecord, LoadedAtIsWholeMillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  const struct {
    system_clock::duration since_epoch;
    const char* text;
  } cases[] = {
      {system_clock::duration::zero(), "0"},
      {duration_cast<system_clock::duration>(nanoseconds(999'999)), "0"},
      {duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'999'999)), "1700000000123"},
  };
  for (const auto& c : cases) {
    auto stamp = catalog_loaded_at(system_clock::time_point(c.since_epoch));
    ASSERT_TRUE(stamp.ok()) << c.text;
    EXPECT_EQ(*stamp, c.text);
  }
}

TEST(PostgresCatalogRecord, ClockBeforeTheEpochFails) {
  using namespace std::chrono;
  auto stamp = catalog_loaded_at(system_clock::time_point(-duration_cast<system_clock::duration>(milliseconds(1))));
  ASSERT_FALSE(stamp.ok());
  EXPECT_EQ(stamp.error().code(), CommandErrorCode::metadata_query_failed);
  EXPECT_EQ(stamp.error().message(), "Orvane could not load table metadata.");
}

}  // namespace
