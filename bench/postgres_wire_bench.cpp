// Our PostgreSQL wire client against psql, on the test server that
// scripts/bench (or scripts/test) starts, in one run:
//
// BM_PostgresReadAll/tls:{0,1}: every row of bench1m (1M rows: int, md5
//   text, numeric, timestamptz; made once when missing) read by
//   orvane_pg_read (our client streaming the rows and touching every byte,
//   in a process of its own) and by `psql -X -qAt -c 'select * from bench1m'
//   > /dev/null` (unaligned output, psql's fastest form), each through the
//   same TCP connection settings: plain text (tls:0) or TLS verify-full
//   against the test CA (tls:1), as orvane_scram with SCRAM-SHA-256. The
//   benchmark's time is ours; "psql_ms" is psql's, "ours_per_psql" the
//   ratio; "ours_rss_mib" / "psql_rss_mib" the peak resident memory of each
//   process (wait4's ru_maxrss). "same_bytes" is 1 when both read the same
//   cell bytes (checked once, beside the timed runs).
// BM_PostgresConnect/tls:{0,1}: a connection (TCP, start-up, SCRAM, and TLS
//   1.3 verify-full for tls:1) and "select 1": in this process through our
//   client (the benchmark's time, "ours_median_ms"), as a command
//   (orvane_pg_read --connect-only, "ours_cmd_median_ms") and as `psql -c
//   'select 1'` ("psql_median_ms"); medians over the iterations.
//
// Needs ORVANE_TEST_PG_PORT, _PASSWORD and _CA (else the benchmarks report an
// error and do nothing) and psql on the PATH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/connection_security/tls.hpp"
#include "core/connection_security/tls_connections.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secret/secret.hpp"

extern char** environ;

namespace {

namespace wire = orvane::postgres_wire;
namespace runtime = orvane::runtime;
namespace fs = std::filesystem;

constexpr std::uint64_t kBenchRows = 1'000'000;

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

struct BenchServer {
  std::string port;
  std::uint16_t port_number = 0;
  std::string password;
  std::string ca;
  fs::path reader;  // orvane_pg_read beside this executable
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct ChildRun {
  bool ok = false;            // exited with status 0
  double seconds = 0;         // from spawn to reaped
  double peak_rss_mib = 0;    // ru_maxrss of the child
  std::uint64_t bytes = 0;    // bytes it wrote to standard output (when read)
  std::uint64_t byte_sum = 0; // their sum as unsigned values, minus '|' and '\n'
  std::string head;           // its first output, for messages and counts
};

// Runs a program with extra environment entries, timing it from spawn to
// reaping and taking its peak memory from wait4. Its standard output goes to
// /dev/null, or, with `read_output`, through a pipe that is summed (not
// kept) here.
ChildRun run_child(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment,
                   bool read_output) {
  ChildRun result;
  std::vector<std::string> environment_entries = extra_environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment_entries.emplace_back(*entry);
  std::vector<char*> environment;
  for (std::string& entry : environment_entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  std::vector<std::string> argument_copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : argument_copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipe_ends[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_output) {
    if (::pipe(pipe_ends) != 0) return result;
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (read_output) ::close(pipe_ends[1]);
  if (spawned != 0) {
    if (read_output) ::close(pipe_ends[0]);
    return result;
  }
  if (read_output) {
    std::array<unsigned char, 65536> buffer{};
    while (true) {
      const ssize_t count = ::read(pipe_ends[0], buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      result.bytes += static_cast<std::uint64_t>(count);
      for (ssize_t byte_idx = 0; byte_idx < count; ++byte_idx) {
        const unsigned char byte = buffer[static_cast<std::size_t>(byte_idx)];
        if (byte != '|' && byte != '\n') result.byte_sum += byte;
      }
      if (result.head.size() < 4096) {
        result.head.append(reinterpret_cast<const char*>(buffer.data()),
                           std::min<std::size_t>(static_cast<std::size_t>(count), 4096 - result.head.size()));
      }
    }
    ::close(pipe_ends[0]);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = seconds_since(start);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return result;
}

std::vector<std::string> psql_command(const BenchServer& server, bool tls, const std::string& query) {
  std::string conninfo = "host=localhost hostaddr=127.0.0.1 port=" + server.port +
                         " user=orvane_scram dbname=app gssencmode=disable connect_timeout=10";
  conninfo += tls ? " sslmode=verify-full sslrootcert='" + server.ca + "'" : " sslmode=disable";
  return {"psql", "-X", "-w", "-qAt", "-d", conninfo, "-c", query};
}

std::vector<std::string> psql_environment(const BenchServer& server) {
  return {"PGPASSWORD=" + server.password, "PGAPPNAME=psql"};
}

std::vector<std::string> reader_command(const BenchServer& server, bool tls, bool connect_only) {
  std::vector<std::string> command = {server.reader.string()};
  if (!tls) command.emplace_back("--plain");
  if (connect_only) command.emplace_back("--connect-only");
  return command;
}

// Makes bench1m once (as the superuser, over trust) and lets orvane_scram
// read it. False when that failed.
bool ensure_bench_table(const BenchServer& server) {
  const std::vector<std::string> superuser = {"PGCONNECT_TIMEOUT=10"};
  const std::string target = "host=127.0.0.1 port=" + server.port + " user=postgres dbname=app sslmode=disable";
  ChildRun exists = run_child({"psql", "-X", "-w", "-qAt", "-d", target, "-c",
                               "select count(*) from pg_class where relname = 'bench1m' and relkind = 'r'"},
                              superuser, true);
  if (!exists.ok) return false;
  if (exists.head.rfind("1", 0) == 0) return true;
  ChildRun created = run_child(
      {"psql", "-X", "-w", "-q", "-v", "ON_ERROR_STOP=1", "-d", target, "-c",
       "CREATE TABLE bench1m AS SELECT i AS id, md5(i::text) AS digest, (i * 1.2345)::numeric(14, 4) AS amount, "
       "timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second' AS created_at "
       "FROM generate_series(1, 1000000) AS i",
       "-c", "GRANT SELECT ON bench1m TO orvane_scram", "-c", "VACUUM (FREEZE, ANALYZE) bench1m"},
      superuser, false);
  return created.ok;
}

// The server and the table, checked once per process.
const BenchServer* bench_server(benchmark::State& state) {
  static const std::optional<BenchServer> server = []() -> std::optional<BenchServer> {
    auto port = environment_value("ORVANE_TEST_PG_PORT");
    auto password = environment_value("ORVANE_TEST_PG_PASSWORD");
    auto ca = environment_value("ORVANE_TEST_PG_CA");
    if (!port || !password || !ca) return std::nullopt;
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    BenchServer found{*port, 0, *password, *ca, self.parent_path() / "orvane_pg_read"};
    const auto [end, parse_error] = std::from_chars(port->data(), port->data() + port->size(), found.port_number);
    if (parse_error != std::errc() || end != port->data() + port->size() || found.port_number == 0) return std::nullopt;
    if (error || !fs::exists(found.reader) || !ensure_bench_table(found)) return std::nullopt;
    return found;
  }();
  if (!server) {
    state.SkipWithError("needs the test PostgreSQL server (ORVANE_TEST_PG_PORT, _PASSWORD, _CA: run scripts/bench), "
                        "psql and orvane_pg_read");
    return nullptr;
  }
  return &*server;
}

// "rows R cells C bytes B sum S" from orvane_pg_read.
struct ReaderCounts {
  std::uint64_t rows = 0, cells = 0, bytes = 0, sum = 0;
};
std::optional<ReaderCounts> reader_counts(const std::string& output) {
  ReaderCounts counts;
  unsigned long long rows = 0, cells = 0, bytes = 0, sum = 0;
  if (std::sscanf(output.c_str(), "rows %llu cells %llu bytes %llu sum %llu", &rows, &cells, &bytes, &sum) != 4) {
    return std::nullopt;
  }
  counts = {rows, cells, bytes, sum};
  return counts;
}

void BM_PostgresReadAll(benchmark::State& state) {
  const BenchServer* server = bench_server(state);
  if (server == nullptr) return;
  const bool tls = state.range(0) != 0;
  const auto ours = reader_command(*server, tls, false);
  const auto theirs = psql_command(*server, tls, "select * from bench1m");

  // Untimed: both read the same bytes (psql's output less its separators),
  // and the server's cache is warm for both.
  ChildRun ours_check = run_child(ours, {}, true);
  ChildRun theirs_check = run_child(theirs, psql_environment(*server), true);
  auto counts = reader_counts(ours_check.head);
  if (!ours_check.ok || !theirs_check.ok || !counts) {
    state.SkipWithError(("a reader failed: " + ours_check.head).c_str());
    return;
  }
  if (counts->rows != kBenchRows || counts->cells != 4 * kBenchRows) {
    state.SkipWithError("orvane_pg_read did not read 1M rows of 4 cells");
    return;
  }

  double ours_total = 0, theirs_total = 0, ours_rss = 0, theirs_rss = 0;
  for (auto _ : state) {
    ChildRun ours_run = run_child(ours, {}, false);
    ChildRun theirs_run = run_child(theirs, psql_environment(*server), false);
    if (!ours_run.ok || !theirs_run.ok) {
      state.SkipWithError("a reader failed");
      break;
    }
    state.SetIterationTime(ours_run.seconds);
    ours_total += ours_run.seconds;
    theirs_total += theirs_run.seconds;
    ours_rss = std::max(ours_rss, ours_run.peak_rss_mib);
    theirs_rss = std::max(theirs_rss, theirs_run.peak_rss_mib);
  }
  if (state.error_occurred()) return;
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * ours_total / iterations;
  state.counters["psql_ms"] = 1000 * theirs_total / iterations;
  state.counters["ours_per_psql"] = ours_total / theirs_total;
  state.counters["ours_rss_mib"] = ours_rss;
  state.counters["psql_rss_mib"] = theirs_rss;
  state.counters["same_bytes"] = counts->sum == theirs_check.byte_sum ? 1 : 0;
  state.counters["rows"] = static_cast<double>(counts->rows);
}
BENCHMARK(BM_PostgresReadAll)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One connection and "select 1" through our client, in this process.
runtime::Task<bool> connect_and_select(wire::ConnectOptions options) {
  auto opened = co_await wire::connect(std::move(options));
  if (!opened) co_return false;
  wire::OpenedConnection connection = std::move(opened).value();
  auto stop = std::move(connection.half).spawn(nullptr);
  std::string select_one = "select 1";
  auto answer = co_await connection.client->simple_query(std::move(select_one));
  stop();
  co_return static_cast<bool>(answer);
}

std::optional<wire::ConnectOptions> connect_options(const BenchServer& server, bool tls,
                                                    const std::optional<orvane::tls::TlsConnector>& connector) {
  wire::ConnectOptions options;
  options.socket.host_name = "localhost";
  options.socket.address = "127.0.0.1";
  options.socket.port = server.port_number;
  options.socket.connect_timeout = std::chrono::seconds(10);
  options.user = "orvane_scram";
  options.database = "app";
  options.password = orvane::Secret::from_text(server.password);
  options.application_name = "orvane_bench";
  options.tls_mode = tls ? wire::TlsMode::require : wire::TlsMode::disable;
  if (tls) {
    if (!connector) return std::nullopt;
    options.tls = *connector;
  }
  return options;
}

void BM_PostgresConnect(benchmark::State& state) {
  const BenchServer* server = bench_server(state);
  if (server == nullptr) return;
  const bool tls = state.range(0) != 0;
  // The connector is built once, as a saved connection's would be.
  std::optional<orvane::tls::TlsConnector> connector;
  if (tls) {
    auto bundle = orvane::tls::read_ca_bundle(server->ca);
    if (!bundle) {
      state.SkipWithError("the test CA could not be read");
      return;
    }
    orvane::tls::TlsFiles files;
    files.ca = std::move(bundle).value();
    auto built = orvane::connections::build_tls_connector(orvane::tls::VerificationLevel::full, files);
    if (!built) {
      state.SkipWithError("no TLS connector");
      return;
    }
    connector = std::move(built).value();
  }
  const auto ours_command = reader_command(*server, tls, true);
  const auto theirs = psql_command(*server, tls, "select 1");
  std::vector<double> ours, ours_command_times, theirs_times;
  for (auto _ : state) {
    auto options = connect_options(*server, tls, connector);
    const auto start = std::chrono::steady_clock::now();
    const bool connected = options && runtime::Runtime::shared().block_on(connect_and_select(std::move(*options)));
    const double elapsed = seconds_since(start);
    ChildRun command_run = run_child(ours_command, {}, false);
    ChildRun theirs_run = run_child(theirs, psql_environment(*server), false);
    if (!connected || !command_run.ok || !theirs_run.ok) {
      state.SkipWithError("a connection failed");
      break;
    }
    state.SetIterationTime(elapsed);
    ours.push_back(elapsed);
    ours_command_times.push_back(command_run.seconds);
    theirs_times.push_back(theirs_run.seconds);
  }
  if (state.error_occurred()) return;
  state.counters["ours_median_ms"] = 1000 * median(ours);
  state.counters["ours_cmd_median_ms"] = 1000 * median(ours_command_times);
  state.counters["psql_median_ms"] = 1000 * median(theirs_times);
  state.counters["ours_per_psql"] = median(ours) / median(theirs_times);
  state.counters["cmd_per_psql"] = median(ours_command_times) / median(theirs_times);
}
BENCHMARK(BM_PostgresConnect)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31);

}  // namespace
