/*
 * Records each request before routing, optionally parks it at a gate, then lets the subclass's
 * handler answer. The constructor binds the port, start() begins accepting on a thread, and stop()
 * opens the gate, ends the server and joins. mutex_ guards the record and the gate.
 */
#include "tests/fakes/fake_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvena::fakes {

FakeServer::FakeServer() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    SeenRequest seen{req.method, req.path, {}, {}};
    for (const auto& [k, v] : req.params) seen.query[k] = v;
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      seen.headers[name] = v;
    }
    // A unique_lock, because the wait below must free the mutex while a request is parked;
    // otherwise release() and requests() would block.
    std::unique_lock lock(mutex_);
    seen_.push_back(std::move(seen));
    if (gateArmed_ && req.path.rfind(gatePrefix_, 0) == 0) {
      ++heldCount_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !gateArmed_; });
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: no free port on 127.0.0.1");
}

void FakeServer::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!server_.is_running()) std::this_thread::yield();
}

void FakeServer::stop() {
  // Must come first: a request parked at the gate would keep its handler from finishing, and the
  // join below would hang.
  release();
  server_.stop();
  // stop() runs again from the base destructor, when the thread is already joined.
  if (thread_.joinable()) thread_.join();
}

FakeServer::~FakeServer() { stop(); }

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

int FakeServer::count(const std::string& pathPrefix) const { return static_cast<int>(requests(pathPrefix).size()); }

std::vector<SeenRequest> FakeServer::requests(const std::string& pathPrefix) const {
  std::lock_guard lock(mutex_);
  std::vector<SeenRequest> out;
  for (const auto& r : seen_)
    if (r.path.rfind(pathPrefix, 0) == 0) out.push_back(r);
  return out;
}

void FakeServer::clearRequests() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

void FakeServer::hold(const std::string& pathPrefix) {
  std::lock_guard lock(mutex_);
  gatePrefix_ = pathPrefix;
  gateArmed_ = true;
  heldCount_ = 0;
}

void FakeServer::waitHeld(int n) {
  std::unique_lock lock(mutex_);
  // heldCount_ is not lowered by release(), only reset by hold(), so requests already let through
  // still count.
  cv_.wait(lock, [&] { return heldCount_ >= n; });
}

void FakeServer::release() {
  std::lock_guard lock(mutex_);
  gateArmed_ = false;
  cv_.notify_all();
}

}  // namespace corvena::fakes
