// Building blocks of the command table: how a command declares its arguments,
// its execution form and its handler, and how a call is decoded, run and
// answered.
//
// A command file registers its commands in a function of its own:
//
//   void register_app_folder_commands(Registry& table) {
//     table.sync("get_app_data_dir", folder_fault(), get_app_data_dir);
//     table.async("open_external_url", url_fault(), open_external_url, Arg<std::string>{"url"});
//   }
//
// Handlers take a CommandContext& and then their arguments in declared order.
// A synchronous handler returns Result<T, E>; an asynchronous one returns
// runtime::Task<Result<T, E>>. E is CommandError or another error record with
// a JSON form of its own. T is anything the JSON codec can write (Unit for
// commands without a value, which answer null).
//
// Every call is answered exactly once: argument failures reject with the
// wrapped reader text (a JSON string), handler failures with their error, and
// a handler that throws is answered with the command's fault error.
#pragma once

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "app/app_handle.hpp"
#include "commands/call.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/runtime/runtime.hpp"

namespace orvane::commands {

enum class Form { sync, async };

// What a handler gets besides its arguments.
struct CommandContext {
  app::AppHandle& app;
  std::shared_ptr<WindowLink> window;
};

// A required JSON argument read from the key of the argument object.
template <class T>
struct Arg {
  std::string_view key;
  using value_type = T;
};
// An optional JSON argument: a missing key or JSON null read as absent.
template <class T>
struct Opt {
  std::string_view key;
  using value_type = std::optional<T>;
};
// A streaming channel created by the window; its id is sent under the key.
struct ChannelArg {
  std::string_view key;
  using value_type = Channel;
};
// An optional streaming channel: a missing key or JSON null read as absent.
struct OptChannelArg {
  std::string_view key;
  using value_type = std::optional<Channel>;
};

namespace detail {

// The wrapped rejection text of an argument that cannot be read.
std::string wrap_argument_error(std::string_view command, std::string_view key, std::string_view inner);

// Looks the key up; null when missing (or the payload is not an object).
// Fails with the bytes-payload text when the call carried raw bytes.
Result<const Json*, std::string> find_argument(const CallRecord& call, std::string_view key);

template <class T>
Result<T, std::string> read_argument(const CallRecord& call, const Arg<T>& arg) {
  auto found = find_argument(call, arg.key);
  if (!found) return fail(wrap_argument_error(call.name, arg.key, found.error()));
  if (*found == nullptr)
    return fail(wrap_argument_error(call.name, arg.key,
                                    fmt::format("command {} missing required key {}", call.name, arg.key)));
  auto value = json::read<T>(**found);
  if (!value) return fail(wrap_argument_error(call.name, arg.key, value.error()));
  return std::move(value).value();
}

template <class T>
Result<std::optional<T>, std::string> read_argument(const CallRecord& call, const Opt<T>& arg) {
  auto found = find_argument(call, arg.key);
  if (!found) return fail(wrap_argument_error(call.name, arg.key, found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  auto value = json::read<T>(**found);
  if (!value) return fail(wrap_argument_error(call.name, arg.key, value.error()));
  return std::optional<T>(std::move(value).value());
}

Result<Channel, std::string> read_argument(const CallRecord& call, const ChannelArg& arg);
Result<std::optional<Channel>, std::string> read_argument(const CallRecord& call, const OptChannelArg& arg);

// Reads every argument in order; the first failure wins.
template <class... Specs>
Result<std::tuple<typename Specs::value_type...>, std::string> read_arguments(const CallRecord& call,
                                                                             const Specs&... specs) {
  std::tuple<std::optional<typename Specs::value_type>...> slots;
  std::string failure;
  bool failed = false;
  auto read_one = [&](auto& slot, const auto& spec) {
    if (failed) return;
    auto value = read_argument(call, spec);
    if (!value) {
      failed = true;
      failure = std::move(value).error();
      return;
    }
    slot.emplace(std::move(value).value());
  };
  std::apply([&](auto&... slot) { (read_one(slot, specs), ...); }, slots);
  if (failed) return fail(std::move(failure));
  return std::apply([](auto&... slot) { return std::tuple<typename Specs::value_type...>(std::move(*slot)...); },
                    slots);
}

template <class E>
Json error_value(const E& error) {
  if constexpr (std::is_same_v<E, CommandError>) {
    return CommandError::into(error);
  } else {
    return json::to_value(error);
  }
}

// Sends a handler's outcome through the reply handle.
template <class T, class E>
void answer(ReplyHandle& reply, Result<T, E>&& outcome) {
  if (outcome.ok()) {
    reply.resolve(json::write(outcome.value()));
  } else {
    reply.reject(error_value(outcome.error()));
  }
}

void report_fault(std::string_view command, std::string_view what);

// Reads the call's arguments and starts the handler with them: its result (for
// an asynchronous handler, the task to await), or nothing when an argument
// could not be read, in which case the call has been rejected.
template <class Handler, class... Specs>
auto start_handler(Handler& handler, CommandContext& context, CallRecord& call, const Specs&... specs)
    -> std::optional<decltype(handler(context, std::declval<typename Specs::value_type>()...))> {
  auto arguments = read_arguments(call, specs...);
  if (!arguments) {
    call.reply.reject(Json(std::move(arguments).error()));
    return std::nullopt;
  }
  return std::apply([&](auto&... argument) { return handler(context, std::move(argument)...); },
                    arguments.value());
}

}  // namespace detail

struct Entry {
  Form form;
  CommandError fault;
  // Consumes the call and answers it (now, or later from a task).
  std::function<void(app::AppHandle&, CallRecord&&)> run;
};

class Registry {
 public:
  template <class Handler, class... Specs>
  void sync(std::string_view name, CommandError fault, Handler handler, Specs... specs) {
    add(name, Form::sync, fault, [handler, specs...](app::AppHandle& app, CallRecord&& delivered) {
      // Owned here, so an unanswered reply falls back before dispatch returns.
      CallRecord call = std::move(delivered);
      std::string command = call.name;
      try {
        CommandContext context{app, call.window};
        if (auto outcome = detail::start_handler(handler, context, call, specs...)) {
          detail::answer(call.reply, std::move(*outcome));
        }
      } catch (const std::exception& fault) {
        detail::report_fault(command, fault.what());
      } catch (...) {
        detail::report_fault(command, "unknown fault");
      }
      // A handler that threw leaves the reply unanswered; the handle's
      // fallback (the command's fault error) answers when `call` is dropped.
    });
  }

  template <class Handler, class... Specs>
  void async(std::string_view name, CommandError fault, Handler handler, Specs... specs) {
    add(name, Form::async, fault, [handler, specs...](app::AppHandle& app, CallRecord&& call) {
      // A task that is still parked when the runtime shuts down must answer
      // too (ReplyHandle::answer_outstanding).
      call.reply.track_until_answered();
      runtime::Runtime::shared().spawn(
          run_task(handler, app, std::move(call), specs...));
    });
  }

  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;

 private:
  template <class Handler, class... Specs>
  static runtime::Task<void> run_task(Handler handler, app::AppHandle& app, CallRecord call, Specs... specs) {
    std::string command = call.name;
    try {
      // The context lives in this frame, as long as the handler's task.
      CommandContext context{app, call.window};
      auto pending = detail::start_handler(handler, context, call, specs...);
      if (pending) {
        // Awaited outside the `if` condition: g++ 12 miscompiles a co_await there.
        auto outcome = co_await std::move(*pending);
        detail::answer(call.reply, std::move(outcome));
      }
    } catch (const std::exception& fault) {
      detail::report_fault(command, fault.what());
    } catch (...) {
      detail::report_fault(command, "unknown fault");
    }
  }

  void add(std::string_view name, Form form, CommandError fault,
           std::function<void(app::AppHandle&, CallRecord&&)> run);

  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orvane::commands
