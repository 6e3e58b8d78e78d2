// Cost of the JSON record codec on a typical request: about ten string,
// integer and optional members plus a nested record. Decoding starts from a
// parsed value (what the front end hands a command); encoding produces
// compact text (what a reply becomes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace bench_json {

enum class SslMode { disable, prefer, require, verify_full };
ORVANE_ENUM(SslMode, (disable, "disable"), (prefer, "prefer"), (require, "require"),
            (verify_full, "verify-full"))

struct SshTunnel {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> private_key_path;
};
ORVANE_RECORD(SshTunnel, host, port, username, private_key_path)

struct ConnectionRequest {
  std::string profile_id;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::optional<orvane::Secret> password;
  SslMode ssl_mode = SslMode::prefer;
  std::optional<SshTunnel> ssh_tunnel;
  std::uint32_t connect_timeout_seconds = 0;
  orvane::json::Omittable<std::string> application_name;
  std::vector<std::string> search_path;
};
ORVANE_RECORD(ConnectionRequest, profile_id, host, port, database, username, password, ssl_mode,
              ssh_tunnel, connect_timeout_seconds, application_name, search_path)

constexpr std::string_view kRequest =
    R"({"profileId":"7f3c2a9e-51b0-4d7e-a1c4-0e9b6f2d8a11","host":"db.internal.example",)"
    R"("port":5432,"database":"orders","username":"report_reader","password":"s3cret-pass",)"
    R"("sslMode":"verify-full","sshTunnel":{"host":"bastion.example","port":22,)"
    R"("username":"ops","privateKeyPath":"/home/ops/.ssh/id_ed25519"},)"
    R"("connectTimeoutSeconds":10,"applicationName":"orvane","searchPath":["public","sales"]})";

void BM_decode_request(benchmark::State& state) {
  const orvane::json::Value value = orvane::json::parse(kRequest).value();
  for (auto _ : state) {
    auto request = orvane::json::read<ConnectionRequest>(value);
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_request);

void BM_encode_request(benchmark::State& state) {
  const orvane::json::Value value = orvane::json::parse(kRequest).value();
  const ConnectionRequest request = orvane::json::read<ConnectionRequest>(value).value();
  for (auto _ : state) {
    std::string text = orvane::json::write(request);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_encode_request);

// Text to record, duplicate check included: a stored record being loaded.
void BM_decode_request_text(benchmark::State& state) {
  for (auto _ : state) {
    auto request = orvane::json::read_text<ConnectionRequest>(kRequest);
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_request_text);

}  // namespace bench_json
