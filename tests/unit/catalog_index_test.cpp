// The in-memory side of the PostgreSQL catalog index: mapping catalog rows
// to identities, phase replacement, completeness, the snapshot's filter and
// order, the job map's start/cancel rules and the numbering of batch
// events. The job against a real server is in
// tests/integration/catalog_index_server_test.cpp.
#include "core/postgres_catalog/index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/postgres_catalog/batches.hpp"
#include "core/postgres_catalog/identity.hpp"
#include "core/postgres_catalog/queries.hpp"
#include "core/runtime/runtime.hpp"

namespace {

namespace pc = orvane::postgres_catalog;
namespace rt = orvane::runtime;
using orvane::connections::PostgresRow;
using orvane::contracts::PostgresCatalogFamily;
using orvane::contracts::PostgresCatalogIdentity;
using orvane::contracts::PostgresCatalogIndexBatchEvent;
using orvane::contracts::PostgresCatalogIndexPhase;
using orvane::contracts::PostgresCatalogObjectKind;
using orvane::contracts::PostgresCatalogObjectRef;
using Cell = std::optional<std::string>;
using Kind = PostgresCatalogObjectKind;

const pc::queries::RowContext kContext{"p1", "g1"};

rt::Runtime& runtime() { return rt::Runtime::shared(); }

PostgresRow catalog_row(Cell kind, Cell id, Cell sub, Cell parent, Cell schema, Cell name) {
  return PostgresRow{kind, id, sub, parent, schema, name, "sig", "sub", "desc", "comment", "ext"};
}

PostgresCatalogIdentity identity(std::optional<std::string> schema, std::string name, std::int64_t oid,
                                 Kind kind = Kind::table) {
  PostgresCatalogIdentity made;
  made.reference = {"p1", "g1", oid, 0, kind};
  made.family = pc::queries::family_of(kind);
  made.schema_name = std::move(schema);
  made.name = std::move(name);
  made.qualified_name = made.name;
  return made;
}

TEST(CatalogIndexRows, SchemaAndTableRows) {
  const std::vector<PostgresRow> rows = {
      {"2200", "empty", std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // a schema without tables
      {"2201", "app", "16400", "orders", "r", "the orders"},
      {"2201", "app", "16401", "events", "p", std::nullopt},
      {"2201", "app", "16402", "odd", "v", std::nullopt},         // another relkind: dropped
      {"2201", "app", "16403", "long", "rr", std::nullopt},       // not one letter: dropped
      {"2201", "app", "x16404", "bad", "r", std::nullopt},        // unreadable table oid: dropped
      {"2201", "app", "16405", std::nullopt, "r", std::nullopt},  // a table without name: dropped
      {"nope", "app", "16406", "t", "r", std::nullopt},           // unreadable schema oid: dropped
      {"2202"},                                                   // too short: dropped
  };
  const auto mapped = pc::queries::map_schema_table_rows(kContext, rows);
  ASSERT_EQ(mapped.size(), 3u);

  EXPECT_EQ(mapped[0].reference, (PostgresCatalogObjectRef{"p1", "g1", 2200, 0, Kind::schema}));
  EXPECT_EQ(mapped[0].name, "empty");
  EXPECT_EQ(mapped[0].qualified_name, "empty");
  EXPECT_EQ(mapped[0].schema_name, Cell("empty"));
  EXPECT_FALSE(mapped[0].family);
  EXPECT_FALSE(mapped[0].comment);

  EXPECT_EQ(mapped[1].reference, (PostgresCatalogObjectRef{"p1", "g1", 16400, 0, Kind::table}));
  EXPECT_EQ(mapped[1].qualified_name, "app.orders");
  EXPECT_EQ(mapped[1].family, PostgresCatalogFamily::tables);
  EXPECT_EQ(mapped[1].comment, Cell("the orders"));
  EXPECT_FALSE(mapped[1].parent);
  EXPECT_EQ(mapped[2].reference.kind, Kind::partitioned_table);
  EXPECT_EQ(mapped[2].family, PostgresCatalogFamily::tables);
}

TEST(CatalogIndexRows, CatalogRowsKindsParentsAndDrops) {
  const std::vector<PostgresRow> rows = {
      catalog_row("column", "500", "2", "500", "app", "id"),                     // a column: parent is its relation
      catalog_row("partition", "601", "0", "600", "app", "p2024"),               // parent kind partitionedTable
      catalog_row("index", "700", "0", "500", "app", "orders_pkey"),             // parent kind table
      catalog_row("view", "800", "0", std::nullopt, "app", "v"),                 // no parent
      catalog_row("view", "801", "0", "801", "app", "self"),                     // parent equal to itself: none
      catalog_row("extension", "900", "0", std::nullopt, std::nullopt, "pgcrypto"),  // no schema
      catalog_row("synonym", "1", "0", std::nullopt, "app", "s"),                // not a PostgreSQL kind: dropped
      catalog_row("table2", "1", "0", std::nullopt, "app", "s"),                 // unknown word: dropped
      catalog_row("view", "1", "99999999999", std::nullopt, "app", "s"),         // sub id beyond int: dropped
      catalog_row("view", "1", "0", std::nullopt, "app", std::nullopt),          // no name: dropped
      catalog_row("view", "802", "0", "zz", "app", "badparent"),                 // unreadable parent: none
  };
  const auto mapped = pc::queries::map_catalog_rows(kContext, rows);
  ASSERT_EQ(mapped.size(), 7u);

  EXPECT_EQ(mapped[0].reference, (PostgresCatalogObjectRef{"p1", "g1", 500, 2, Kind::column}));
  ASSERT_TRUE(mapped[0].parent);
  EXPECT_EQ(*mapped[0].parent, (PostgresCatalogObjectRef{"p1", "g1", 500, 0, Kind::table}));
  EXPECT_EQ(mapped[0].family, PostgresCatalogFamily::columns);
  EXPECT_EQ(mapped[0].qualified_name, "app.id");
  EXPECT_EQ(mapped[0].signature, Cell("sig"));
  EXPECT_EQ(mapped[0].subtype, Cell("sub"));
  EXPECT_EQ(mapped[0].descriptor, Cell("desc"));
  EXPECT_EQ(mapped[0].comment, Cell("comment"));
  EXPECT_EQ(mapped[0].managed_by_extension, Cell("ext"));

  ASSERT_TRUE(mapped[1].parent);
  EXPECT_EQ(mapped[1].parent->kind, Kind::partitioned_table);
  EXPECT_EQ(mapped[1].family, PostgresCatalogFamily::partitions);
  ASSERT_TRUE(mapped[2].parent);
  EXPECT_EQ(mapped[2].parent->kind, Kind::table);
  EXPECT_EQ(mapped[2].family, PostgresCatalogFamily::indexes);
  EXPECT_FALSE(mapped[3].parent);
  EXPECT_FALSE(mapped[4].parent);
  EXPECT_EQ(mapped[5].qualified_name, "pgcrypto");
  EXPECT_FALSE(mapped[5].schema_name);
  EXPECT_EQ(mapped[5].family, PostgresCatalogFamily::extensions);
  EXPECT_EQ(mapped[6].name, "badparent");
  EXPECT_FALSE(mapped[6].parent);
}

TEST(CatalogIndexRows, EveryKindWordMapsToItsFamily) {
  using F = PostgresCatalogFamily;
  const std::vector<std::pair<std::string, F>> words = {
      {"table", F::tables},           {"partitionedTable", F::tables},      {"partition", F::partitions},
      {"view", F::views},             {"materializedView", F::materialized_views}, {"column", F::columns},
      {"primaryKey", F::constraints}, {"uniqueConstraint", F::constraints}, {"foreignKey", F::constraints},
      {"checkConstraint", F::constraints}, {"exclusionConstraint", F::constraints}, {"index", F::indexes},
      {"sequence", F::sequences},     {"enumType", F::types},               {"domainType", F::types},
      {"compositeType", F::types},    {"rangeType", F::types},              {"baseType", F::types},
      {"function", F::functions},     {"procedure", F::procedures},         {"trigger", F::triggers},
      {"rule", F::rules},             {"policy", F::policies},              {"extension", F::extensions}};
  std::vector<PostgresRow> rows;
  for (const auto& [word, family] : words) rows.push_back(catalog_row(word, "1", "0", std::nullopt, "s", "n"));
  rows.push_back(catalog_row("schema", "1", "0", std::nullopt, "s", "n"));
  const auto mapped = pc::queries::map_catalog_rows(kContext, rows);
  ASSERT_EQ(mapped.size(), words.size() + 1);
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(mapped[i].family, words[i].second) << words[i].first;
  EXPECT_FALSE(mapped.back().family);
}

TEST(CatalogIndexState, CompletenessFollowsThePresentPhases) {
  using F = PostgresCatalogFamily;
  pc::CatalogIndex index;
  auto none = pc::completeness(index);
  EXPECT_FALSE(none.complete);
  EXPECT_EQ(none.pending_families.size(), 15u);  // every family but synonyms
  EXPECT_EQ(none.pending_families.front(), F::tables);
  EXPECT_TRUE(none.unavailable.empty());

  index.phases[1] = std::vector<PostgresCatalogIdentity>{};  // present, though empty
  auto two_missing = pc::completeness(index);
  EXPECT_EQ(two_missing.pending_families,
            (std::vector<F>{F::tables, F::columns, F::constraints, F::indexes, F::triggers, F::partitions, F::rules,
                            F::policies}));

  index.phases[0] = std::vector<PostgresCatalogIdentity>{};
  index.phases[2] = std::vector<PostgresCatalogIdentity>{};
  auto all = pc::completeness(index);
  EXPECT_TRUE(all.complete);
  EXPECT_TRUE(all.pending_families.empty());
}

TEST(CatalogIndexState, ReplacingAPhaseSwapsItWholeAndCountsGenerations) {
  pc::PostgresCatalogRuntime index("p1", "g1");
  auto state = index.state();
  std::vector<PostgresCatalogIdentity> first = {identity("s", "a", 1), identity("s", "b", 2)};
  PostgresCatalogIdentity later_a = identity("s", "a-renamed", 1);  // the same reference as "a"
  first.push_back(later_a);
  runtime().block_on(pc::replace_phase(state, PostgresCatalogIndexPhase::schemas_and_tables, first));
  ASSERT_TRUE(state->state.index.has(PostgresCatalogIndexPhase::schemas_and_tables));
  const auto& phase = *state->state.index.phases[0];
  ASSERT_EQ(phase.size(), 2u);
  EXPECT_EQ(phase[0].name, "a-renamed");  // the later identity wins
  EXPECT_EQ(phase[1].name, "b");
  EXPECT_EQ(state->state.index_generation, 1u);

  runtime().block_on(pc::replace_phase(state, PostgresCatalogIndexPhase::schemas_and_tables, {}));
  EXPECT_TRUE(state->state.index.has(PostgresCatalogIndexPhase::schemas_and_tables));
  EXPECT_TRUE(state->state.index.phases[0]->empty());
  EXPECT_FALSE(state->state.index.has(PostgresCatalogIndexPhase::schema_objects));
  EXPECT_EQ(state->state.index_generation, 2u);

  state->state.index_generation = std::numeric_limits<std::uint64_t>::max();
  runtime().block_on(pc::replace_phase(state, PostgresCatalogIndexPhase::schema_objects, {}));
  EXPECT_EQ(state->state.index_generation, std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(state->state.loaded_at, "0");
}

TEST(CatalogIndexState, SnapshotFiltersSystemSchemasAndSortsInIdentityOrder) {
  pc::PostgresCatalogRuntime index("p1", "g1");
  const auto empty = runtime().block_on(index.snapshot(false));
  EXPECT_TRUE(empty.objects.empty());
  EXPECT_EQ(empty.index_generation, 0u);
  EXPECT_EQ(empty.profile_id, "p1");
  EXPECT_EQ(empty.session_generation, "g1");
  EXPECT_FALSE(empty.completeness.complete);

  const std::vector<std::pair<std::optional<std::string>, bool>> schemas = {
      {"pg_catalog", true},  {"information_schema", true}, {"pg_toast", true},   {"pg_temp_3", true},
      {"pg_tempo", true},    {"pg_toast_temp_1", true},    {"Pg_catalog", false}, {"public", false},
      {"pg_cat", false},     {std::nullopt, false}};
  std::vector<PostgresCatalogIdentity> objects;
  std::int64_t oid = 100;
  for (const auto& [schema, system] : schemas) {
    objects.push_back(identity(schema, "t" + std::to_string(oid), oid, schema ? Kind::table : Kind::extension));
    ++oid;
  }
  runtime().block_on(pc::replace_phase(index.state(), PostgresCatalogIndexPhase::schemas_and_tables, objects));
  runtime().block_on(pc::replace_phase(index.state(), PostgresCatalogIndexPhase::structural_search_documents,
                                       {identity("Pg_catalog", "col", 5, Kind::column)}));

  const auto user = runtime().block_on(index.snapshot(false));
  std::vector<std::string> seen;
  for (const auto& object : user.objects) seen.push_back(object.schema_name.value_or("<none>") + "/" + object.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"<none>/t109", "Pg_catalog/t106", "Pg_catalog/col", "pg_cat/t108",
                                            "public/t107"}));
  EXPECT_EQ(user.index_generation, 2u);
  EXPECT_EQ(user.completeness.pending_families.size(), 7u);  // the schema-object families

  const auto all = runtime().block_on(index.snapshot(true));
  EXPECT_EQ(all.objects.size(), schemas.size() + 1);
  for (std::size_t i = 1; i < all.objects.size(); ++i) {
    EXPECT_TRUE(orvane::postgres_catalog::identity::compare_catalog_identity(all.objects[i - 1], all.objects[i]) <= 0);
  }
}

TEST(CatalogIndexJobs, SecondStartIsRefusedWhileAJobIsRegisteredAndCancelOnlyFindsRegisteredJobs) {
  pc::PostgresCatalogRuntime index("p1", "g1");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto jobs = index.jobs();
    auto guard = runtime().block_on(jobs->mutex.lock());
    jobs->jobs.emplace("catalog-running", flag);
  }
  auto refused = runtime().block_on(index.start_index({}, std::nullopt, nullptr, false, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A catalog index job is already running for this connection.");
  EXPECT_FALSE(index.state()->state.index.has(PostgresCatalogIndexPhase::schemas_and_tables));  // untouched

  EXPECT_FALSE(runtime().block_on(index.cancel("catalog-other")));
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(runtime().block_on(index.cancel("catalog-running")));
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(runtime().block_on(index.cancel("catalog-running")));  // again, while it is still registered
  EXPECT_EQ(index.jobs()->jobs.size(), 1u);                          // cancelling never removes the entry
}

// Collects what a batch emitter sends.
struct Sink {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<PostgresCatalogIndexBatchEvent> events;

  pc::BatchSink sink() {
    return [this](const PostgresCatalogIndexBatchEvent& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
  }
};

TEST(CatalogIndexBatches, NumberedWithoutGapsAndCarryingTheIndexAtEmission) {
  pc::PostgresCatalogRuntime index("p1", "g1");
  Sink collected;
  auto callback = pc::make_batch_emitter(index.state(), "p1", "g1", collected.sink());
  runtime().block_on(pc::replace_phase(index.state(), PostgresCatalogIndexPhase::schemas_and_tables,
                                       {identity("s", "t", 1)}));
  (*callback)("job-1", PostgresCatalogIndexPhase::schemas_and_tables, {identity("s", "t", 1)});
  ASSERT_TRUE(collected.wait_for(1));
  runtime().block_on(pc::replace_phase(index.state(), PostgresCatalogIndexPhase::schema_objects, {}));
  runtime().block_on(pc::replace_phase(index.state(), PostgresCatalogIndexPhase::structural_search_documents, {}));
  (*callback)("job-1", PostgresCatalogIndexPhase::schema_objects, {});
  (*callback)("job-1", PostgresCatalogIndexPhase::structural_search_documents, {});
  ASSERT_TRUE(collected.wait_for(3));

  std::lock_guard lock(collected.mutex);
  ASSERT_EQ(collected.events.size(), 3u);
  std::vector<std::uint64_t> sequences;
  for (const auto& event : collected.events) {
    sequences.push_back(event.sequence);
    EXPECT_EQ(event.job_id, "job-1");
    EXPECT_EQ(event.protocol_version, 1u);
    EXPECT_TRUE(event.removed.empty());
  }
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{0, 1, 2}));
  const auto& first = collected.events[0];
  EXPECT_EQ(first.index_generation, "1");
  EXPECT_EQ(first.upserts.size(), 1u);
  EXPECT_FALSE(first.completeness.complete);
  const auto& last = collected.events[2];
  EXPECT_EQ(last.index_generation, "3");
  EXPECT_TRUE(last.completeness.complete);
  EXPECT_TRUE(last.upserts.empty());  // a phase that loaded nothing still carries an (empty) list
}

TEST(CatalogIndexBatches, AFailingSinkStillAdvancesTheCounter) {
  pc::PostgresCatalogRuntime index("p1", "g1");
  Sink collected;
  std::atomic<int> calls{0};
  auto inner = collected.sink();
  auto callback = pc::make_batch_emitter(index.state(), "p1", "g1",
                                         [&calls, inner](const PostgresCatalogIndexBatchEvent& event) {
                                           if (calls++ == 0) throw std::runtime_error("window gone");
                                           inner(event);
                                         });
  (*callback)("job-1", PostgresCatalogIndexPhase::schemas_and_tables, {});
  // Wait until the first emitter has run before the second is started.
  for (int i = 0; i < 1000 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  (*callback)("job-1", PostgresCatalogIndexPhase::schema_objects, {});
  ASSERT_TRUE(collected.wait_for(1));
  std::lock_guard lock(collected.mutex);
  EXPECT_EQ(collected.events.front().sequence, 1u);
}

}  // namespace
