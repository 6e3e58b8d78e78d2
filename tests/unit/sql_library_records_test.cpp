// The SQL library records: how requests are read in object and array form
// (required, optional and defaulted keys, repeated keys, lengths, wrong JSON
// types) and the key order of the replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/sql_library.hpp"
#include "core/json/codec.hpp"

namespace orvane::contracts {
namespace {

template <class T>
std::string complaint(const char* text) {
  auto read = json::read_text<T>(text);
  return read.ok() ? std::string("<read>") : read.error();
}

TEST(SqlLibraryRecords, export_request_defaults_overwrite_but_refuses_null) {
  auto object = json::read_text<ExportSqlFileRequest>(R"({"fileName":"a.sql","content":"x"})");
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_FALSE(object->directory);
  EXPECT_FALSE(object->overwrite.value);

  auto array = json::read_text<ExportSqlFileRequest>(R"([null,"a.sql","x"])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_FALSE(array->directory);
  EXPECT_FALSE(array->overwrite.value);

  auto full = json::read_text<ExportSqlFileRequest>(R"(["/tmp","a.sql","x",true])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->directory, "/tmp");
  EXPECT_TRUE(full->overwrite.value);

  EXPECT_EQ(complaint<ExportSqlFileRequest>(R"({"fileName":"a.sql","content":"x","overwrite":null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(complaint<ExportSqlFileRequest>(R"([null,"a.sql"])"),
            "invalid length 2, expected struct ExportSqlFileRequest with 4 elements");
  EXPECT_EQ(complaint<ExportSqlFileRequest>(R"(["a.sql","x"])"),
            "invalid length 2, expected struct ExportSqlFileRequest with 4 elements");
}

TEST(SqlLibraryRecords, reading_rules_shared_by_every_request) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The first absent required key in table order is named.
      {complaint<SaveSqlFileRequest>(R"({"content":"x"})"), "missing field `rootId`"},
      {complaint<SaveSqlFileRequest>(R"({"rootId":"r","relativePath":"a","rootId":"s","content":"x"})"),
       "duplicate field `rootId`"},
      {complaint<OpenSqlFileRequest>(R"(["r"])"), "invalid length 1, expected struct OpenSqlFileRequest with 2 elements"},
      {complaint<CreateSqlFileRequest>(R"(["r","a","b"])"), "invalid length 3, expected fewer elements in array"},
      {complaint<OpenSqlFileRequest>(R"("r")"), "invalid type: string \"r\", expected struct OpenSqlFileRequest"},
      {complaint<OpenSqlFileRequest>("null"), "invalid type: null, expected struct OpenSqlFileRequest"},
      {complaint<AttachSqlRootRequest>("7"), "invalid type: integer `7`, expected struct AttachSqlRootRequest"},
      {complaint<OpenSqlFileRequest>(R"({"rootId":1,"relativePath":"a"})"),
       "invalid type: integer `1`, expected a string"},
      {complaint<SaveSqlDocumentRequest>(R"({"documentId":"d","revision":-1,"content":"x"})"),
       "invalid value: integer `-1`, expected u32"},
      {complaint<SaveSqlDocumentRequest>(R"({"documentId":"d","revision":4294967296,"content":"x"})"),
       "invalid value: integer `4294967296`, expected u32"},
      {complaint<SaveSqlDocumentRequest>(R"({"documentId":"d","revision":1.5,"content":"x"})"),
       "invalid type: floating point `1.5`, expected u32"},
      // Optional texts must still be present in the array form.
      {complaint<SqlFileActionRequest>(R"([null,"a.sql"])"),
       "invalid length 2, expected struct SqlFileActionRequest with 3 elements"},
  };
  for (const auto& item : cases) EXPECT_EQ(item.got, item.expected);
}

TEST(SqlLibraryRecords, requests_read_in_table_order_and_ignore_unknown_keys) {
  auto root = json::read_text<AttachSqlRootRequest>(R"(["w","Queries","/home/u/sql"])");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->workspace_id, "w");
  EXPECT_EQ(root->label, "Queries");
  EXPECT_EQ(root->path, "/home/u/sql");

  auto document = json::read_text<SaveSqlDocumentRequest>(
      R"({"documentId":"d","revision":4294967295,"content":"x","snapshotReason":null,"extra":[1]})");
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(document->revision, 4294967295u);
  EXPECT_FALSE(document->snapshot_reason);
  auto without_reason = json::read_text<SaveSqlDocumentRequest>(R"({"documentId":"d","revision":0,"content":"x"})");
  ASSERT_TRUE(without_reason.ok());
  EXPECT_FALSE(without_reason->snapshot_reason);

  auto action = json::read_text<SqlFileActionRequest>(R"({"fileName":"a.sql","toFileName":"b.sql"})");
  ASSERT_TRUE(action.ok()) << action.error();
  EXPECT_FALSE(action->directory);
  EXPECT_EQ(action->to_file_name, "b.sql");
}

TEST(SqlLibraryRecords, replies_write_every_key_in_order) {
  EXPECT_EQ(json::write(OpenSqlFileRecord{"r", "a/b.sql", ""}),
            R"({"rootId":"r","relativePath":"a/b.sql","content":""})");
  EXPECT_EQ(json::write(SqlDocumentRecord{"d", "w", "Draft", "SELECT 1", 4294967295u, "2026-01-02 03:04:05"}),
            R"({"id":"d","workspaceId":"w","title":"Draft","content":"SELECT 1","revision":4294967295,)"
            R"("updatedAt":"2026-01-02 03:04:05"})");
  EXPECT_EQ(json::write(ExportSqlFileRecord{"/tmp", "a.sql"}), R"({"directory":"/tmp","fileName":"a.sql"})");
}

}  // namespace
}  // namespace orvane::contracts
