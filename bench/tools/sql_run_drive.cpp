// A 1M-row SQL run through the command driver against the engine's own
// command-line client, in one run:
//
//   orvane_sql_run_drive <path of orvane-drive> [postgresql | mariadb]
//
// On the test server (ORVANE_TEST_PG_HOST / _PORT / _USER, trust login) it
// saves an unlocked profile into a fresh data folder, starts orvane-drive
// there, connects the profile and prepares
//   SELECT g, md5(g::text), g::numeric/7, now() + g * interval '1 second'
//   FROM generate_series(1,1000000) g
// as a script, then times start_sql_query (batches of 1,000 rows on channel
// 1) until the run's terminal message, acknowledging every batch as it
// arrives, so the JSON lines of every batch are part of the time. psql
// (`psql -X -qAt -c '<same query>' > /dev/null`) reads the same result in
// the same run. Prints one line of JSON: ours_ms, psql_ms, ours_per_psql,
// ours_peak_rss_mib (the driver process, wait4), psql_peak_rss_mib, rows,
// batches, json_mib. Targets: ours_per_psql <= 1.0, peak RSS <= 64 MiB.
//
// With "mariadb" the same against the MariaDB test server
// (ORVANE_TEST_MARIADB_HOST / _PORT / _USER, no password; database "mysql"):
//   SELECT seq, MD5(seq), seq / 7, NOW() + INTERVAL seq SECOND
//   FROM seq_1_to_1000000
// read by `mariadb --quick --batch --skip-column-names` (the client's
// streaming form); the report's psql_* fields are then that client's.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kQuery =
    "SELECT g, md5(g::text), g::numeric/7, now() + g * interval '1 second' FROM generate_series(1,1000000) g";
constexpr const char* kMariadbQuery =
    "SELECT seq, MD5(seq), seq / 7, NOW() + INTERVAL seq SECOND FROM seq_1_to_1000000";

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Child {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

Child spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment,
            bool piped) {
  std::vector<std::string> entries = extra_environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("HOME=", 0) != 0) entries.emplace_back(*entry);
  }
  std::vector<char*> environment;
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  Child child;
  const int spawned = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (piped) {
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    child.to_child = in_pipe[1];
    child.from_child = out_pipe[0];
  }
  if (spawned != 0) child.pid = -1;
  return child;
}

struct Reaped {
  bool ok = false;
  double peak_rss_mib = 0;
};

Reaped reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  Reaped reaped;
  if (::wait4(pid, &status, 0, &usage) != pid) return reaped;
  reaped.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  reaped.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return reaped;
}

bool write_line(int fd, std::string line) {
  line.push_back('\n');
  std::size_t written = 0;
  while (written < line.size()) {
    const auto count = ::write(fd, line.data() + written, line.size() - written);
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// Reads the driver's output line by line from one reused buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string_view> next() {
    if (consumed_ > 0) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
    }
    while (true) {
      const auto end = buffer_.find('\n', scanned_);
      if (end != std::string::npos) {
        consumed_ = end + 1;
        scanned_ = 0;
        bytes_ += consumed_;
        return std::string_view(buffer_.data(), end);
      }
      scanned_ = buffer_.size();
      char chunk[1 << 16];
      const auto count = ::read(fd_, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  int fd_;
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::size_t scanned_ = 0;
  std::uint64_t bytes_ = 0;
};

// The reply line of call `id`, skipping events and channel messages.
std::optional<Json> reply(LineReader& reader, int id) {
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  while (auto line = reader.next()) {
    if (line->rfind(prefix, 0) == 0) return Json::parse(*line);
  }
  return std::nullopt;
}

// The number after `"key":` in a line, without parsing the whole line.
std::optional<std::uint64_t> number_after(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t pos = at + key.size();
  if (pos >= line.size() || line[pos] < '0' || line[pos] > '9') return std::nullopt;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') value = value * 10 + (line[pos++] - '0');
  return value;
}

std::string save_profile(const fs::path& data_dir, const std::string& host, const std::string& port,
                         const std::string& user, const std::string& engine) {
  orvane::profiles::FileBootstrapKeyStore keys;
  auto key = keys.read(data_dir / orvane::profiles::kBootstrapKeyFileName);
  if (!key.ok() || !key->has_value()) return {};
  auto store = orvane::profiles::ProfileStore::open_verified(data_dir / orvane::profiles::kStoreFileName, **key, true);
  if (!store.ok()) return {};
  const Json save = {
      {"workspace", {{"newName", "Bench"}, {"color", "violet"}}},
      {"environment", {{"newName", "Local"}}},
      {"customName", "Bench server"},
      {"locked", false},
      {"connection",
       {{"host", host},
        {"port", std::stoi(port)},
        {"database", engine == "mariadb" ? "mysql" : "postgres"},
        {"username", user},
        {"sslMode", "disable"},
        {"connectTimeoutSeconds", 10}}},
  };
  auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(save.dump());
  if (!request.ok()) return {};
  const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0b01";
  auto saved = (*store)->save_profile(*request, profile_id, engine);
  return saved.ok() ? profile_id : std::string();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "sql_run_drive: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return fail("usage: orvane_sql_run_drive <path of orvane-drive> [postgresql | mariadb]");
  const std::string drive = argv[1];
  const std::string engine = argc == 3 ? argv[2] : "postgresql";
  if (engine != "postgresql" && engine != "mariadb") return fail("the engine is postgresql or mariadb");
  const bool mariadb = engine == "mariadb";
  const auto host = environment_value(mariadb ? "ORVANE_TEST_MARIADB_HOST" : "ORVANE_TEST_PG_HOST");
  const auto port = environment_value(mariadb ? "ORVANE_TEST_MARIADB_PORT" : "ORVANE_TEST_PG_PORT");
  const std::string user =
      environment_value(mariadb ? "ORVANE_TEST_MARIADB_USER" : "ORVANE_TEST_PG_USER").value_or(mariadb ? "root" : "postgres");
  if (!host || !port) return fail(mariadb ? "ORVANE_TEST_MARIADB_HOST and _PORT must be set" : "ORVANE_TEST_PG_HOST and _PORT must be set");
  const char* query = mariadb ? kMariadbQuery : kQuery;

  const fs::path home = fs::temp_directory_path() / ("orvane-sql-run-drive-" + std::to_string(::getpid()));
  fs::create_directories(home);
  const std::vector<std::string> environment = {"HOME=" + home.string()};
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{home};

  // The first run creates the data folder and the store.
  Child first = spawn({drive}, environment, true);
  if (first.pid < 0) return fail("could not start orvane-drive");
  write_line(first.to_child, R"({"id":1,"cmd":"list_connection_tree","args":{}})");
  ::close(first.to_child);
  {
    LineReader drain(first.from_child);
    while (drain.next()) {
    }
  }
  ::close(first.from_child);
  reap(first.pid);
  const std::string profile_id = save_profile(home / ".local/share/app.orvane.desktop", *host, *port, user, engine);
  if (profile_id.empty()) return fail("could not save the bench profile");

  Child child = spawn({drive}, environment, true);
  if (child.pid < 0) return fail("could not start orvane-drive");
  LineReader reader(child.from_child);
  int id = 0;
  auto call = [&](const std::string& command, const Json& args) -> std::optional<Json> {
    ++id;
    Json line = {{"id", id}, {"cmd", command}, {"args", args}};
    if (!write_line(child.to_child, line.dump())) return std::nullopt;
    return reply(reader, id);
  };
  auto connected = call("connect_saved_profile", {{"profileId", profile_id}});
  if (!connected || !connected->contains("ok")) return fail("connect failed: " + (connected ? connected->dump() : ""));
  auto prepared = call("prepare_sql", {{"request",
                                        {{"editorId", "bench-editor"},
                                         {"profileId", profile_id},
                                         {"sql", query},
                                         {"scope", "script"}}}});
  if (!prepared || !prepared->contains("ok")) return fail("prepare_sql failed: " + (prepared ? prepared->dump() : ""));
  const Json& plan = (*prepared)["ok"];
  const std::string plan_id = plan.value("planId", "");

  const auto start = std::chrono::steady_clock::now();
  ++id;
  const int start_id = id;
  const Json start_line = {
      {"id", start_id},
      {"cmd", "start_sql_query"},
      {"args", {{"request", {{"planId", plan_id}, {"approved", false}, {"batchSize", 1000}}}, {"channel", 1}}}};
  write_line(child.to_child, start_line.dump());
  std::string job_id;
  std::string generation;
  std::uint64_t batches = 0;
  std::uint64_t rows = 0;
  std::string ending;
  const std::string start_prefix = "{\"id\":" + std::to_string(start_id) + ",";
  while (auto line = reader.next()) {
    if (line->rfind(start_prefix, 0) == 0) {
      const Json answer = Json::parse(*line);
      if (!answer.contains("ok")) return fail("start_sql_query failed: " + answer.dump());
      job_id = answer["ok"].value("jobId", "");
      generation = answer["ok"].value("generation", "");
      continue;
    }
    if (line->rfind("{\"channel\":", 0) != 0) continue;
    if (line->find("\"event\":\"batch\"") != std::string_view::npos) {
      const auto sequence = number_after(*line, "\"sequence\":");
      if (!sequence) return fail("a batch without a sequence");
      ++batches;
      if (job_id.empty()) {
        const auto at = line->find("\"jobId\":\"");
        if (at != std::string_view::npos) {
          const auto from = at + 9;
          job_id = std::string(line->substr(from, line->find('"', from) - from));
        }
      }
      if (generation.empty()) {
        const auto at = line->find("\"generation\":\"");
        if (at != std::string_view::npos) {
          const auto from = at + 14;
          generation = std::string(line->substr(from, line->find('"', from) - from));
        }
      }
      ++id;
      const Json ack = {{"id", id},
                        {"cmd", "ack_sql_query_batch"},
                        {"args", {{"request", {{"jobId", job_id}, {"generation", generation}, {"sequence", *sequence}}}}}};
      write_line(child.to_child, ack.dump());
      continue;
    }
    for (const char* terminal : {"complete", "failed", "cancelled"}) {
      if (line->find(std::string("\"event\":\"") + terminal + "\"") != std::string_view::npos) ending = terminal;
    }
    // The statement's affected rows, as the terminal message reports them.
    if (!ending.empty()) rows = number_after(*line, "\"rowsAffected\":").value_or(0);
    if (!ending.empty()) break;
  }
  const double ours_seconds = seconds_since(start);
  const std::uint64_t output_bytes = reader.bytes();
  ::close(child.to_child);
  while (reader.next()) {
  }
  ::close(child.from_child);
  const Reaped ours = reap(child.pid);

  const auto psql_start = std::chrono::steady_clock::now();
  const std::vector<std::string> reference =
      mariadb ? std::vector<std::string>{"mariadb", "--no-defaults", "--protocol=tcp", "-h", *host, "-P", *port, "-u", user,
                                         "-D", "mysql", "--quick", "--batch", "--skip-column-names", "-e", query}
              : std::vector<std::string>{"psql", "-X", "-qAt", "-h", *host, "-p", *port, "-U", user, "-d", "postgres",
                                         "-c", query};
  Child psql = spawn(reference, {"HOME=" + home.string()}, false);
  if (psql.pid < 0) return fail("could not start " + reference.front());
  const Reaped psql_run = reap(psql.pid);
  const double psql_seconds = seconds_since(psql_start);

  const Json report = {{"ending", ending},
                       {"rows", rows},
                       {"batches", batches},
                       {"json_mib", static_cast<double>(output_bytes) / (1024.0 * 1024.0)},
                       {"ours_ms", ours_seconds * 1000.0},
                       {"psql_ms", psql_seconds * 1000.0},
                       {"ours_per_psql", ours_seconds / psql_seconds},
                       {"ours_peak_rss_mib", ours.peak_rss_mib},
                       {"psql_peak_rss_mib", psql_run.peak_rss_mib},
                       {"psql_ok", psql_run.ok}};
  std::printf("%s\n", report.dump().c_str());
  return ending == "complete" ? 0 : 1;
}
