// The process-wide connection settings: their values before any settings were
// applied, what apply() copies, the factor rule and saturation of
// scaled_timeout, the trimmed application name, its start-up parameter value
// and the shortened form a PostgreSQL server keeps of it. ctest runs each case in
// a process of its own; every case that applies settings puts the defaults
// back, so the cases also hold when the binary runs them all in one process.
#include "core/connection_security/connection_settings.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "contracts/settings.hpp"

namespace {

namespace connection_settings = orvane::connection_settings;
using connection_settings::Duration;
using orvane::contracts::settings::ConnectionsSafetySettings;

class ConnectionSettings : public ::testing::Test {
 protected:
  void TearDown() override { connection_settings::apply(ConnectionsSafetySettings{}); }

  static void apply_multiplier(std::uint32_t multiplier) {
    ConnectionsSafetySettings settings;
    settings.timeout_multiplier = multiplier;
    connection_settings::apply(settings);
  }
};

TEST_F(ConnectionSettings, values_before_any_apply_match_the_record_defaults) {
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_EQ(connection_settings::APPLICATION_NAME.read(), "");
  }
  EXPECT_EQ(connection_settings::timeout_multiplier(), 1u);
  EXPECT_FALSE(connection_settings::auto_reconnect());
  EXPECT_EQ(connection_settings::idle_disconnect_minutes(), 0u);
  EXPECT_EQ(connection_settings::application_name(), "Orvane");
  EXPECT_EQ(connection_settings::scaled_timeout({15, 0}), (Duration{15, 0}));
}

TEST_F(ConnectionSettings, apply_copies_the_four_values) {
  ConnectionsSafetySettings settings;
  settings.timeout_multiplier = 2;
  settings.auto_reconnect = true;
  settings.idle_disconnect_minutes = 30;
  settings.application_name = "Reporting";
  // Not connection-wide: no effect here.
  settings.max_result_rows = 50000;
  connection_settings::apply(settings);
  EXPECT_EQ(connection_settings::timeout_multiplier(), 2u);
  EXPECT_TRUE(connection_settings::auto_reconnect());
  EXPECT_EQ(connection_settings::idle_disconnect_minutes(), 30u);
  EXPECT_EQ(connection_settings::application_name(), "Reporting");
}

TEST_F(ConnectionSettings, scaling_uses_factor_one_to_four) {
  struct Case {
    std::uint32_t multiplier;
    Duration limit;
    Duration scaled;
  };
  const Case cases[] = {
      {0, {15, 0}, {15, 0}},
      {2, {15, 0}, {30, 0}},
      {7, {15, 0}, {60, 0}},
      // The nanoseconds carry into the seconds.
      {3, {1, 600'000'000}, {4, 800'000'000}},
      {4, {0, 999'999'999}, {3, 999'999'996}},
  };
  for (const Case& scaling : cases) {
    apply_multiplier(scaling.multiplier);
    EXPECT_EQ(connection_settings::scaled_timeout(scaling.limit), scaling.scaled) << scaling.multiplier;
  }
  apply_multiplier(4);
  EXPECT_EQ(connection_settings::scaled_timeout_ms(12'000), 48'000u);
}

TEST_F(ConnectionSettings, scaling_saturates_instead_of_wrapping) {
  constexpr Duration kLargest{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  apply_multiplier(4);
  EXPECT_EQ(connection_settings::scaled_timeout({std::uint64_t{1} << 63, 0}), kLargest);
  EXPECT_EQ(connection_settings::scaled_timeout_ms(std::numeric_limits<std::uint64_t>::max() / 2),
            std::numeric_limits<std::uint64_t>::max());
  // Overflow only through the carry: max / 3 seconds times 3 is exactly the
  // largest count, and the nanoseconds carry 2 more.
  apply_multiplier(3);
  EXPECT_EQ(connection_settings::scaled_timeout({std::numeric_limits<std::uint64_t>::max() / 3, 999'999'999}),
            kLargest);
}

TEST_F(ConnectionSettings, application_name_is_trimmed_and_never_blank) {
  ConnectionsSafetySettings settings;
  settings.application_name = " \t\u3000 ";
  connection_settings::apply(settings);
  EXPECT_EQ(connection_settings::application_name(), "Orvane");
  settings.application_name = "  Reporting  ";
  connection_settings::apply(settings);
  EXPECT_EQ(connection_settings::application_name(), "Reporting");
  // The record keeps its spaces; only the announced name is trimmed.
  EXPECT_EQ(settings.application_name, "  Reporting  ");
}

TEST_F(ConnectionSettings, process_wide_values_are_the_named_globals) {
  ConnectionsSafetySettings settings;
  settings.timeout_multiplier = 3;
  settings.auto_reconnect = true;
  settings.idle_disconnect_minutes = 5;
  settings.application_name = "  Batch ";
  connection_settings::apply(settings);
  EXPECT_EQ(connection_settings::TIMEOUT_MULTIPLIER.load(), 3u);
  EXPECT_TRUE(connection_settings::AUTO_RECONNECT.load());
  EXPECT_EQ(connection_settings::IDLE_DISCONNECT_MINUTES.load(), 5u);
  // Stored unchanged; only the announced name is trimmed.
  EXPECT_EQ(connection_settings::APPLICATION_NAME.read(), "  Batch ");
}

TEST_F(ConnectionSettings, startup_value_cannot_carry_another_parameter) {
  // Regression: a NUL inside the name would end the value in the start-up
  // message and let the rest be read as a parameter of its own.
  ConnectionsSafetySettings settings;
  constexpr char kName[] = "Orvane\0options\0-c log_statement=all";
  settings.application_name = std::string(kName, sizeof kName - 1);
  connection_settings::apply(settings);
  const std::string value = connection_settings::startup_application_name();
  EXPECT_EQ(value.find('\0'), std::string::npos);
  EXPECT_EQ(value, "Orvane?options?-c log_statement=all");
}

TEST(ConnectionSettingsKeptName, shortened_as_the_server_keeps_it) {
  struct Case {
    std::string name;
    std::string kept;
  };
  const std::string a63(63, 'a');
  // "\u00e9" is two bytes: 31 of them and one more byte fill 63.
  std::string e31;
  for (int count = 0; count < 31; ++count) e31 += "\u00e9";
  const Case cases[] = {
      {"Orvane", "Orvane"},
      {a63, a63},
      {a63 + "b", a63},
      // The cut never splits a character: 31 whole ones are 62 bytes.
      {e31 + "\u00e9", std::string(62, '?')},
      {"x" + e31 + "\u00e9", "x" + std::string(62, '?')},
      // Bytes outside printable ASCII each become "?".
      {"Tab\there \u00e4", "Tab?here ??"},
      {"", ""},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(connection_settings::kept_application_name(item.name), item.kept) << item.name;
  }
}

}  // namespace
