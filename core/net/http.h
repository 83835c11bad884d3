// Outbound HTTP for the whole core: one fetch function over libcurl. It only reaches the
// configured service origins (settings' allServiceUrls, exact scheme+host+port match), follows
// no redirect unless asked (and then only to allowed origins). It never touches the core lock:
// a caller that holds it releases it at its own call site (waitUnlocked). It does not retry,
// cache or keep cookies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/result.h"

namespace corvena::net {

// The browser-like agent added to requests for the quote and reference services when the caller
// sets no User-Agent of its own.
inline constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  int timeoutMs = 20000;
  int maxRedirects = 0;  // 0: a 3xx answer is handed back as it came
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // names lower-cased, in arrival order
  std::string body;
  // The first header of that (lower-case) name, or nothing.
  std::optional<std::string> header(const std::string& name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

// A network failure's message leads with "fetch failed: " and the classifying word
// (ECONNREFUSED, ENOTFOUND, ETIMEDOUT, ECONNRESET, ENETUNREACH, …) followed by libcurl's own
// description. A URL outside the allow-list fails with "Origen no permitido: <origin>" before
// anything is sent.
using FetchFn = std::function<Result<HttpResponse>(const HttpRequest&)>;

// The libcurl fetch. REQUIRES: the calling thread does not hold the core lock (checked in
// debug and sanitizer builds).
Result<HttpResponse> fetch(const HttpRequest& request);

// "scheme://host:port" with lower-cased scheme and host and the scheme's default port made
// explicit; nothing for a URL that is not absolute http(s) or that carries user information.
std::optional<std::string> originOf(const std::string& url);
// True when the URL's origin is one of the configured service origins.
bool allowedUrl(const std::string& url);

// Percent-encodes everything but the unreserved characters (A–Z a–z 0–9 - . _ ~).
std::string percentEncode(const std::string& text);
// "k1=v1&k2=v2", both sides percent-encoded, in the given order.
std::string queryString(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace corvena::net
