// Saved view-as personas: the draft the window sends, the record it gets
// back, the local-store table role_personas and its row reading. The store
// operations are ProfileStore methods (profiles/personas.cpp); the functions
// here that take a connection expect the store lock to be held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"
#include "core/view_as/persona_rules.hpp"

namespace orvane::view_as {

struct ViewAsPersonaDraft {
  // Absent or null for a new persona.
  std::optional<std::string> id;
  std::string profile_id;
  std::string name;
  std::string role;
  json::Omittable<std::string> preset;
  // Absent means none; applied in this order.
  json::Omittable<std::vector<PersonaSetting>> settings;
};
ORVANE_RECORD(ViewAsPersonaDraft, id, profile_id, name, role, preset, settings)

struct ViewAsPersonaRecord {
  std::string id;
  std::string profile_id;
  std::string name;  // trimmed
  std::string role;  // as entered
  std::optional<std::string> preset;
  std::vector<PersonaSetting> settings;
  std::int64_t created_at = 0;                // Unix ms
  std::optional<std::int64_t> last_used_at;   // Unix ms; null until first used
};
ORVANE_RECORD(ViewAsPersonaRecord, id, profile_id, name, role, preset, settings, created_at, last_used_at)

}  // namespace orvane::view_as

namespace orvane::view_as::persona {

// The column list of every read, in this order.
inline constexpr std::string_view kColumns = "id, profile_id, name, role, preset, settings, created_at, last_used_at";
inline constexpr std::size_t kMaxPersonasPerProfile = 50;

// Creates role_personas with its index and records store migration 31, in
// one transaction; idempotent.
Status<> migrate(sqlite::Connection& connection);

// The draft's checks, in order, before anything is stored.
Status<> validate_draft(const ViewAsPersonaDraft& draft);

// A row selected with kColumns. Settings text that is not a list of
// [name, value] text pairs reads as no settings; a required column that is
// NULL or not of its type fails the read (profile_store_unavailable).
Result<ViewAsPersonaRecord> read_record(const sqlite::Statement& row);

// The persona with this id, none when there is no such row.
Result<std::optional<ViewAsPersonaRecord>> load(sqlite::Connection& connection, std::string_view id);

}  // namespace orvane::view_as::persona

namespace orvane::json {

template <>
struct Codec<view_as::PersonaSetting> {
  static bool read(const Value& value, view_as::PersonaSetting& out, std::string& error);
  static Value write(const view_as::PersonaSetting& value);
  static void write_text(std::string& out, const view_as::PersonaSetting& value);
};

}  // namespace orvane::json
