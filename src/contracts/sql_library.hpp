// The records the window exchanges with the SQL library commands: SQL files
// in attached folders, exported files and stored SQL documents.
//
// Every request record is the command argument named "request", read from
// an object (camelCase keys matched exactly, unknown keys ignored, a key
// given twice refused, optional texts absent or null alike) or from an
// array of its values in declared order (optional texts present as null; a
// trailing defaulted boolean may be left off). Replies are written with
// every key, in declared order. SqlRootRecord, the reply of the folder
// commands, is in contracts/sql_run.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace orvane::contracts {

// A boolean that may be left out (meaning false) but not given as null.
struct DefaultFalse {
  bool value = false;

  friend bool operator==(const DefaultFalse&, const DefaultFalse&) = default;
};

}  // namespace orvane::contracts

namespace orvane::json {
namespace detail {
template <>
inline constexpr Presence presence_of<contracts::DefaultFalse> = Presence::defaulted;
}  // namespace detail

template <>
struct Codec<contracts::DefaultFalse> {
  static bool read(const Value& value, contracts::DefaultFalse& out, std::string& error) {
    return Codec<bool>::read(value, out.value, error);
  }
  static Value write(const contracts::DefaultFalse& value) { return Value(value.value); }
};
}  // namespace orvane::json

namespace orvane::contracts {

// Argument of open_sql_file.
struct OpenSqlFileRequest {
  std::string root_id;
  std::string relative_path;
};
ORVANE_RECORD(OpenSqlFileRequest, root_id, relative_path)

// Argument of create_sql_file.
struct CreateSqlFileRequest {
  std::string root_id;
  std::string relative_path;
};
ORVANE_RECORD(CreateSqlFileRequest, root_id, relative_path)

// Argument of save_sql_file.
struct SaveSqlFileRequest {
  std::string root_id;
  std::string relative_path;
  std::string content;  // the full new text of the file
};
ORVANE_RECORD(SaveSqlFileRequest, root_id, relative_path, content)

// Argument of attach_sql_root.
struct AttachSqlRootRequest {
  std::string workspace_id;
  std::string label;
  std::string path;
};
ORVANE_RECORD(AttachSqlRootRequest, workspace_id, label, path)

// Argument of export_sql_file.
struct ExportSqlFileRequest {
  std::optional<std::string> directory;  // none: the command chooses the folder
  std::string file_name;
  std::string content;
  DefaultFalse overwrite;  // may an existing file be replaced
};
ORVANE_RECORD(ExportSqlFileRequest, directory, file_name, content, overwrite)

// Argument of rename_sql_file, duplicate_sql_file and trash_sql_file.
struct SqlFileActionRequest {
  std::optional<std::string> directory;  // none: the command chooses the folder
  std::string file_name;
  std::optional<std::string> to_file_name;  // for the actions that produce a new name
};
ORVANE_RECORD(SqlFileActionRequest, directory, file_name, to_file_name)

// Argument of save_sql_document.
struct SaveSqlDocumentRequest {
  std::string document_id;
  std::uint32_t revision = 0;  // the revision the editor holds
  std::string content;
  std::optional<std::string> snapshot_reason;
};
ORVANE_RECORD(SaveSqlDocumentRequest, document_id, revision, content, snapshot_reason)

// Reply of open_sql_file and create_sql_file.
struct OpenSqlFileRecord {
  std::string root_id;
  std::string relative_path;
  std::string content;

  friend bool operator==(const OpenSqlFileRecord&, const OpenSqlFileRecord&) = default;
};
ORVANE_RECORD(OpenSqlFileRecord, root_id, relative_path, content)

// Reply of save_sql_document and load_workspace_sql_draft.
struct SqlDocumentRecord {
  std::string id;
  std::string workspace_id;
  std::string title;
  std::string content;
  std::uint32_t revision = 0;
  std::string updated_at;  // the stored update time

  friend bool operator==(const SqlDocumentRecord&, const SqlDocumentRecord&) = default;
};
ORVANE_RECORD(SqlDocumentRecord, id, workspace_id, title, content, revision, updated_at)

// Reply of export_sql_file.
struct ExportSqlFileRecord {
  std::string directory;
  std::string file_name;

  friend bool operator==(const ExportSqlFileRecord&, const ExportSqlFileRecord&) = default;
};
ORVANE_RECORD(ExportSqlFileRecord, directory, file_name)

}  // namespace orvane::contracts
