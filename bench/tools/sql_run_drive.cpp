// A 1M-row SQL run through the command driver against the engine's own
// command-line client, in one run:
//
//   orvane_sql_run_drive <path of orvane-drive> [postgresql | mariadb | sqlite]
//                        [--only ours | client] [--data FOLDER]
//
// On the test server (ORVANE_TEST_PG_HOST / _PORT / _USER, trust login) it
// saves an unlocked profile into a fresh data folder, starts orvane-drive
// there, connects the profile and prepares
//   SELECT g, md5(g::text), g::numeric/7, now() + g * interval '1 second'
//   FROM generate_series(1,1000000) g
// as a script, then times start_sql_query (batches of 1,000 rows on channel
// 1) until the run's terminal message, acknowledging every batch as it
// arrives, so the JSON lines of every batch are part of the time. psql
// (`psql -X -qAt -c '<same query>'`, its output into a pipe this tool
// drains, as the driver's is) reads the same result in the same run. Prints
// one line of JSON: ours_ms, psql_ms, ours_per_psql, ours_peak_rss_mib (the
// driver process, wait4), psql_peak_rss_mib, rows (counted in the batches'
// cells), batches, json_mib, psql_mib (the client's output). Targets:
// ours_per_psql <= 1.0, peak RSS <= 64 MiB.
//
// With "mariadb" the same against the MariaDB test server
// (ORVANE_TEST_MARIADB_HOST / _PORT / _USER, no password; database "mysql"):
//   SELECT seq, MD5(seq), seq / 7, NOW() + INTERVAL seq SECOND
//   FROM seq_1_to_1000000
// read by `mariadb --quick --batch --skip-column-names` (the client's
// streaming form); the report's psql_* fields are then that client's.
//
// With "sqlite" no server is needed: the tool writes a SQLite file of 1M rows
// of the same shape (table bench1m: id INTEGER, digest TEXT of 32 hex digits,
// amount REAL id/7.0, created_at TEXT 'YYYY-MM-DD HH:MM:SS') in its
// temporary folder, saves a SQLite profile for it, and runs
//   SELECT id, digest, amount, created_at FROM bench1m
// against `sqlite3 -batch -readonly <file> '<same query>'`.
//
// The first driver start of a fresh data folder (the one that makes the
// store) is kept until the sample database is written, so the timed driver
// does not write it on its background thread during the run.
//
// For timing each side from outside (whole processes, A B A B): --data
// FOLDER prepares the data folder (and the SQLite file) in FOLDER once and
// keeps it, so later calls skip the preparation; --only ours runs only the
// driver's side, --only client only the command-line client's, each still
// printing its line of JSON.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

#include <sqlite3.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kQuery =
    "SELECT g, md5(g::text), g::numeric/7, now() + g * interval '1 second' FROM generate_series(1,1000000) g";
constexpr const char* kMariadbQuery =
    "SELECT seq, MD5(seq), seq / 7, NOW() + INTERVAL seq SECOND FROM seq_1_to_1000000";
constexpr const char* kSqliteQuery = "SELECT id, digest, amount, created_at FROM bench1m";
// 1M rows of the other engines' shape; the digest is 32 hex digits made from
// the id (products stay below 2^63, so no value turns into a REAL).
constexpr const char* kSqliteFill =
    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
    "CREATE TABLE bench1m (id INTEGER PRIMARY KEY, digest TEXT NOT NULL, amount REAL NOT NULL, created_at TEXT NOT NULL);"
    "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000) "
    "INSERT INTO bench1m SELECT g, printf('%08x%08x%08x%08x', (g * 2654435761) & 4294967295, "
    "(g * 40503) & 4294967295, (g * 2246822519) & 4294967295, (g * 3266489917) & 4294967295), g / 7.0, "
    "datetime('2026-01-01 00:00:00', '+' || g || ' seconds') FROM s;";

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

// The rows of one batch line: the arrays directly inside its "cells" array
// (cells are strings, numbers, literals or small objects; strings may hold
// brackets, so quoting and escapes are followed).
std::optional<std::uint64_t> rows_in_batch(std::string_view line) {
  constexpr std::string_view key = "\"cells\":[";
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t rows = 0;
  int depth = 1;
  bool in_string = false;
  for (std::size_t pos = at + key.size(); pos < line.size(); ++pos) {
    const char c = line[pos];
    if (in_string) {
      if (c == '\\') ++pos;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (depth == 1 && c == '[') ++rows;
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return rows;
    }
  }
  return std::nullopt;
}

std::string save_profile(const fs::path& data_dir, const std::string& engine, const std::string& host,
                         const std::string& port, const std::string& user, const fs::path& sqlite_file) {
  orvane::profiles::FileBootstrapKeyStore keys;
  auto key = keys.read(data_dir / orvane::profiles::kBootstrapKeyFileName);
  if (!key.ok() || !key->has_value()) return {};
  auto store = orvane::profiles::ProfileStore::open_verified(data_dir / orvane::profiles::kStoreFileName, **key, true);
  if (!store.ok()) return {};
  const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0b01";
  Json save = {
      {"workspace", {{"newName", "Bench"}, {"color", "violet"}}},
      {"environment", {{"newName", "Local"}}},
      {"customName", "Bench server"},
      {"locked", false},
  };
  if (engine == "sqlite") {
    save["connection"] = {{"path", sqlite_file.string()}};
    auto request = orvane::json::read_text<orvane::contracts::SaveSqliteProfileRequest>(save.dump());
    if (!request.ok()) return {};
    auto saved = (*store)->save_profile(std::move(*request).into_storage_request(), profile_id, "sqlite");
    return saved.ok() ? profile_id : std::string();
  }
  save["connection"] = {{"host", host},
                        {"port", std::stoi(port)},
                        {"database", engine == "mariadb" ? "mysql" : "postgres"},
                        {"username", user},
                        {"sslMode", "disable"},
                        {"connectTimeoutSeconds", 10}};
  auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(save.dump());
  if (!request.ok()) return {};
  auto saved = (*store)->save_profile(*request, profile_id, engine);
  return saved.ok() ? profile_id : std::string();
}

bool make_sqlite_file(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  sqlite3* db = nullptr;
  bool made = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, kSqliteFill, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!made && db != nullptr) std::fprintf(stderr, "sql_run_drive: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return made;
}

// Reads a child's output to its end, counting the bytes.
std::uint64_t drain(int fd) {
  std::uint64_t bytes = 0;
  static char chunk[1 << 16];
  while (true) {
    const auto count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return bytes;
    bytes += static_cast<std::uint64_t>(count);
  }
}

int fail(const std::string& message) {
  std::fprintf(stderr, "sql_run_drive: %s\n", message.c_str());
  return 1;
}

struct Options {
  std::string drive;
  std::string engine = "postgresql";
  bool ours = true;
  bool client = true;
  std::optional<fs::path> data;
};

std::optional<Options> read_options(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options options;
  options.drive = argv[1];
  bool engine_given = false;
  for (int at = 2; at < argc; ++at) {
    const std::string_view argument = argv[at];
    if (argument == "--only" && at + 1 < argc) {
      const std::string_view side = argv[++at];
      if (side != "ours" && side != "client") return std::nullopt;
      options.ours = side == "ours";
      options.client = side == "client";
    } else if (argument == "--data" && at + 1 < argc) {
      options.data = fs::absolute(argv[++at]);
    } else if (!engine_given && (argument == "postgresql" || argument == "mariadb" || argument == "sqlite")) {
      options.engine = std::string(argument);
      engine_given = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

struct OursRun {
  std::string ending;
  std::uint64_t rows = 0;
  std::uint64_t batches = 0;
  std::uint64_t output_bytes = 0;
  double seconds = 0;
  double peak_rss_mib = 0;
  std::string error;
};

// Connects the profile in a fresh driver, prepares the query and times
// start_sql_query to its terminal message, acknowledging every batch.
OursRun run_ours(const std::string& drive, const std::vector<std::string>& environment, const std::string& profile_id,
                 const char* query) {
  OursRun run;
  Child child = spawn({drive}, environment, true);
  if (child.pid < 0) {
    run.error = "could not start orvane-drive";
    return run;
  }
  LineReader reader(child.from_child);
  int id = 0;
  auto call = [&](const std::string& command, const Json& args) -> std::optional<Json> {
    ++id;
    Json line = {{"id", id}, {"cmd", command}, {"args", args}};
    if (!write_line(child.to_child, line.dump())) return std::nullopt;
    return reply(reader, id);
  };
  auto finish = [&](std::string error) {
    run.error = std::move(error);
    ::close(child.to_child);
    while (reader.next()) {
    }
    ::close(child.from_child);
    run.peak_rss_mib = reap(child.pid).peak_rss_mib;
    return run;
  };
  auto connected = call("connect_saved_profile", {{"profileId", profile_id}});
  if (!connected || !connected->contains("ok")) return finish("connect failed: " + (connected ? connected->dump() : ""));
  auto prepared = call("prepare_sql", {{"request",
                                        {{"editorId", "bench-editor"},
                                         {"profileId", profile_id},
                                         {"sql", query},
                                         {"scope", "script"}}}});
  if (!prepared || !prepared->contains("ok")) return finish("prepare_sql failed: " + (prepared ? prepared->dump() : ""));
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
  const std::string start_prefix = "{\"id\":" + std::to_string(start_id) + ",";
  while (auto line = reader.next()) {
    if (line->rfind(start_prefix, 0) == 0) {
      const Json answer = Json::parse(*line);
      if (!answer.contains("ok")) return finish("start_sql_query failed: " + answer.dump());
      job_id = answer["ok"].value("jobId", "");
      generation = answer["ok"].value("generation", "");
      continue;
    }
    if (line->rfind("{\"channel\":", 0) != 0) continue;
    if (line->find("\"event\":\"batch\"") != std::string_view::npos) {
      const auto sequence = number_after(*line, "\"sequence\":");
      if (!sequence) return finish("a batch without a sequence");
      ++run.batches;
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
      // Counted after the acknowledgement, while the driver reads on.
      const auto rows = rows_in_batch(*line);
      if (!rows) return finish("a batch without cells");
      run.rows += *rows;
      continue;
    }
    for (const char* terminal : {"complete", "failed", "cancelled"}) {
      if (line->find(std::string("\"event\":\"") + terminal + "\"") != std::string_view::npos) run.ending = terminal;
    }
    if (!run.ending.empty()) break;
  }
  run.seconds = seconds_since(start);
  run.output_bytes = reader.bytes();
  return finish({});
}

struct ClientRun {
  bool ok = false;
  double seconds = 0;
  double peak_rss_mib = 0;
  std::uint64_t output_bytes = 0;
};

ClientRun run_client(const std::vector<std::string>& command, const fs::path& home) {
  ClientRun run;
  const auto start = std::chrono::steady_clock::now();
  Child client = spawn(command, {"HOME=" + home.string()}, true);
  if (client.pid < 0) return run;
  ::close(client.to_child);
  run.output_bytes = drain(client.from_child);
  ::close(client.from_child);
  const Reaped reaped = reap(client.pid);
  run.seconds = seconds_since(start);
  run.ok = reaped.ok;
  run.peak_rss_mib = reaped.peak_rss_mib;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    return fail(
        "usage: orvane_sql_run_drive <path of orvane-drive> [postgresql | mariadb | sqlite] [--only ours | client] "
        "[--data FOLDER]");
  }
  const std::string& engine = options->engine;
  const bool mariadb = engine == "mariadb";
  const bool sqlite = engine == "sqlite";
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::string user;
  if (!sqlite) {
    host = environment_value(mariadb ? "ORVANE_TEST_MARIADB_HOST" : "ORVANE_TEST_PG_HOST");
    port = environment_value(mariadb ? "ORVANE_TEST_MARIADB_PORT" : "ORVANE_TEST_PG_PORT");
    user = environment_value(mariadb ? "ORVANE_TEST_MARIADB_USER" : "ORVANE_TEST_PG_USER")
               .value_or(mariadb ? "root" : "postgres");
    if (!host || !port) {
      return fail(mariadb ? "ORVANE_TEST_MARIADB_HOST and _PORT must be set" : "ORVANE_TEST_PG_HOST and _PORT must be set");
    }
  }
  const char* query = sqlite ? kSqliteQuery : mariadb ? kMariadbQuery : kQuery;

  const fs::path home = options->data.value_or(fs::temp_directory_path() /
                                               ("orvane-sql-run-drive-" + std::to_string(::getpid())));
  fs::create_directories(home);
  const std::vector<std::string> environment = {"HOME=" + home.string()};
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (path.empty()) return;
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{options->data ? fs::path() : home};
  const fs::path sqlite_file = home / "bench1m.sqlite";
  const fs::path ready = home / ("bench-ready-" + engine);
  const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0b01";

  if (!fs::exists(ready)) {
    if (sqlite && !make_sqlite_file(sqlite_file)) return fail("could not write the SQLite file");
    // The first run creates the data folder and the store.
    Child first = spawn({options->drive}, environment, true);
    if (first.pid < 0) return fail("could not start orvane-drive");
    write_line(first.to_child, R"({"id":1,"cmd":"list_connection_tree","args":{}})");
    // A first start writes the sample database on a thread of its own; a
    // driver that exits before it is done leaves it unwritten, and every
    // later start would write it again beside the timed run. So the first
    // driver stays until the file is there, as after a desktop first start.
    const fs::path sample = home / ".local/share/app.orvane.desktop/samples/orvane-sample.db";
    const auto waiting = std::chrono::steady_clock::now();
    while (!fs::exists(sample) && seconds_since(waiting) < 120) ::usleep(50 * 1000);
    if (!fs::exists(sample)) return fail("the first start wrote no sample database");
    ::close(first.to_child);
    {
      LineReader drain_first(first.from_child);
      while (drain_first.next()) {
      }
    }
    ::close(first.from_child);
    reap(first.pid);
    if (save_profile(home / ".local/share/app.orvane.desktop", engine, host.value_or(""), port.value_or(""), user,
                     sqlite_file) != profile_id) {
      return fail("could not save the bench profile");
    }
    if (options->data) std::fclose(std::fopen(ready.c_str(), "w"));
  }

  Json report = Json::object();
  bool passed = true;
  if (options->ours) {
    const OursRun ours = run_ours(options->drive, environment, profile_id, query);
    if (!ours.error.empty()) return fail(ours.error);
    report["ending"] = ours.ending;
    report["rows"] = ours.rows;
    report["batches"] = ours.batches;
    report["json_mib"] = static_cast<double>(ours.output_bytes) / (1024.0 * 1024.0);
    report["ours_ms"] = ours.seconds * 1000.0;
    report["ours_peak_rss_mib"] = ours.peak_rss_mib;
    passed = ours.ending == "complete";
  }
  if (options->client) {
    const std::vector<std::string> reference =
        sqlite    ? std::vector<std::string>{"sqlite3", "-batch", "-readonly", sqlite_file.string(), query}
        : mariadb ? std::vector<std::string>{"mariadb", "--no-defaults", "--protocol=tcp", "-h", *host, "-P", *port,
                                             "-u", user, "-D", "mysql", "--quick", "--batch", "--skip-column-names",
                                             "-e", query}
                  : std::vector<std::string>{"psql", "-X", "-qAt", "-h", *host, "-p", *port, "-U", user, "-d",
                                             "postgres", "-c", query};
    const ClientRun client = run_client(reference, home);
    if (client.seconds == 0) return fail("could not start " + reference.front());
    report["psql_ms"] = client.seconds * 1000.0;
    report["psql_peak_rss_mib"] = client.peak_rss_mib;
    report["psql_mib"] = static_cast<double>(client.output_bytes) / (1024.0 * 1024.0);
    report["psql_ok"] = client.ok;
    passed = passed && client.ok;
  }
  if (options->ours && options->client) {
    report["ours_per_psql"] = report["ours_ms"].get<double>() / report["psql_ms"].get<double>();
  }
  std::printf("%s\n", report.dump().c_str());
  return passed ? 0 : 1;
}
