// The front of the loopback server: one thread that accepts connections and reads each request
// (head, then body) without blocking, and hands a worker only a request that has fully arrived.
// A slow or silent client therefore costs a socket and a bounded buffer, never a worker: the
// workers serve complete requests only, so real requests are answered however many hostile
// connections a page in the same browser keeps open.
//
// Bounds, each enforced before a byte reaches a handler:
//   head   at most maxHeadBytes (request line and headers): past it, 431 and the connection closes;
//   body   a declared length at most maxBodyBytes: past it, 413 before any of it is read; a body
//          is only read when headWanted() accepts the head (an unauthenticated request is answered
//          from its head alone, so it never makes the server hold a body);
//   time   the head within headDeadline of the connection, the body within bodyDeadline: past
//          it, 408 and close;
//   count  at most maxWaiting connections whose request is still arriving: a new one beyond
//          that closes the oldest of them (an honest client's request arrives in a moment).
// Parsing, routing and answering stay with the HTTP library (process_request on a stream that
// reads the buffered request and writes to the socket); each connection carries one request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace corvena::host {

struct FrontLimits {
  size_t maxHeadBytes = size_t{64} << 10;
  size_t maxBodyBytes = size_t{256} << 20;
  std::chrono::milliseconds headDeadline{10'000};
  std::chrono::milliseconds bodyDeadline{60'000};
  size_t maxWaiting = 256;
};

class RequestFront : public httplib::Server {
 public:
  // Whether the body of a request with this head is to be read; false: the head alone is handed
  // over (the handler refuses it without its body).
  using HeadWanted = std::function<bool(const httplib::Request& head)>;

  RequestFront(FrontLimits limits, HeadWanted headWanted, size_t workers);
  ~RequestFront() override;

  // Listens on 127.0.0.1:port (0: any free port); the port, or -1.
  int listenLoopback(int port);
  // Accepts and reads until stopFront(); returns after the workers have finished.
  void runFront();
  void stopFront();

  struct Loop;

 private:
  void serveComplete(int fd, std::string request);

  FrontLimits limits_;
  HeadWanted head_wanted_;
  size_t workers_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<bool> stopping_{false};
};

}  // namespace corvena::host
