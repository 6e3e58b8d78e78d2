// The SQL editor's own SQLite connection: how it is set up when an editor
// opens, and the compile check a plan's first statement goes through before
// the plan is stored.
//
// Opening: the file read-write (read-only for a locked profile), never
// created; busy time-out 250 ms; "PRAGMA foreign_keys=ON;" and, when
// read-only, "PRAGMA query_only=ON;"; then the editor's authorizer. A
// connection whose authorizer cannot be installed is never used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/command_error.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite_sql/authorizer.hpp"

namespace orvane::sqlite_sql {

inline constexpr std::string_view kCouldNotOpen = "Orvane could not open the SQLite database file.";
inline constexpr std::string_view kLockedConnection = "This connection is locked and only read-only SQL can run.";

// Opens `path` (already checked to be an existing file) for an editor and
// applies the editor's settings and its authorizer (install_authorizer).
// Fails with connection_unavailable and kCouldNotOpen; nothing stays open
// then.
Result<sqlite::Connection> open_editor_connection(const std::filesystem::path& path, bool read_only);

// Whether `statement` compiles under the writable editor's rules; the
// session rules (of a read-only editor when `read_only`) are put back
// afterwards.
bool compiles_unlocked(sqlite::Connection& connection, std::string_view statement, bool read_only);

// Whether `statement` (one statement, already compiled without error on
// `connection`) is a VACUUM INTO, which writes a copy of the database to
// another file. SQLite asks the authorizer nothing about VACUUM, so the
// editor refuses it with the restriction text itself. Read from the
// compiled program, so comments, letter case and a schema name make no
// difference; a plain VACUUM answers false.
bool vacuums_into(sqlite::Connection& connection, std::string_view statement);

// Whether the statement's first word is VACUUM.
bool starts_with_vacuum(std::string_view statement);

// The user's text for a compile failure of `statement` (which starts at
// UTF-16 offset `start_offset` of `script`): the mapped message when it
// differs from SQLite's; else SQLite's message with the line and column of
// `error_offset` (a byte offset in the statement, -1 for none) in the
// script; else the mapped message.
std::string compile_error_message(const sqlite::Error& error, int error_offset, std::string_view statement,
                                  std::string_view script, std::uint64_t start_offset);

// The compile check on a connection whose lock the caller holds; an absent
// connection passes.
Status<> check_compiles(std::optional<sqlite::Connection>& connection, bool read_only, std::string_view statement,
                        std::string_view script, std::uint64_t start_offset);

}  // namespace orvane::sqlite_sql
