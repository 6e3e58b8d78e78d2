// Recognising data files: whether a path holds a DuckDB database or a
// Parquet, CSV, TSV or JSON file (and not, say, a SQLite database or other
// binary data). The open-request handling uses sniff_file to tell the window
// what kind of file it was handed; this version opens none of them.
//
// Sniffing is cheap whatever the file's size: at most 64 KiB from the start
// and 4 bytes from the end are read, and at most 50 lines examined. Nothing
// here reports errors: a file that cannot be read is simply not recognised.
// Blocking file reads: call from the blocking pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace orvane::duckdb_files {

// The kind of a data file, as the open request carries it to the window.
enum class DuckdbSource { database, parquet, csv, tsv, json };
ORVANE_ENUM(DuckdbSource, (database, "database"), (parquet, "parquet"), (csv, "csv"), (tsv, "tsv"), (json, "json"))

// The first bytes of a file and its last four.
struct FileHead {
  // The first min(size, kHeadBytes) bytes.
  std::string head;
  // The file's last 4 bytes; absent for files shorter than 8 bytes.
  std::optional<std::string> tail;
  // The file is longer than kHeadBytes (its last line may be cut).
  bool truncated = false;

  friend bool operator==(const FileHead&, const FileHead&) = default;
};

inline constexpr std::size_t kHeadBytes = 65536;
inline constexpr std::size_t kMaxSniffedLines = 50;

// Nothing when the file cannot be opened, sized or read (directories and
// special files included).
std::optional<FileHead> read_head(const std::filesystem::path& path);

// The kind of data file at `path`; nothing when it is none of them.
std::optional<DuckdbSource> sniff_file(const std::filesystem::path& path);

// The same test on a head already read.
std::optional<DuckdbSource> sniff_head(const FileHead& file);

// The delimiter test on decoded text: tab (tsv), then ",", ";" and "|"
// (csv), each accepted when at least 90 % of the kept lines have the first
// line's field count (at least 2). `truncated`: the last line may be cut and
// is not examined.
std::optional<DuckdbSource> sniff_delimited(std::string_view text, bool truncated);

}  // namespace orvane::duckdb_files
