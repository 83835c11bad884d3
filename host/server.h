// The loopback HTTP server: carries the Local API (/api/...), the host command table
// (POST /host/<command>), the host event stream (GET /host/events) and the built interface
// (ui/dist) to the web view or browser. Binds 127.0.0.1 only; every request must carry the
// per-launch token (cookie or Bearer), exactly one loopback Host header and no foreign Origin; a
// body must declare its length (no chunked uploads) and stay under the cap. Requests are read by
// a front (host/request_front.h) that hands the workers only complete requests, with bounded
// heads, bodies, times and waiting connections, so slow clients cannot starve the workers. Each
// connection carries one request, so the unread body of a refused request is never read on.
// It sends no CORS headers. It takes no core lock itself: atenderLocal does.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/common/result.h"

namespace corvena::host {

struct ServerOptions {
  int port = 0;                       // 0: an ephemeral port
  std::optional<std::string> uiDist;  // the built interface; unset: found next to the program
  // A longer declared body is refused with 413 before any of it is read. The largest real body
  // is a database image sent to db_save; 64 MiB is several times a twenty-year history's image.
  size_t maxBodyBytes = size_t{64} << 20;
  size_t maxHeadBytes = size_t{64} << 10;  // request line and headers; past it 431
  // Connections whose request is still arriving; a new one beyond this closes the oldest.
  size_t maxWaitingConnections = 256;
  // From the connection to the end of the head, and to the end of the body; past it 408.
  std::chrono::milliseconds headDeadline{10'000};
  std::chrono::milliseconds bodyDeadline{60'000};
  bool anyPortIfTaken = false;  // a taken `port` falls back to an ephemeral one
};

class LoopbackServer {
 public:
  explicit LoopbackServer(ServerOptions options = {});
  ~LoopbackServer();  // stops the server
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts answering on a background thread; returns once the socket listens.
  Status start();
  // Ends every event stream and every host wait under way (cancelHostWaits), stops listening and
  // joins the threads. Safe to call twice.
  void stop();

  int port() const;
  const std::string& token() const;
  // The first-load address: http://127.0.0.1:<port>/?token=<token>
  std::string url() const;
  // The name of the cookie that carries the token (per port: cookies do not tell ports apart).
  std::string cookieName() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The policy sent with the interface's pages: its own scripts only (no inline or evaluated code),
// styles of its own and inline, images also from data:, blob: and the logo service, connections
// to itself and the cloud account server, no plugins, no form posts, no foreign base address.
// The quote and reference services are absent: the core reaches them, never the page.
std::string contentSecurityPolicy();

// The built interface folder: <exe dir>/../../ui/dist and its neighbours, then the source tree's
// ui/dist. Nothing when none holds an index.html.
std::optional<std::string> findUiDist();

}  // namespace corvena::host
