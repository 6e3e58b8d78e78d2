// Content-addressed blobs of history snapshots: a blob is the canonical JSON
// text of one table (or of a graph's extra objects), stored once per SHA-256
// hash as a raw DEFLATE stream (no zlib or gzip header) in schema_blobs, and
// linked to every snapshot that contains it through schema_snapshot_blobs.
//
//   schema_blobs:           hash TEXT (64 lowercase hex) | body BLOB | byte_length INTEGER
//   schema_snapshot_blobs:  snapshot_id | hash     (deleting the last link of a hash deletes its blob)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::schema_history::blobs {

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

// Raw DEFLATE at compression level 6. None when the compressor fails.
std::optional<std::vector<std::uint8_t>> deflate_raw(std::string_view text);

// Inflates a raw DEFLATE body that must give exactly `expected_length` bytes;
// none for a damaged stream, trailing bytes, or any other length (it never
// inflates more than expected_length + 1 bytes).
std::optional<std::string> inflate_raw(const std::vector<std::uint8_t>& body, std::uint64_t expected_length);

// "SELECT body, byte_length FROM schema_blobs WHERE hash = ?1", inflated and
// parsed. A missing blob, a length mismatch or bad JSON:
// schema_snapshot_invalid; a failing statement: profile_store_unavailable.
Result<json::Value> load_blob(sqlite::Connection& connection, std::string_view hash);

struct AssembledGraph {
  // The graph with each {"$blob", "$volatile"} table replaced by its blob
  // with the volatile fields put back, and without "$extras".
  json::Value graph;
  // The resolved "$extras" blob; null when the graph had none.
  json::Value extras;
};

// Reassembles a blob-split graph text. Anything unreadable:
// schema_snapshot_invalid.
Result<AssembledGraph> assemble(sqlite::Connection& connection, std::string_view split_graph_json);

}  // namespace orvane::schema_history::blobs
