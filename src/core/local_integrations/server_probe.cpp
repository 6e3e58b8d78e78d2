// The local server probe (see server_probe.hpp).
//
// One probe run lives on a strand of its own: the collecting task starts an
// attempt per candidate and loopback address, then waits on a timer set to
// the limit. Each attempt records what it found; the last one to end
// cancels the timer. When the timer ends either way, the run is over: every
// socket is closed (attempts still connecting, writing or reading end at
// once) and the answer is read off in candidate order. Everything touching
// the run's state runs on the strand, so it needs no lock; the awaiting
// task waits on an event fired after the answer is written.
#include "core/local_integrations/server_probe.hpp"

#include <array>
#include <exception>
#include <limits>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/runtime/async_gate.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace orvane::local_integrations {
namespace {

using Strand = asio::strand<runtime::Executor>;

struct ProbeRun {
  ProbeRun(Strand strand, std::vector<ProbeCandidate> candidates)
      : strand(strand), limit_timer(strand), candidates(std::move(candidates)), found(this->candidates.size()) {}

  Strand strand;
  asio::steady_timer limit_timer;
  const std::vector<ProbeCandidate> candidates;
  std::vector<std::optional<std::string>> found;  // per candidate
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::size_t running = 0;  // attempts not yet ended
  bool over = false;
  std::vector<FoundServer> answer;  // written once the run is over
  std::shared_ptr<runtime::detail::OpenEvent> done = runtime::detail::make_open_event();
};

// Reads exactly `size` bytes; empty on any failure.
runtime::Task<std::optional<std::vector<std::uint8_t>>> read_exactly(tcp::socket& socket, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  boost::system::error_code error;
  co_await asio::async_read(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  co_return bytes;
}

// Connects, sends the protocol's request and judges the first answer.
runtime::Task<std::optional<std::string>> check_address(tcp::socket& socket, tcp::endpoint endpoint,
                                                        ProbeProtocol protocol) {
  boost::system::error_code error;
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  const std::vector<std::uint8_t> request = probe_request(protocol);
  if (!request.empty()) {
    co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
  }
  switch (protocol) {
    case ProbeProtocol::postgresql: {
      auto answer = co_await read_exactly(socket, kPostgresAnswerSize);
      if (!answer) co_return std::nullopt;
      co_return postgres_engine(*answer);
    }
    case ProbeProtocol::mysql: {
      auto header = co_await read_exactly(socket, kMysqlHeaderSize);
      if (!header) co_return std::nullopt;
      const std::optional<std::size_t> size = mysql_payload_size(*header);
      if (!size) co_return std::nullopt;
      auto payload = co_await read_exactly(socket, *size);
      if (!payload) co_return std::nullopt;
      co_return mysql_engine(*payload);
    }
    case ProbeProtocol::sqlserver: {
      auto header = co_await read_exactly(socket, kTdsHeaderSize);
      if (!header) co_return std::nullopt;
      const std::optional<std::size_t> size = tds_body_size(*header);
      if (!size) co_return std::nullopt;
      auto body = co_await read_exactly(socket, *size);
      if (!body) co_return std::nullopt;
      co_return sqlserver_engine(*body);
    }
  }
  co_return std::nullopt;
}

// One candidate on one address; runs on the run's strand. A run already
// over starts nothing: its sockets have been closed.
runtime::Task<void> attempt(std::shared_ptr<ProbeRun> run, std::size_t candidate_idx, asio::ip::address address) {
  std::optional<std::string> engine;
  if (!run->over) {
    try {
      auto socket = std::make_shared<tcp::socket>(run->strand);
      run->sockets.push_back(socket);
      const ProbeCandidate candidate = run->candidates[candidate_idx];
      const tcp::endpoint endpoint(address, candidate.port);
      auto checking = check_address(*socket, endpoint, candidate.protocol);
      engine = co_await std::move(checking);
    } catch (...) {
      engine.reset();
    }
  }
  if (!run->over && engine && !run->found[candidate_idx]) run->found[candidate_idx] = std::move(engine);
  if (--run->running == 0) run->limit_timer.cancel();
}

runtime::Task<void> collect(std::shared_ptr<ProbeRun> run, std::chrono::steady_clock::duration limit) {
  const std::array<asio::ip::address, 2> loopbacks = {asio::ip::make_address("127.0.0.1"),
                                                      asio::ip::make_address("::1")};
  run->running = run->candidates.size() * loopbacks.size();
  if (run->running > 0) {
    for (std::size_t candidate_idx = 0; candidate_idx < run->candidates.size(); ++candidate_idx) {
      for (const auto& address : loopbacks) {
        asio::co_spawn(run->strand, attempt(run, candidate_idx, address), asio::detached);
      }
    }
    // The attempts run only once this task waits, so the timer is set
    // before any of them can cancel it.
    run->limit_timer.expires_after(limit);
    boost::system::error_code error;
    co_await run->limit_timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
  run->over = true;
  for (const auto& socket : run->sockets) {
    boost::system::error_code ignored;
    socket->close(ignored);
  }
  for (std::size_t candidate_idx = 0; candidate_idx < run->candidates.size(); ++candidate_idx) {
    if (run->found[candidate_idx]) {
      run->answer.push_back(FoundServer{*run->found[candidate_idx], run->candidates[candidate_idx].port});
    }
  }
}

}  // namespace

const std::vector<ProbeCandidate>& local_server_candidates() {
  static const std::vector<ProbeCandidate> kCandidates = {
      {5432, ProbeProtocol::postgresql}, {5433, ProbeProtocol::postgresql}, {3306, ProbeProtocol::mysql},
      {3307, ProbeProtocol::mysql},      {1433, ProbeProtocol::sqlserver},
  };
  return kCandidates;
}

runtime::Task<std::vector<FoundServer>> probe_local_servers(std::vector<ProbeCandidate> candidates,
                                                            std::chrono::steady_clock::duration limit) {
  const runtime::Executor executor = co_await asio::this_coro::executor;
  auto run = std::make_shared<ProbeRun>(asio::make_strand(executor), std::move(candidates));
  const auto done = run->done;
  // No cancellation slot is bound: the run ends by its own limit.
  asio::co_spawn(run->strand, collect(run, limit),
                 [done](std::exception_ptr) { runtime::detail::fire_open_event(*done); });
  co_await runtime::detail::wait_opened(done, nullptr);
  co_return run->answer;
}

runtime::Task<std::optional<std::string>> probe_port(std::uint16_t port, ProbeProtocol protocol) {
  // A limit nobody reaches: the caller abandons the probe.
  auto probing = probe_local_servers({ProbeCandidate{port, protocol}}, std::chrono::hours(24 * 365));
  std::vector<FoundServer> found = co_await std::move(probing);
  if (found.empty()) co_return std::nullopt;
  co_return std::move(found.front().engine);
}

}  // namespace orvane::local_integrations
