// The answer side of one request; see query_exchange.hpp.
#include "core/postgres_wire/query_exchange.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/postgres_wire/frontend_messages.hpp"

namespace orvane::postgres_wire {
namespace {

std::uint32_t be32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}
std::uint16_t be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((std::uint16_t{at[0]} << 8) | at[1]);
}

// Walks a DataRow body, calling `cell(offset, length)` (length -1 for NULL)
// for every value once the layout is known to be sound up to that value.
template <class CellFn>
Status<WireError> walk_data_row(Bytes body, std::size_t column_count, CellFn&& cell) {
  if (body.size() < 2) return fail(WireError::malformed_message);
  const std::size_t count = be16(body.data());
  if (count != column_count) return fail(WireError::malformed_message);
  std::size_t offset = 2;
  for (std::size_t column_idx = 0; column_idx < count; ++column_idx) {
    if (body.size() - offset < 4) return fail(WireError::malformed_message);
    const auto length = static_cast<std::int32_t>(be32(body.data() + offset));
    offset += 4;
    if (length == -1) {
      cell(offset, -1);
      continue;
    }
    if (length < 0 || static_cast<std::size_t>(length) > body.size() - offset) {
      return fail(WireError::malformed_message);
    }
    cell(offset, length);
    offset += static_cast<std::size_t>(length);
  }
  if (offset != body.size()) return fail(WireError::malformed_message);
  return ok();
}

// Sorted by oid (builtin_type_name searches it).
constexpr std::pair<std::uint32_t, std::string_view> kBuiltinTypes[] = {
    {16, "bool"},           {17, "bytea"},          {18, "char"},           {19, "name"},
    {20, "int8"},           {21, "int2"},           {22, "int2vector"},     {23, "int4"},
    {24, "regproc"},        {25, "text"},           {26, "oid"},            {27, "tid"},
    {28, "xid"},            {29, "cid"},            {30, "oidvector"},      {114, "json"},
    {142, "xml"},           {143, "_xml"},          {199, "_json"},         {600, "point"},
    {601, "lseg"},          {602, "path"},          {603, "box"},           {604, "polygon"},
    {628, "line"},          {629, "_line"},         {650, "cidr"},          {651, "_cidr"},
    {700, "float4"},        {701, "float8"},        {705, "unknown"},       {718, "circle"},
    {719, "_circle"},       {774, "macaddr8"},      {775, "_macaddr8"},     {790, "money"},
    {791, "_money"},        {829, "macaddr"},       {869, "inet"},          {1000, "_bool"},
    {1001, "_bytea"},       {1002, "_char"},        {1003, "_name"},        {1005, "_int2"},
    {1006, "_int2vector"},  {1007, "_int4"},        {1008, "_regproc"},     {1009, "_text"},
    {1010, "_tid"},         {1011, "_xid"},         {1012, "_cid"},         {1013, "_oidvector"},
    {1014, "_bpchar"},      {1015, "_varchar"},     {1016, "_int8"},        {1017, "_point"},
    {1018, "_lseg"},        {1019, "_path"},        {1020, "_box"},         {1021, "_float4"},
    {1022, "_float8"},      {1027, "_polygon"},     {1028, "_oid"},         {1033, "aclitem"},
    {1034, "_aclitem"},     {1040, "_macaddr"},     {1041, "_inet"},        {1042, "bpchar"},
    {1043, "varchar"},      {1082, "date"},         {1083, "time"},         {1114, "timestamp"},
    {1115, "_timestamp"},   {1182, "_date"},        {1183, "_time"},        {1184, "timestamptz"},
    {1185, "_timestamptz"}, {1186, "interval"},     {1187, "_interval"},    {1231, "_numeric"},
    {1263, "_cstring"},     {1266, "timetz"},       {1270, "_timetz"},      {1560, "bit"},
    {1561, "_bit"},         {1562, "varbit"},       {1563, "_varbit"},      {1700, "numeric"},
    {1790, "refcursor"},    {2201, "_refcursor"},   {2202, "regprocedure"}, {2203, "regoper"},
    {2204, "regoperator"},  {2205, "regclass"},     {2206, "regtype"},      {2210, "_regclass"},
    {2211, "_regtype"},     {2249, "record"},       {2275, "cstring"},      {2276, "any"},
    {2277, "anyarray"},     {2278, "void"},         {2287, "_record"},      {2950, "uuid"},
    {2951, "_uuid"},        {3220, "pg_lsn"},       {3614, "tsvector"},     {3615, "tsquery"},
    {3643, "_tsvector"},    {3645, "_tsquery"},     {3802, "jsonb"},        {3807, "_jsonb"},
    {4072, "jsonpath"},     {4073, "_jsonpath"},
};

}  // namespace

AnswerStep QueryAnswer::on_frame(const Frame& frame, AnswerSink& sink) {
  if (finished_) return {AnswerState::failed, WireError::exchange_finished};
  const AnswerStep more{};

  if (frame.type == 'E') {
    auto fields = decode_server_message(frame.body);
    if (!fields) return fail(fields.error());
    had_error_ = true;
    in_rows_ = false;
    in_copy_out_ = false;
    sink.on_statement_error(std::move(fields).value());
    return more;
  }
  if (frame.type == 'Z') {
    auto ready = decode_ready_for_query(frame.body);
    if (!ready) return fail(ready.error());
    if (in_rows_ || in_copy_out_) return fail(WireError::unexpected_message);
    // Without an error, an extended answer must have come to its end first.
    if (!had_error_ && kind_ == AnswerKind::extended && stage_ != 4) return fail(WireError::unexpected_message);
    if (!had_error_ && kind_ == AnswerKind::describe_statement && stage_ != 3) {
      return fail(WireError::unexpected_message);
    }
    status_ = ready->status;
    finished_ = true;
    return {AnswerState::done, WireError::none};
  }
  // After an error the server sends nothing but ReadyForQuery for the
  // extended protocol; the simple protocol goes on with nothing either.
  if (had_error_ && kind_ != AnswerKind::simple) return fail(WireError::unexpected_message);

  if (kind_ == AnswerKind::simple) {
    switch (frame.type) {
      case 'T': {
        if (in_rows_ || in_copy_out_) return fail(WireError::unexpected_message);
        auto description = decode_row_description(frame.body);
        if (!description) return fail(description.error());
        std::vector<Column> columns;
        columns.reserve(description->fields.size());
        for (const auto& field : description->fields) {
          columns.push_back(Column{std::string(field.name), field.table_oid, field.column_number, field.type_oid,
                                   field.type_size, field.type_modifier, field.format});
        }
        column_count_ = columns.size();
        in_rows_ = true;
        sink.on_columns(std::move(columns));
        return more;
      }
      case 'D': {
        if (!in_rows_) return fail(WireError::unexpected_message);
        auto accepted = sink.on_row(frame.body, column_count_);
        if (!accepted) return fail(accepted.error());
        return more;
      }
      case 'C': {
        if (in_copy_out_) return fail(WireError::unexpected_message);
        auto complete = decode_command_complete(frame.body);
        if (!complete) return fail(complete.error());
        in_rows_ = false;
        sink.on_complete(complete->tag);
        return more;
      }
      case 'I':
        if (in_rows_ || in_copy_out_ || !frame.body.empty()) return fail(WireError::unexpected_message);
        sink.on_empty_query();
        return more;
      case 'H':
        // COPY ... TO STDOUT: its data is read and dropped; CommandComplete follows.
        if (in_rows_ || in_copy_out_) return fail(WireError::unexpected_message);
        in_copy_out_ = true;
        return more;
      case 'd':
        if (!in_copy_out_) return fail(WireError::unexpected_message);
        return more;
      case 'c':
        if (!in_copy_out_ || !frame.body.empty()) return fail(WireError::unexpected_message);
        in_copy_out_ = false;
        return more;
      default:
        // COPY FROM STDIN ('G', 'W') waits for data we do not send: the stream is lost.
        return fail(WireError::unexpected_message);
    }
  }

  if (kind_ == AnswerKind::describe_statement) {
    switch (stage_) {
      case 0:
        if (frame.type != '1' || !frame.body.empty()) return fail(WireError::unexpected_message);
        stage_ = 1;
        return more;
      case 1: {
        if (frame.type != 't') return fail(WireError::unexpected_message);
        auto description = decode_parameter_description(frame.body);
        if (!description) return fail(description.error());
        sink.on_parameter_types(std::move(description->type_oids));
        stage_ = 2;
        return more;
      }
      case 2:
        if (frame.type == 'n' && frame.body.empty()) {
          stage_ = 3;
          return more;
        }
        if (frame.type == 'T') {
          auto description = decode_row_description(frame.body);
          if (!description) return fail(description.error());
          std::vector<Column> columns;
          columns.reserve(description->fields.size());
          for (const auto& field : description->fields) {
            columns.push_back(Column{std::string(field.name), field.table_oid, field.column_number, field.type_oid,
                                     field.type_size, field.type_modifier, field.format});
          }
          sink.on_columns(std::move(columns));
          stage_ = 3;
          return more;
        }
        return fail(WireError::unexpected_message);
      default:
        return fail(WireError::unexpected_message);
    }
  }

  // extended
  switch (stage_) {
    case 0:
      if (frame.type != '1' || !frame.body.empty()) return fail(WireError::unexpected_message);
      stage_ = 1;
      return more;
    case 1:
      if (frame.type != '2' || !frame.body.empty()) return fail(WireError::unexpected_message);
      stage_ = 2;
      return more;
    case 2:
      if (frame.type == 'n' && frame.body.empty()) {
        column_count_ = 0;
        sink.on_columns({});
        stage_ = 3;
        return more;
      }
      if (frame.type == 'T') {
        auto description = decode_row_description(frame.body);
        if (!description) return fail(description.error());
        std::vector<Column> columns;
        columns.reserve(description->fields.size());
        for (const auto& field : description->fields) {
          columns.push_back(Column{std::string(field.name), field.table_oid, field.column_number, field.type_oid,
                                   field.type_size, field.type_modifier, field.format});
        }
        column_count_ = columns.size();
        in_rows_ = true;
        sink.on_columns(std::move(columns));
        stage_ = 3;
        return more;
      }
      return fail(WireError::unexpected_message);
    case 3:
      switch (frame.type) {
        case 'D': {
          if (!in_rows_) return fail(WireError::unexpected_message);
          auto accepted = sink.on_row(frame.body, column_count_);
          if (!accepted) return fail(accepted.error());
          return more;
        }
        case 'C': {
          auto complete = decode_command_complete(frame.body);
          if (!complete) return fail(complete.error());
          in_rows_ = false;
          sink.on_complete(complete->tag);
          stage_ = 4;
          return more;
        }
        case 'I':
          if (in_rows_ || !frame.body.empty()) return fail(WireError::unexpected_message);
          sink.on_empty_query();
          stage_ = 4;
          return more;
        case 's':
          // We ask for every row, so the portal is never suspended.
          return fail(WireError::unexpected_message);
        default:
          return fail(WireError::unexpected_message);
      }
    default:
      return fail(WireError::unexpected_message);
  }
}

Result<std::vector<std::uint8_t>, WireError> encode_request(AnswerKind kind, std::string_view sql,
                                                           const std::vector<QueryParam>& params) {
  if (kind == AnswerKind::simple) return encode_query(sql);

  std::vector<std::uint8_t> bytes;
  const auto append = [&bytes](const std::vector<std::uint8_t>& message) {
    bytes.insert(bytes.end(), message.begin(), message.end());
  };
  std::vector<std::uint32_t> type_oids;
  if (kind == AnswerKind::extended) {
    type_oids.reserve(params.size());
    for (const auto& param : params) type_oids.push_back(param.type_oid);
    // Trailing unspecified types need not be sent; the server infers them either way.
    while (!type_oids.empty() && type_oids.back() == 0) type_oids.pop_back();
  }
  auto parse = encode_parse("", sql, type_oids);
  if (!parse) return fail(parse.error());
  append(*parse);
  if (kind == AnswerKind::describe_statement) {
    auto describe = encode_describe(TargetKind::statement, "");
    if (!describe) return fail(describe.error());
    append(*describe);
    append(encode_sync());
    return bytes;
  }
  std::vector<BindParameter> bind_parameters;
  bind_parameters.reserve(params.size());
  for (const auto& param : params) {
    BindParameter bind;
    if (param.value) {
      bind.value = Bytes(reinterpret_cast<const std::uint8_t*>(param.value->data()), param.value->size());
    }
    bind_parameters.push_back(bind);
  }
  auto bind = encode_bind("", "", bind_parameters, {});
  if (!bind) return fail(bind.error());
  append(*bind);
  auto describe = encode_describe(TargetKind::portal, "");
  if (!describe) return fail(describe.error());
  append(*describe);
  auto execute = encode_execute("", 0);
  if (!execute) return fail(execute.error());
  append(*execute);
  append(encode_sync());
  return bytes;
}

Status<WireError> append_data_row(Bytes body, std::size_t column_count, RowBatch& batch) {
  const std::size_t cells_before = batch.cells().size();
  const std::size_t bytes_before = batch.bytes().size();
  // Offsets are 32-bit: a batch never holds more than the driver's byte bound
  // plus one row, and one row is at most 1 GiB.
  if (bytes_before + body.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(WireError::message_too_large);
  }
  auto& bytes = batch.bytes();
  auto& cells = batch.cells();
  auto walked = walk_data_row(body, column_count, [&](std::size_t offset, std::int32_t length) {
    RowBatch::Cell cell;
    cell.length = length;
    cell.offset = static_cast<std::uint32_t>(bytes.size());
    if (length > 0) bytes.append(reinterpret_cast<const char*>(body.data() + offset), static_cast<std::size_t>(length));
    cells.push_back(cell);
  });
  if (!walked) {
    cells.resize(cells_before);
    bytes.resize(bytes_before);
    return walked;
  }
  batch.add_row();
  return ok();
}

Result<TextRow, WireError> text_data_row(Bytes body, std::size_t column_count) {
  TextRow row;
  row.reserve(column_count);
  auto walked = walk_data_row(body, column_count, [&](std::size_t offset, std::int32_t length) {
    if (length < 0) {
      row.emplace_back(std::nullopt);
    } else {
      row.emplace_back(std::string(reinterpret_cast<const char*>(body.data() + offset), static_cast<std::size_t>(length)));
    }
  });
  if (!walked) return fail(walked.error());
  return row;
}

std::optional<std::string_view> builtin_type_name(std::uint32_t oid) {
  const auto found = std::lower_bound(std::begin(kBuiltinTypes), std::end(kBuiltinTypes), oid,
                                      [](const auto& entry, std::uint32_t key) { return entry.first < key; });
  if (found == std::end(kBuiltinTypes) || found->first != oid) return std::nullopt;
  return found->second;
}

std::vector<std::pair<std::uint32_t, std::string_view>> builtin_type_table() {
  return {std::begin(kBuiltinTypes), std::end(kBuiltinTypes)};
}

}  // namespace orvane::postgres_wire
