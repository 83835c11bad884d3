/*
 * Runs a browser sign-in by listening on a loopback socket until the browser comes back with the
 * result. appleWebLogin listens before it builds authorizationUrl, because the address has to name
 * the port the system picked, and only then calls the opener. Its loop takes one connection at a
 * time, lets parseCallback judge the request line, writes callbackAnswer and returns the first
 * query that parses. Cancellation and the deadline are checked at the top of each pass, so the
 * waits inside a pass are kept short.
 */
#include "host/sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/common/settings.h"
#include "host/host_waits.h"

namespace corvena::host {
namespace {

// An unset variable and an empty one both give the fallback. Trailing slashes are dropped so that
// appending "/auth/authorize" cannot produce a double slash.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool isBase64UrlText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool isQueryChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&' || c == '-' ||
         c == '=' || c == '_';
}

// Reads errno, so it must run before another call can overwrite it.
std::string osError(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Closes the descriptor on every way out of appleWebLogin; a copy would close the same number
// twice, hence the deleted copies.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int64_t steadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The result of poll is not needed: after a timeout, a signal or a connection the caller goes back
// to accept4, which decides.
void pollListener(int fd, int64_t ms) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(ms));
}

void answer(int fd, bool valid) {
  std::string bytes = callbackAnswer(valid);
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // whole process. send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away: nothing to tell it
    off += static_cast<size_t>(n);
  }
}

}  // namespace

std::string authorizationUrl(const std::string& challenge, int port) {
  std::string endpoint = envOr("CORVENA_URL_APPLE_AUTH", "https://appleid.apple.com") + "/auth/authorize";
  std::string client = envOr("CORVENA_APPLE_SERVICE_ID", "com.tesselwork.corvena.web");
  std::string redirect = serviceUrl(Service::Cloud) + "/auth/apple/callback";
  // With challenge "abc" and port 40123 this gives state=abc.40123 and nonce=abc, so the port
  // travels with the state.
  return endpoint + "?client_id=" + client + "&redirect_uri=" + redirect +
         "&response_type=code%20id_token&response_mode=form_post&scope=email&state=" + challenge + "." +
         std::to_string(port) + "&nonce=" + challenge;
}

std::optional<std::string> parseCallback(std::string_view request) {
  // "GET /cb?code=a&state=b HTTP/1.1" yields "code=a&state=b". A percent sign or any other
  // character outside the accepted set refuses the whole request.
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("GET ")) return std::nullopt;
  std::string_view target = line.substr(4);
  target = target.substr(0, target.find(' '));
  if (!target.starts_with("/cb?")) return std::nullopt;
  std::string_view query = target.substr(4);
  for (char c : query)
    if (!isQueryChar(c)) return std::nullopt;
  return std::string(query);
}

std::string callbackAnswer(bool valid) {
  std::string body = valid ? kCallbackAnswerBody : "";
  return std::string("HTTP/1.1 ") + (valid ? "200 OK" : "404 Not Found") +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

Result<std::string> appleWebLogin(const std::string& challenge, UrlOpener& opener, const SignInTiming& timing) {
  if (!isBase64UrlText(challenge)) return Err("el desafío de inicio de sesión no es texto Base64url");
  HostWait hostWait;  // the host stopping ends the wait at the next poll
  auto now = timing.nowMs ? timing.nowMs : steadyNowMs;
  auto wait = timing.waitForConnection ? timing.waitForConnection : pollListener;

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return Err(osError("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Err(osError("bind"));
  if (::listen(listener.get(), 16) != 0) return Err(osError("listen"));
  socklen_t len = sizeof addr;
  // Port 0 let the system choose at bind time, so the real number has to be read back from the
  // socket.
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Err(osError("getsockname"));
  int port = ntohs(addr.sin_port);

  if (Status opened = opener.open(authorizationUrl(challenge, port)); !opened) return opened.error();

  const int64_t deadline = now() + timing.deadlineMs;
  for (;;) {
    if (hostWait.cancelled()) return Err(kWaitCancelled);
    if (now() >= deadline) return Err("tiempo agotado");
    int conn = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Nothing waiting, or a connection that died before we took it: keep polling.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
        wait(listener.get(), timing.pollMs);
        continue;
      }
      return Err(osError("accept"));
    }
    Fd c(conn);
    // The listener is non-blocking but the accepted socket is not, so these limits keep a silent
    // client from holding the loop past the deadline and cancellation checks for long.
    timeval two_seconds{2, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &two_seconds, sizeof two_seconds);
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &two_seconds, sizeof two_seconds);
    char buffer[2048];
    ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
    // A timeout or read error becomes an empty request, which parseCallback refuses; the client
    // gets the 404 and the wait goes on.
    if (n < 0) n = 0;
    auto query = parseCallback(std::string_view(buffer, static_cast<size_t>(n)));
    answer(conn, query.has_value());
    if (query) return *query;
  }
}

}  // namespace corvena::host
