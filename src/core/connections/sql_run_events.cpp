// The run's publisher, the compact channel form of its batches, and the
// batch publication step with its acknowledgement window (see
// sql_run_events.hpp).
#include "core/connections/sql_run_events.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/connections/active_sql_job.hpp"
#include "core/json/codec.hpp"

namespace orvane::connections {

namespace {

using contracts::SqlValue;
using contracts::SqlValueKind;

char kind_letter(SqlValueKind kind) {
  switch (kind) {
    case SqlValueKind::number: return 'n';
    case SqlValueKind::json: return 'j';
    default: return 't';
  }
}

bool is_string_kind(SqlValueKind kind) {
  return kind == SqlValueKind::text || kind == SqlValueKind::number || kind == SqlValueKind::json;
}

void write_cell(std::string& out, const SqlValue& cell, char column_kind) {
  switch (cell.kind) {
    case SqlValueKind::null:
      out.append("null");
      return;
    case SqlValueKind::boolean:
      out.append(cell.flag ? "true" : "false");
      return;
    case SqlValueKind::unavailable:
      out.append(R"({"u":)");
      json::detail::append_quoted(out, cell.text);
      out.push_back('}');
      return;
    case SqlValueKind::text:
    case SqlValueKind::number:
    case SqlValueKind::json: {
      const char letter = kind_letter(cell.kind);
      if (letter == column_kind) {
        json::detail::append_quoted(out, cell.text);
        return;
      }
      out.append("{\"");
      out.push_back(letter);
      out.append("\":");
      json::detail::append_quoted(out, cell.text);
      out.push_back('}');
      return;
    }
  }
}

void write_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

CommandError route_failed(std::string message) {
  return CommandError(CommandErrorCode::sql_execution_failed, std::move(message));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// --- The compact batch ----------------------------------------------------

CompactSqlBatch::CompactSqlBatch(const contracts::SqlQueryBatchEvent& batch) : batch_(&batch) {
  const std::size_t columns = batch.columns.size();
  // '\0' marks a column whose kind is not known yet.
  kinds_.assign(columns, '\0');
  std::size_t open = columns;
  for (const auto& row : batch.values) {
    if (open == 0) break;
    const std::size_t width = std::min(row.size(), columns);
    for (std::size_t column = 0; column < width; ++column) {
      if (kinds_[column] != '\0' || !is_string_kind(row[column].kind)) continue;
      kinds_[column] = kind_letter(row[column].kind);
      --open;
    }
  }
  for (char& kind : kinds_) {
    if (kind == '\0') kind = 't';
  }
}

void CompactSqlBatch::write_json(std::string& out) const {
  const auto& batch = *batch_;
  out.push_back('{');
  write_key(out, "protocolVersion");
  json::detail::append_integer(out, batch.protocol_version);
  out.push_back(',');
  write_key(out, "jobId");
  json::detail::append_quoted(out, batch.job_id);
  out.push_back(',');
  write_key(out, "generation");
  json::detail::append_quoted(out, batch.generation);
  out.push_back(',');
  write_key(out, "statementId");
  json::detail::append_quoted(out, batch.statement_id);
  out.push_back(',');
  write_key(out, "resultSetId");
  json::detail::append_quoted(out, batch.result_set_id);
  out.push_back(',');
  write_key(out, "sequence");
  json::detail::append_integer(out, batch.sequence);
  out.push_back(',');
  write_key(out, "rowOffset");
  json::detail::append_integer(out, batch.row_offset);
  out.push_back(',');
  write_key(out, "startOffset");
  json::detail::append_integer(out, batch.start_offset);
  out.push_back(',');
  write_key(out, "endOffset");
  json::detail::append_integer(out, batch.end_offset);
  out.push_back(',');
  write_key(out, "columns");
  json::detail::append_text(out, batch.columns);
  out.push_back(',');
  write_key(out, "columnMetadata");
  json::detail::append_text(out, batch.column_metadata);
  out.push_back(',');
  write_key(out, "kinds");
  json::detail::append_quoted(out, kinds_);
  out.push_back(',');
  write_key(out, "cells");
  out.push_back('[');
  bool first_row = true;
  for (const auto& row : batch.values) {
    if (!first_row) out.push_back(',');
    first_row = false;
    out.push_back('[');
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (column != 0) out.push_back(',');
      write_cell(out, row[column], column < kinds_.size() ? kinds_[column] : 't');
    }
    out.push_back(']');
  }
  out.append("]}");
}

// --- Channel messages -------------------------------------------------------

std::string SqlRunMessage::to_json() const {
  std::string out;
  out.reserve(128);
  out.append(R"({"event":)");
  switch (kind_) {
    case Kind::batch: out.append(R"("batch")"); break;
    case Kind::complete: out.append(R"("complete")"); break;
    case Kind::failed: out.append(R"("failed")"); break;
    case Kind::cancelled: out.append(R"("cancelled")"); break;
  }
  out.append(R"(,"payload":)");
  std::visit(
      [&out](const auto* content) {
        using Content = std::remove_cv_t<std::remove_pointer_t<std::decay_t<decltype(content)>>>;
        if constexpr (std::is_same_v<Content, CompactSqlBatch>) {
          content->write_json(out);
        } else {
          json::detail::append_text(out, *content);
        }
      },
      content_);
  out.push_back('}');
  return out;
}

std::string_view app_run_event_name(AppRunEvent::Kind kind) {
  switch (kind) {
    case AppRunEvent::Kind::batch: return contracts::kSqlQueryBatchEvent;
    case AppRunEvent::Kind::complete: return contracts::kSqlQueryCompleteEvent;
    case AppRunEvent::Kind::failed: return contracts::kSqlQueryFailedEvent;
    case AppRunEvent::Kind::cancelled: return contracts::kSqlQueryCancelledEvent;
  }
  return contracts::kSqlQueryBatchEvent;
}

// --- The publisher ------------------------------------------------------------

SqlRunEvents SqlRunEvents::app(std::shared_ptr<AppRunEvents> app) {
  SqlRunEvents events;
  events.route_ = std::move(app);
  return events;
}

SqlRunEvents SqlRunEvents::channel(std::shared_ptr<RunChannel> channel) {
  SqlRunEvents events;
  events.route_ = std::move(channel);
  return events;
}

namespace {

// Hands one message to the route: the owned record to the window events, or
// its compact text to the channel. A missing route cannot deliver.
template <class Record>
Status<> publish(const std::variant<std::shared_ptr<AppRunEvents>, std::shared_ptr<RunChannel>>& route,
                 AppRunEvent::Kind kind, Record record) {
  if (const auto* app = std::get_if<std::shared_ptr<AppRunEvents>>(&route)) {
    if (!*app) return fail(route_failed("The SQL run has no place to send its results."));
    AppRunEvent event;
    event.kind = kind;
    event.record = std::move(record);
    return (*app)->emit_run_event(std::move(event));
  }
  const auto& channel = std::get<std::shared_ptr<RunChannel>>(route);
  if (!channel) return fail(route_failed("The SQL run has no place to send its results."));
  std::string text;
  if constexpr (std::is_same_v<Record, contracts::SqlQueryBatchEvent>) {
    const CompactSqlBatch compact(record);
    text = SqlRunMessage::batch(compact).to_json();
  } else if constexpr (std::is_same_v<Record, contracts::SqlQueryFailedEvent>) {
    text = SqlRunMessage::failed(record).to_json();
  } else {
    text = kind == AppRunEvent::Kind::cancelled ? SqlRunMessage::cancelled(record).to_json()
                                                : SqlRunMessage::complete(record).to_json();
  }
  return channel->send_json(std::move(text));
}

}  // namespace

Status<> SqlRunEvents::batch(contracts::SqlQueryBatchEvent event) {
  return publish(route_, AppRunEvent::Kind::batch, std::move(event));
}

Status<> SqlRunEvents::complete(contracts::SqlQueryCompleteEvent event) {
  return publish(route_, AppRunEvent::Kind::complete, std::move(event));
}

Status<> SqlRunEvents::failed(contracts::SqlQueryFailedEvent event) {
  return publish(route_, AppRunEvent::Kind::failed, std::move(event));
}

Status<> SqlRunEvents::cancelled(contracts::SqlQueryCancelledEvent event) {
  return publish(route_, AppRunEvent::Kind::cancelled, std::move(event));
}

// --- Batch publication ------------------------------------------------------------

runtime::Task<bool> emit_sql_batch(const std::string& job_id, const std::string& generation,
                                   const std::vector<contracts::SqlColumn>& columns, const SqlBatchPublisher& publish,
                                   const PreparedSqlInternalStatement& statement,
                                   std::vector<std::vector<contracts::SqlValue>>& rows, std::uint64_t& row_offset,
                                   std::uint64_t& batch_counter, ActiveSqlJob& job) {
  // Our own handle: the window stays alive through the wait whatever
  // happens to the job's other holders.
  const std::shared_ptr<runtime::Semaphore> window = job.acknowledgements;
  auto acquired = co_await window->acquire();
  if (!acquired) co_return false;
  runtime::Semaphore::Permit permit = std::move(acquired).value();

  batch_counter += 1;
  const std::uint64_t sequence = batch_counter;

  std::vector<std::vector<contracts::SqlValue>> taken;
  taken.swap(rows);
  rows.reserve(taken.size());
  const std::uint64_t taken_count = taken.size();

  contracts::SqlQueryBatchEvent event;
  event.protocol_version = contracts::kSqlRunProtocolVersion;
  event.job_id = job_id;
  event.generation = generation;
  event.statement_id = statement.statement_id;
  event.result_set_id = fmt::format("{}:result-1", statement.statement_id);
  event.sequence = sequence;
  event.row_offset = row_offset;
  event.start_offset = statement.start_offset;
  event.end_offset = statement.end_offset;
  event.columns.reserve(columns.size());
  for (const auto& column : columns) event.columns.push_back(column.name);
  event.column_metadata = columns;
  event.values = std::move(taken);

  // Pending before the publication: an acknowledgement that overtakes the
  // rest of this step still finds the sequence.
  {
    auto held = co_await job.outstanding.mutex.lock();
    job.outstanding.sequences.insert(sequence);
  }

  const bool delivered = publish ? publish(std::move(event)).ok() : false;
  if (delivered) {
    // Only the acknowledgement gives this permit back.
    permit.forget();
    row_offset = saturating_add(row_offset, taken_count);
    co_return true;
  }
  {
    auto held = co_await job.outstanding.mutex.lock();
    job.outstanding.sequences.erase(sequence);
  }
  window->close();
  permit.release();
  co_return false;
}

}  // namespace orvane::connections
