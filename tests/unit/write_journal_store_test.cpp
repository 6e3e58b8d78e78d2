// The write journal in the local store, on real store files: the chunk
// encoding and its refusal of damaged bytes, appending with chunking and
// paging of rows, the age and size limits (with chunks and entries kept
// consistent when a statement fails half-way), forgetting kept rows, the
// entry states and their settlement, and the run queries.
#include <gtest/gtest.h>

#include <zlib.h>

#include <limits>
#include <string>
#include <vector>

#include "contracts/write_journal.hpp"
#include "core/write_journal/model.hpp"
#include "core/write_journal/store.hpp"
#include "journal_records_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::JournalEntry;
using orvane::contracts::JournalRowOp;
using orvane::contracts::JournalSource;
using orvane::contracts::JournalState;
using orvane::write_journal::CapturedEntry;
using orvane::write_journal::JournalCell;
using orvane::write_journal::JournalColumn;
using orvane::write_journal::JournalRow;
using orvane::write_journal::JournalTable;
using orvane::write_journal::UndoValue;
using namespace orvane::profiles::test_support;
namespace store = orvane::write_journal::store;

constexpr std::int64_t kDayMs = 86'400'000;

JournalRow insert_row(std::int64_t key) {
  JournalRow row;
  row.op = JournalRowOp::insert;
  row.key = {UndoValue::of_integer(key)};
  row.after = {{0, UndoValue::of_integer(key)}, {1, UndoValue::of_text("name " + std::to_string(key))}};
  return row;
}

CapturedEntry captured(const std::string& profile, std::size_t row_count = 1,
                       JournalState state = JournalState::committed) {
  CapturedEntry entry;
  entry.profile_id = profile;
  entry.source = JournalSource::editor;
  entry.schema_name = "public";
  entry.table_name = "orders";
  entry.sql_text = "UPDATE orders SET name = 'x'";
  entry.started_at = orvane::write_journal::now_ms();
  entry.counts = {row_count, 0, 0};
  entry.state = state;
  entry.meta.tables = {JournalTable{"public", "orders", {{"id", "integer", "", false, {}}, {"name", "text", "", false, {}}}, {0}}};
  for (std::size_t row_idx = 0; row_idx < row_count; ++row_idx) entry.rows.push_back(insert_row(row_idx));
  return entry;
}

std::vector<std::uint8_t> raw_deflate(const std::string& text, int window_bits = -MAX_WBITS) {
  z_stream stream{};
  deflateInit2(&stream, 1, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&stream, text.size()) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = text.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// ---------------------------------------------------------------------------
// Chunk encoding

TEST(JournalChunks, round_trip_every_value_kind_and_operation) {
  JournalRow update;
  update.table = 1;
  update.op = JournalRowOp::update;
  update.key = {UndoValue::of_integer(7)};
  update.before = std::vector<UndoValue>{UndoValue::of_integer(7), UndoValue::of_text("old"), UndoValue::null(),
                                         UndoValue::of_real(-0.5), UndoValue::of_hex("00ff")};
  update.after = {{1, UndoValue::of_text("new \"quoted\" \xE2\x82\xAC")}};
  JournalRow removed;
  removed.op = JournalRowOp::delete_;
  removed.key = {UndoValue::of_text("k")};
  removed.before = std::vector<UndoValue>{UndoValue::of_text("k")};
  const std::vector<JournalRow> rows = {insert_row(1), update, removed};

  auto packed = store::compress(rows);
  ASSERT_TRUE(packed.ok());
  auto unpacked = store::decompress(*packed);
  ASSERT_TRUE(unpacked.ok());
  EXPECT_EQ(*unpacked, rows);
  // The stored form of the update image is fixed key by key.
  EXPECT_EQ(orvane::json::write(update),
            R"({"t":1,"o":"update","k":[{"t":"i","v":7}],"b":[{"t":"i","v":7},{"t":"s","v":"old"},{"t":"n"},)"
            R"({"t":"r","v":-0.5},{"t":"b","v":"00ff"}],"a":[[1,{"t":"s","v":"new \"quoted\" €"}]]})");
}

// A stream that inflates far past anything the journal writes (here 300 MiB
// of spaces from about 300 KiB) is refused without inflating all of it.
TEST(JournalChunks, a_stream_that_inflates_past_the_cap_is_a_store_failure) {
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::vector<std::uint8_t> spaces(1 << 20, ' ');
  std::vector<std::uint8_t> bomb;
  std::vector<std::uint8_t> out(1 << 16);
  for (int megabyte = 0; megabyte <= 300; ++megabyte) {
    const bool last = megabyte == 300;
    stream.next_in = const_cast<Bytef*>(last ? reinterpret_cast<const Bytef*>("[]") : spaces.data());
    stream.avail_in = last ? 2 : static_cast<uInt>(spaces.size());
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      bomb.insert(bomb.end(), out.data(), out.data() + (out.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  ASSERT_LT(bomb.size(), 4u << 20);
  auto rows = orvane::write_journal::store::decompress(bomb);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().code(), CommandErrorCode::profile_store_unavailable);
}

TEST(JournalChunks, damaged_or_foreign_bytes_are_a_store_failure) {
  const std::string rows_json = "[" + orvane::json::write(insert_row(1)) + "]";
  std::vector<std::uint8_t> good = raw_deflate(rows_json);
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x00);
  std::vector<std::uint8_t> flipped = good;
  flipped[1] ^= 0xff;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"garbage", {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02}},
      {"cut short", truncated},
      {"trailing bytes after the stream", trailing},
      {"corrupted", flipped},
      {"zlib header", raw_deflate(rows_json, MAX_WBITS)},
      {"not JSON", raw_deflate("not json")},
      {"object instead of array", raw_deflate("{\"t\":0}")},
      {"unknown operation", raw_deflate(R"([{"t":0,"o":"merge","k":[],"a":[]}])")},
      {"unknown value kind", raw_deflate(R"([{"t":0,"o":"insert","k":[{"t":"x","v":1}],"a":[]}])")},
      {"cell of three", raw_deflate(R"([{"t":0,"o":"insert","k":[],"a":[[0,{"t":"n"},1]]}])")},
      {"nesting past the limit", raw_deflate(std::string(5000, '[') + std::string(5000, ']'))},
  };
  for (const auto& test_case : cases) {
    auto rows = store::decompress(test_case.bytes);
    ASSERT_FALSE(rows.ok()) << test_case.name;
    EXPECT_EQ(rows.error().code(), CommandErrorCode::profile_store_unavailable) << test_case.name;
    EXPECT_EQ(rows.error().message(), "Orvane could not access saved connections.") << test_case.name;
  }
  EXPECT_TRUE(store::decompress(good).ok());
}

TEST(JournalRecords, flags_read_tolerantly_and_write_every_key) {
  EXPECT_EQ(orvane::json::write(orvane::contracts::JournalFlags{}),
            R"({"cascade":false,"cascadeTables":[],"childrenNotKept":[],"triggers":false,"truncatedText":false,)"
            R"("savepointRollback":false,"agent":null})");
  EXPECT_EQ(orvane::contracts::read_journal_flags("{}"), orvane::contracts::JournalFlags{});
  EXPECT_TRUE(orvane::contracts::read_journal_flags(R"({"savepointRollback":true})").savepoint_rollback);
  // A repeated key or a cascade table without rows reads as no flags at all.
  EXPECT_FALSE(
      orvane::contracts::read_journal_flags(R"({"savepointRollback":true,"savepointRollback":true})").savepoint_rollback);
  EXPECT_FALSE(
      orvane::contracts::read_journal_flags(R"({"triggers":true,"cascadeTables":[{"schema":"s","table":"t"}]})").triggers);
  EXPECT_EQ(orvane::contracts::read_journal_flags(R"({"agent":{"clientName":"c"}})").agent->client_name, "c");
}

TEST(JournalRecords, values_display_as_the_window_shows_them) {
  using orvane::write_journal::display;
  EXPECT_EQ(display(UndoValue::null()), std::nullopt);
  EXPECT_EQ(display(UndoValue::of_text("a b")), "a b");
  EXPECT_EQ(display(UndoValue::of_integer(-42)), "-42");
  EXPECT_EQ(display(UndoValue::of_real(0.1)), "0.1");
  EXPECT_EQ(display(UndoValue::of_real(1e21)), "1000000000000000000000");
  EXPECT_EQ(display(UndoValue::of_real(std::numeric_limits<double>::infinity())), "inf");
  EXPECT_EQ(display(UndoValue::of_real(-std::numeric_limits<double>::infinity())), "-inf");
  EXPECT_EQ(display(UndoValue::of_real(std::numeric_limits<double>::quiet_NaN())), "NaN");
  EXPECT_EQ(display(UndoValue::of_hex("00ff")), "0x00ff");
}

// ---------------------------------------------------------------------------
// Appending and reading

class JournalStore : public FeatureRecordsStore {
 protected:
  JournalEntry append(const CapturedEntry& entry) {
    auto appended = store_->journal_append(entry);
    EXPECT_TRUE(appended.ok()) << (appended.ok() ? "" : appended.error().message());
    return appended.ok() ? *appended : JournalEntry{};
  }

  // Runs `work` on the store connection.
  template <class Work>
  auto with_connection(Work work) {
    auto guard = store_->lock();
    EXPECT_TRUE(guard.ok());
    return work(guard->connection());
  }

  std::string state_of(const std::string& id) {
    return value("SELECT state FROM write_journal_entries WHERE id = '" + id + "'");
  }
  // `count` entries of the profile without rows, straight into the table:
  // sql_text 0, 1, ... and started_at `first_start` plus that number.
  void bulk_entries(const std::string& profile, int count, std::int64_t first_start) {
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(count) +
         ") INSERT INTO write_journal_entries (id, profile_id, target, source, schema_name, table_name, sql_text, "
         "started_at, state) SELECT 'bulk-' || i, '" + profile + "', 't', 'editor', 's', 't', CAST(i AS TEXT), " +
         std::to_string(first_start) + " + i, 'committed' FROM n");
  }
  std::string chunks_of(const std::string& id) {
    return value("SELECT COUNT(*) FROM write_journal_chunks WHERE entry_id = '" + id + "'");
  }
};

TEST_F(JournalStore, entry_without_rows_has_no_chunks_and_no_rows_to_page) {
  JournalEntry entry = append(captured("p1", 0));
  EXPECT_EQ(entry.row_count, 0u);
  EXPECT_FALSE(entry.revertable);
  EXPECT_EQ(entry.blocked, std::nullopt);
  EXPECT_EQ(value("SELECT bytes || '|' || row_count FROM write_journal_entries WHERE id = '" + entry.id + "'"), "0|0");
  EXPECT_EQ(chunks_of(entry.id), "0");
  auto page = store_->journal_rows(entry.id, 0, 10);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(page->total, 0u);
}

TEST_F(JournalStore, rows_are_chunked_by_1000_and_paged_from_the_overlapping_chunks) {
  JournalEntry entry = append(captured("p1", 2500));
  EXPECT_EQ(entry.row_count, 2500u);
  EXPECT_TRUE(entry.revertable);
  auto blobs = with_connection([&](orvane::sqlite::Connection& connection) {
    std::vector<std::size_t> sizes;
    auto statement = connection.prepare("SELECT rows FROM write_journal_chunks WHERE entry_id = ?1 ORDER BY seq");
    EXPECT_TRUE(statement.ok() && statement->bind(1, entry.id).ok());
    while (*statement->step()) sizes.push_back(store::decompress(statement->column_blob(0))->size());
    return sizes;
  });
  EXPECT_EQ(blobs, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(value("SELECT bytes = (SELECT SUM(length(rows)) FROM write_journal_chunks WHERE entry_id = e.id) "
                  "FROM write_journal_entries e"),
            "1");

  const struct {
    std::uint64_t offset, limit, first, count;
  } windows[] = {
      {990, 20, 990, 20},      // crosses from chunk 0 into chunk 1
      {0, 0, 0, 1},            // limit 0 counts as 1
      {100, 5000, 100, 1000},  // at most 1000
      {2490, 50, 2490, 10},    // ends with the rows
      {2500, 10, 0, 0},        // past the end
      {std::numeric_limits<std::uint64_t>::max(), 10, 0, 0},
  };
  for (const auto& window : windows) {
    auto page = store_->journal_rows(entry.id, window.offset, window.limit);
    ASSERT_TRUE(page.ok()) << window.offset;
    EXPECT_EQ(page->total, 2500u);
    EXPECT_EQ(page->offset, window.offset);
    ASSERT_EQ(page->rows.size(), window.count) << window.offset;
    if (window.count > 0) {
      EXPECT_EQ(page->rows.front().key.front(), std::to_string(window.first));
      EXPECT_EQ(page->rows.back().key.front(), std::to_string(window.first + window.count - 1));
    }
    ASSERT_EQ(page->tables.size(), 1u);
    EXPECT_EQ(page->tables.front().key_columns, std::vector<std::uint32_t>{0});
  }
  auto insert_view = store_->journal_rows(entry.id, 3, 1);
  ASSERT_TRUE(insert_view.ok());
  EXPECT_EQ(orvane::json::write(insert_view->rows.front()),
            R"({"table":0,"op":"insert","key":["3"],"before":null,"after":[{"column":0,"value":"3"},)"
            R"({"column":1,"value":"name 3"}]})");

  auto loaded = store_->journal_load(entry.id);
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->rows.size(), 2500u);
  EXPECT_EQ(loaded->rows[1999], insert_row(1999));
  EXPECT_EQ(loaded->meta.tables.front().table, "orders");
}

TEST_F(JournalStore, entry_columns_are_stored_as_captured_and_read_back) {
  CapturedEntry entry = captured("p1", 3);
  entry.run_id = "run-1";
  entry.statement_index = 4294967295u;
  entry.editor_id = "editor-1";
  entry.session_generation = "7";
  entry.reason = "because";
  entry.reverts = "other-entry";
  entry.counts = {std::numeric_limits<std::uint64_t>::max(), 2, 3};
  entry.flags.triggers = true;
  JournalEntry stored = append(entry);
  EXPECT_EQ(stored.run_id, "run-1");
  EXPECT_EQ(stored.statement_index, 4294967295u);
  EXPECT_EQ(stored.editor_id, "editor-1");
  EXPECT_EQ(stored.reason, "because");
  EXPECT_EQ(stored.reverts, "other-entry");
  EXPECT_EQ(stored.counts.inserted, 9223372036854775807u);
  EXPECT_TRUE(stored.flags.triggers);
  EXPECT_EQ(value("SELECT session_generation || '|' || inserted || '|' || source || '|' || state "
                  "FROM write_journal_entries"),
            "7|9223372036854775807|editor|committed");
  auto read = store_->journal_entry(stored.id);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, stored);

  // Stored values this store never writes read safely.
  exec("UPDATE write_journal_entries SET statement_index = -1, deleted = -5, state = 'odd', source = 'odd', "
       "flags = 'not json'");
  read = store_->journal_entry(stored.id);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->statement_index, std::nullopt);
  EXPECT_EQ(read->counts.deleted, 0u);
  EXPECT_EQ(read->state, JournalState::not_revertable);
  EXPECT_EQ(read->source, JournalSource::editor);
  EXPECT_FALSE(read->flags.triggers);
}

TEST_F(JournalStore, entries_of_a_repointed_profile_are_blocked_not_revertable) {
  JournalEntry entry = append(captured("p1", 2));
  ASSERT_TRUE(entry.revertable);
  repoint("p1");
  auto read = store_->journal_entry(entry.id);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->revertable);
  EXPECT_EQ(read->blocked, "Connection changed");
  repoint("p1", "db.local");
  EXPECT_TRUE(store_->journal_entry(entry.id)->revertable);
}

TEST_F(JournalStore, missing_profile_or_entry_is_no_longer_in_the_journal) {
  auto appended = store_->journal_append(captured("nobody", 2));
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().code(), CommandErrorCode::invalid_application_metadata);
  EXPECT_EQ(appended.error().message(), "This write is no longer in the journal.");
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries"), "0");

  for (auto error : {store_->journal_entry("missing").error(), store_->journal_rows("missing", 0, 1).error(),
                     store_->journal_load("missing").error(), store_->journal_forget("missing").error()}) {
    EXPECT_EQ(error.code(), CommandErrorCode::invalid_application_metadata);
    EXPECT_EQ(error.message(), "This write is no longer in the journal.");
  }
}

TEST_F(JournalStore, an_append_older_than_the_retention_removes_itself) {
  CapturedEntry old = captured("p1", 5);
  old.started_at = orvane::write_journal::now_ms() - 31 * kDayMs;
  auto appended = store_->journal_append(old);
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().message(), "This write is no longer in the journal.");
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_chunks"), "0");
}

TEST_F(JournalStore, a_failed_append_leaves_nothing_behind) {
  exec("CREATE TRIGGER refuse_chunks BEFORE INSERT ON write_journal_chunks BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto appended = store_->journal_append(captured("p1", 1500));
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries"), "0");
  auto guard = store_->lock();
  ASSERT_TRUE(guard.ok());
  EXPECT_TRUE(guard->connection().autocommit());
}

TEST_F(JournalStore, a_poisoned_lock_fails_every_journal_operation) {
  JournalEntry entry = append(captured("p1"));
  poison();
  for (auto error : {store_->journal_append(captured("p1")).error(), store_->journal_entry(entry.id).error(),
                     store_->journal_prune().error(), store_->journal_kept().error(),
                     store_->journal_set_state(entry.id, JournalState::reverted, {}).error()}) {
    EXPECT_EQ(error.code(), CommandErrorCode::profile_store_unavailable);
  }
}

// ---------------------------------------------------------------------------
// Limits

TEST_F(JournalStore, age_limit_keeps_exactly_30_days_and_ignores_a_clock_before_1970) {
  const std::int64_t now = 100 * kDayMs;
  CapturedEntry kept = captured("p1", 1);
  JournalEntry boundary = append(kept);
  JournalEntry expired = append(kept);
  exec("UPDATE write_journal_entries SET started_at = " + std::to_string(now - 30 * kDayMs) + " WHERE id = '" +
       boundary.id + "'");
  exec("UPDATE write_journal_entries SET started_at = " + std::to_string(now - 30 * kDayMs - 1) + " WHERE id = '" +
       expired.id + "'");

  auto at_zero = with_connection([](auto& connection) { return store::prune_counted(connection, 0, std::nullopt); });
  ASSERT_TRUE(at_zero.ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries"), "2");

  store::PruneCounts counts;
  auto pruned = with_connection(
      [&](auto& connection) { return store::prune_counted(connection, now, std::nullopt, store::kByteCap, &counts); });
  ASSERT_TRUE(pruned.ok());
  EXPECT_EQ(counts.entries_removed, 1u);
  EXPECT_EQ(value("SELECT id FROM write_journal_entries"), boundary.id);
  EXPECT_EQ(chunks_of(expired.id), "0");
  EXPECT_EQ(*pruned, std::stoull(value("SELECT bytes FROM write_journal_entries")));
}

TEST_F(JournalStore, size_cap_forgets_the_oldest_kept_rows_until_the_total_fits) {
  JournalEntry oldest = append(captured("p1", 3));
  JournalEntry pending = append(captured("p2", 3, JournalState::pending));
  JournalEntry reverted = append(captured("p1", 3, JournalState::reverted));
  JournalEntry newest = append(captured("p1", 3));
  // Sizes standing for large kept rows; start times fix the order, with
  // the tie between the last two broken by id.
  const std::string base = std::to_string(oldest.started_at);
  exec("UPDATE write_journal_entries SET bytes = 200000000, started_at = " + base + " + "
       "(SELECT COUNT(*) FROM write_journal_entries e WHERE e.rowid < write_journal_entries.rowid)");
  exec("UPDATE write_journal_entries SET started_at = " + base + " + 50 WHERE id IN ('" + reverted.id + "', '" +
       newest.id + "')");

  // 800,000,000 in all: three entries must go to fit 268,435,456.
  ASSERT_TRUE(store_->journal_prune().ok());
  const bool reverted_first = reverted.id < newest.id;
  EXPECT_EQ(state_of(oldest.id), "forgotten");
  // A pending entry keeps its state: its session's settlement still finds it.
  EXPECT_EQ(state_of(pending.id), "pending");
  EXPECT_EQ(state_of(reverted.id), "reverted");
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries WHERE bytes > 0"), "1");
  EXPECT_EQ(value("SELECT id FROM write_journal_entries WHERE bytes > 0"), reverted_first ? newest.id : reverted.id);
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries WHERE bytes = 0 AND columns = '{}'"), "3");
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries e WHERE bytes = 0 AND EXISTS "
                  "(SELECT 1 FROM write_journal_chunks c WHERE c.entry_id = e.id)"),
            "0");
  EXPECT_EQ(value("SELECT row_count FROM write_journal_entries WHERE id = '" + oldest.id + "'"), "3");

  // Exactly the cap prunes nothing; a byte more forgets the next oldest.
  exec("UPDATE write_journal_entries SET bytes = 268435456 WHERE bytes > 0");
  ASSERT_TRUE(store_->journal_prune().ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries WHERE bytes > 0"), "1");
  exec("UPDATE write_journal_entries SET bytes = 268435457 WHERE bytes > 0");
  ASSERT_TRUE(store_->journal_prune().ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries WHERE bytes > 0"), "0");
}

TEST_F(JournalStore, an_append_prunes_with_a_total_that_any_other_write_made_unknown) {
  JournalEntry first = append(captured("p1", 2));
  // Any other write to the store makes the cached total unknown, so the next
  // append sums the table and sees the size.
  exec("UPDATE write_journal_entries SET bytes = 300000000, started_at = started_at - 1000 WHERE id = '" + first.id +
       "'");
  JournalEntry second = append(captured("p1", 2));
  EXPECT_EQ(state_of(first.id), "forgotten");
  EXPECT_EQ(state_of(second.id), "committed");
  EXPECT_TRUE(second.revertable);
}

TEST_F(JournalStore, small_cap_forgets_in_order_and_reports_counts) {
  std::vector<JournalEntry> entries;
  for (int entry_idx = 0; entry_idx < 4; ++entry_idx) entries.push_back(append(captured("p1", 50)));
  exec("UPDATE write_journal_entries SET started_at = " + std::to_string(entries[0].started_at) + " + rowid");
  const std::uint64_t each = std::stoull(value("SELECT MIN(bytes) FROM write_journal_entries"));
  store::PruneCounts counts;
  auto total = with_connection([&](auto& connection) {
    return store::prune_counted(connection, orvane::write_journal::now_ms(), std::nullopt, 2 * each + 1, &counts);
  });
  ASSERT_TRUE(total.ok());
  EXPECT_LE(*total, 2 * each + 1);
  EXPECT_GE(counts.entries_forgotten, 1u);
  EXPECT_EQ(state_of(entries[0].id), "forgotten");
  EXPECT_EQ(state_of(entries[3].id), "committed");
}

// A statement that fails between dropping chunks and updating the entry
// must not leave an entry that claims rows it no longer has.
TEST_F(JournalStore, forgetting_and_pruning_are_all_or_nothing) {
  JournalEntry entry = append(captured("p1", 5));
  JournalEntry other = append(captured("p2", 5));
  exec("UPDATE write_journal_entries SET bytes = 300000000 WHERE id = '" + entry.id + "'");
  exec("UPDATE write_journal_entries SET started_at = 0 WHERE id = '" + other.id + "'");
  exec("CREATE TRIGGER refuse_forget BEFORE UPDATE OF bytes ON write_journal_entries "
       "BEGIN SELECT RAISE(ABORT, 'no'); END");

  EXPECT_FALSE(store_->journal_forget(entry.id).ok());
  EXPECT_FALSE(store_->journal_forget_kept(std::nullopt).ok());
  // The age limit deletes `other`, then forgetting for size fails: neither
  // half stays.
  EXPECT_FALSE(store_->journal_prune().ok());
  EXPECT_EQ(chunks_of(entry.id), "1");
  EXPECT_EQ(chunks_of(other.id), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries"), "2");
  EXPECT_EQ(value("SELECT COUNT(*) FROM write_journal_entries e WHERE bytes > 0 AND NOT EXISTS "
                  "(SELECT 1 FROM write_journal_chunks c WHERE c.entry_id = e.id)"),
            "0");
}

// ---------------------------------------------------------------------------
// Forgetting

TEST_F(JournalStore, forgetting_rows_changes_only_states_that_could_revert) {
  const struct {
    JournalState from;
    const char* to;
  } cases[] = {
      {JournalState::committed, "forgotten"},     {JournalState::uncertain, "forgotten"},
      {JournalState::partly_reverted, "forgotten"}, {JournalState::reverted, "reverted"},
      {JournalState::not_revertable, "notRevertable"}, {JournalState::pending, "pending"},
  };
  for (const auto& test_case : cases) {
    JournalEntry entry = append(captured("p1", 3, test_case.from));
    ASSERT_TRUE(store_->journal_forget(entry.id).ok());
    EXPECT_EQ(state_of(entry.id), test_case.to);
    EXPECT_EQ(chunks_of(entry.id), "0");
    EXPECT_EQ(value("SELECT bytes || columns || row_count FROM write_journal_entries WHERE id = '" + entry.id + "'"),
              "0{}3");
    auto page = store_->journal_rows(entry.id, 0, 10);
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page->tables.empty());
  }
}

TEST_F(JournalStore, a_forgotten_pending_entry_still_settles_with_its_session) {
  CapturedEntry pending = captured("p1", 3, JournalState::pending);
  pending.editor_id = "e1";
  pending.session_generation = "1";
  JournalEntry committed_later = append(pending);
  JournalEntry rolled_back_later = append(pending);
  ASSERT_TRUE(store_->journal_forget(committed_later.id).ok());
  ASSERT_TRUE(store_->journal_forget_kept(std::string("p1")).ok());
  EXPECT_EQ(state_of(committed_later.id), "pending");

  ASSERT_TRUE(store_->journal_settle_transaction("p1", "e1", std::string("1"), store::SettleOutcome::committed).ok());
  // Without rows it cannot be reverted, but it did commit.
  EXPECT_EQ(state_of(committed_later.id), "notRevertable");
  EXPECT_EQ(state_of(rolled_back_later.id), "notRevertable");
}

TEST_F(JournalStore, forget_kept_and_kept_totals_per_profile) {
  auto none = store_->journal_forget_kept(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  append(captured("p2", 4));
  append(captured("p1", 2));
  append(captured("p1", 3));
  append(captured("p1", 0));
  auto kept = store_->journal_kept();
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].profile_id, "p1");
  EXPECT_EQ((*kept)[0].entries, 2u);
  EXPECT_EQ((*kept)[0].rows, 5u);
  EXPECT_EQ((*kept)[0].bytes, std::stoull(value("SELECT SUM(bytes) FROM write_journal_entries WHERE profile_id = 'p1'")));
  EXPECT_EQ((*kept)[1].profile_id, "p2");

  auto forgotten = store_->journal_forget_kept(std::string("p1"));
  ASSERT_TRUE(forgotten.ok());
  EXPECT_EQ(*forgotten, 2u);
  kept = store_->journal_kept();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().profile_id, "p2");
  EXPECT_EQ(*store_->journal_forget_kept(std::nullopt), 1u);
  EXPECT_TRUE(store_->journal_kept()->empty());
}

// ---------------------------------------------------------------------------
// Listing

TEST_F(JournalStore, list_pages_newest_first_with_clamped_limits) {
  const std::int64_t now = orvane::write_journal::now_ms();
  bulk_entries("p1", 520, now);
  // Two entries share the newest start time: the later insertion comes first.
  exec("UPDATE write_journal_entries SET started_at = " + std::to_string(now) + " + 518 WHERE sql_text = '519'");
  const struct {
    std::optional<std::uint32_t> limit;
    std::size_t count;
  } limits[] = {{std::nullopt, 100}, {0, 1}, {1000, 500}, {7, 7}};
  for (const auto& test_case : limits) {
    auto page = store_->journal_list("p1", std::nullopt, test_case.limit, {});
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->entries.size(), test_case.count);
    EXPECT_TRUE(page->has_more);
    EXPECT_EQ(page->retention_hours, 720u);
    EXPECT_EQ(page->entries.front().sql_text, "519");
    if (test_case.count > 1) {
      EXPECT_EQ(page->entries[1].sql_text, "518");
    }
  }
  const std::int64_t fourth = std::stoll(value("SELECT started_at FROM write_journal_entries WHERE sql_text = '3'"));
  auto exact = store_->journal_list("p1", fourth, 3, {});
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->entries.size(), 3u);
  EXPECT_FALSE(exact->has_more);
  EXPECT_EQ(exact->entries.back().sql_text, "0");
  EXPECT_TRUE(store_->journal_list("p2", std::nullopt, std::nullopt, {})->entries.empty());
}

TEST_F(JournalStore, list_settles_pending_entries_of_sessions_no_longer_open) {
  auto pending = [&](const char* editor, std::optional<std::string> generation, std::size_t rows) {
    CapturedEntry entry = captured("p1", rows, JournalState::pending);
    entry.editor_id = editor;
    entry.session_generation = std::move(generation);
    return append(entry).id;
  };
  const std::string live = pending("e1", "2", 2);
  const std::string gone_same_editor = pending("e1", "1", 2);
  const std::string gone_without_rows = pending("e2", "1", 0);
  const std::string without_generation = pending("e1", std::nullopt, 2);
  auto page = store_->journal_list("p1", std::nullopt, std::nullopt, {{"e1", "2"}});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(state_of(live), "pending");
  EXPECT_EQ(state_of(gone_same_editor), "uncertain");
  EXPECT_EQ(state_of(gone_without_rows), "notRevertable");
  // An orphan without a generation settles alone, not the live session
  // of the same editor.
  EXPECT_EQ(state_of(without_generation), "uncertain");
}

// ---------------------------------------------------------------------------
// States

TEST_F(JournalStore, settling_a_session_moves_only_its_own_pending_entries) {
  auto pending = [&](const std::string& profile, const char* editor, const char* generation, std::size_t rows,
                     bool savepoint = false) {
    CapturedEntry entry = captured(profile, rows, JournalState::pending);
    entry.editor_id = editor;
    entry.session_generation = generation;
    entry.flags.savepoint_rollback = savepoint;
    return append(entry).id;
  };
  const std::string plain = pending("p1", "e1", "1", 2);
  const std::string no_rows = pending("p1", "e1", "1", 0);
  const std::string savepoint = pending("p1", "e1", "1", 2, true);
  const std::string other_generation = pending("p1", "e1", "2", 2);
  const std::string other_editor = pending("p1", "e2", "1", 2);
  const std::string other_profile = pending("p2", "e1", "1", 2);
  ASSERT_TRUE(store_->journal_settle_transaction("p1", "e1", std::string("1"), store::SettleOutcome::committed).ok());
  EXPECT_EQ(state_of(plain), "committed");
  EXPECT_EQ(state_of(no_rows), "notRevertable");
  EXPECT_EQ(state_of(savepoint), "uncertain");
  EXPECT_EQ(state_of(other_generation), "pending");
  EXPECT_EQ(state_of(other_editor), "pending");
  EXPECT_EQ(state_of(other_profile), "pending");

  // Without a generation every generation of the editor matches.
  ASSERT_TRUE(store_->journal_settle_transaction("p1", "e1", std::nullopt, store::SettleOutcome::rolled_back).ok());
  EXPECT_EQ(state_of(other_generation), "NONE");
  EXPECT_EQ(chunks_of(other_generation), "0");
  EXPECT_EQ(state_of(plain), "committed");

  ASSERT_TRUE(store_->journal_settle_transaction("p1", "e2", std::nullopt, store::SettleOutcome::unknown).ok());
  EXPECT_EQ(state_of(other_editor), "uncertain");
  ASSERT_TRUE(store_->journal_settle_orphans("p2", {{"e1", "1"}}).ok());
  EXPECT_EQ(state_of(other_profile), "pending");
  ASSERT_TRUE(store_->journal_settle_orphans("p2", {}).ok());
  EXPECT_EQ(state_of(other_profile), "uncertain");
}

TEST_F(JournalStore, savepoint_rollback_marks_the_editors_pending_entries) {
  CapturedEntry entry = captured("p1", 1, JournalState::pending);
  entry.editor_id = "e1";
  const std::string marked = append(entry).id;
  entry.state = JournalState::committed;
  const std::string settled = append(entry).id;
  exec("UPDATE write_journal_entries SET flags = '{}'");
  ASSERT_TRUE(store_->journal_mark_savepoint_rollback("p1", "e1").ok());
  EXPECT_EQ(value("SELECT flags FROM write_journal_entries WHERE id = '" + marked + "'"),
            R"({"cascade":false,"cascadeTables":[],"childrenNotKept":[],"triggers":false,"truncatedText":false,)"
            R"("savepointRollback":true,"agent":null})");
  EXPECT_EQ(value("SELECT flags FROM write_journal_entries WHERE id = '" + settled + "'"), "{}");
  ASSERT_TRUE(store_->journal_settle_transaction("p1", "e1", std::nullopt, store::SettleOutcome::committed).ok());
  EXPECT_EQ(state_of(marked), "uncertain");
}

TEST_F(JournalStore, set_state_and_reopening_a_run) {
  EXPECT_TRUE(store_->journal_set_state("missing", JournalState::reverted, std::string("x")).ok());
  auto run_entry = [&](std::uint32_t index, JournalState state, JournalSource source = JournalSource::editor) {
    CapturedEntry entry = captured("p1", 1, state);
    entry.run_id = "r1";
    entry.statement_index = index;
    entry.source = source;
    return append(entry).id;
  };
  const std::string before = run_entry(2, JournalState::committed);
  const std::string at = run_entry(3, JournalState::committed);
  const std::string after = run_entry(4, JournalState::not_revertable);
  const std::string uncertain = run_entry(5, JournalState::uncertain);
  const std::string grid = run_entry(6, JournalState::committed, JournalSource::grid);
  ASSERT_TRUE(store_->journal_reopen_run("p1", "r1", 3).ok());
  EXPECT_EQ(state_of(before), "committed");
  EXPECT_EQ(state_of(at), "pending");
  EXPECT_EQ(state_of(after), "pending");
  EXPECT_EQ(state_of(uncertain), "uncertain");
  EXPECT_EQ(state_of(grid), "committed");

  ASSERT_TRUE(store_->journal_set_state(before, JournalState::partly_reverted, std::string("2 rows skipped")).ok());
  EXPECT_EQ(value("SELECT state || '|' || reason FROM write_journal_entries WHERE id = '" + before + "'"),
            "partlyReverted|2 rows skipped");
  ASSERT_TRUE(store_->journal_set_state(before, JournalState::reverted, std::nullopt).ok());
  EXPECT_EQ(value("SELECT reason IS NULL FROM write_journal_entries WHERE id = '" + before + "'"), "1");
}

TEST_F(JournalStore, run_entries_in_statement_order_without_reverts) {
  auto run_entry = [&](std::uint32_t index, JournalSource source = JournalSource::editor) {
    CapturedEntry entry = captured("p1", 1);
    entry.run_id = "r1";
    entry.statement_index = index;
    entry.source = source;
    return append(entry).id;
  };
  const std::string third = run_entry(2);
  const std::string first = run_entry(0);
  run_entry(1, JournalSource::revert);
  const std::string second_a = run_entry(1);
  const std::string second_b = run_entry(1);
  auto entries = store_->journal_run_entries("p1", "r1");
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> ids;
  for (const auto& entry : *entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{first, second_a, second_b, third}));
  EXPECT_TRUE(store_->journal_run_entries("p1", "other")->empty());
}

TEST_F(JournalStore, latest_revertable_looks_at_the_newest_500_and_skips_reverts) {
  JournalEntry revertable = append(captured("p1", 1));
  bulk_entries("p1", 500, revertable.started_at + 1);
  auto latest = store_->journal_latest_revertable("p1");
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(*latest, std::nullopt);

  exec("DELETE FROM write_journal_entries WHERE id = 'bulk-499'");
  latest = store_->journal_latest_revertable("p1");
  ASSERT_TRUE(latest.ok() && latest->has_value());
  EXPECT_EQ((*latest)->id, revertable.id);

  exec("DELETE FROM write_journal_entries WHERE id = 'bulk-498'");
  CapturedEntry revert = captured("p1", 1);
  revert.source = JournalSource::revert;
  revert.started_at = revertable.started_at + 10'000;
  append(revert);
  EXPECT_EQ((*store_->journal_latest_revertable("p1"))->id, revertable.id);
  EXPECT_EQ(*store_->journal_latest_revertable("p2"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Opening

TEST(JournalOpening, pending_entries_read_as_uncertain_after_a_restart) {
  TempFolder folder;
  std::string pending_id;
  {
    auto opened = open_verified_store(folder.store(), test_key(93), false);
    ASSERT_NE(opened, nullptr);
    auto guard = opened->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection()
                    .exec("INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, "
                          "host, port, database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, "
                          "sort_order) SELECT 'p1', id, 'p1', 'blue', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', "
                          "5, 1, 0 FROM environments")
                    .ok());
  }
  for (int open_idx = 0; open_idx < 2; ++open_idx) {
    auto opened = open_verified_store(folder.store(), test_key(93), true);
    ASSERT_NE(opened, nullptr);
    if (open_idx == 0) {
      CapturedEntry entry = captured("p1", 1, JournalState::pending);
      auto appended = opened->journal_append(entry);
      ASSERT_TRUE(appended.ok());
      pending_id = appended->id;
    } else {
      EXPECT_EQ(opened->journal_entry(pending_id)->state, JournalState::uncertain);
      EXPECT_EQ(rows(*opened, "SELECT version FROM schema_migrations WHERE version IN (21, 29, 30) ORDER BY version"),
                (std::vector<std::string>{"21", "29", "30"}));
    }
  }
}

}  // namespace
