// Functions that act outside the statement's transaction, found in the
// PostgreSQL parse tree. See outside_effects.hpp.
#include "core/agents/outside_effects.hpp"

#include <pg_query.h>
#include <pg_query/pg_query.pb-c.h>

#include <array>
#include <vector>

#include "core/sql_classification/pg_scan.hpp"

namespace orvane::agent_engine {
namespace {

// set_config with is_local = false changes the session's settings for good,
// read-only session or not.
// libpg_query's parser and its tree output recurse once per tree level
// without a working depth check: "SELECT 1+1+...+1" with 40000 terms
// overflows an 8 MiB stack. A tree is never deeper than the statement has
// tokens, so statements with more tokens than this are not parsed (about
// 400 bytes of stack per level, well inside the 8 MiB of every thread here).
constexpr std::size_t kParseTokenLimit = 5000;

constexpr std::array<std::string_view, 1> kOutsideEffectFunctions = {"set_config"};

// The function's own name: the last part of a possibly qualified name.
std::optional<std::string> called_name(const PgQuery__FuncCall& call) {
  if (call.n_funcname == 0) return std::nullopt;
  const PgQuery__Node* last = call.funcname[call.n_funcname - 1];
  if (last == nullptr || last->node_case != PG_QUERY__NODE__NODE_STRING || last->string == nullptr ||
      last->string->sval == nullptr) {
    return std::nullopt;
  }
  return std::string(last->string->sval);
}

// Every sub-message of `message` that is set, in field order. Only the active
// member of a oneof counts.
void push_children(const ProtobufCMessage* message, std::vector<const ProtobufCMessage*>& pending) {
  const ProtobufCMessageDescriptor* descriptor = message->descriptor;
  const auto* base = reinterpret_cast<const char*>(message);
  // Pushed in reverse so that the walk visits children in field order.
  for (unsigned field_idx = descriptor->n_fields; field_idx-- > 0;) {
    const ProtobufCFieldDescriptor& field = descriptor->fields[field_idx];
    if (field.type != PROTOBUF_C_TYPE_MESSAGE) continue;
    if (field.label == PROTOBUF_C_LABEL_REPEATED) {
      auto count = *reinterpret_cast<const size_t*>(base + field.quantifier_offset);
      auto* items = *reinterpret_cast<ProtobufCMessage* const* const*>(base + field.offset);
      for (size_t item_idx = count; item_idx-- > 0;) {
        if (items[item_idx] != nullptr) pending.push_back(items[item_idx]);
      }
      continue;
    }
    if ((field.flags & PROTOBUF_C_FIELD_FLAG_ONEOF) != 0 &&
        *reinterpret_cast<const uint32_t*>(base + field.quantifier_offset) != field.id) {
      continue;
    }
    auto* child = *reinterpret_cast<ProtobufCMessage* const*>(base + field.offset);
    if (child != nullptr) pending.push_back(child);
  }
}

}  // namespace

std::optional<std::string> postgres_outside_effect_call(std::string_view statement) {
  std::string input(statement.substr(0, statement.find('\0')));
  auto tokens = pg_scan::scan(input);
  if (!tokens || tokens->size() > kParseTokenLimit) return std::nullopt;
  PgQueryProtobufParseResult result = pg_query_parse_protobuf(input.c_str());
  std::optional<std::string> found;
  if (result.error == nullptr) {
    PgQuery__ParseResult* tree = pg_query__parse_result__unpack(
        nullptr, result.parse_tree.len, reinterpret_cast<const uint8_t*>(result.parse_tree.data));
    if (tree != nullptr) {
      // An explicit stack: parse trees can be deep, and this may run on a
      // thread with a small stack.
      std::vector<const ProtobufCMessage*> pending{&tree->base};
      while (!pending.empty() && !found) {
        const ProtobufCMessage* message = pending.back();
        pending.pop_back();
        if (message->descriptor == &pg_query__func_call__descriptor) {
          auto name = called_name(*reinterpret_cast<const PgQuery__FuncCall*>(message));
          for (std::string_view rule : kOutsideEffectFunctions) {
            if (name && *name == rule) found = std::move(name);
          }
          if (found) break;
        }
        push_children(message, pending);
      }
      pg_query__parse_result__free_unpacked(tree, nullptr);
    }
  }
  pg_query_free_protobuf_parse_result(result);
  return found;
}

}  // namespace orvane::agent_engine
