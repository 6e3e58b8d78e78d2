// The libcurl transfer behind http_get (see the header).
#include "core/updates/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "core/updates/release_settings.hpp"

namespace orvane::updates {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const std::function<bool()>* should_stop = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool first = true;
  std::optional<HttpFailure> stop;  // why the write callback ended the transfer
  std::string url;
};

std::string with_url(std::string_view what, const std::string& url) {
  return fmt::format("request to {} failed: {}", url, what);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // The body of an error answer is not ours to read.
    transfer.stop = HttpFailure{HttpFailure::Kind::status, status,
                                with_url(fmt::format("the server answered {}", status_text(status)), transfer.url)};
    return 0;
  }
  if (length > transfer.max_bytes - transfer.received) {
    transfer.stop = HttpFailure{HttpFailure::Kind::too_large, status,
                                with_url(fmt::format("the response is larger than {} bytes", transfer.max_bytes),
                                         transfer.url)};
    return 0;
  }
  transfer.received += length;
  std::optional<std::uint64_t> content_length;
  if (transfer.first) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0) content_length = static_cast<std::uint64_t>(announced);
    transfer.first = false;
  }
  if ((transfer.should_stop && (*transfer.should_stop)()) ||
      !(*transfer.sink)(std::string_view(data, length), content_length)) {
    transfer.stop = HttpFailure{HttpFailure::Kind::aborted, status, with_url("the transfer was stopped", transfer.url)};
    return 0;
  }
  return length;
}

// libcurl calls this about once a second even while no byte arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!(*transfer.should_stop)()) return 0;
  transfer.stop = HttpFailure{HttpFailure::Kind::aborted, 0, with_url("the transfer was stopped", transfer.url)};
  return 1;
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 204: reason = "No Content"; break;
    case 206: reason = "Partial Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 408: reason = "Request Timeout"; break;
    case 410: reason = "Gone"; break;
    case 413: reason = "Payload Too Large"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  return reason ? fmt::format("{} {}", status, reason) : fmt::format("{}", status);
}

Status<HttpFailure> http_get(const HttpRequest& request, const BodySink& sink) {
  init_curl_once();
  CurlHandle curl;
  if (!curl.handle) return fail(HttpFailure{HttpFailure::Kind::transport, 0, with_url("no HTTP client", request.url)});
  CURL* handle = curl.handle;
  Transfer transfer;
  transfer.handle = handle;
  transfer.sink = &sink;
  transfer.max_bytes = request.limits.max_body_bytes;
  transfer.url = request.url;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  auto anchors = trust_anchor_file();
  if (anchors) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, anchors->c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.stall.count()));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_body_bytes));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.proxy) curl_easy_setopt(handle, CURLOPT_PROXY, request.proxy->c_str());
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl.headers = curl_slist_append(curl.headers, line.c_str());
  }
  if (curl.headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, curl.headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  if (request.should_stop) {
    transfer.should_stop = &request.should_stop;
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.stop) return fail(std::move(*transfer.stop));
  if (code == CURLE_FILESIZE_EXCEEDED)
    return fail(HttpFailure{HttpFailure::Kind::too_large, status,
                            with_url(fmt::format("the response is larger than {} bytes", transfer.max_bytes),
                                     request.url)});
  if (code != CURLE_OK) {
    std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    return fail(HttpFailure{HttpFailure::Kind::transport, status, with_url(detail, request.url)});
  }
  // An error answer without a body never reached the write callback.
  if (status < 200 || status > 299)
    return fail(HttpFailure{HttpFailure::Kind::status, status,
                            with_url(fmt::format("the server answered {}", status_text(status)), request.url)});
  return ok();
}

Result<std::string, HttpFailure> http_get_body(const HttpRequest& request) {
  std::string body;
  auto sent = http_get(request, [&body](std::string_view chunk, std::optional<std::uint64_t>) {
    body.append(chunk);
    return true;
  });
  if (!sent) return fail(std::move(sent).error());
  return body;
}

}  // namespace orvane::updates
