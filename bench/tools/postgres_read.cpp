// orvane_pg_read: our PostgreSQL wire client as a command, so the benchmarks
// (and farm-bench) can time it in a process of its own beside psql, with its
// peak memory not mixed with the benchmark's.
//
//   orvane_pg_read [--plain] [--connect-only [--repeat N]] [--query SQL]
//
// It connects as orvane_scram to the database "app" of the test server that
// scripts/test (or scripts/bench) starts: host name "localhost" at address
// 127.0.0.1, port ORVANE_TEST_PG_PORT, password ORVANE_TEST_PG_PASSWORD (read
// from the environment only, never from the command line), TLS with
// "verify-full" against ORVANE_TEST_PG_CA unless --plain. Then it streams
// the query's rows (default "select * from bench1m"), touching every byte of
// every cell, and prints "rows R cells C bytes B sum S". --connect-only runs
// "select 1" instead and prints "connected"; with --repeat N it connects N
// times one after the other in this process (the TLS connector built once)
// and prints "connect median_ms M min_ms L max_ms H". Exit status 0 on
// success, 1 on any failure (one line on standard error, no secret in it).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connection_security/tls.hpp"
#include "core/connection_security/tls_connections.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secret/secret.hpp"

namespace {

namespace wire = orvane::postgres_wire;
namespace runtime = orvane::runtime;

struct Arguments {
  bool plain = false;
  bool connect_only = false;
  unsigned repeat = 0;
  std::string query = "select * from bench1m";
};

struct Totals {
  std::uint64_t rows = 0;
  std::uint64_t cells = 0;
  std::uint64_t bytes = 0;
  std::uint64_t sum = 0;
  std::vector<double> connect_seconds;  // --connect-only: each connection's time
};

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

int failure(const std::string& text) {
  std::fprintf(stderr, "orvane_pg_read: %s\n", text.c_str());
  return 1;
}

// The connection settings the benchmarks use; the error is our own text.
orvane::Result<wire::ConnectOptions, std::string> connect_options(const Arguments& arguments) {
  auto port = environment_value("ORVANE_TEST_PG_PORT");
  auto password = environment_value("ORVANE_TEST_PG_PASSWORD");
  auto ca = environment_value("ORVANE_TEST_PG_CA");
  if (!port || !password || (!arguments.plain && !ca)) {
    return orvane::fail(std::string("ORVANE_TEST_PG_PORT, _PASSWORD and _CA must be set"));
  }
  wire::ConnectOptions options;
  options.socket.host_name = "localhost";
  options.socket.address = "127.0.0.1";
  const auto [end, parse_error] = std::from_chars(port->data(), port->data() + port->size(), options.socket.port);
  if (parse_error != std::errc() || end != port->data() + port->size() || options.socket.port == 0) {
    return orvane::fail(std::string("ORVANE_TEST_PG_PORT is not a port number"));
  }
  options.socket.connect_timeout = std::chrono::seconds(10);
  options.user = "orvane_scram";
  options.database = "app";
  options.password = orvane::Secret::take(*password);
  options.application_name = "orvane_pg_read";
  if (arguments.plain) {
    options.tls_mode = wire::TlsMode::disable;
  } else {
    auto bundle = orvane::tls::read_ca_bundle(*ca);
    if (!bundle) return orvane::fail(std::string("the CA file could not be read"));
    orvane::tls::TlsFiles files;
    files.ca = std::move(bundle).value();
    auto connector = orvane::connections::build_tls_connector(orvane::tls::VerificationLevel::full, files);
    if (!connector) return orvane::fail(std::string("no TLS connector"));
    options.tls_mode = wire::TlsMode::require;
    options.tls = std::move(connector).value();
  }
  return options;
}

// A copy of the settings for one more connection (the password is a Secret,
// which is not copyable).
wire::ConnectOptions copy_options(const wire::ConnectOptions& options) {
  wire::ConnectOptions copy;
  copy.socket = options.socket;
  copy.tls_mode = options.tls_mode;
  copy.tls = options.tls;
  copy.user = options.user;
  copy.database = options.database;
  if (options.password) copy.password = orvane::Secret::from_bytes(options.password->bytes());
  copy.application_name = options.application_name;
  copy.extra_startup_parameters = options.extra_startup_parameters;
  copy.limits = options.limits;
  return copy;
}

// Connects and runs "select 1"; the error is our own text.
runtime::Task<orvane::Result<bool, std::string>> connect_and_select(wire::ConnectOptions options) {
  auto opened = co_await wire::connect(std::move(options));
  if (!opened) co_return orvane::fail("connect failed: " + opened.error().display());
  wire::OpenedConnection connection = std::move(opened).value();
  auto stop = std::move(connection.half).spawn(nullptr);
  std::string select_one = "select 1";
  auto answer = co_await connection.client->simple_query(std::move(select_one));
  stop();
  if (!answer) co_return orvane::fail("select 1 failed: " + answer.error().display());
  co_return true;
}

runtime::Task<orvane::Result<Totals, std::string>> run(Arguments arguments) {
  auto options = connect_options(arguments);
  if (!options) co_return orvane::fail(std::move(options).error());
  Totals totals;
  if (arguments.connect_only) {
    const unsigned count = std::max(arguments.repeat, 1u);
    for (unsigned attempt = 0; attempt < count; ++attempt) {
      wire::ConnectOptions one = copy_options(*options);
      const auto start = std::chrono::steady_clock::now();
      auto connected = co_await connect_and_select(std::move(one));
      if (!connected) co_return orvane::fail(std::move(connected).error());
      totals.connect_seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    co_return totals;
  }
  auto opened = co_await wire::connect(std::move(*options));
  if (!opened) co_return orvane::fail("connect failed: " + opened.error().display());
  wire::OpenedConnection connection = std::move(opened).value();
  auto stop = std::move(connection.half).spawn(nullptr);
  // Named first: g++ 12 mishandles temporaries inside co_await expressions.
  std::string query = arguments.query;
  std::vector<wire::QueryParam> params;
  auto stream = co_await connection.client->query_stream(std::move(query), std::move(params));
  if (!stream) {
    stop();
    co_return orvane::fail("the query failed: " + stream.error().display());
  }
  while (true) {
    auto batch = co_await stream->next_batch();
    if (!batch) {
      stop();
      co_return orvane::fail("reading rows failed: " + batch.error().display());
    }
    if (!*batch) break;
    const wire::RowBatch& rows = **batch;
    const std::size_t columns = rows.column_count();
    for (std::size_t row_idx = 0; row_idx < rows.size(); ++row_idx) {
      for (std::size_t column_idx = 0; column_idx < columns; ++column_idx) {
        std::optional<std::string_view> cell = rows.cell(row_idx, column_idx);
        ++totals.cells;
        if (!cell) continue;
        totals.bytes += cell->size();
        for (char byte : *cell) totals.sum += static_cast<unsigned char>(byte);
      }
    }
    totals.rows += rows.size();
  }
  stop();
  co_return totals;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    std::string_view argument = argv[arg_idx];
    if (argument == "--plain") {
      arguments.plain = true;
    } else if (argument == "--connect-only") {
      arguments.connect_only = true;
    } else if (argument == "--repeat" && arg_idx + 1 < argc) {
      const std::string_view count = argv[++arg_idx];
      const auto [end, parse_error] = std::from_chars(count.data(), count.data() + count.size(), arguments.repeat);
      if (parse_error != std::errc() || end != count.data() + count.size() || arguments.repeat == 0 ||
          arguments.repeat > 10000) {
        return failure("--repeat takes a count from 1 to 10000");
      }
    } else if (argument == "--query" && arg_idx + 1 < argc) {
      arguments.query = argv[++arg_idx];
    } else {
      return failure("usage: orvane_pg_read [--plain] [--connect-only [--repeat N]] [--query SQL]");
    }
  }
  runtime::RuntimeOptions runtime_options;
  runtime_options.worker_threads = 2;
  runtime_options.blocking_threads = 1;
  const bool connect_only = arguments.connect_only;
  const bool repeated = arguments.repeat > 0;
  runtime::Runtime runtime(runtime_options);
  auto outcome = runtime.block_on(run(std::move(arguments)));
  if (!outcome) return failure(outcome.error());
  if (connect_only && repeated) {
    std::vector<double> times = outcome->connect_seconds;
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    const double median = times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    std::printf("connect median_ms %.3f min_ms %.3f max_ms %.3f\n", 1000 * median, 1000 * times.front(),
                1000 * times.back());
  } else if (connect_only) {
    std::printf("connected\n");
  } else {
    std::printf("rows %llu cells %llu bytes %llu sum %llu\n", static_cast<unsigned long long>(outcome->rows),
                static_cast<unsigned long long>(outcome->cells), static_cast<unsigned long long>(outcome->bytes),
                static_cast<unsigned long long>(outcome->sum));
  }
  return 0;
}
