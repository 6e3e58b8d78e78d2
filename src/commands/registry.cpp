// Argument reading and answering shared by every command.
#include "commands/registry.hpp"

#include <algorithm>
#include <cstdlib>

namespace orvane::commands {
namespace detail {

std::string wrap_argument_error(std::string_view command, std::string_view key, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

Result<const Json*, std::string> find_argument(const CallRecord& call, std::string_view key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload)) {
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            call.name, key));
  }
  const Json& arguments = std::get<Json>(call.payload);
  if (!arguments.is_object()) return static_cast<const Json*>(nullptr);
  auto member = arguments.find(key);
  if (member == arguments.end()) return static_cast<const Json*>(nullptr);
  return &*member;
}

Result<Channel, std::string> read_argument(const CallRecord& call, const ChannelArg& arg) {
  auto found = find_argument(call, arg.key);
  if (!found) return fail(wrap_argument_error(call.name, arg.key, found.error()));
  if (*found == nullptr)
    return fail(wrap_argument_error(call.name, arg.key,
                                    fmt::format("command {} missing required key {}", call.name, arg.key)));
  auto id = json::read<std::uint32_t>(**found);
  if (!id) return fail(wrap_argument_error(call.name, arg.key, id.error()));
  return Channel(id.value(), call.window);
}

Result<std::optional<Channel>, std::string> read_argument(const CallRecord& call, const OptChannelArg& arg) {
  auto found = find_argument(call, arg.key);
  if (!found) return fail(wrap_argument_error(call.name, arg.key, found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<Channel>{};
  auto id = json::read<std::uint32_t>(**found);
  if (!id) return fail(wrap_argument_error(call.name, arg.key, id.error()));
  return std::optional<Channel>(Channel(id.value(), call.window));
}

void report_fault(std::string_view command, std::string_view what) {
  std::fprintf(stderr, "Orvane command %.*s failed unexpectedly: %.*s\n", static_cast<int>(command.size()),
               command.data(), static_cast<int>(what.size()), what.data());
}

}  // namespace detail

void Registry::add(std::string_view name, Form form, CommandError fault,
                   std::function<void(app::AppHandle&, CallRecord&&)> run) {
  // Names are a fixed, build-time table: a duplicate is a program fault.
  auto [it, inserted] = entries_.emplace(std::string(name), Entry{form, std::move(fault), std::move(run)});
  if (!inserted) {
    std::fprintf(stderr, "command registered twice: %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
}

const Entry* Registry::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvane::commands
