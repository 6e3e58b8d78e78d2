// Fuzz target for the JSON decoders every request from the page goes
// through: json::parse on arbitrary bytes, then json::read of a few records
// shaped like real requests (nested record, optional, Omittable, Patch,
// vectors, maps, range-checked integers, floats, an enumeration, a Secret,
// any-JSON Value) from the parsed tree and from its top-level children.
//
// Besides "never crash", it checks what must hold for any input:
//   - a parsed tree dumps to text that parses back to an equal tree;
//   - read_text(x) agrees with read(parse(x));
//   - a record that was read writes text that parses and reads back equal,
//     and writing that again gives the same text (write is a fixed point);
//   - write() gives byte for byte what dumping to_value()'s tree gives.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/secret/secret.hpp"

namespace fuzz {

using orvane::Secret;
using orvane::json::Omittable;
using orvane::json::Patch;
using orvane::json::Value;

enum class Mode { disable, verify_full, prefer };
ORVANE_ENUM(Mode, (disable, "disable"), (verify_full, "verify-full"), (prefer, "prefer"))

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> socket_path;
  bool operator==(const Endpoint&) const = default;
};
ORVANE_RECORD(Endpoint, host, port, socket_path)
ORVANE_RECORD_KEYS(Endpoint, (socket_path, "socket-path"))

struct Profile {
  std::string name;
  Endpoint endpoint;
  std::optional<Mode> mode;
  Omittable<std::int64_t> timeout_ms;
  Patch<std::string> comment;
  std::vector<Endpoint> replicas;
  std::map<std::string, std::int64_t> limits;
  Secret password;
  bool read_only = false;
  std::vector<std::optional<Mode>> fallbacks;
  bool operator==(const Profile&) const = default;
};
ORVANE_RECORD(Profile, name, endpoint, mode, timeout_ms, comment, replicas, limits, password,
              read_only, fallbacks)

struct Batch {
  std::vector<Profile> profiles;
  Omittable<std::map<std::string, Endpoint>> named;
  Patch<Mode> default_mode;
  Patch<Endpoint> primary;
  std::optional<double> weight;
  Omittable<float> ratio;
  Omittable<Value> extra;
  std::uint8_t type_ = 0;
  bool operator==(const Batch&) const = default;
};
ORVANE_RECORD(Batch, profiles, named, default_mode, primary, weight, ratio, extra, type_)

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_parse_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A float member read from a finite double may still be infinite (the value
// is beyond float's range); infinity is written as null, which no float
// reads back, so such records are exempt from the round trip.
bool writes_as_null(const Batch& batch) {
  return batch.ratio.has_value() && !std::isfinite(*batch.ratio);
}
template <class T>
bool writes_as_null(const T&) {
  return false;
}

template <class T>
void check_record(const Value& value, std::string_view source) {
  auto read = orvane::json::read<T>(value);
  if (!read) {
    if (read.error().empty()) fault("a failed read gave no complaint", source);
    return;
  }
  const std::string text = orvane::json::write(*read);
  if (orvane::json::to_value(*read).dump() != text) fault("write() differs from to_value().dump()", text);
  if (writes_as_null(*read)) return;

  auto reparsed = orvane::json::parse(text);
  if (!reparsed) fault("written record does not parse", text);
  auto reread = orvane::json::read<T>(*reparsed);
  if (!reread) fault("written record does not read back", text);
  if (!(*reread == *read)) fault("record read back differs", text);
  if (orvane::json::write(*reread) != text) fault("writing twice gives different text", text);

  // The pretty form holds the same record.
  auto pretty = orvane::json::parse(orvane::json::write_pretty(*read));
  if (!pretty || *pretty != *reparsed) fault("pretty text differs from compact text", text);
}

template <class... Records>
void check_records(const Value& value, std::string_view source) {
  (check_record<Records>(value, source), ...);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = orvane::json::parse(input);

  auto read_direct = orvane::json::read_text<fuzz::Profile>(input);
  if (!parsed) {
    if (parsed.error().empty()) fuzz::fault("a failed parse gave no complaint", input);
    if (read_direct) fuzz::fault("read_text accepted what parse refused", input);
    return 0;
  }
  auto read_from_tree = orvane::json::read<fuzz::Profile>(*parsed);
  if (read_direct.ok() != read_from_tree.ok()) fuzz::fault("read_text and read disagree", input);
  if (read_direct && !(*read_direct == *read_from_tree)) fuzz::fault("read_text and read differ", input);
  if (!read_direct && read_direct.error() != read_from_tree.error()) {
    fuzz::fault("read_text and read give different complaints", input);
  }

  // The tree's own text round trip (doubles dump in their shortest exact form).
  const std::string dumped = parsed->dump();
  auto redumped = orvane::json::parse(dumped);
  if (!redumped) fuzz::fault("dumped tree does not parse", dumped);
  if (*redumped != *parsed) fuzz::fault("dumped tree parses to another tree", dumped);

  fuzz::check_records<fuzz::Endpoint, fuzz::Profile, fuzz::Batch>(*parsed, input);
  // Records are often nested one level down (an array of requests, a map of
  // profiles); reading the children reaches the member readers more often.
  std::size_t children = 0;
  for (const auto& child : *parsed) {
    if (++children > 8) break;
    if (child.is_structured()) fuzz::check_records<fuzz::Endpoint, fuzz::Profile, fuzz::Batch>(child, input);
  }
  return 0;
}
