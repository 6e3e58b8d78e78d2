// orvane-drive: the headless command driver used by integration tests.
//
// Runs the real start-up without a window (data folder from HOME or
// XDG_DATA_HOME, the local store, managed state, the command table), then
// reads one JSON object per line from standard input,
//   {"id": N, "cmd": "name", "args": {...}}
// and writes one JSON line per outcome:
//   {"id": N, "ok": value}            a resolved call
//   {"id": N, "err": value}           a rejected call
//   {"event": "name", "payload": v}   an event to the window
//   {"channel": id, "message": v}     a message on a streaming channel
//   {"opened": "path or link"}        what the desktop opener was asked to open
// An argument that takes a streaming channel is given a channel id number.
// At the end of input it waits until every call has been answered, then
// shuts down and exits 0.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/startup.hpp"
#include "app/updater_service.hpp"
#include "commands/command_table.hpp"

namespace {

using orvane::commands::Json;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class DriverWindow final : public orvane::commands::WindowLink {
 public:
  explicit DriverWindow(Output& output) : output_(output) {}
  std::string label() const override { return "main"; }
  void emit(std::string_view event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    output_.line(dump(line));
  }
  void send_channel(std::uint32_t channel_id, const Json& message) override {
    Json line = Json::object();
    line["channel"] = channel_id;
    line["message"] = message;
    output_.line(dump(line));
  }

 private:
  Output& output_;
};

// Counts calls that have not been answered yet.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    if (count_ == 0) drained_.notify_all();
  }
  void wait_drained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  long count_ = 0;
};

}  // namespace

int main() {
  Output output;
  Pending pending;

  orvane::app::ApplicationContext context = orvane::app::build_context();
  orvane::app::apply_update_endpoint(context);
  orvane::app::Startup startup = orvane::app::begin_startup(context);
  auto& app = *startup.app;
  auto window = std::make_shared<DriverWindow>(output);
  app.set_main_window(window);
  app.set_opener([&output](const std::string& target) {
    Json line = Json::object();
    line["opened"] = target;
    output.line(dump(line));
    return true;
  });
  std::thread continuation([&startup] { orvane::app::run_store_continuation(startup); });

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      Json line = Json::object();
      line["id"] = request.is_object() && request.contains("id") ? request["id"] : Json();
      line["err"] = "orvane-drive: each line must be a JSON object with \"id\", \"cmd\" and \"args\"";
      output.line(dump(line));
      continue;
    }
    Json id = request.contains("id") ? request["id"] : Json();
    std::string name = request["cmd"].get<std::string>();
    pending.add();
    orvane::commands::ReplySink sink;
    sink.resolve = [&output, &pending, id](std::string json_text) {
      output.line("{\"id\":" + dump(id) + ",\"ok\":" + json_text + "}");
      pending.done();
    };
    sink.reject = [&output, &pending, id](Json rejection) {
      Json line = Json::object();
      line["id"] = id;
      line["err"] = std::move(rejection);
      output.line(dump(line));
      pending.done();
    };
    orvane::commands::CallRecord call;
    call.name = name;
    call.payload = request.contains("args") ? request["args"] : Json::object();
    call.window = window;
    orvane::commands::ReplySink bridge_sink = sink;
    call.reply = orvane::commands::ReplyHandle(
        std::move(sink), orvane::CommandError(orvane::CommandErrorCode::metadata_query_failed, ""));
    if (orvane::app::dispatch_updater_call(app, call)) continue;
    if (!orvane::commands::dispatch_command(app, std::move(call))) {
      bridge_sink.reject(Json(orvane::commands::command_not_found_message(name)));
    }
  }

  pending.wait_drained();
  continuation.join();
  orvane::app::shut_down(startup);
  return 0;
}
