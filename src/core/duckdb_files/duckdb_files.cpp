// Reading a file's head and recognising data files. See duckdb_files.hpp.
//
// The order of the checks in sniff_head matters: the binary signatures
// (DuckDB's "DUCK" at byte 8, Parquet's "PAR1" at both ends) come before
// the SQLite header and the NUL test, and text is examined only after both.
#include "core/duckdb_files/duckdb_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "core/text/unicode.hpp"

namespace orvane::duckdb_files {
namespace {

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `length` bytes at `offset`; false on any failure or a
// short file.
bool read_exactly(int fd, char* out, std::size_t length, off_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Bytes a UTF-8 sequence with this lead byte should have; 0 for a byte that
// cannot lead one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Byte position of the first invalid UTF-8 sequence; the text's size when it
// is all valid.
std::size_t first_invalid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[pos]));
    if (length == 0 || pos + length > text.size()) return pos;
    if (!text::is_valid_utf8(text.substr(pos, length))) return pos;
    pos += length;
  }
  return pos;
}

// Whether the bytes from `pos` on are the start of one valid sequence that
// the end of the text cut short.
bool cut_at_end(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = sequence_length(lead);
  if (length < 2 || pos + length <= text.size()) return false;
  for (std::size_t at = pos + 1; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80) return false;
  }
  // Overlong and surrogate leads are invalid however they continue.
  if (pos + 1 < text.size()) {
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    if (lead == 0xe0 && second < 0xa0) return false;
    if (lead == 0xed && second > 0x9f) return false;
    if (lead == 0xf0 && second < 0x90) return false;
    if (lead == 0xf4 && second > 0x8f) return false;
  }
  return true;
}

bool is_blank_line(std::string_view line) { return text::trim_unicode_space(line).empty(); }

std::size_t field_count(std::string_view line, char delimiter) {
  std::size_t fields = 1;
  bool quoted = false;
  for (char byte : line) {
    if (byte == '"') {
      quoted = !quoted;
    } else if (byte == delimiter && !quoted) {
      ++fields;
    }
  }
  return fields;
}

}  // namespace

std::optional<FileHead> read_head(const std::filesystem::path& path) {
  // O_NONBLOCK: a named pipe must not hold the caller until a writer comes.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(facts.st_size);

  FileHead result;
  result.truncated = size > kHeadBytes;
  result.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
  if (!read_exactly(file.get(), result.head.data(), result.head.size(), 0)) return std::nullopt;
  if (size >= 8) {
    std::string tail(4, '\0');
    if (!read_exactly(file.get(), tail.data(), tail.size(), static_cast<off_t>(size - 4))) return std::nullopt;
    result.tail = std::move(tail);
  }
  return result;
}

std::optional<DuckdbSource> sniff_file(const std::filesystem::path& path) {
  const std::optional<FileHead> file = read_head(path);
  if (!file) return std::nullopt;
  return sniff_head(*file);
}

std::optional<DuckdbSource> sniff_head(const FileHead& file) {
  const std::string_view head = file.head;
  if (head.size() >= 12 && head.substr(8, 4) == "DUCK") return DuckdbSource::database;
  if (head.size() >= 4 && head.starts_with("PAR1") && file.tail == std::optional<std::string>("PAR1")) {
    return DuckdbSource::parquet;
  }
  if (head.size() >= 16 && head.starts_with(kSqliteHeader)) return std::nullopt;
  if (head.find('\0') != std::string_view::npos) return std::nullopt;

  std::string_view text = head;
  if (text.size() >= 3 && text.starts_with(kByteOrderMark)) text.remove_prefix(3);
  const std::size_t invalid = first_invalid(text);
  if (invalid < text.size()) {
    if (!file.truncated || !cut_at_end(text, invalid)) return std::nullopt;
    text = text.substr(0, invalid);
  }

  const std::string_view trimmed = text::trim_unicode_space(text);
  if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[')) return DuckdbSource::json;
  return sniff_delimited(text, file.truncated);
}

std::optional<DuckdbSource> sniff_delimited(std::string_view text, bool truncated) {
  std::vector<std::string_view> lines;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    line_start = line_end + 1;
  }
  if (truncated && !lines.empty()) lines.pop_back();

  std::vector<std::string_view> kept;
  for (std::string_view line : lines) {
    if (kept.size() == kMaxSniffedLines) break;
    if (!is_blank_line(line)) kept.push_back(line);
  }
  if (kept.empty()) return std::nullopt;

  constexpr std::array<std::pair<char, DuckdbSource>, 4> kCandidates = {{
      {'\t', DuckdbSource::tsv},
      {',', DuckdbSource::csv},
      {';', DuckdbSource::csv},
      {'|', DuckdbSource::csv},
  }};
  for (const auto& [delimiter, kind] : kCandidates) {
    const std::size_t expected = field_count(kept.front(), delimiter);
    if (expected < 2) continue;
    const auto agreeing = static_cast<std::size_t>(std::count_if(
        kept.begin(), kept.end(), [&](std::string_view line) { return field_count(line, delimiter) == expected; }));
    if (agreeing * 10 >= kept.size() * 9) return kind;
  }
  return std::nullopt;
}

}  // namespace orvane::duckdb_files
