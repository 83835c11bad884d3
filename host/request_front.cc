/*
 * Runs an epoll loop that collects requests from non-blocking sockets and passes finished ones to
 * a thread pool, where the HTTP library parses and answers them. An accepted connection joins a
 * list and a map by descriptor; readFrom() appends its bytes and progress() decides whether to
 * wait, refuse or hand over. Only the loop thread touches those two containers, and a connection
 * leaves them before a worker gets its descriptor, so they need no lock. listenLoopback() must
 * succeed before runFront(), which blocks until stopFront() is called from elsewhere.
 */
#include "host/request_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <list>
#include <unordered_map>

#include "core/api/answers.h"
#include "core/common/json.h"

namespace corvena::host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWriteTimeoutMs = 5000;

// A stream over a request already read whole, answering on the connection's socket.
class BufferedStream : public httplib::Stream {
 public:
  BufferedStream(int fd, std::string request) : fd_(fd), request_(std::move(request)) {}
  // Looks only at the buffer: once it is used up the stream reports no more input, even if the
  // socket still holds bytes.
  bool is_readable() const override { return at_ < request_.size(); }
  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, kWriteTimeoutMs) > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
  }
  // Returns 0 at the end of the buffer, which a reader takes as the end of the connection, so a
  // worker never blocks here waiting for the client.
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, request_.size() - at_);
    std::copy_n(request_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  // May send less than size, and the caller sees the count. MSG_NOSIGNAL turns a vanished client
  // into an EPIPE error instead of a SIGPIPE that would end the process.
  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // On failure ip and port keep the values the caller passed in. Reading the address as IPv4 fits
  // because listenLoopback() opens an AF_INET socket.
  void address(bool local, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int r = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)
                  : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int fd_;
  std::string request_;
  size_t at_ = 0;
};

// A short answer written by the front itself (best effort: the socket may be full or gone).
void answerAndClose(int fd, int status, const char* reason, const std::string& message) {
  const std::string body = api::errorBody(message).dump();
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// The request line and headers of a head ("…\r\n\r\n"), enough for the head check; false when
// the head is not well formed (the HTTP library then answers it).
bool parseHead(std::string_view head, httplib::Request& req) {
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = head.substr(0, eol);
  // The first and the last space delimit the target, so a target with spaces inside is kept whole;
  // a line with a single space gives sp1 == sp2 and is rejected.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const size_t q = req.target.find('?');
  // Without a '?' q is npos and substr takes the whole target. The false leaves '+' as it is in
  // the path.
  req.path = httplib::detail::decode_url(req.target.substr(0, q), false);
  if (q != std::string::npos) httplib::detail::parse_query_text(req.target.substr(q + 1), req.params);
  for (size_t at = eol + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    // The empty line that closes the head gives end == at and stops the loop.
    if (end == std::string_view::npos || end == at) break;
    std::string_view h = head.substr(at, end - at);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    req.headers.emplace(std::string(h.substr(0, colon)), std::string(value));
    at = end + 2;
  }
  return true;
}

}  // namespace

struct RequestFront::Loop {
  struct Conn {
    int fd;
    // Set on accept and never renewed, so the body deadline also counts from the connection, not
    // from the end of the head.
    Clock::time_point since;
    std::string data;
    size_t headEnd = 0;  // 0 while the head is incomplete
    size_t bodyBytes = 0;
  };
  explicit Loop(RequestFront& f) : front(f) {}
  RequestFront& front;
  int epoll = -1;
  std::list<Conn> waiting;  // oldest first
  // List iterators stay valid while other connections are added or erased, which is what lets the
  // map store them.
  std::unordered_map<int, std::list<Conn>::iterator> byFd;
  std::unique_ptr<httplib::TaskQueue> pool;

  // Invalidates the iterator. With closeIt false the descriptor stays open and the caller becomes
  // its owner.
  void drop(std::list<Conn>::iterator it, bool closeIt = true) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->fd, nullptr);
    if (closeIt) ::close(it->fd);
    byFd.erase(it->fd);
    waiting.erase(it);
  }
  void refuse(std::list<Conn>::iterator it, int status, const char* reason, const std::string& message) {
    // Copied first, because drop() destroys the node that holds it.
    const int fd = it->fd;
    drop(it, false);
    answerAndClose(fd, status, reason, message);
  }
  void handOver(std::list<Conn>::iterator it, size_t length) {
    const int fd = it->fd;
    std::string request = std::move(it->data);
    // Cuts off bytes past the request, such as a second one sent right behind it or a body that is
    // not wanted.
    request.resize(std::min(request.size(), length));
    // Must come before the enqueue: the worker may close the descriptor at once, and accept()
    // could then get the same number while the old entry was still in the map.
    drop(it, false);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The task keeps a pointer to this Loop, so the pool has to finish before the Loop is
    // destroyed; runFront() sees to that.
    pool->enqueue([this, fd, request = std::move(request)]() mutable { front.serveComplete(fd, std::move(request)); });
  }

  // Looks at what has arrived; hands the request over or refuses it when it can. True while the
  // connection is still waiting for more of its request.
  bool progress(std::list<Conn>::iterator it) {
    Conn& c = *it;
    const FrontLimits& limits = front.limits_;
    if (c.headEnd == 0) {
      const size_t end = c.data.find("\r\n\r\n");
      // Two cases end here: no terminator yet, which may wait while the data fits the cap, and a
      // terminator that ends past the cap, which is refused.
      if (end == std::string::npos || end + 4 > limits.maxHeadBytes) {
        if (c.data.size() <= limits.maxHeadBytes && end == std::string::npos) return true;
        refuse(it, 431, "Request Header Fields Too Large",
               "La cabecera de la petición es demasiado grande (como mucho " +
                   std::to_string(limits.maxHeadBytes / 1024) + " KB)");
        return false;
      }
      c.headEnd = end + 4;
      httplib::Request head;
      if (!parseHead(std::string_view(c.data).substr(0, c.headEnd), head) || head.has_header("Transfer-Encoding"))
        return handOver(it, c.headEnd), false;
      const std::string declared = head.get_header_value("Content-Length");
      size_t length = 0;
      if (!declared.empty()) {
        auto [ptr, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        // The whole value must be digits that fit size_t: "12x" stops early, "-1" does not parse
        // and a huge number is out of range. In each case only the head goes to the library.
        if (ec != std::errc() || ptr != declared.data() + declared.size()) return handOver(it, c.headEnd), false;
      }
      if (length > limits.maxBodyBytes)
        return refuse(it, 413, "Payload Too Large", "El cuerpo de la petición es demasiado grande"), false;
      // The predicate runs on the loop thread, so a slow one would hold up all the other
      // connections.
      if (length == 0 || !front.head_wanted_(head)) return handOver(it, c.headEnd), false;
      c.bodyBytes = length;
      c.data.reserve(c.headEnd + length);
    }
    // Also reached right after the head is parsed, since the body may have come with it. With a
    // head of 120 bytes and a length of 30, 149 bytes keep waiting and 150 are handed over.
    if (c.data.size() < c.headEnd + c.bodyBytes) return true;
    handOver(it, c.headEnd + c.bodyBytes);
    return false;
  }

  // Reads until the socket is drained or the connection leaves the list.
  void readFrom(std::list<Conn>::iterator it) {
    char buf[1 << 16];
    for (;;) {
      Conn& c = *it;
      // Never more than the head cap (while the head arrives) or the declared body asks for.
      size_t room = c.headEnd == 0
                        ? front.limits_.maxHeadBytes + 1 - std::min(c.data.size(), front.limits_.maxHeadBytes)
                        : c.headEnd + c.bodyBytes - std::min(c.data.size(), c.headEnd + c.bodyBytes);
      // room is at least 1: the head case adds one byte over the cap, so an oversized head can be
      // noticed, and a complete body has already been handed over. A zero size would make recv
      // return 0 and look like a closed connection.
      ssize_t n = ::recv(c.fd, buf, std::min(room, sizeof buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(it);  // gone before its request was complete
      const size_t before = c.data.size();
      c.data.append(buf, static_cast<size_t>(n));
      // Steps back three bytes because the terminator can be split between reads, for example
      // "\r\n\r" in one and "\n" in the next. Only new data is searched, not the whole head each
      // time.
      if (c.headEnd == 0 && c.data.find("\r\n\r\n", before >= 3 ? before - 3 : 0) == std::string::npos &&
          c.data.size() <= front.limits_.maxHeadBytes)
        continue;
      // After false the iterator is no longer valid, so the loop must not go round again.
      if (!progress(it)) return;  // handed over or refused
    }
  }

  void sweep() {
    const auto now = Clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      // Taken before refuse() erases the current node.
      auto next = std::next(it);
      const auto limit = it->headEnd == 0 ? front.limits_.headDeadline : front.limits_.bodyDeadline;
      if (now - it->since > limit) refuse(it, 408, "Request Timeout", "La petición ha tardado demasiado en llegar");
      it = next;
    }
  }

  void accept() {
    for (;;) {
      int fd = ::accept4(front.listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors (retried with the next event)
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The list is in order of arrival, so its front is the oldest. With a limit of 256, the
      // 257th connection closes the first.
      if (waiting.size() >= front.limits_.maxWaiting) drop(waiting.begin());
      waiting.push_back(Conn{fd, Clock::now(), {}, 0, 0});
      auto it = std::prev(waiting.end());
      byFd[fd] = it;
      epoll_event ev{};
      // Level-triggered: data still unread is reported again by the next epoll_wait.
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    }
  }

  void run() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {front.listen_fd_, front.stop_fd_}) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    epoll_event events[64];
    while (!front.stopping_) {
      // Wakes at least every 200 ms so that sweep() can expire silent connections when no event
      // comes. An interrupted wait returns -1 and skips the event loop below.
      int n = ::epoll_wait(epoll, events, 64, 200);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        // The eventfd is only there to end the wait; the loop condition does the rest.
        if (fd == front.stop_fd_) continue;
        if (fd == front.listen_fd_) {
          accept();
        } else if (auto it = byFd.find(fd); it != byFd.end()) {
          // The lookup guards against an event for a connection that accept() dropped earlier in
          // the same batch.
          readFrom(it->second);
        }
      }
      sweep();
    }
    while (!waiting.empty()) drop(waiting.begin());
    ::close(epoll);
  }
};

RequestFront::RequestFront(FrontLimits limits, HeadWanted headWanted, size_t workers)
    : limits_(limits), head_wanted_(std::move(headWanted)), workers_(workers) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RequestFront::~RequestFront() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

int RequestFront::listenLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Reading the address back gives the real port when 0 was asked for.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  listen_fd_ = fd;
  svr_sock_ = fd;  // the library ends streamed answers once this is invalid
  return ntohs(addr.sin_port);
}

void RequestFront::runFront() {
  Loop loop(*this);
  loop.pool = std::make_unique<httplib::ThreadPool>(workers_);
  loop.run();
  // Lets queued and running requests finish and joins the workers while loop still exists.
  loop.pool->shutdown();
}

void RequestFront::stopFront() {
  // Set before the eventfd is written, so the loop sees it when it wakes. It is never cleared, so
  // a later runFront() would stop at once.
  stopping_ = true;
  svr_sock_ = INVALID_SOCKET;
  uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
}

// Runs on a worker and owns fd, which it closes once the answer is written.
void RequestFront::serveComplete(int fd, std::string request) {
  BufferedStream stream(fd, std::move(request));
  bool closed = false;
  // The true marks this as the connection's last request, so the library does not offer to keep it
  // alive.
  process_request(stream, true, closed, nullptr);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace corvena::host
