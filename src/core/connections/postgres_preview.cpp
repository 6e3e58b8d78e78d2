// The PostgreSQL table preview read; see postgres_preview.hpp.
#include "core/connections/postgres_preview.hpp"

#include <charconv>
#include <utility>

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/postgres_preview_query.hpp"
#include "core/connections/preview_catalog.hpp"
#include "core/connections/wire_postgres_client.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/table_edits/edit_columns.hpp"
#include "core/table_filter/filter.hpp"
#include "core/table_insight/read_only_transaction.hpp"

namespace orvane::connections {

namespace pw = postgres_wire;
using contracts::PostgresPreviewColumn;
using contracts::PostgresTablePreview;

namespace {

constexpr std::uint32_t kMinPageSize = 25;
constexpr std::uint32_t kMaxPageSize = 500;
constexpr std::uint64_t kStatementTimeoutMs = 12000;
// A keyless relation gets a physical order when the probe counts fewer rows.
constexpr std::int64_t kKeylessProbeLimit = 100001;
constexpr std::uint32_t kTextTypeOid = 25;

CommandError preview_failed() {
  return CommandError(CommandErrorCode::table_preview_failed, "Orvane could not load data from this table.");
}

// Releases the read's hold on its transaction on every way out: a read
// that goes away while a transaction may be open queues "ROLLBACK".
class PreviewRollback {
 public:
  explicit PreviewRollback(std::shared_ptr<PreviewAbandon> control) : control_(std::move(control)) {}
  PreviewRollback(const PreviewRollback&) = delete;
  PreviewRollback& operator=(const PreviewRollback&) = delete;
  ~PreviewRollback() { control_->release(); }
  PreviewAbandon& control() const { return *control_; }

 private:
  std::shared_ptr<PreviewAbandon> control_;
};

CommandError preview_timed_out() {
  return CommandError(CommandErrorCode::table_preview_timed_out, "The table preview timed out.");
}

// Whether a failed BEGIN text still left a transaction open (its BEGIN ran,
// its SET LOCAL failed): then the ROLLBACK must still go out.
bool left_transaction_open(const pw::DriverError& error) {
  return error.transaction_status && *error.transaction_status != pw::TransactionStatus::idle;
}

std::optional<std::int64_t> first_integer(const pw::QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty() || !result.rows.front().front()) return std::nullopt;
  const std::string& text = *result.rows.front().front();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::shared_ptr<pw::Client> wire_client_of(const std::shared_ptr<PostgresClient>& client) {
  if (const auto* wire = dynamic_cast<const WirePostgresClient*>(client.get())) return wire->wire();
  return nullptr;
}

CommandError map_preview_error(pw::DriverError error) {
  const std::string_view sqlstate = error.sqlstate();
  if (sqlstate.size() == 5) {
    if (sqlstate == "42501") {
      return CommandError(CommandErrorCode::table_preview_permission_denied,
                          "The connected user is not allowed to read this table.");
    }
    if (sqlstate == "42P01" || sqlstate == "3F000") {
      return CommandError(CommandErrorCode::table_not_found, "This table is no longer available.");
    }
    if (sqlstate == "55000") {
      return CommandError(CommandErrorCode::table_preview_not_populated,
                          "This materialized view has no data yet. Run REFRESH MATERIALIZED VIEW (Script \u203a "
                          "Refresh data in its explorer menu), then try again.");
    }
  }
  return preview_failed();
}

std::uint64_t preview_statement_timeout_ms() { return connection_settings::scaled_timeout_ms(kStatementTimeoutMs); }

std::uint32_t effective_preview_page_size(std::uint32_t requested) {
  if (requested < kMinPageSize) return kMinPageSize;
  if (requested > kMaxPageSize) return kMaxPageSize;
  return requested;
}

runtime::Task<Result<PostgresTablePreview>> load_table_preview(std::shared_ptr<PostgresClient> client,
                                                               PostgresPreviewRequest request,
                                                               std::shared_ptr<PreviewAbandon> abandon) {
  const std::shared_ptr<pw::Client> wire = wire_client_of(client);
  if (!wire) co_return fail(preview_failed());
  if (!abandon) abandon = std::make_shared<PreviewAbandon>();
  if (abandon->abandoned()) co_return fail(preview_timed_out());

  // 1. Catalog.
  auto reading = read_preview_catalog(wire, request.schema_name, request.table_name, request.offset == 0);
  auto catalog = co_await std::move(reading);
  if (!catalog) co_return fail(std::move(catalog).error());
  const std::vector<PostgresPreviewColumn>& columns = catalog->columns;
  const std::vector<std::string>& key_columns = catalog->key_columns;
  const std::string& kind = catalog->relation.kind;

  // 2. Filter: its values only ever travel as bound parameters.
  std::vector<table_filter::FilterColumn> filter_columns;
  filter_columns.reserve(columns.size());
  for (std::size_t idx = 0; idx < columns.size(); ++idx) {
    const std::string& cast = idx < catalog->cast_types.size() ? catalog->cast_types[idx] : columns[idx].database_type;
    filter_columns.push_back(table_filter::FilterColumn{columns[idx].name, cast});
  }
  auto compiled = table_filter::compile_filter_dialect(request.filter, filter_columns, table_filter::FilterDialect::Postgres);
  if (!compiled) co_return fail(preview_failed());

  // 3. Prepare.
  const std::uint32_t page_size = effective_preview_page_size(request.page_size);
  const std::string begin_sql = table_insight::read_only_begin_sql(preview_statement_timeout_ms());
  PreviewRollback guard(abandon);

  // 4. Order decision.
  bool keyless = false;
  bool probe = false;
  if (key_columns.empty()) {
    if (request.keyless_sorted) {
      keyless = *request.keyless_sorted;
    } else {
      probe = kind == "r" || kind == "p" || kind == "m";
    }
  }

  // 5. Probe exchange.
  bool transaction_open = false;
  std::optional<std::string> follow_up;
  if (probe) {
    const std::string probe_sql = "SELECT COUNT(*) FROM (SELECT 1 FROM " + quote_identifier(request.schema_name) + "." +
                                  quote_identifier(request.table_name) + " LIMIT " +
                                  std::to_string(kKeylessProbeLimit) + ") AS keyless_probe";
    pw::QueuedSimpleQuery beginning;
    pw::QueuedSimpleQuery savepoint;
    pw::QueuedQuery counting;
    const bool queued = guard.control().queue(wire, true, [&] {
      beginning = wire->queue_simple_query(begin_sql);
      savepoint = wire->queue_simple_query("SAVEPOINT inspector_step");
      counting = wire->queue_query(probe_sql, {});
    });
    if (!queued) co_return fail(preview_timed_out());
    auto begin_wait = std::move(beginning).answer();
    auto begun = co_await std::move(begin_wait);
    auto savepoint_wait = std::move(savepoint).answer();
    auto saved = co_await std::move(savepoint_wait);
    auto count_wait = std::move(counting).answer();
    auto counted = co_await std::move(count_wait);
    if (!begun) {
      if (!left_transaction_open(begun.error())) guard.control().closed();
      co_return fail(preview_failed());
    }
    transaction_open = true;
    if (saved) {
      if (!counted) {
        follow_up = "ROLLBACK TO SAVEPOINT inspector_step";
      } else {
        follow_up = "RELEASE SAVEPOINT inspector_step";
        const auto rows = first_integer(*counted);
        keyless = rows && *rows < kKeylessProbeLimit;
      }
    }
  }

  // 6. Keyless order.
  std::vector<std::string> keyless_items;
  if (keyless) keyless_items = postgres_keyless_order(kind, columns);
  const bool unstable_order = key_columns.empty() && keyless_items.empty();

  // 7. Page query.
  auto query = build_preview_query(request.schema_name, request.table_name, columns, key_columns, keyless_items,
                                   request.sorts, compiled->sql, request.offset, page_size);
  if (!query) {
    if (transaction_open) {
      pw::QueuedSimpleQuery rolling_back;
      const bool queued = guard.control().queue(wire, false, [&] { rolling_back = wire->queue_simple_query("ROLLBACK"); });
      if (!queued) co_return fail(preview_timed_out());
      auto rollback_wait = std::move(rolling_back).answer();
      [[maybe_unused]] auto ignored = co_await std::move(rollback_wait);
    }
    guard.control().closed();
    co_return fail(std::move(query).error());
  }

  // 8. Page exchange.
  std::vector<pw::QueryParam> params;
  params.reserve(compiled->params.size());
  for (const auto& value : compiled->params) params.push_back(pw::QueryParam{value, kTextTypeOid});
  pw::QueuedSimpleQuery opening;
  pw::QueuedQuery page;
  pw::QueuedSimpleQuery closing;
  const bool sends_opening = !transaction_open || follow_up.has_value();
  const bool queued = guard.control().queue(wire, true, [&] {
    if (!transaction_open) {
      opening = wire->queue_simple_query(begin_sql);
    } else if (follow_up) {
      opening = wire->queue_simple_query(*follow_up);
    }
    page = wire->queue_query(*query, std::move(params));
    closing = wire->queue_simple_query("ROLLBACK");
  });
  if (!queued) co_return fail(preview_timed_out());
  std::optional<Result<pw::SimpleQueryResult, pw::DriverError>> opened;
  if (sends_opening) {
    auto opening_wait = std::move(opening).answer();
    auto opening_answer = co_await std::move(opening_wait);
    opened.emplace(std::move(opening_answer));
  }
  auto page_wait = std::move(page).answer();
  auto page_answer = co_await std::move(page_wait);
  auto closing_wait = std::move(closing).answer();
  [[maybe_unused]] auto closed = co_await std::move(closing_wait);
  guard.control().closed();

  if (!transaction_open && opened && !*opened) co_return fail(preview_failed());
  if (!page_answer) {
    if (page_answer.error().sqlstate() == "57014") {
      co_return fail(preview_timed_out());
    }
    co_return fail(map_preview_error(std::move(page_answer).error()));
  }

  // 9. Rows.
  std::vector<pw::TextRow>& rows = page_answer->rows;
  PostgresTablePreview preview;
  preview.has_more = rows.size() > page_size;
  if (preview.has_more) rows.resize(page_size);
  preview.rows.reserve(rows.size());
  for (auto& row : rows) {
    if (row.size() < columns.size()) co_return fail(preview_failed());
    contracts::PostgresPreviewRow page_row;
    page_row.cells.assign(std::make_move_iterator(row.begin()),
                          std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>(columns.size())));
    page_row.identity = table_edits::select_row_identity(columns, page_row.cells);
    preview.rows.push_back(std::move(page_row));
  }

  // 10. Editability.
  preview.editability = table_edits::table_editability(catalog->relation.read_only, columns);

  // 11. Reply.
  preview.profile_id = std::move(request.profile_id);
  preview.schema_name = std::move(request.schema_name);
  preview.table_name = std::move(request.table_name);
  preview.session_generation = std::move(request.session_id);
  preview.query_sql = std::move(*query);
  preview.query_parameters = std::move(compiled->params);
  preview.offset = request.offset;
  preview.page_size = page_size;
  preview.estimated_row_count = catalog->estimated_row_count;
  preview.ordered_by = key_columns;
  preview.unstable_order = unstable_order;
  preview.columns = std::move(catalog->columns);
  co_return preview;
}

}  // namespace orvane::connections
