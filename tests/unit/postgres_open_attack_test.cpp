// Opening a PostgreSQL connection against peers that misbehave, with no
// real server: a listener that accepts and then says nothing, a resolver
// that never answers, and a caller that gives up half-way. Each must end
// in its time and leave no socket behind; no secret reaches an error.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/connections/postgres_open.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace orvane::connections {
namespace {

using namespace std::chrono_literals;
using runtime::test_support::eventually;
using runtime::test_support::outcome;
using runtime::test_support::start;

// Accepts connections on 127.0.0.1 and never answers; notes when a peer
// closes its end.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  int closed_by_peer() const { return closed_.load(); }

 private:
  void serve() {
    std::vector<int> peers;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int peer : peers) fds.push_back({peer, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int peer = ::accept(listener_, nullptr, nullptr);
        if (peer >= 0) {
          peers.push_back(peer);
          ++accepted_;
        }
      }
      for (std::size_t index = 1; index < fds.size(); ++index) {
        if (fds[index].revents == 0) continue;
        char buffer[4096];
        // Read what the client sends and ignore it; zero means it closed.
        if (::read(fds[index].fd, buffer, sizeof buffer) <= 0) {
          ++closed_;
          ::close(fds[index].fd);
          peers.erase(std::find(peers.begin(), peers.end(), fds[index].fd));
          break;
        }
      }
    }
    for (int peer : peers) ::close(peer);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

contracts::PostgresConnectionRequest request_to(std::uint16_t port, std::string ssl_mode, std::uint8_t seconds) {
  contracts::PostgresConnectionRequest request;
  request.host = "127.0.0.1";
  request.port = port;
  request.database = "app";
  request.username = "orvane";
  request.password = Secret::from_text("hunter2-never-shown");
  request.ssl_mode = std::move(ssl_mode);
  request.connect_timeout_seconds = seconds;
  return request;
}

runtime::Task<Result<PreparedPostgresConnection>> open_owned(contracts::PostgresConnectionRequest request,
                                                            PostgresOpenOptions options) {
  auto opening = open_postgres_connection_checked(request, std::move(options));
  co_return co_await std::move(opening);
}

TEST(PostgresOpenAttack, ServerThatStallsAfterAcceptTimesOutAndIsLeft) {
  for (const char* mode : {"disable", "require"}) {
    SilentServer server;
    const auto began = std::chrono::steady_clock::now();
    auto future = start(open_owned(request_to(server.port(), mode, 1), {}));
    const auto result = outcome(future);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(result.ok()) << mode;
    EXPECT_EQ(result.error().code(), CommandErrorCode::connection_timeout) << mode;
    EXPECT_TRUE(result.error().message().starts_with("The PostgreSQL connection attempt timed out."))
        << result.error().message();
    EXPECT_EQ(result.error().message().find("hunter2"), std::string::npos);
    EXPECT_GE(took, 900ms) << mode;
    EXPECT_LT(took, 2500ms) << mode;
    EXPECT_EQ(server.accepted(), 1) << mode;
    EXPECT_TRUE(eventually([&] { return server.closed_by_peer() == 1; })) << mode;
  }
}

runtime::Task<Result<std::vector<std::string>>> never_answers(std::shared_ptr<std::atomic<bool>> abandoned) {
  try {
    co_await runtime::sleep_for(1h);
  } catch (...) {
    abandoned->store(true);
    throw;
  }
  co_return std::vector<std::string>{"127.0.0.1"};
}

TEST(PostgresOpenAttack, ResolverThatNeverAnswersEndsAtTheLimit) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  PostgresOpenOptions options;
  options.resolver = [abandoned](std::string, std::uint16_t) { return never_answers(abandoned); };
  auto request = request_to(5432, "disable", 1);
  request.host = "db.example";
  const auto began = std::chrono::steady_clock::now();
  auto future = start(open_owned(std::move(request), std::move(options)));
  const auto result = outcome(future);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), CommandErrorCode::connection_timeout);
  EXPECT_EQ(result.error().message(), "The PostgreSQL connection attempt timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
  EXPECT_TRUE(eventually([&] { return abandoned->load(); }));
}

TEST(PostgresOpenAttack, CallerGivingUpClosesTheSocketAtOnce) {
  // The caller's own limit ends the open while it waits in the race, then
  // while it waits for start-up over TLS: the half-made connection closes.
  for (const char* mode : {"disable", "prefer"}) {
    SilentServer server;
    auto opening = open_owned(request_to(server.port(), mode, 30), {});
    auto future = start(runtime::with_time_limit_cancelling(std::move(opening), 300ms));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(outcome(future).has_value()) << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_TRUE(eventually([&] { return server.accepted() == 1 && server.closed_by_peer() == 1; })) << mode;
  }
}

TEST(PostgresOpenAttack, RefusedAddressAndBadSettingsAnswerWithoutAServer) {
  // Nothing listens on the silent server's port once it is gone.
  std::uint16_t port = 0;
  { SilentServer gone; port = gone.port(); }
  auto refused = start(open_owned(request_to(port, "disable", 5), {}));
  const auto answer = outcome(refused);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code(), CommandErrorCode::connection_refused);
  EXPECT_EQ(answer.error().message(), "No PostgreSQL server accepted the connection at this host and port.");

  auto cloud = request_to(port, "verify-full", 5);
  cloud.cloud_auth.emplace();
  cloud.cloud_auth->provider = "aws-iam";
  auto signed_in = start(open_owned(std::move(cloud), {}));
  const auto cloud_answer = outcome(signed_in);
  ASSERT_FALSE(cloud_answer.ok());
  EXPECT_EQ(cloud_answer.error().code(), CommandErrorCode::cloud_sign_in_failed);

  auto invalid = request_to(port, "Require", 5);
  auto checked = start(open_owned(std::move(invalid), {}));
  const auto invalid_answer = outcome(checked);
  ASSERT_FALSE(invalid_answer.ok());
  EXPECT_EQ(invalid_answer.error().code(), CommandErrorCode::connection_invalid_input);
  EXPECT_EQ(invalid_answer.error().message(), "The PostgreSQL connection settings are invalid.");
}

}  // namespace
}  // namespace orvane::connections
