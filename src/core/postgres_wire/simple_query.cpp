// The simple-query exchange; see simple_query.hpp.
#include "core/postgres_wire/simple_query.hpp"

#include "core/postgres_wire/frontend_messages.hpp"

namespace orvane::postgres_wire {

SimpleQueryExchange::SimpleQueryExchange(std::string sql, FrameLimits limits)
    : sql_(std::move(sql)), limits_(limits) {}

QueryStep SimpleQueryExchange::failed(WireError code) {
  state_ = State::done;
  return {QueryEvent::none, Action::failed(code)};
}

QueryStep SimpleQueryExchange::resume(InputBuffer& input, WireError transport_error) {
  if (state_ == State::done) return {QueryEvent::none, Action::failed(WireError::exchange_finished)};
  if (transport_error != WireError::none) return failed(transport_error);
  // The previous event's views pointed into this frame; the caller is done with it.
  input.consume(pending_consume_);
  pending_consume_ = 0;

  if (state_ == State::initial) {
    auto query = encode_query(sql_);
    if (!query) return failed(query.error());
    state_ = State::awaiting;
    return {QueryEvent::none, Action::write(Secret::from_bytes(*query))};
  }

  while (true) {
    auto probe = probe_frame(input.available(), limits_);
    if (!probe) return failed(probe.error());
    if (!probe->frame) return {QueryEvent::none, Action::read(probe->needed)};
    const Frame frame = *probe->frame;
    switch (frame.type) {
      case 'T': {
        if (in_rows_) return failed(WireError::unexpected_message);
        auto description = decode_row_description(frame.body);
        if (!description) return failed(description.error());
        columns_.clear();
        for (const auto& field : description->fields) {
          columns_.push_back(Column{std::string(field.name), field.table_oid, field.column_number, field.type_oid,
                                    field.type_size, field.type_modifier, field.format});
        }
        in_rows_ = true;
        input.consume(frame.size);
        return yield(QueryEvent::columns);
      }
      case 'D': {
        if (!in_rows_) return failed(WireError::unexpected_message);
        auto row = decode_data_row(frame.body);
        if (!row) return failed(row.error());
        // A row must have exactly the columns its description announced.
        if (row->values.size() != columns_.size()) return failed(WireError::malformed_message);
        row_ = std::move(row).value();
        pending_consume_ = frame.size;
        return yield(QueryEvent::row);
      }
      case 'C': {
        auto complete = decode_command_complete(frame.body);
        if (!complete) return failed(complete.error());
        command_tag_.assign(complete->tag);
        in_rows_ = false;
        input.consume(frame.size);
        return yield(QueryEvent::complete);
      }
      case 'I': {
        if (in_rows_ || !frame.body.empty()) return failed(WireError::unexpected_message);
        input.consume(frame.size);
        return yield(QueryEvent::empty_query);
      }
      case 'E':
      case 'N': {
        auto fields = decode_server_message(frame.body);
        if (!fields) return failed(fields.error());
        server_message_ = std::move(fields).value();
        input.consume(frame.size);
        if (frame.type == 'N') return yield(QueryEvent::notice);
        in_rows_ = false;
        return yield(QueryEvent::statement_error);
      }
      case 'A': {
        auto notification = decode_notification(frame.body);
        if (!notification) return failed(notification.error());
        notification_ = Notification{notification->process_id, std::string(notification->channel),
                                     std::string(notification->payload)};
        input.consume(frame.size);
        return yield(QueryEvent::notification);
      }
      case 'S': {
        auto status = decode_parameter_status(frame.body);
        if (!status) return failed(status.error());
        parameter_changes_[std::string(status->name)] = std::string(status->value);
        input.consume(frame.size);
        continue;
      }
      case 'Z': {
        if (in_rows_) return failed(WireError::unexpected_message);
        auto ready = decode_ready_for_query(frame.body);
        if (!ready) return failed(ready.error());
        status_ = ready->status;
        input.consume(frame.size);
        state_ = State::done;
        return {QueryEvent::none, Action::finished()};
      }
      default:
        // COPY and anything else: this exchange cannot follow it, so the stream is lost.
        return failed(WireError::unexpected_message);
    }
  }
}

}  // namespace orvane::postgres_wire
