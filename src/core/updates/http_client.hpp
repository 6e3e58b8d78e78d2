// A small blocking HTTPS GET client over libcurl for the release service:
// release documents, the updater's manifest and update packages.
//
// Every request has time limits (connect, whole transfer, and a stall limit:
// less than one byte per second for `stall` ends it) and a cap on the body
// size, checked against the announced length and again while reading. Only
// https is spoken, redirects included; certificates are always verified,
// against the system's trust store or the test trust anchor
// (release_settings.hpp). Call it from a blocking thread, never from a runtime
// worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace orvane::updates {

struct HttpLimits {
  std::chrono::milliseconds connect{10'000};
  // The whole request, from connecting to the last byte.
  std::chrono::milliseconds total{60'000};
  // A transfer slower than one byte per second for this long is ended.
  std::chrono::seconds stall{30};
  std::uint64_t max_body_bytes = 16u << 20;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Absent: the client's default (the environment's proxy variables). Empty:
  // no proxy at all. Otherwise the proxy for every request.
  std::optional<std::string> proxy;
  std::string user_agent = std::string("orvane/") + ORVANE_VERSION;
  HttpLimits limits;
  // Asked with every chunk and about once a second while nothing arrives;
  // true ends the transfer (Kind::aborted). Lets a long download end when
  // the application closes instead of holding the exit until it is done.
  std::function<bool()> should_stop;
};

struct HttpFailure {
  enum class Kind {
    transport,   // connecting, TLS, reading, or a time limit
    status,      // the server answered with a status outside 200-299
    too_large,   // the body exceeds max_body_bytes
    aborted,     // the body consumer or should_stop asked to stop
  };
  Kind kind = Kind::transport;
  long status = 0;
  // Our own text, including the address; never the body's content.
  std::string message;
};

// Called for every chunk of a successful response's body, in order; the first
// call carries the announced length ("Content-Length"), when there was one.
// Returning false stops the transfer (Kind::aborted).
using BodySink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> content_length)>;

// Sends the GET and feeds the body to the sink.
Status<HttpFailure> http_get(const HttpRequest& request, const BodySink& sink);

// Collects the whole body.
Result<std::string, HttpFailure> http_get_body(const HttpRequest& request);

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string status_text(long status);

}  // namespace orvane::updates
