// State reads of MySQL/MariaDB and SQL Server editor sessions: the driver's
// answer passes through, and a read that does not answer within 3 seconds
// gives the connection up (it still has the read in flight, so it is never
// lent again) and reports the session disconnected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "connection_test_support.hpp"
#include "core/connections/editor_session.hpp"
#include "core/runtime/semaphore.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace rt = orvane::runtime;
using orvane::Result;

// A driver connection whose state read waits for a permit when `stall` is set.
class StallingConnection final : public cn::EditorConnection {
 public:
  struct Shared {
    std::shared_ptr<rt::Semaphore> stall;
    std::atomic<bool> closed{false};
    std::atomic<int> reads{0};
  };
  explicit StallingConnection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~StallingConnection() override { shared_->closed = true; }

  rt::Task<Result<ct::SqlTransactionStatus>> transaction_status() override {
    const std::shared_ptr<Shared> shared = shared_;
    ++shared->reads;
    if (shared->stall) {
      auto permit = co_await shared->stall->acquire();
      (void)permit;
    }
    co_return ct::SqlTransactionStatus::in_transaction;
  }
  void close() override { shared_->closed = true; }

 private:
  std::shared_ptr<Shared> shared_;
};

TEST(EditorStateReadTest, a_state_read_past_three_seconds_gives_the_connection_up) {
  auto shared = std::make_shared<StallingConnection::Shared>();
  auto session = std::make_shared<cn::MysqlSqlSession>("p", cn::new_generation(),
                                                       std::make_unique<StallingConnection>(shared));
  auto answered = orvane::connections::test_support::run(session->transaction_state("e"));
  ASSERT_TRUE(answered.ok()) << answered.error().message();
  EXPECT_EQ(answered->status, ct::SqlTransactionStatus::in_transaction);
  EXPECT_EQ(answered->identity, (ct::SqlTransactionIdentity{"e", "p", session->generation()}));

  shared->stall = std::make_shared<rt::Semaphore>(0);
  const auto started = std::chrono::steady_clock::now();
  auto stalled = orvane::connections::test_support::run(session->transaction_state("e"));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 8s);
  ASSERT_TRUE(stalled.ok()) << stalled.error().message();
  EXPECT_EQ(stalled->status, ct::SqlTransactionStatus::disconnected);
  EXPECT_TRUE(session->is_connection_lost());

  // The abandoned read ends on its own and lets the connection go; nothing
  // asks it again.
  shared->stall->release(1);
  ASSERT_TRUE(orvane::runtime::test_support::eventually([&] { return shared->closed.load(); }));
  auto after = orvane::connections::test_support::run(session->transaction_state("e"));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->status, ct::SqlTransactionStatus::disconnected);
  EXPECT_EQ(shared->reads.load(), 2);
}

}  // namespace
