// The grid's first page and row count of a 10M-row table through the
// command driver, beside psql running the same SELECT:
//
//   orvane_table_preview_drive <path of orvane-drive>
//
// On the test server (ORVANE_TEST_PG_HOST / _PORT / _USER, trust login) it
// makes, once, the database orvane_preview_bench with
//   big(id bigint PRIMARY KEY, name text, price numeric, note text)
// holding 10,000,000 rows (kept for later runs; about a minute to build),
// saves a profile into a fresh data folder, starts orvane-drive there and
// connects it. Then:
//   - preview_postgres_table of the first page (no sorts, no filter: the
//     key order), once to warm up and then 20 times; "preview_ms" is the
//     median of the 20 round trips through the driver (JSON included);
//   - psql runs the reply's querySql 20 times in one session with \timing;
//     "psql_ms" is the median of its own timings, "preview_per_psql" the
//     ratio;
//   - count_table_rows on the same table, 3 times: "count_ms" the median
//     round trip, with its count, whether it timed out, and whether an
//     estimate stood in for the count (never: the count is always exact);
//     "psql_count_ms" the median of SELECT count(*) in psql.
// Prints one line of JSON. Target: preview_ms < 50.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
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

constexpr const char* kDatabase = "orvane_preview_bench";
constexpr int kPreviewRounds = 20;
constexpr int kCountRounds = 3;

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Child {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

// Starts a process with HOME replaced; its standard input and output piped.
Child spawn(const std::vector<std::string>& arguments, const std::string& home) {
  std::vector<std::string> entries = {"HOME=" + home};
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
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  Child child;
  const int spawned = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  child.to_child = in_pipe[1];
  child.from_child = out_pipe[0];
  if (spawned != 0) child.pid = -1;
  return child;
}

bool reap(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool write_all(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const auto count = ::write(fd, text.data() + written, text.size() - written);
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

std::string read_all(int fd) {
  std::string out;
  char chunk[1 << 16];
  while (true) {
    const auto count = ::read(fd, chunk, sizeof chunk);
    if (count <= 0) break;
    out.append(chunk, static_cast<std::size_t>(count));
  }
  return out;
}

// Runs psql with `script` on its standard input; its output.
std::optional<std::string> psql(const std::string& host, const std::string& port, const std::string& user,
                                const std::string& database, const std::string& script, const std::string& home) {
  Child child = spawn({"psql", "-X", "-qAt", "-v", "ON_ERROR_STOP=1", "-h", host, "-p", port, "-U", user, "-d",
                       database},
                      home);
  if (child.pid < 0) return std::nullopt;
  write_all(child.to_child, script);
  ::close(child.to_child);
  auto out = read_all(child.from_child);
  ::close(child.from_child);
  if (!reap(child.pid)) return std::nullopt;
  return out;
}

// The "Time: N ms" lines of psql's \timing.
std::vector<double> timings(const std::string& output) {
  std::vector<double> values;
  static const std::regex line(R"(Time: ([0-9.]+) ms)");
  for (std::sregex_iterator at(output.begin(), output.end(), line), end; at != end; ++at) {
    values.push_back(std::stod((*at)[1].str()));
  }
  return values;
}

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next() {
    while (true) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[1 << 16];
      const auto count = ::read(fd_, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

std::string save_profile(const fs::path& data_dir, const std::string& host, const std::string& port,
                         const std::string& user) {
  orvane::profiles::FileBootstrapKeyStore keys;
  auto key = keys.read(data_dir / orvane::profiles::kBootstrapKeyFileName);
  if (!key.ok() || !key->has_value()) return {};
  auto store = orvane::profiles::ProfileStore::open_verified(data_dir / orvane::profiles::kStoreFileName, **key, true);
  if (!store.ok()) return {};
  const Json save = {
      {"workspace", {{"newName", "Bench"}, {"color", "violet"}}},
      {"environment", {{"newName", "Local"}}},
      {"customName", "Preview bench"},
      {"locked", false},
      {"connection",
       {{"host", host},
        {"port", std::stoi(port)},
        {"database", kDatabase},
        {"username", user},
        {"sslMode", "disable"},
        {"connectTimeoutSeconds", 10}}},
  };
  auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(save.dump());
  if (!request.ok()) return {};
  const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0b11";
  auto saved = (*store)->save_profile(*request, profile_id, "postgresql");
  return saved.ok() ? profile_id : std::string();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "table_preview_bench: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: orvane_table_preview_drive <path of orvane-drive>");
  const std::string drive = argv[1];
  const auto host = environment_value("ORVANE_TEST_PG_HOST");
  const auto port = environment_value("ORVANE_TEST_PG_PORT");
  const std::string user = environment_value("ORVANE_TEST_PG_USER").value_or("postgres");
  if (!host || !port) return fail("ORVANE_TEST_PG_HOST and _PORT must be set");

  const fs::path home = fs::temp_directory_path() / ("orvane-preview-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{home};

  // The table, made once.
  const auto exists = psql(*host, *port, user, "postgres",
                           std::string("SELECT count(*) FROM pg_database WHERE datname = '") + kDatabase + "';\n",
                           home.string());
  if (!exists) return fail("psql could not reach the server");
  if (exists->rfind("0", 0) == 0) {
    if (!psql(*host, *port, user, "postgres", std::string("CREATE DATABASE ") + kDatabase + ";\n", home.string())) {
      return fail("could not create the bench database");
    }
    const std::string fill =
        "CREATE TABLE big (id bigint PRIMARY KEY, name text, price numeric, note text);\n"
        "INSERT INTO big SELECT g, 'item ' || g, (g % 1000) / 10.0, md5(g::text) FROM generate_series(1, 10000000) g;\n"
        "VACUUM ANALYZE big;\n";
    if (!psql(*host, *port, user, kDatabase, fill, home.string())) {
      psql(*host, *port, user, "postgres", std::string("DROP DATABASE ") + kDatabase + ";\n", home.string());
      return fail("could not fill the bench table");
    }
  }

  // The first run creates the data folder and the store.
  Child first = spawn({drive}, home.string());
  if (first.pid < 0) return fail("could not start orvane-drive");
  write_all(first.to_child, "{\"id\":1,\"cmd\":\"list_connection_tree\",\"args\":{}}\n");
  ::close(first.to_child);
  read_all(first.from_child);
  ::close(first.from_child);
  reap(first.pid);
  const std::string profile_id = save_profile(home / ".local/share/app.orvane.desktop", *host, *port, user);
  if (profile_id.empty()) return fail("could not save the bench profile");

  Child child = spawn({drive}, home.string());
  if (child.pid < 0) return fail("could not start orvane-drive");
  LineReader reader(child.from_child);
  int id = 0;
  auto call = [&](const std::string& command, const Json& args) -> std::optional<Json> {
    ++id;
    const Json line = {{"id", id}, {"cmd", command}, {"args", args}};
    if (!write_all(child.to_child, line.dump() + "\n")) return std::nullopt;
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    while (auto text = reader.next()) {
      if (text->rfind(prefix, 0) == 0) return Json::parse(*text);
    }
    return std::nullopt;
  };
  auto connected = call("connect_saved_profile", {{"profileId", profile_id}});
  if (!connected || !connected->contains("ok")) return fail("connect failed: " + (connected ? connected->dump() : ""));

  const Json preview_args = {{"profileId", profile_id}, {"schemaName", "public"}, {"tableName", "big"},
                             {"offset", 0},             {"searchQuery", ""}};
  auto warm = call("preview_postgres_table", preview_args);
  if (!warm || !warm->contains("ok")) return fail("preview failed: " + (warm ? warm->dump() : ""));
  const std::string query_sql = (*warm)["ok"].value("querySql", "");
  const auto rows = (*warm)["ok"]["rows"].size();
  std::vector<double> previews;
  for (int round = 0; round < kPreviewRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto page = call("preview_postgres_table", preview_args);
    previews.push_back(ms_since(start));
    if (!page || !page->contains("ok")) return fail("preview failed: " + (page ? page->dump() : ""));
  }

  std::vector<double> counts;
  Json last_count;
  for (int round = 0; round < kCountRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto counted = call("count_table_rows",
                        {{"profileId", profile_id}, {"schemaName", "public"}, {"tableName", "big"}, {"searchQuery", ""}});
    counts.push_back(ms_since(start));
    if (!counted || !counted->contains("ok")) return fail("count failed: " + (counted ? counted->dump() : ""));
    last_count = (*counted)["ok"];
  }
  ::close(child.to_child);
  while (reader.next()) {
  }
  ::close(child.from_child);
  reap(child.pid);

  std::string page_script = "\\timing on\n";
  for (int round = 0; round < kPreviewRounds + 1; ++round) page_script += query_sql + ";\n";
  auto page_output = psql(*host, *port, user, kDatabase, page_script, home.string());
  if (!page_output) return fail("psql could not run the page query");
  auto page_times = timings(*page_output);
  if (!page_times.empty()) page_times.erase(page_times.begin());  // its own warm-up
  std::string count_script = "\\timing on\n";
  for (int round = 0; round < kCountRounds; ++round) count_script += "SELECT count(*) FROM big;\n";
  auto count_output = psql(*host, *port, user, kDatabase, count_script, home.string());
  if (!count_output) return fail("psql could not count");

  const double preview_ms = median(previews);
  const double psql_ms = median(page_times);
  const Json report = {{"rows_on_page", rows},
                       {"preview_ms", preview_ms},
                       {"preview_min_ms", *std::min_element(previews.begin(), previews.end())},
                       {"psql_ms", psql_ms},
                       {"preview_per_psql", psql_ms > 0 ? preview_ms / psql_ms : 0},
                       {"count", last_count["count"]},
                       {"count_timed_out", last_count["timedOut"]},
                       {"count_elapsed_ms", last_count["elapsedMs"]},
                       {"count_estimate_path", false},
                       {"count_ms", median(counts)},
                       {"psql_count_ms", median(timings(*count_output))}};
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
