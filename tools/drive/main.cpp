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
//   {"channelClosed": id}             the answer to a {"closeChannel": id} line
//   {"opened": "path or link"}        what the desktop opener was asked to open
//   {"shell": "exit", "code": N}      the shell was asked to exit (close_application)
//   {"shell": "restart"}              the shell was asked to restart
//   {"window": "show"}                what was done to the main window: "show",
//                                     "bring-forward", "reload", or "title"
//                                     with "title"
//   {"dialog": "open-file", "filter": name, "extensions": [...]}
//                                     an open-file dialog was asked for
// The desktop's clipboard and file dialog are stand-ins: the clipboard holds
// the text of ORVANE_DRIVE_CLIPBOARD (nothing when it is unset), and the
// dialog "chooses" ORVANE_DRIVE_CHOSEN_FILE (cancelled when it is unset).
// An argument that takes a streaming channel is given a channel id number.
// The input line {"closeChannel": id} closes that channel as a page that
// went away would: nothing more is written for it, and sends on it fail
// (a SQL run streaming to it stops).
// A line that is not such an object (unreadable JSON, nesting deeper than
// 127 levels, a repeated key) gets an error line {"id": ..., "err": "..."}.
// The driver ends, after waiting until every call has been answered, when
// its input ends or when the shell was asked to exit or restart; then it
// runs the exit sequence (the store is checkpointed) and exits with the
// requested code (0 at the end of input or after a restart request).
// SIGTERM or SIGINT end it the same way at once (status 0); a second one
// ends it without the exit sequence.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/desktop_lookups.hpp"
#include "app/exit.hpp"
#include "app/shell_control.hpp"
#include "app/startup.hpp"
#include "app/updater_service.hpp"
#include "app/window_shell.hpp"
#include "commands/command_table.hpp"
#include "core/json/codec.hpp"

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
    if (is_closed(channel_id)) return;
    Json line = Json::object();
    line["channel"] = channel_id;
    line["message"] = message;
    output_.line(dump(line));
  }
  // The text is written as it is, without being parsed again.
  bool send_channel_text(std::uint32_t channel_id, std::string_view json_text) override {
    if (is_closed(channel_id)) return false;
    std::string line;
    line.reserve(json_text.size() + 32);
    line.append("{\"channel\":").append(std::to_string(channel_id)).append(",\"message\":");
    line.append(json_text);
    line.push_back('}');
    output_.line(line);
    return true;
  }
  void close_channel(std::uint32_t channel_id) {
    std::lock_guard lock(closed_mutex_);
    closed_.insert(channel_id);
  }

 private:
  bool is_closed(std::uint32_t channel_id) const {
    std::lock_guard lock(closed_mutex_);
    return closed_.count(channel_id) != 0;
  }

  Output& output_;
  mutable std::mutex closed_mutex_;
  std::set<std::uint32_t> closed_;
};

// The main window as the driver has it: every action becomes an output line.
// Jobs posted from other threads run at once, one at a time.
class DriverShell final : public orvane::app::MainWindowShell {
 public:
  explicit DriverShell(Output& output) : output_(output) {}
  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    job();
  }
  bool exists() const override { return true; }
  std::optional<std::string> show() override {
    visible_ = true;
    report("show");
    return std::nullopt;
  }
  void bring_forward() override {
    visible_ = true;
    report("bring-forward");
  }
  bool is_visible() const override { return visible_; }
  std::optional<std::string> set_title(const std::string& title) override {
    Json line = Json::object();
    line["window"] = "title";
    line["title"] = title;
    output_.line(dump(line));
    return std::nullopt;
  }
  void reload() override { report("reload"); }

 private:
  void report(const char* action) {
    Json line = Json::object();
    line["window"] = action;
    output_.line(dump(line));
  }

  Output& output_;
  std::recursive_mutex mutex_;
  std::atomic<bool> visible_{false};
};

// The desktop's clipboard and file dialog as the driver has them (see the
// header comment).
class DriverLookups final : public orvane::app::DesktopLookups {
 public:
  explicit DriverLookups(Output& output) : output_(output) {}
  std::optional<std::string> clipboard_text() override { return environment_text("ORVANE_DRIVE_CLIPBOARD"); }
  std::optional<std::string> choose_file(const orvane::app::FileDialogFilter& filter) override {
    Json line = Json::object();
    line["dialog"] = "open-file";
    line["filter"] = filter.name;
    line["extensions"] = filter.extensions;
    output_.line(dump(line));
    return environment_text("ORVANE_DRIVE_CHOSEN_FILE");
  }

 private:
  static std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  Output& output_;
};

// Wakes the main loop from other threads (answers, shell requests).
class Wake {
 public:
  Wake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  int fd() const { return fd_; }
  void ring() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

// Counts calls that have not been answered yet.
class Pending {
 public:
  explicit Pending(const Wake& wake) : wake_(wake) {}
  void add() { count_.fetch_add(1); }
  void done() {
    if (count_.fetch_sub(1) == 1) wake_.ring();
  }
  bool drained() const { return count_.load() == 0; }

 private:
  const Wake& wake_;
  std::atomic<long> count_{0};
};

// What the shell was asked through ShellControl.
struct ShellRequest {
  std::mutex mutex;
  std::optional<int> exit_code;
};

void dispatch_line(const std::string& text, orvane::app::AppHandle& app, const std::shared_ptr<DriverWindow>& window,
                   Output& output, Pending& pending) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  // The record codec's reader, as the window's bridge uses: it caps nesting
  // at 127 levels, so no value copied below can recurse deep enough to
  // overflow the stack.
  auto read = orvane::json::parse(text);
  Json request = read ? std::move(read).value() : Json();
  if (request.is_object() && request.size() == 1 && request.contains("closeChannel") &&
      request["closeChannel"].is_number_unsigned() &&
      request["closeChannel"].get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    const auto channel_id = request["closeChannel"].get<std::uint32_t>();
    window->close_channel(channel_id);
    output.line("{\"channelClosed\":" + std::to_string(channel_id) + "}");
    return;
  }
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    Json line = Json::object();
    line["id"] = request.is_object() && request.contains("id") ? request["id"] : Json();
    std::string message = "orvane-drive: each line must be a JSON object with \"id\", \"cmd\" and \"args\"";
    if (!read) message += " (" + read.error() + ")";
    line["err"] = message;
    output.line(dump(line));
    return;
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
  call.reply = orvane::commands::ReplyHandle(std::move(sink),
                                             orvane::CommandError(orvane::CommandErrorCode::metadata_query_failed, ""));
  if (orvane::app::dispatch_updater_call(app, call)) return;
  if (!orvane::commands::dispatch_command(app, std::move(call))) {
    bridge_sink.reject(Json(orvane::commands::command_not_found_message(name)));
  }
}

// Once the exit has begun, a further SIGTERM or SIGINT ends the process at
// once.
void end_on_next_signal(int signal_fd) {
  std::thread([signal_fd] {
    signalfd_siginfo info{};
    while (read(signal_fd, &info, sizeof info) < 0 && errno == EINTR) {
    }
    std::fflush(stdout);
    _exit(128 + static_cast<int>(info.ssi_signo));
  }).detach();
}

}  // namespace

int main() {
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals arrive only through the signalfd.
  sigset_t exit_signals;
  sigemptyset(&exit_signals);
  sigaddset(&exit_signals, SIGTERM);
  sigaddset(&exit_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr);
  const int signal_fd = signalfd(-1, &exit_signals, SFD_CLOEXEC);

  Output output;
  Wake wake;
  Pending pending(wake);
  ShellRequest shell_request;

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
  auto shell = std::make_shared<DriverShell>(output);
  app.manage(std::shared_ptr<orvane::app::MainWindowShell>(shell));
  app.manage(std::shared_ptr<orvane::app::DesktopLookups>(std::make_shared<DriverLookups>(output)));
  app.state<orvane::app::ShellControl>().edit_hooks([shell](orvane::app::ShellControl::Hooks& hooks) {
    hooks.reload_main_page = [shell] { shell->post([shell] { shell->reload(); }); };
  });
  app.state<orvane::app::ShellControl>().edit_hooks([&](orvane::app::ShellControl::Hooks& hooks) {
    hooks.exit = [&output, &wake, &shell_request](int code) {
      output.line("{\"shell\":\"exit\",\"code\":" + std::to_string(code) + "}");
      {
        std::lock_guard lock(shell_request.mutex);
        if (!shell_request.exit_code) shell_request.exit_code = code;
      }
      wake.ring();
    };
    hooks.restart = [&output, &wake, &shell_request] {
      output.line("{\"shell\":\"restart\"}");
      {
        std::lock_guard lock(shell_request.mutex);
        if (!shell_request.exit_code) shell_request.exit_code = 0;
      }
      wake.ring();
    };
  });
  std::thread continuation([&startup] { orvane::app::run_store_continuation(startup); });

  int exit_code = 0;
  bool input_open = true;
  std::string buffer;
  while (true) {
    std::optional<int> requested;
    {
      std::lock_guard lock(shell_request.mutex);
      requested = shell_request.exit_code;
    }
    // After an exit request no further input is read; what was sent is
    // answered first.
    if (requested) input_open = false;
    if (!input_open && pending.drained()) {
      if (requested) exit_code = *requested;
      break;
    }
    pollfd watched[3] = {{wake.fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}, {input_open ? 0 : -1, POLLIN, 0}};
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) wake.drain();
    if (watched[1].revents != 0) {
      signalfd_siginfo info{};
      [[maybe_unused]] ssize_t got = read(signal_fd, &info, sizeof info);
      break;
    }
    if (input_open && watched[2].revents != 0) {
      char chunk[65536];
      const ssize_t got = read(0, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        input_open = false;
        if (!buffer.empty()) dispatch_line(buffer, app, window, output, pending);
        buffer.clear();
        continue;
      }
      // Only the bytes just read can hold a new line end: a long line that
      // arrives over many reads is not searched again from its start, and
      // the lines taken out of one read are dropped from the buffer at once,
      // so reading stays linear in the input.
      std::size_t search_from = buffer.size();
      buffer.append(chunk, static_cast<std::size_t>(got));
      std::size_t line_start = 0;
      std::size_t line_end;
      while ((line_end = buffer.find('\n', search_from)) != std::string::npos) {
        if (line_end > line_start)
          dispatch_line(buffer.substr(line_start, line_end - line_start), app, window, output, pending);
        line_start = line_end + 1;
        search_from = line_start;
      }
      buffer.erase(0, line_start);
    }
  }

  // A signal ends the run like a confirmed quit, without waiting for calls
  // still in flight.
  end_on_next_signal(signal_fd);
  // The store thread is waited for first, so an opened store is always
  // checkpointed by the exit sequence.
  continuation.join();
  orvane::app::exit::finish(app);
  orvane::app::stop_after_exit(startup);
  return exit_code;
}
