// The per-statement notice buffer of a PostgreSQL connection: the 100-notice
// cap with its closing "…and N more not shown." line, cutting long notices at
// a character boundary, take/clear resetting the buffer, pushes racing a
// taker, and the text of one notice.
#include "core/sql_run_feedback/postgres_notices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using orvane::sql_run_feedback::postgres_notice_text;
using orvane::sql_run_feedback::PostgresNotice;
using orvane::sql_run_feedback::PostgresNotices;

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(PostgresNotices, KeepsTheFirstHundredAndCountsTheRest) {
  PostgresNotices notices;
  for (int notice_idx = 0; notice_idx < 101; ++notice_idx) notices.push("n" + std::to_string(notice_idx));
  std::vector<std::string> taken = notices.take();
  ASSERT_EQ(taken.size(), 101u);
  EXPECT_EQ(taken.front(), "n0");
  EXPECT_EQ(taken[99], "n99");
  EXPECT_EQ(taken[100], kEllipsis + "and 1 more not shown.");
  EXPECT_TRUE(notices.take().empty());
}

TEST(PostgresNotices, TakeAndClearStartTheNextStatementAfresh) {
  PostgresNotices notices;
  for (int notice_idx = 0; notice_idx < 130; ++notice_idx) notices.push("x");
  notices.clear();
  notices.push("after clear");
  EXPECT_EQ(notices.take(), std::vector<std::string>{"after clear"});

  for (int notice_idx = 0; notice_idx < 105; ++notice_idx) notices.push("y");
  EXPECT_EQ(notices.take().back(), kEllipsis + "and 5 more not shown.");
  // The dropped count went with the take: a new statement may store 100 again.
  for (int notice_idx = 0; notice_idx < 100; ++notice_idx) notices.push("z");
  std::vector<std::string> taken = notices.take();
  EXPECT_EQ(taken.size(), 100u);
  EXPECT_EQ(taken.back(), "z");
}

TEST(PostgresNotices, CutsLongTextsAtACharacterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    std::string stored;
  };
  // Built by appending: g++ 12 warns (wrongly) about `std::string(n, c) + "..."`.
  const auto as_then = [](std::size_t count, std::string_view tail) {
    std::string text(count, 'a');
    text.append(tail);
    return text;
  };
  const std::string ascii_4096(4096, 'a');
  // "é" is two bytes: placed at bytes 4095..4096 it straddles the limit.
  const std::string straddling = as_then(4095, "\xC3\xA9tail");
  // "€" is three bytes, ending exactly at byte 4096: it fits.
  const std::string ending_at_limit = as_then(4093, "\xE2\x82\xAC" "b");
  const Case cases[] = {
      {"ascii 5000", std::string(5000, 'a'), as_then(4096, kEllipsis)},
      {"exactly 4096 kept whole", ascii_4096, ascii_4096},
      {"4097 cut", as_then(4096, "b"), as_then(4096, kEllipsis)},
      {"two-byte char across the limit", straddling, as_then(4095, kEllipsis)},
      {"three-byte char ending at the limit", ending_at_limit,
       as_then(4093, "\xE2\x82\xAC" + kEllipsis)},
      {"empty", "", ""},
  };
  for (const Case& one : cases) {
    PostgresNotices notices;
    notices.push(one.text);
    std::vector<std::string> taken = notices.take();
    ASSERT_EQ(taken.size(), 1u) << one.name;
    EXPECT_EQ(taken[0], one.stored) << one.name;
    EXPECT_LE(taken[0].size(), PostgresNotices::kMaxNoticeBytes + kEllipsis.size()) << one.name;
  }
}

TEST(PostgresNotices, EveryPushFromAnotherThreadIsStoredOrCountedOnce) {
  PostgresNotices notices;
  constexpr std::size_t kPushes = 20000;
  std::atomic<bool> driver_done{false};
  std::thread driver([&] {
    for (std::size_t notice_idx = 0; notice_idx < kPushes; ++notice_idx) notices.push("n");
    driver_done.store(true, std::memory_order_release);
  });
  const std::string more_prefix = kEllipsis + "and ";
  std::size_t accounted = 0;
  bool last_round = false;
  while (!last_round) {
    last_round = driver_done.load(std::memory_order_acquire);
    for (const std::string& text : notices.take()) {
      if (text == "n") {
        ++accounted;
      } else {
        ASSERT_EQ(text.rfind(more_prefix, 0), 0u) << text;
        accounted += std::stoul(text.substr(more_prefix.size()));
      }
    }
  }
  driver.join();
  EXPECT_EQ(accounted, kPushes);
}

TEST(PostgresNoticeText, ShowsSeverityMessageDetailAndHint) {
  EXPECT_EQ(postgres_notice_text({"NOTICE", "table \"t\" does not exist, skipping", std::nullopt, std::nullopt}),
            "NOTICE: table \"t\" does not exist, skipping");
  EXPECT_EQ(postgres_notice_text({"NOTICE", "m", "d", std::nullopt}), "NOTICE: m\nDETAIL: d");
  EXPECT_EQ(postgres_notice_text({"WARNING", "m", std::nullopt, "h"}), "WARNING: m\nHINT: h");
  EXPECT_EQ(postgres_notice_text({"INFO", "m", "d", "h"}), "INFO: m\nDETAIL: d\nHINT: h");
}

}  // namespace
