// The catalog identity records' written form and the total order in which
// snapshots list identities.
#include "contracts/postgres_catalog_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/codec.hpp"
#include "core/postgres_catalog/identity.hpp"

namespace {

using orvane::contracts::PostgresCatalogCompleteness;
using orvane::contracts::PostgresCatalogFamily;
using orvane::contracts::PostgresCatalogIdentity;
using orvane::contracts::PostgresCatalogIndexBatchEvent;
using orvane::contracts::PostgresCatalogIndexPhase;
using orvane::contracts::PostgresCatalogIndexSnapshot;
using orvane::contracts::PostgresCatalogObjectKind;
using orvane::contracts::PostgresCatalogObjectRef;
using orvane::contracts::PostgresCatalogUnavailableSlice;
using orvane::json::write;
using orvane::postgres_catalog::identity::compare_catalog_identity;
using orvane::postgres_catalog::identity::sort_catalog_identities;

PostgresCatalogIdentity object(std::optional<std::string> schema, std::optional<PostgresCatalogFamily> family,
                               std::string name, std::optional<std::string> signature = std::nullopt,
                               std::int64_t oid = 1, std::int32_t sub = 0) {
  PostgresCatalogIdentity identity;
  identity.reference = {"p1", "g1", oid, sub, PostgresCatalogObjectKind::table};
  identity.family = family;
  identity.schema_name = std::move(schema);
  identity.name = std::move(name);
  identity.qualified_name = identity.name;
  identity.signature = std::move(signature);
  return identity;
}

TEST(CatalogIdentityRecords, KindFamilyAndPhaseWordsInDeclarationOrder) {
  const std::vector<std::string> kinds = {
      "schema",         "table",           "partitionedTable",    "partition",  "view",       "materializedView",
      "column",         "primaryKey",      "uniqueConstraint",    "foreignKey", "checkConstraint",
      "exclusionConstraint", "index",      "sequence",            "enumType",   "domainType", "compositeType",
      "rangeType",      "baseType",        "function",            "procedure",  "trigger",    "rule",
      "policy",         "extension",       "synonym"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(write(static_cast<PostgresCatalogObjectKind>(i)), "\"" + kinds[i] + "\"") << i;
  }
  const std::vector<std::string> families = {"tables",     "views",      "materializedViews", "sequences",
                                             "types",      "functions",  "procedures",        "extensions",
                                             "columns",    "constraints", "indexes",          "triggers",
                                             "partitions", "rules",      "policies",          "synonyms"};
  ASSERT_EQ(families.size(), orvane::contracts::postgres_catalog_family_count);
  for (std::size_t i = 0; i < families.size(); ++i) {
    EXPECT_EQ(write(static_cast<PostgresCatalogFamily>(i)), "\"" + families[i] + "\"") << i;
  }
  EXPECT_EQ(write(PostgresCatalogIndexPhase::schemas_and_tables), R"("schemasAndTables")");
  EXPECT_EQ(write(PostgresCatalogIndexPhase::schema_objects), R"("schemaObjects")");
  EXPECT_EQ(write(PostgresCatalogIndexPhase::structural_search_documents), R"("structuralSearchDocuments")");
}

TEST(CatalogIdentityRecords, IdentityWritesEveryOptionalAsNull) {
  PostgresCatalogIdentity extension;
  extension.reference = {"p1", "g7", 16384, 0, PostgresCatalogObjectKind::extension};
  extension.family = PostgresCatalogFamily::extensions;
  extension.name = "pgcrypto";
  extension.qualified_name = "pgcrypto";
  EXPECT_EQ(write(extension),
            R"({"reference":{"profileId":"p1","sessionGeneration":"g7","objectId":16384,"subId":0,"kind":"extension"},)"
            R"("family":"extensions","parent":null,"schemaName":null,"name":"pgcrypto","qualifiedName":"pgcrypto",)"
            R"("signature":null,"subtype":null,"descriptor":null,"comment":null,"managedByExtension":null})");

  PostgresCatalogIdentity column;
  column.reference = {"p1", "g7", -5, 2, PostgresCatalogObjectKind::column};
  column.family = PostgresCatalogFamily::columns;
  column.parent = PostgresCatalogObjectRef{"p1", "g7", -5, 0, PostgresCatalogObjectKind::table};
  column.schema_name = "public";
  column.name = "id";
  column.qualified_name = "public.id";
  column.subtype = "integer";
  column.descriptor = "not null";
  column.comment = "key";
  column.managed_by_extension = "ext";
  EXPECT_EQ(write(column),
            R"({"reference":{"profileId":"p1","sessionGeneration":"g7","objectId":-5,"subId":2,"kind":"column"},)"
            R"("family":"columns","parent":{"profileId":"p1","sessionGeneration":"g7","objectId":-5,"subId":0,)"
            R"("kind":"table"},"schemaName":"public","name":"id","qualifiedName":"public.id","signature":null,)"
            R"("subtype":"integer","descriptor":"not null","comment":"key","managedByExtension":"ext"})");
}

TEST(CatalogIdentityRecords, GenerationIsANumberInTheSnapshotAndATextInTheBatch) {
  PostgresCatalogCompleteness completeness;
  completeness.complete = false;
  completeness.pending_families = {PostgresCatalogFamily::columns, PostgresCatalogFamily::policies};
  completeness.unavailable = {PostgresCatalogUnavailableSlice{std::nullopt, std::nullopt, "denied"},
                              PostgresCatalogUnavailableSlice{"s", PostgresCatalogFamily::rules, "no"}};

  PostgresCatalogIndexSnapshot snapshot;
  snapshot.profile_id = "p1";
  snapshot.session_generation = "g1";
  snapshot.index_generation = 3;
  snapshot.loaded_at = orvane::contracts::postgres_catalog_loaded_at(1700000000);
  snapshot.completeness = completeness;
  EXPECT_EQ(write(snapshot),
            R"({"profileId":"p1","sessionGeneration":"g1","indexGeneration":3,"loadedAt":"1700000000","objects":[],)"
            R"("completeness":{"complete":false,"pendingFamilies":["columns","policies"],"unavailable":[)"
            R"({"schemaName":null,"family":null,"message":"denied"},{"schemaName":"s","family":"rules","message":"no"}]}})");
  EXPECT_EQ(orvane::contracts::postgres_catalog_loaded_at(-3), "0");

  // A phase that loaded nothing still carries both lists, empty.
  PostgresCatalogIndexBatchEvent batch;
  batch.job_id = "j1";
  batch.profile_id = "p1";
  batch.session_generation = "g1";
  batch.index_generation = "3";
  batch.sequence = 2;
  batch.phase = PostgresCatalogIndexPhase::structural_search_documents;
  batch.completeness.complete = true;
  EXPECT_EQ(write(batch),
            R"({"protocolVersion":1,"jobId":"j1","profileId":"p1","sessionGeneration":"g1","indexGeneration":"3",)"
            R"("sequence":2,"phase":"structuralSearchDocuments","upserts":[],"removed":[],)"
            R"("completeness":{"complete":true,"pendingFamilies":[],"unavailable":[]}})");
}

TEST(CatalogIdentityRecords, ReferencesEqualAndHashAlikeOnlyWhenAllFieldsAgree) {
  const PostgresCatalogObjectRef base{"p1", "g1", 10, 1, PostgresCatalogObjectKind::column};
  std::vector<PostgresCatalogObjectRef> variants(5, base);
  variants[0].profile_id = "p2";
  variants[1].session_generation = "g2";
  variants[2].object_id = 11;
  variants[3].sub_id = 2;
  variants[4].kind = PostgresCatalogObjectKind::table;
  std::unordered_set<PostgresCatalogObjectRef> set{base};
  EXPECT_TRUE(set.contains(PostgresCatalogObjectRef(base)));
  for (const auto& other : variants) {
    EXPECT_NE(other, base);
    EXPECT_FALSE(set.contains(other));
  }
}

TEST(CatalogIdentityOrder, EachStepDecidesWhenTheEarlierOnesAgree) {
  using F = PostgresCatalogFamily;
  struct Case {
    const char* what;
    PostgresCatalogIdentity lower;
    PostgresCatalogIdentity higher;
  };
  const std::vector<Case> cases = {
      {"no schema before schema a", object(std::nullopt, F::extensions, "zzz"), object("a", F::tables, "a")},
      {"schema prefix first", object("a", F::views, "x"), object("ab", F::tables, "x")},
      {"schema bytes before family", object("B", F::synonyms, "x"), object("a", F::tables, "x")},
      {"family rank", object("s", F::tables, "z"), object("s", F::views, "a")},
      {"schema ranks after procedures", object("s", F::procedures, "z"), object("s", std::nullopt, "a")},
      {"schema ranks before columns", object("s", std::nullopt, "z"), object("s", F::columns, "a")},
      {"schema equals extensions rank, name decides", object("s", F::extensions, "a"), object("s", std::nullopt, "b")},
      {"case-insensitive name", object("s", F::tables, "abc"), object("s", F::tables, "ABD")},
      {"exact name: capitals first", object("s", F::tables, "ABC"), object("s", F::tables, "abc")},
      {"name prefix first", object("s", F::tables, "ab"), object("s", F::tables, "abc")},
      {"underscore after letters when folded", object("s", F::tables, "Ab"), object("s", F::tables, "a_")},
      {"no signature first", object("s", F::functions, "f", std::nullopt, 99), object("s", F::functions, "f", "", 1)},
      {"signature bytes", object("s", F::functions, "f", "integer", 9), object("s", F::functions, "f", "text", 1)},
      {"object id signed", object("s", F::columns, "id", std::nullopt, -4, 9), object("s", F::columns, "id", std::nullopt, 3, 1)},
      {"sub id", object("s", F::columns, "id", std::nullopt, 3, 1), object("s", F::columns, "id", std::nullopt, 3, 2)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(compare_catalog_identity(c.lower, c.higher) < 0) << c.what;
    EXPECT_TRUE(compare_catalog_identity(c.higher, c.lower) > 0) << c.what;
  }

  // Kind, parent, qualified name and the texts never decide.
  PostgresCatalogIdentity a = object("s", F::tables, "t");
  PostgresCatalogIdentity b = a;
  b.reference.kind = PostgresCatalogObjectKind::view;
  b.qualified_name = "other";
  b.comment = "c";
  b.parent = a.reference;
  EXPECT_TRUE(compare_catalog_identity(a, b) == 0);
}

TEST(CatalogIdentityOrder, SortIsStableForEqualIdentities) {
  std::vector<PostgresCatalogIdentity> objects = {
      object("s", PostgresCatalogFamily::columns, "id", std::nullopt, 20, 1),
      object("s", PostgresCatalogFamily::tables, "t", std::nullopt, 5),
      object("s", PostgresCatalogFamily::columns, "id", std::nullopt, 10, 1),
      object(std::nullopt, PostgresCatalogFamily::extensions, "plpgsql", std::nullopt, 7),
  };
  objects[1].comment = "first";
  objects.push_back(object("s", PostgresCatalogFamily::tables, "t", std::nullopt, 5));
  objects.back().comment = "second";
  sort_catalog_identities(objects);
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_EQ(objects[0].name, "plpgsql");
  EXPECT_EQ(objects[1].comment, std::optional<std::string>("first"));
  EXPECT_EQ(objects[2].comment, std::optional<std::string>("second"));
  EXPECT_EQ(objects[3].reference.object_id, 10);
  EXPECT_EQ(objects[4].reference.object_id, 20);
}

}  // namespace
