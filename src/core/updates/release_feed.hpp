// The maker's release service: its validated base address, the addresses
// below it, and the fetching of the release documents (catalogue, the notes
// of one release) that the front end shows. The documents are handed on as
// parsed JSON, unread.
//
//   updater manifest   base/channels/tester/latest.json?v={{current_version}}&t={{target}}&a={{arch}}
//   release catalogue  base/channels/tester/catalog.json
//   release details    base/releases/<version>/release.json
//   usage reports      base/v1/usage-report
//
// "tester" is this build's release channel. Each appended segment is
// percent-encoded so that it stays one path segment; "." and ".." (also as a
// part of a segment between slashes) are refused, so nothing from outside
// can move the request to another path of the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/updates/http_client.hpp"

namespace orvane::updates {

// The base address when it is usable: trimmed, absolute, "https", with a host
// and without user name, password, query or fragment. None otherwise.
std::optional<std::string> release_base_url();

// The base (trailing empty segment removed) with the segments appended.
// Fails with "Invalid release URL." when the base cannot take path segments
// or a segment is a dot segment.
Result<std::string, std::string> release_address(std::string_view base, const std::vector<std::string>& segments);

// base/v1/usage-report.
std::optional<std::string> usage_report_url(std::string_view base);

// The updater's endpoint (placeholders left for the updater to fill in).
std::optional<std::string> updater_endpoint(std::string_view base);

// Percent-encodes everything a path segment may not hold, "/" and "%" too.
std::string encode_path_segment(std::string_view segment);

// Limits of a release document request.
HttpLimits release_document_limits();

// GETs base/<segments> and parses the body as JSON. Blocking: run it on the
// blocking pool. Fails with "Release feed is not configured.", "Invalid
// release URL." or the HTTP client's text.
Result<nlohmann::ordered_json, std::string> fetch_release_json(const std::vector<std::string>& segments,
                                                               const HttpLimits& limits = release_document_limits());

}  // namespace orvane::updates
