// The PostgreSQL statement runner in this process against psql, on the test
// server (ORVANE_TEST_PG_HOST / _PORT / _USER, trust login, no TLS):
//
// BM_SqlRunStatements: one run of
//   SELECT g, md5(g::text), g::numeric/7, now() + g * interval '1 second'
//   FROM generate_series(1,1000000) g
// through stream_postgres_statements with batches of 1,000 rows, each
// batch written to compact JSON text (the channel's form) and counted, the
// acknowledgement granted at once. The benchmark's time is ours; "psql_ms"
// is `psql -X -qAt -c '<same query>' > /dev/null` in a process of its own,
// "ours_per_psql" the ratio; "ours_peak_rss_mib" this process's peak
// resident memory during the run (the peak is reset before it),
// "psql_rss_mib" psql's (wait4); "json_mib" the JSON text written.
//
// The run through the command driver (JSON lines on its output, one
// acknowledgement per batch) is bench/tools/sql_run_drive.cpp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/editor_session.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/postgres_statements.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"

extern char** environ;

namespace {

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace rt = orvane::runtime;

constexpr const char* kQuery =
    "SELECT g, md5(g::text), g::numeric/7, now() + g * interval '1 second' FROM generate_series(1,1000000) g";

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// VmHWM of this process in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct PsqlRun {
  bool ok = false;
  double seconds = 0;
  double peak_rss_mib = 0;
};

PsqlRun run_psql(const std::string& host, const std::string& port, const std::string& user) {
  std::vector<std::string> arguments = {"psql", "-X", "-qAt", "-h", host, "-p", port, "-U", user, "-d", "postgres",
                                        "-c", kQuery};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  PsqlRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// Numbers and publishes each batch as the run events do, with the window
// always open.
cn::SqlBatchEmitter open_window_emitter() {
  return [](const std::string& job_id, const std::string& generation, const std::vector<ct::SqlColumn>& columns,
            const cn::SqlBatchPublisher& publish, const orvane::PreparedSqlInternalStatement& statement,
            std::vector<std::vector<ct::SqlValue>>& rows, std::uint64_t& row_offset, std::uint64_t& batch_counter,
            cn::ActiveSqlJob&) -> rt::Task<bool> {
    ct::SqlQueryBatchEvent event;
    event.job_id = job_id;
    event.generation = generation;
    event.statement_id = statement.statement_id;
    event.result_set_id = statement.statement_id + ":result-1";
    event.sequence = ++batch_counter;
    event.row_offset = row_offset;
    event.start_offset = statement.start_offset;
    event.end_offset = statement.end_offset;
    for (const auto& column : columns) event.columns.push_back(column.name);
    event.column_metadata = columns;
    event.values = std::move(rows);
    rows.clear();
    row_offset += event.values.size();
    co_return static_cast<bool>(publish(std::move(event)));
  };
}

void BM_SqlRunStatements(benchmark::State& state) {
  const auto host = environment_value("ORVANE_TEST_PG_HOST");
  const auto port = environment_value("ORVANE_TEST_PG_PORT");
  const std::string user = environment_value("ORVANE_TEST_PG_USER").value_or("postgres");
  if (!host || !port) {
    state.SkipWithError("ORVANE_TEST_PG_HOST and _PORT are not set");
    return;
  }
  rt::Runtime runtime({2, 2});
  ct::PostgresConnectionRequest request;
  request.host = *host;
  request.port = static_cast<std::uint16_t>(std::stoi(*port));
  request.username = user;
  request.database = "postgres";
  request.ssl_mode = "disable";
  request.connect_timeout_seconds = 10;
  auto opened = runtime.block_on(cn::open_postgres_connection_owned(request.clone(), false));
  if (!opened) {
    state.SkipWithError("could not connect to the test server");
    return;
  }
  auto session = std::move(opened).value().into_live_session("bench-profile");

  cn::PreparedSql plan;
  orvane::PreparedSqlInternalStatement statement;
  statement.statement_id = "bench-statement";
  statement.text = kQuery;
  statement.safety = orvane::SqlSafetyLevel::read_only;
  plan.statements.push_back(statement);

  std::uint64_t json_bytes = 0;
  std::uint64_t rows = 0;
  std::string buffer;
  cn::SqlBatchPublisher publish = [&](ct::SqlQueryBatchEvent event) -> orvane::Status<> {
    buffer.clear();
    orvane::json::detail::append_text(buffer, event);
    json_bytes += buffer.size();
    rows += event.values.size();
    return orvane::ok();
  };
  const std::string job_id = "bench-job";
  const std::string generation = session->generation();
  double peak = 0;
  double ours_seconds = 0;
  for (auto _ : state) {
    reset_peak_rss();
    json_bytes = 0;
    rows = 0;
    auto job = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runtime.block_on(
        cn::stream_postgres_statements(job_id, generation, publish, plan, job, open_window_emitter()));
    ours_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome || rows != 1'000'000) {
      state.SkipWithError("the run failed or lost rows");
      return;
    }
    peak = std::max(peak, peak_rss_mib());
  }
  const PsqlRun psql = run_psql(*host, *port, user);
  state.counters["json_mib"] = static_cast<double>(json_bytes) / (1024.0 * 1024.0);
  state.counters["ours_peak_rss_mib"] = peak;
  if (psql.ok) {
    state.counters["psql_ms"] = psql.seconds * 1000.0;
    state.counters["psql_rss_mib"] = psql.peak_rss_mib;
    const double ours_ms = ours_seconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["ours_ms"] = ours_ms;
    state.counters["ours_per_psql"] = ours_ms / (psql.seconds * 1000.0);
  }
}
BENCHMARK(BM_SqlRunStatements)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
