/*
 * Sends HTTP requests through libcurl, but only to the origins of the configured services. fetch
 * parses the URL, checks its origin and lets performOnce run a single transfer; it follows
 * redirects itself, so that each hop meets the same check. Origins are compared as text, which
 * works because parse writes them in one form, with lower-case scheme and host and an explicit
 * port. During a transfer, curl's callbacks fill the response through a Sink, and transfer
 * failures come back as errors with a short cause word where one is known.
 */
#include "core/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/common/core_lock.h"
#include "core/common/settings.h"

namespace corvena::net {
namespace {

constexpr size_t kMaxBody = 256u << 20;  // far above anything a service sends

// parse calls this before touching curl, and fetch parses before each transfer, so the global
// setup runs once and ahead of any handle, even with several threads.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Copies the string and frees curl's own with curl_free. A part that is absent reads as empty, so
// callers cannot tell the two apart.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// The parsed URL and its origin, or nothing when it is not a plain absolute http(s) URL.
std::optional<std::pair<UrlHandle, std::string>> parse(const std::string& url) {
  globalInit();
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string scheme = lower(part(u.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // URLs that carry a user name or password are refused, not stripped.
  if (!part(u.get(), CURLUPART_USER).empty() || !part(u.get(), CURLUPART_PASSWORD).empty()) return std::nullopt;
  std::string host = lower(part(u.get(), CURLUPART_HOST));
  // The flag supplies the scheme's port when the URL names none, so an https URL without a port
  // and one with :443 give the same origin.
  std::string port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty() || port.empty()) return std::nullopt;
  std::string origin = scheme + "://" + host + ":" + port;
  return std::make_pair(std::move(u), std::move(origin));
}

// Compares scheme, host and port only; the path of a base is ignored. A base that does not parse
// matches nothing.
bool inOrigins(const std::string& origin, const std::vector<std::string>& bases) {
  for (const auto& base : bases) {
    if (auto o = originOf(base); o && *o == origin) return true;
  }
  return false;
}

// The services whose requests carry the browser-like agent by default.
bool routedService(const std::string& origin) {
  std::vector<std::string> bases;
  for (Service s : {Service::YahooQuery1, Service::YahooQuery2, Service::YahooCookie, Service::Eodhd,
                    Service::Brandfetch, Service::WorldBank})
    bases.push_back(serviceUrl(s));
  return inOrigins(origin, bases);
}

// Only the stored names are lower-cased, so name must be passed in lower case.
bool hasHeader(const Headers& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

std::string classify(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "ENOTFOUND";
    case CURLE_COULDNT_CONNECT:
      // Curl reports one code for these connection failures; the system errno tells them apart,
      // and anything else counts as refused.
      if (osErrno == ENETUNREACH) return "ENETUNREACH";
      if (osErrno == EHOSTUNREACH) return "EHOSTUNREACH";
      if (osErrno == ETIMEDOUT) return "ETIMEDOUT";
      return "ECONNREFUSED";
    case CURLE_OPERATION_TIMEDOUT:
      return "ETIMEDOUT";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "ECONNRESET";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "ERR_CONNECTION_TLS";
    default:
      return "";
  }
}

// Shared by both callbacks of one transfer. The response belongs to performOnce and must outlive
// it.
struct Sink {
  HttpResponse* response;
  bool tooBig = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // Curl has already decompressed the data, so the limit applies to the expanded size. Returning 0
  // for a non-empty block makes curl abort, and the flag lets performOnce name the cause.
  if (sink->response->body.size() + len > kMaxBody) {
    sink->tooBig = true;
    return 0;
  }
  sink->response->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    sink->response->headers.clear();  // a new response begins (interim 1xx answers are dropped)
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    // "Content-Type: text/html" is stored as "content-type" and "text/html". Lines without a
    // colon, such as the blank one ending the headers, are skipped.
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? "" : value.substr(start);
    sink->response->headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  // Curl treats any other count as a failure, so ignored lines must report their full length too.
  return len;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The option set from this list replaces curl's own reading of the environment, so the variable's
// entries are merged in here. The first non-empty one is used, and loopback hosts bypass the proxy
// in either case.
std::string noProxyList() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) return std::string(v) + "," + list;
  }
  return list;
}

// One request, no redirect following. `redirect` receives the Location target of a 3xx answer.
Result<HttpResponse> performOnce(const HttpRequest& req, CURLU* url, const std::string& origin, std::string* redirect) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Err("fetch failed: no se pudo iniciar la petición", "network");
  CURL* c = easy.get();
  HttpResponse response;
  Sink sink{&response};
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListDeleter> list;
  // Appending to a non-empty list returns the same head, so ownership is released first; otherwise
  // reset would free the list it is about to hold.
  auto addHeader = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const auto& [name, value] : req.headers) addHeader(name + ": " + value);
  if (!hasHeader(req.headers, "user-agent") && routedService(origin))
    addHeader(std::string("User-Agent: ") + kDefaultUserAgent);
  // An empty value removes the header, so curl does not pause for a 100-continue answer before
  // sending a larger body.
  addHeader("Expect:");

  std::string noProxy = noProxyList();
  // Curl uses the very handle whose origin was checked, without parsing the text again. It is not
  // copied, so it must outlive the transfer.
  curl_easy_setopt(c, CURLOPT_CURLU, url);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Left to fetch, since curl would follow a redirect without the origin check.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeoutMs));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeoutMs));
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || req.body) {
    // Setting a body below makes curl send a POST; the custom word keeps the requested method,
    // such as PUT.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    // Curl keeps only the pointer, so req.body must stay unchanged until the transfer ends. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
  }

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // Tested first because curl would report only a write error. Unlike the other failures, this
    // one does not carry the "network" code.
    if (sink.tooBig) return Err("fetch failed: respuesta demasiado grande");
    long osErrno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
    std::string word = classify(code, osErrno);
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(code);
    return Err("fetch failed: " + (word.empty() ? "" : word + " ") + detail, "network");
  }
  // Any HTTP status counts as a completed transfer here, even 500; callers must check the
  // response's own ok().
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (redirect) {
    char* location = nullptr;
    // Curl resolves a relative Location against the request URL, so fetch gets an absolute one.
    // The text belongs to the handle and is copied before that is destroyed.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    *redirect = location ? location : "";
  }
  return response;
}

}  // namespace

// Matches regardless of case, since onHeader stores names in lower case. Of repeated headers, such
// as several set-cookie lines, the first is returned.
std::optional<std::string> HttpResponse::header(const std::string& name) const {
  std::string key = lower(name);
  for (const auto& [n, v] : headers)
    if (n == key) return v;
  return std::nullopt;
}

std::optional<std::string> originOf(const std::string& url) {
  auto parsed = parse(url);
  if (!parsed) return std::nullopt;
  return parsed->second;
}

bool allowedUrl(const std::string& url) {
  auto origin = originOf(url);
  return origin && inOrigins(*origin, allServiceUrls());
}

Result<HttpResponse> fetch(const HttpRequest& request) {
  // A request may block until its timeout, and again at each hop, so the core lock must not be
  // held here.
  requireCoreUnlocked("net::fetch");
  HttpRequest req = request;
  for (int hop = 0;; ++hop) {
    auto parsed = parse(req.url);
    if (!parsed) return Err("URL no válida");
    // Inside the loop, so a redirect to an origin outside the configured services is refused
    // before anything is sent there.
    if (!inOrigins(parsed->second, allServiceUrls())) return Err("Origen no permitido: " + parsed->second);
    std::string location;
    auto response = performOnce(req, parsed->first.get(), parsed->second, &location);
    if (!response.ok()) return response;
    int status = response->status;
    bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!isRedirect || req.maxRedirects <= 0 || location.empty()) return response;
    // With maxRedirects at 2, hops 0 and 1 are followed and a third redirect is an error. At 0 the
    // line above has already returned the 3xx answer itself.
    if (hop >= req.maxRedirects) return Err("Demasiadas redirecciones");
    // A 303 turns into a GET without a body whatever the method was; 301 and 302 do so unless it
    // was GET or HEAD. 307 and 308 repeat the same method and body.
    if (status == 303 || ((status == 301 || status == 302) && req.method != "GET" && req.method != "HEAD")) {
      req.method = "GET";
      req.body.reset();
    }
    req.url = location;
  }
}

// Works byte by byte, so each byte of a UTF-8 character is escaped separately. In "GC=F" the '='
// is 0x3D: the high half 3 and low half 13 give "%3D", hence "GC%3DF". A space becomes "%20", not
// '+'.
std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// Keeps the given order and any repeated keys; the leading '?' is left to the caller.
std::string queryString(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += percentEncode(k) + "=" + percentEncode(v);
  }
  return out;
}

}  // namespace corvena::net
