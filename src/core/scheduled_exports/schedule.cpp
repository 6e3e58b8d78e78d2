// Schedule checks, the repeat's JSON form and the next-run computation.
#include "core/scheduled_exports/schedule.hpp"

#include <time.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/text/unicode.hpp"

namespace orvane::scheduled_exports {
namespace {

constexpr std::size_t kMaxNameCharacters = 80;
constexpr std::size_t kMaxPatternCharacters = 120;
constexpr std::uint32_t kMaxKeepFiles = 1000;

// The code points of valid UTF-8 text (JSON strings always are).
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t byte_idx = 0; byte_idx < text.size();) {
    const auto lead = static_cast<unsigned char>(text[byte_idx]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t next = 1; next < length && byte_idx + next < text.size(); ++next) {
      point = (point << 6) | (static_cast<unsigned char>(text[byte_idx + next]) & 0x3F);
    }
    points.push_back(point);
    byte_idx += length;
  }
  return points;
}

bool is_control(char32_t point) { return point <= 0x1F || (point >= 0x7F && point <= 0x9F); }

std::string trimmed(const std::string& text) { return std::string(text::trim_unicode_space(text)); }

// --- Local time. A wall-clock time is held as seconds since 1970-01-01
// 00:00 of the wall clock itself (no zone), so that dates and times can be
// stepped with plain arithmetic.

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = floor_div(year, 400);
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// The wall clock of an instant (whole seconds) in the local zone.
std::optional<std::int64_t> wall_of(std::int64_t instant_seconds) {
  const auto when = static_cast<time_t>(instant_seconds);
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  const std::int64_t days = days_from_civil(static_cast<std::int64_t>(local.tm_year) + 1900,
                                            static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
  return days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// Every instant (whole seconds) whose local wall clock is `wall`: none in a
// gap, two in a repeated hour.
std::vector<std::int64_t> instants_of(std::int64_t wall) {
  const std::int64_t days = floor_div(wall, 86400);
  const std::int64_t second_of_day = wall - days * 86400;
  const Civil date = civil_from_days(days);
  if (date.year < -100000 || date.year > 100000) return {};
  std::vector<std::int64_t> found;
  for (int daylight : {0, 1}) {
    struct tm fields {};
    fields.tm_year = static_cast<int>(date.year - 1900);
    fields.tm_mon = static_cast<int>(date.month) - 1;
    fields.tm_mday = static_cast<int>(date.day);
    fields.tm_hour = static_cast<int>(second_of_day / 3600);
    fields.tm_min = static_cast<int>(second_of_day / 60 % 60);
    fields.tm_sec = static_cast<int>(second_of_day % 60);
    fields.tm_isdst = daylight;
    const time_t instant = mktime(&fields);
    if (instant == static_cast<time_t>(-1)) continue;
    // mktime moves a time it cannot place; only an exact round trip counts.
    auto back = wall_of(instant);
    if (!back || *back != wall) continue;
    if (found.empty() || found.front() != instant) found.push_back(instant);
  }
  if (found.size() == 2 && found[1] < found[0]) std::swap(found[0], found[1]);
  return found;
}

// One instant for a wall clock: the only one, the earlier of two, or in a
// gap the same rule one hour later.
std::optional<std::int64_t> resolve(std::int64_t wall) {
  for (std::int64_t shift : {0, 3600}) {
    auto found = instants_of(wall + shift);
    if (!found.empty()) return found.front();
  }
  return std::nullopt;
}

std::optional<std::int64_t> unique_instant(std::int64_t wall) {
  auto found = instants_of(wall);
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

unsigned iso_weekday(std::int64_t days) {
  // 1970-01-01 was a Thursday (4).
  return static_cast<unsigned>(days + 3 - 7 * floor_div(days + 3, 7)) + 1;
}

}  // namespace

std::optional<std::string> Repeat::problem() const {
  const bool hour_bad = every != Every::hourly && hour >= 24;
  if (hour_bad || minute >= 60) return std::string("Choose a time between 00:00 and 23:59.");
  if (every == Every::weekly && (weekday < 1 || weekday > 7)) return std::string("Choose a day of the week.");
  return std::nullopt;
}

RunTrigger parse_run_trigger(std::string_view text) {
  if (text == "launch") return RunTrigger::launch;
  if (text == "manual") return RunTrigger::manual;
  if (text == "commandLine") return RunTrigger::command_line;
  return RunTrigger::schedule;
}

RunStatus parse_run_status(std::string_view text) {
  if (text == "running") return RunStatus::running;
  if (text == "finished") return RunStatus::finished;
  if (text == "cancelled") return RunStatus::cancelled;
  return RunStatus::failed;
}

std::optional<std::string> pattern_problem(std::string_view pattern) {
  pattern = text::trim_unicode_space(pattern);
  if (pattern.empty()) return std::string("Name the files this export writes.");
  if (decode(pattern).size() > kMaxPatternCharacters) {
    return "Keep the file name under " + std::to_string(kMaxPatternCharacters) + " characters.";
  }
  if (pattern.find_first_of("/\\") != std::string_view::npos) {
    return std::string("The file name can't name a folder; choose the folder above.");
  }
  std::size_t from = 0;
  while (true) {
    const std::size_t open = pattern.find('{', from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) return std::string("A { in the file name has no closing }.");
    const std::string_view inside = pattern.substr(open + 1, close - open - 1);
    if (inside != "name" && inside != "date" && inside != "time") {
      return "{" + std::string(inside) + "} isn't a placeholder. Use {name}, {date} or {time}.";
    }
    from = close + 1;
  }
}

Result<ScheduledExportDraft, std::string> ScheduledExportDraft::validated(ScheduledExportDraft draft) {
  draft.name = trimmed(draft.name);
  draft.script_file_name = trimmed(draft.script_file_name);
  draft.directory = trimmed(draft.directory);
  draft.file_name_pattern = trimmed(draft.file_name_pattern);

  if (draft.name.empty()) return fail(std::string("Name this scheduled export."));
  const std::vector<char32_t> name_points = decode(draft.name);
  if (name_points.size() > kMaxNameCharacters) {
    return fail("Keep the name under " + std::to_string(kMaxNameCharacters) + " characters.");
  }
  for (char32_t point : name_points) {
    if (point == U'"' || is_control(point)) {
      return fail(std::string("The name can't contain quotes; the command line names it in quotes."));
    }
  }
  if (text::trim_unicode_space(draft.profile_id).empty()) return fail(std::string("Choose a connection."));

  const std::filesystem::path script(draft.script_file_name);
  const bool single_component = !draft.script_file_name.empty() && script.filename() == script &&
                                draft.script_file_name != "." && draft.script_file_name != "..";
  if (!single_component || text::ascii_lower(script.extension().string()) != ".sql") {
    return fail(std::string("Choose a saved query from the SQL library."));
  }

  const std::filesystem::path folder(draft.directory);
  if (draft.directory.empty() || !folder.is_absolute()) return fail(std::string("Choose the folder the files go to."));
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error) || error) {
    return fail(draft.directory + " is not a folder Orvane can find.");
  }

  if (auto problem = pattern_problem(draft.file_name_pattern)) return fail(std::move(*problem));
  if (draft.keep_files && (*draft.keep_files == 0 || *draft.keep_files > kMaxKeepFiles)) {
    return fail("Keep between 1 and " + std::to_string(kMaxKeepFiles) + " files, or all of them.");
  }
  if (auto problem = draft.repeat.problem()) return fail(std::move(*problem));
  return draft;
}

std::optional<std::int64_t> next_run_after(const Repeat& repeat, std::int64_t after) {
  if (repeat.hour >= 24 || repeat.minute >= 60) return std::nullopt;
  const std::int64_t after_seconds = floor_div(after, 1000);
  auto wall = wall_of(after_seconds);
  if (!wall) return std::nullopt;

  if (repeat.every == Repeat::Every::hourly) {
    // Seconds (and with them the fraction) to zero, then the minute; each
    // step must name exactly one instant.
    const std::int64_t minute_start = floor_div(*wall, 60) * 60;
    if (!unique_instant(minute_start)) return std::nullopt;
    const std::int64_t hour_start = floor_div(*wall, 3600) * 3600;
    auto at = unique_instant(hour_start + repeat.minute * 60);
    if (!at) return std::nullopt;
    std::int64_t millis = *at * 1000;
    if (millis <= after) millis += 3'600'000;
    return millis;
  }

  const std::int64_t first_day = floor_div(*wall, 86400);
  for (std::int64_t day = first_day; day < first_day + 16; ++day) {
    if (repeat.every == Repeat::Every::weekly && iso_weekday(day) != repeat.weekday) continue;
    auto at = resolve(day * 86400 + repeat.hour * 3600 + repeat.minute * 60);
    if (!at) return std::nullopt;
    if (*at * 1000 > after) return *at * 1000;
  }
  return std::nullopt;
}

std::string_view extension(DataExportFormat format) {
  switch (format) {
    case DataExportFormat::csv: return "csv";
    case DataExportFormat::tsv: return "tsv";
    case DataExportFormat::json: return "json";
    case DataExportFormat::jsonl: return "jsonl";
    case DataExportFormat::sql: return "sql";
    case DataExportFormat::markdown: return "md";
    case DataExportFormat::xlsx: return "xlsx";
    case DataExportFormat::parquet: return "parquet";
  }
  return "csv";
}

}  // namespace orvane::scheduled_exports

namespace orvane::json {

namespace {

bool read_field(const Value& object, const char* key, std::uint8_t& out, std::string& error) {
  auto found = object.find(key);
  if (found == object.end()) {
    error = std::string("missing field `") + key + "`";
    return false;
  }
  return Codec<std::uint8_t>::read(*found, out, error);
}

}  // namespace

bool Codec<scheduled_exports::Repeat>::read(const Value& value, scheduled_exports::Repeat& out, std::string& error) {
  using Every = scheduled_exports::Repeat::Every;
  if (!value.is_object()) {
    error = detail::invalid_type(value, "internally tagged enum Repeat");
    return false;
  }
  auto tag = value.find("every");
  if (tag == value.end()) {
    error = "missing field `every`";
    return false;
  }
  if (!tag->is_string()) {
    error = detail::invalid_type(*tag, "variant identifier");
    return false;
  }
  const std::string& every = tag->get_ref<const std::string&>();
  out = {};
  if (every == "hourly") {
    out.every = Every::hourly;
    return read_field(value, "minute", out.minute, error);
  }
  if (every == "daily") {
    out.every = Every::daily;
    return read_field(value, "hour", out.hour, error) && read_field(value, "minute", out.minute, error);
  }
  if (every == "weekly") {
    out.every = Every::weekly;
    return read_field(value, "weekday", out.weekday, error) && read_field(value, "hour", out.hour, error) &&
           read_field(value, "minute", out.minute, error);
  }
  error = "unknown variant `" + every + "`, expected one of `hourly`, `daily`, `weekly`";
  return false;
}

Value Codec<scheduled_exports::Repeat>::write(const scheduled_exports::Repeat& value) {
  auto parsed = parse(json::write(value));
  return parsed ? std::move(*parsed) : Value();
}

void Codec<scheduled_exports::Repeat>::write_text(std::string& out, const scheduled_exports::Repeat& value) {
  using Every = scheduled_exports::Repeat::Every;
  auto number = [&](const char* key, std::uint8_t field) {
    out.append(",\"").append(key).append("\":").append(std::to_string(field));
  };
  switch (value.every) {
    case Every::hourly:
      out.append("{\"every\":\"hourly\"");
      break;
    case Every::daily:
      out.append("{\"every\":\"daily\"");
      number("hour", value.hour);
      break;
    case Every::weekly:
      out.append("{\"every\":\"weekly\"");
      number("weekday", value.weekday);
      number("hour", value.hour);
      break;
  }
  number("minute", value.minute);
  out.push_back('}');
}

}  // namespace orvane::json
