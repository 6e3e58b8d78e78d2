// A SQL run's messages: the compact channel form of result batches (column
// kinds, bare and tagged cells), the exact channel and window-event texts,
// the two routes and their adapters (a channel that can no longer deliver
// fails the send); the cell weights and the row budget; the hexadecimal
// text of binary values.
#include "core/connections/sql_run_events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/sql_run_routes.hpp"
#include "core/json/codec.hpp"

namespace {

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace cmd = orvane::commands;
using ct::SqlValue;
using Json = nlohmann::ordered_json;

ct::SqlQueryBatchEvent batch_of(std::vector<std::string> columns, std::vector<std::vector<SqlValue>> rows) {
  ct::SqlQueryBatchEvent batch;
  batch.job_id = "j";
  batch.generation = "g";
  batch.statement_id = "s";
  batch.result_set_id = "s:result-1";
  batch.sequence = 1;
  batch.end_offset = 8;
  for (const auto& name : columns) batch.column_metadata.push_back(ct::SqlColumn{name, std::nullopt, std::nullopt, std::nullopt});
  batch.columns = std::move(columns);
  batch.values = std::move(rows);
  return batch;
}

Json payload_of(const ct::SqlQueryBatchEvent& batch) {
  const cn::CompactSqlBatch compact(batch);
  const Json message = Json::parse(cn::SqlRunMessage::batch(compact).to_json());
  EXPECT_EQ(message["event"], "batch");
  return message["payload"];
}

TEST(CompactSqlBatch, kinds_and_cells_follow_the_first_string_cell_of_each_column) {
  const std::string over_limit(ct::kValueOverDisplayLimit);
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::vector<SqlValue>> rows;
    std::string kinds;
    std::string cells;
  };
  const std::vector<Case> cases = {
      {{"id", "note"},
       {{SqlValue::number_value("1"), SqlValue::null_value()}, {SqlValue::number_value("2"), SqlValue::text_value("hi")}},
       "nt",
       R"([["1",null],["2","hi"]])"},
      {{"a"},
       {{SqlValue::null_value()}, {SqlValue::boolean_value(true)}, {SqlValue::json_value("[]")}},
       "j",
       R"([[null],[true],["[]"]])"},
      {{"a"}, {{SqlValue::number_value("7")}, {SqlValue::text_value("x")}}, "n", R"([["7"],[{"t":"x"}]])"},
      // An unavailable cell is tagged whatever its column and decides no kind.
      {{"a"},
       {{SqlValue::unavailable(over_limit)}, {SqlValue::json_value("{}")}},
       "j",
       R"([[{"u":"Value exceeds the SQL display limit (256 KiB)."}],["{}"]])"},
      {{"a", "b", "c"}, {}, "ttt", "[]"},
      {{}, {{SqlValue::text_value("x"), SqlValue::json_value("1")}}, "", R"([["x",{"j":"1"}]])"},
      // Cells past the columns count as kind "t"; short rows stay short.
      {{"a"},
       {{SqlValue::number_value("1"), SqlValue::text_value("extra"), SqlValue::number_value("2")}, {}},
       "n",
       R"([["1","extra",{"n":"2"}],[]])"},
      // A cell past a short row's end does not decide the kind.
      {{"a", "b"},
       {{SqlValue::text_value("x")}, {SqlValue::text_value("y"), SqlValue::json_value("1")}},
       "tj",
       R"([["x"],["y","1"]])"},
      // Escaping inside bare and tagged cells; booleans as themselves.
      {{"a", "b"},
       {{SqlValue::text_value("q\"\\\n\x01"), SqlValue::boolean_value(false)},
        {SqlValue::json_value("{\"k\":1}"), SqlValue::number_value("-1.5e3")}},
       "tn",
       R"([["q\"\\\n\u0001",false],[{"j":"{\"k\":1}"},"-1.5e3"]])"},
  };
  for (const auto& test : cases) {
    const auto batch = batch_of(test.columns, test.rows);
    const cn::CompactSqlBatch compact(batch);
    EXPECT_EQ(compact.kinds(), test.kinds) << test.cells;
    const Json payload = payload_of(batch);
    EXPECT_EQ(payload["kinds"], test.kinds);
    EXPECT_EQ(payload["cells"].dump(), test.cells);
  }
}

TEST(CompactSqlBatch, the_batch_message_is_exact_and_outcomes_carry_the_window_records) {
  const auto batch = batch_of({"id", "note"}, {{SqlValue::number_value("1"), SqlValue::null_value()}});
  const cn::CompactSqlBatch compact(batch);
  EXPECT_EQ(cn::SqlRunMessage::batch(compact).to_json(),
            R"({"event":"batch","payload":{"protocolVersion":2,"jobId":"j","generation":"g","statementId":"s",)"
            R"("resultSetId":"s:result-1","sequence":1,"rowOffset":0,"startOffset":0,"endOffset":8,)"
            R"("columns":["id","note"],"columnMetadata":[{"name":"id","databaseType":null,"typeOid":null,)"
            R"("nullable":null},{"name":"note","databaseType":null,"typeOid":null,"nullable":null}],)"
            R"("kinds":"nt","cells":[["1",null]]}})");
  // The compact form parses back to the window record's keys up to
  // "columnMetadata", in order.
  const Json full = orvane::json::to_value(batch);
  const Json payload = payload_of(batch);
  std::vector<std::string> full_keys, compact_keys;
  for (const auto& [key, value] : full.items()) full_keys.push_back(key);
  for (const auto& [key, value] : payload.items()) compact_keys.push_back(key);
  ASSERT_EQ(compact_keys.size(), full_keys.size() + 1);
  for (std::size_t index = 0; index + 1 < full_keys.size(); ++index) {
    EXPECT_EQ(compact_keys[index], full_keys[index]);
    EXPECT_EQ(payload[compact_keys[index]], full[full_keys[index]]);
  }

  ct::SqlQueryCompleteEvent complete;
  complete.job_id = "j";
  complete.generation = "g";
  complete.sequence = 4;
  ct::SqlQueryFailedEvent failed;
  failed.job_id = "j";
  failed.message = "It failed \"badly\".";
  const std::string complete_text = orvane::json::write(complete);
  EXPECT_EQ(cn::SqlRunMessage::complete(complete).to_json(), R"({"event":"complete","payload":)" + complete_text + "}");
  EXPECT_EQ(cn::SqlRunMessage::cancelled(complete).to_json(),
            R"({"event":"cancelled","payload":)" + complete_text + "}");
  EXPECT_EQ(cn::SqlRunMessage::failed(failed).to_json(),
            R"({"event":"failed","payload":)" + orvane::json::write(failed) + "}");
}

// A huge batch is written in one pass and stays valid JSON.
TEST(CompactSqlBatch, a_large_batch_with_hostile_text_is_valid_json) {
  std::vector<std::vector<SqlValue>> rows;
  for (int row = 0; row < 5000; ++row) {
    rows.push_back({SqlValue::number_value(std::to_string(row)), SqlValue::text_value(std::string("\0\x1f\"\\\xff", 5)),
                    SqlValue::json_value("</script>\xE2\x80\xA8")});
  }
  const auto batch = batch_of({"n", "t", "j"}, rows);
  const Json payload = payload_of(batch);
  ASSERT_EQ(payload["cells"].size(), 5000u);
  EXPECT_EQ(payload["kinds"], "ntj");
  EXPECT_EQ(payload["cells"][4999][0], "4999");
  // An invalid byte is replaced, never dropped with the rest of the text.
  EXPECT_EQ(payload["cells"][0][1], std::string("\0\x1f\"\\\xEF\xBF\xBD", 7));
}

// --- Routes -------------------------------------------------------------------

class RecordingApp final : public cn::AppRunEvents {
 public:
  orvane::Status<> emit_run_event(cn::AppRunEvent event) override {
    events.push_back(std::move(event));
    return orvane::ok();
  }
  std::vector<cn::AppRunEvent> events;
};

class RecordingChannel final : public cn::RunChannel {
 public:
  orvane::Status<> send_json(std::string compact_json) override {
    if (closed) return orvane::fail(orvane::CommandError(orvane::CommandErrorCode::sql_execution_failed, "gone"));
    texts.push_back(std::move(compact_json));
    return orvane::ok();
  }
  bool closed = false;
  std::vector<std::string> texts;
};

// A window whose channel text path can be closed, like a page that went away.
class RecordingWindow final : public cmd::WindowLink {
 public:
  std::string label() const override { return "main"; }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  void send_channel(std::uint32_t channel_id, const Json& message) override {
    std::lock_guard lock(mutex);
    parsed.emplace_back(channel_id, message);
  }
  bool send_channel_text(std::uint32_t channel_id, std::string_view json_text) override {
    std::lock_guard lock(mutex);
    if (closed.count(channel_id) != 0) return false;
    texts.emplace_back(channel_id, std::string(json_text));
    return true;
  }
  std::mutex mutex;
  std::set<std::uint32_t> closed;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::uint32_t, Json>> parsed;
  std::vector<std::pair<std::uint32_t, std::string>> texts;
};

// A window with no text path of its own.
class TreeOnlyWindow final : public cmd::WindowLink {
 public:
  std::string label() const override { return "main"; }
  void emit(std::string_view, const Json&) override {}
  void send_channel(std::uint32_t channel_id, const Json& message) override { sent.emplace_back(channel_id, message); }
  std::vector<std::pair<std::uint32_t, Json>> sent;
};

TEST(SqlRunEvents, each_route_gets_every_kind_of_message) {
  auto app = std::make_shared<RecordingApp>();
  auto on_app = cn::SqlRunEvents::app(app);
  const auto batch = batch_of({"a"}, {{SqlValue::number_value("1")}});
  ASSERT_TRUE(on_app.batch(batch).ok());
  ASSERT_TRUE(on_app.complete(ct::SqlQueryCompleteEvent{}).ok());
  ASSERT_TRUE(on_app.failed(ct::SqlQueryFailedEvent{}).ok());
  ASSERT_TRUE(on_app.cancelled(ct::SqlQueryCancelledEvent{}).ok());
  ASSERT_EQ(app->events.size(), 4u);
  const std::vector<std::string> names = {"sql-query-batch", "sql-query-complete", "sql-query-failed",
                                          "sql-query-cancelled"};
  for (std::size_t index = 0; index < names.size(); ++index) {
    EXPECT_EQ(cn::app_run_event_name(app->events[index].kind), names[index]);
  }
  EXPECT_EQ(std::get<ct::SqlQueryBatchEvent>(app->events[0].record), batch);

  auto channel = std::make_shared<RecordingChannel>();
  auto on_channel = cn::SqlRunEvents::channel(channel);
  ASSERT_TRUE(on_channel.batch(batch).ok());
  ASSERT_TRUE(on_channel.complete(ct::SqlQueryCompleteEvent{}).ok());
  ASSERT_TRUE(on_channel.failed(ct::SqlQueryFailedEvent{}).ok());
  ASSERT_TRUE(on_channel.cancelled(ct::SqlQueryCancelledEvent{}).ok());
  ASSERT_EQ(channel->texts.size(), 4u);
  const std::vector<std::string> events = {"batch", "complete", "failed", "cancelled"};
  for (std::size_t index = 0; index < events.size(); ++index) {
    EXPECT_EQ(Json::parse(channel->texts[index])["event"], events[index]);
  }
  EXPECT_EQ(Json::parse(channel->texts[0])["payload"]["cells"].dump(), R"([["1"]])");

  // A failed send comes back unchanged.
  channel->closed = true;
  auto refused = on_channel.batch(batch);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "gone");
  EXPECT_FALSE(on_channel.complete(ct::SqlQueryCompleteEvent{}).ok());
}

TEST(SqlRunRoutes, window_events_carry_full_records_and_the_channel_carries_compact_text) {
  auto app = std::make_shared<orvane::app::AppHandle>();
  auto window = std::make_shared<RecordingWindow>();
  app->set_main_window(window);
  const auto batch = batch_of({"a"}, {{SqlValue::number_value("1")}});

  auto on_app = cmd::sql_run_events(*app, std::nullopt);
  ASSERT_TRUE(on_app.batch(batch).ok());
  ASSERT_TRUE(on_app.cancelled(ct::SqlQueryCancelledEvent{}).ok());
  ASSERT_EQ(window->events.size(), 2u);
  EXPECT_EQ(window->events[0].first, "sql-query-batch");
  EXPECT_EQ(window->events[0].second["values"].dump(), R"([[{"kind":"number","value":"1"}]])");
  EXPECT_FALSE(window->events[0].second.contains("kinds"));
  EXPECT_EQ(window->events[1].first, "sql-query-cancelled");
  EXPECT_EQ(window->events[1].second, orvane::json::to_value(ct::SqlQueryCancelledEvent{}));

  auto on_channel = cmd::sql_run_events(*app, cmd::Channel(7, window));
  ASSERT_TRUE(on_channel.batch(batch).ok());
  ASSERT_EQ(window->texts.size(), 1u);
  EXPECT_EQ(window->texts[0].first, 7u);
  EXPECT_EQ(Json::parse(window->texts[0].second)["payload"]["kinds"], "n");
  EXPECT_TRUE(window->parsed.empty());

  // The page went away: the send fails and nothing is sent.
  window->closed.insert(7);
  EXPECT_FALSE(on_channel.batch(batch).ok());
  EXPECT_EQ(window->texts.size(), 1u);
  // A channel without a window cannot deliver either.
  EXPECT_FALSE(cmd::run_channel(cmd::Channel())->send_json("{}").ok());

  // Once the application is gone, window events fail instead of vanishing.
  auto orphan = cmd::app_run_events(*app);
  app.reset();
  EXPECT_FALSE(orphan->emit_run_event(cn::AppRunEvent{}).ok());
}

TEST(SqlRunRoutes, a_window_without_a_text_path_gets_the_parsed_message) {
  auto window = std::make_shared<TreeOnlyWindow>();
  const cmd::Channel channel(3, window);
  EXPECT_TRUE(channel.send_text(R"({"event":"batch","payload":{"a":[1]}})"));
  ASSERT_EQ(window->sent.size(), 1u);
  EXPECT_EQ(window->sent[0].second.dump(), R"({"event":"batch","payload":{"a":[1]}})");
  EXPECT_FALSE(channel.send_text("{not json"));
  EXPECT_EQ(window->sent.size(), 1u);
}

// --- Cell weights and the row budget -----------------------------------------------

TEST(RowBudget, cell_weights_are_twice_the_compact_length_plus_64) {
  const std::vector<std::pair<SqlValue, std::uint64_t>> cases = {
      {SqlValue::null_value(), 94},
      {SqlValue::boolean_value(true), 126},
      {SqlValue::boolean_value(false), 128},
      {SqlValue::text_value(""), 2 * 26 + 64},
      {SqlValue::number_value("12"), 2 * (28 + 2) + 64},
      {SqlValue::json_value("[]"), 2 * (26 + 2) + 64},
      {SqlValue::unavailable(std::string(ct::kValueOverRowBudget)), 234},
      {SqlValue::unavailable(std::string(ct::kValueOverDisplayLimit)), 244},
      // Escapes: the short ones add 1, the other control bytes 5; 0x7F and
      // bytes from 0x80 add nothing.
      {SqlValue::text_value("\"\\\b\t\n\f\r"), 2 * (26 + 14) + 64},
      {SqlValue::text_value(std::string("\0\x1f", 2)), 2 * (26 + 12) + 64},
      {SqlValue::text_value("\x7f\x80\xff"), 2 * (26 + 3) + 64},
  };
  for (const auto& [cell, weight] : cases) {
    EXPECT_EQ(cell.batch_bytes(), weight) << orvane::json::write(cell);
    // Where the writer keeps every byte, the weight doubles its exact length.
    if (cell.text.find_first_of("\x7f\x80\xff") == std::string::npos) {
      EXPECT_EQ(cell.batch_bytes(), 2 * orvane::json::write(cell).size() + 64) << orvane::json::write(cell);
    }
  }
  // A text of only 0x01 bytes costs 12 per byte.
  EXPECT_EQ(SqlValue::text_value(std::string(1000, '\x01')).batch_bytes() - SqlValue::text_value("").batch_bytes(),
            12000u);
}

TEST(RowBudget, admits_exact_fits_replaces_what_does_not_fit_and_keeps_trying_later_cells) {
  const std::string big(262144, 'a');
  auto budget = ct::RowBudget::editor();
  EXPECT_EQ(budget.admit(SqlValue::text_value(big)).text.size(), big.size());
  EXPECT_EQ(budget.remaining(), 524172u);
  EXPECT_EQ(budget.admit(SqlValue::text_value(big)), SqlValue::unavailable("Value exceeds the SQL row display budget."));
  EXPECT_EQ(budget.remaining(), 523938u);
  EXPECT_EQ(budget.used_bytes(), 524404u + 234u);

  ct::RowBudget small(100, ct::kValueOverRowBudget);
  EXPECT_EQ(small.admit(SqlValue::null_value()), SqlValue::null_value());
  EXPECT_EQ(small.remaining(), 6u);
  EXPECT_EQ(small.admit(SqlValue::boolean_value(true)).kind, ct::SqlValueKind::unavailable);
  EXPECT_EQ(small.remaining(), 0u);
  EXPECT_EQ(small.used_bytes(), 94u + 234u);

  // An exact fit is admitted; the reason may be any text that outlives the
  // budget.
  ct::RowBudget exact(94, "Too wide.");
  EXPECT_EQ(exact.admit(SqlValue::null_value()), SqlValue::null_value());
  EXPECT_EQ(exact.remaining(), 0u);
  EXPECT_EQ(exact.admit(SqlValue::null_value()), SqlValue::unavailable("Too wide."));

  // Without limits nothing is replaced, whatever its size, and the weight
  // still adds up.
  auto unlimited = ct::RowBudget::unlimited();
  const std::string huge(3u << 20, 'x');
  for (int cell = 0; cell < 4; ++cell) EXPECT_EQ(unlimited.admit(SqlValue::text_value(huge)).kind, ct::SqlValueKind::text);
  EXPECT_EQ(unlimited.used_bytes(), 4 * SqlValue::text_value(huge).batch_bytes());
}

TEST(HexText, prefix_and_two_lower_case_digits_per_byte_in_chunks) {
  EXPECT_EQ(ct::hex_text("0x", std::string_view()), "0x");
  const std::vector<std::uint8_t> two = {0x00, 0xAB};
  EXPECT_EQ(ct::hex_text("0x", two), "0x00ab");
  EXPECT_EQ(ct::hex_text("", std::string_view("\xff\x10", 2)), "ff10");
  std::string upper = "=";
  ct::push_hex_digits(upper, two, "0123456789ABCDEF");
  EXPECT_EQ(upper, "=00AB");

  // 1,300 bytes cross two chunk borders; every byte must come out in place.
  std::vector<std::uint8_t> bytes(1300);
  std::string expected = "0x";
  const char* digits = "0123456789abcdef";
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    bytes[index] = static_cast<std::uint8_t>((index * 37 + 11) & 0xFF);
    expected.push_back(digits[bytes[index] >> 4]);
    expected.push_back(digits[bytes[index] & 0x0F]);
  }
  EXPECT_EQ(ct::hex_text("0x", bytes), expected);
}

}  // namespace
