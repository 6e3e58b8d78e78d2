// Reading the engine capability contract strictly, and the once-built table.
#include "contracts/engine_capabilities.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include <fmt/format.h>

namespace orvane::contracts {
namespace {

// The 33 keys of a record, taken from the codec's own description.
const std::unordered_set<std::string>& record_keys() {
  static const std::unordered_set<std::string> keys = [] {
    std::unordered_set<std::string> names;
    const json::Value written = json::to_value(EngineCapabilities{});
    for (const auto& member : written.items()) names.insert(member.key());
    return names;
  }();
  return keys;
}

std::string value_kind(const json::Value& value) {
  if (value.is_object()) return "a map";
  if (value.is_array()) return "a sequence";
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_null()) return "null";
  return "a number";
}

const CapabilityMap& built_table() {
  static const CapabilityMap table = [] {
    Result<CapabilityMap, std::string> read = read_engine_capability_contract(engine_capability_contract());
    if (!read) {
      std::fprintf(stderr, "checked-in engine capability contract must be valid: %s\n", read.error().c_str());
      std::abort();
    }
    return std::move(read).value();
  }();
  return table;
}

}  // namespace

Result<CapabilityMap, std::string> read_engine_capability_contract(std::string_view document) {
  Result<json::Value, std::string> parsed = json::parse(document);
  if (!parsed) return fail(std::move(parsed).error());
  if (!parsed->is_object()) {
    return fail(fmt::format("invalid type: {}, expected a map of engines", value_kind(*parsed)));
  }
  CapabilityMap table;
  for (const auto& engine : parsed->items()) {
    const json::Value& record = engine.value();
    if (!record.is_object()) {
      return fail(fmt::format("engine `{}`: invalid type: {}, expected struct EngineCapabilities", engine.key(),
                              value_kind(record)));
    }
    for (const auto& member : record.items()) {
      if (!record_keys().contains(member.key())) {
        return fail(fmt::format("engine `{}`: unknown field `{}`", engine.key(), member.key()));
      }
    }
    Result<EngineCapabilities, std::string> capabilities = json::read<EngineCapabilities>(record);
    if (!capabilities) return fail(fmt::format("engine `{}`: {}", engine.key(), capabilities.error()));
    table.emplace(engine.key(), std::move(capabilities).value());
  }
  return table;
}

const EngineCapabilities* engine_capabilities(std::string_view engine) {
  const CapabilityMap& table = built_table();
  const auto found = table.find(engine);
  return found == table.end() ? nullptr : &found->second;
}

const CapabilityMap& CapabilityTable::map() const { return built_table(); }

}  // namespace orvane::contracts
