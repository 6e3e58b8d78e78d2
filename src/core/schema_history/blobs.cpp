// Hashing, raw DEFLATE and the reassembly of blob-split history graphs.
#include "core/schema_history/blobs.hpp"

#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <limits>

#include "core/schema_history/errors.hpp"

namespace orvane::schema_history::blobs {
namespace {

// zlib's window bits for a raw stream (negative: no header, no trailer).
constexpr int kRawWindowBits = -15;
constexpr int kCompressionLevel = 6;
constexpr int kMemoryLevel = 8;
// A blob is one table of a graph of at most 16 MiB; a stored length beyond
// this is damage, not data, and is never inflated.
constexpr std::uint64_t kMaxBlobBytes = 64ull * 1024 * 1024;

// Puts a "$volatile" field back: "a" sets table["a"], "a.b" sets
// table["a"]["b"] when table["a"] is an object.
void restore_volatile(json::Value& table, const std::string& path, const json::Value& value) {
  const std::size_t dot = path.find('.');
  if (dot == std::string::npos) {
    table[path] = value;
    return;
  }
  auto outer = table.find(path.substr(0, dot));
  if (outer == table.end() || !outer->is_object()) return;
  (*outer)[path.substr(dot + 1)] = value;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> deflate_raw(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  std::size_t remaining = text.size();
  int status = Z_OK;
  do {
    // avail_in is 32-bit: feed very large texts in slices.
    if (stream.avail_in == 0 && remaining > 0) {
      const auto slice = static_cast<uInt>(std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max()));
      stream.avail_in = slice;
      remaining -= slice;
    }
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) break;
    out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
  } while (status != Z_STREAM_END);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> inflate_raw(const std::vector<std::uint8_t>& body, std::uint64_t expected_length) {
  if (expected_length > kMaxBlobBytes || body.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, kRawWindowBits) != Z_OK) return std::nullopt;
  // One byte of room past the expected length tells a longer stream apart.
  std::string out(static_cast<std::size_t>(expected_length) + 1, '\0');
  stream.next_in = const_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out.size() - stream.avail_out;
  const bool whole_input = stream.avail_in == 0;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || !whole_input || produced != expected_length) return std::nullopt;
  out.resize(produced);
  return out;
}

Result<json::Value> load_blob(sqlite::Connection& connection, std::string_view hash) {
  auto statement = connection.prepare("SELECT body, byte_length FROM schema_blobs WHERE hash = ?1");
  if (!statement || !statement->bind_all(hash)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(schema_snapshot_invalid());
  if (statement->column_type(1) != sqlite::ColumnType::integer || statement->column_int64(1) < 0) {
    return fail(schema_snapshot_invalid());
  }
  const auto length = static_cast<std::uint64_t>(statement->column_int64(1));
  auto text = inflate_raw(statement->column_blob(0), length);
  if (!text) return fail(schema_snapshot_invalid());
  auto parsed = json::parse(*text);
  if (!parsed) return fail(schema_snapshot_invalid());
  return std::move(*parsed);
}

Result<AssembledGraph> assemble(sqlite::Connection& connection, std::string_view split_graph_json) {
  auto parsed = json::parse(split_graph_json);
  if (!parsed || !parsed->is_object()) return fail(schema_snapshot_invalid());
  AssembledGraph assembled{std::move(*parsed), nullptr};
  json::Value& graph = assembled.graph;

  auto tables = graph.find("tables");
  if (tables != graph.end()) {
    if (!tables->is_array()) return fail(schema_snapshot_invalid());
    for (json::Value& entry : *tables) {
      if (!entry.is_object()) continue;
      auto blob = entry.find("$blob");
      if (blob == entry.end()) continue;
      if (!blob->is_string()) return fail(schema_snapshot_invalid());
      auto table = load_blob(connection, blob->get_ref<const std::string&>());
      if (!table) return fail(std::move(table).error());
      if (!table->is_object()) return fail(schema_snapshot_invalid());
      if (auto fields = entry.find("$volatile"); fields != entry.end()) {
        if (!fields->is_object()) return fail(schema_snapshot_invalid());
        for (auto field = fields->begin(); field != fields->end(); ++field) {
          restore_volatile(*table, field.key(), field.value());
        }
      }
      entry = std::move(*table);
    }
  }

  if (auto extras = graph.find("$extras"); extras != graph.end()) {
    if (!extras->is_string()) return fail(schema_snapshot_invalid());
    auto resolved = load_blob(connection, extras->get_ref<const std::string&>());
    if (!resolved) return fail(std::move(resolved).error());
    assembled.extras = std::move(*resolved);
    graph.erase(extras);
  }
  return assembled;
}

}  // namespace orvane::schema_history::blobs
