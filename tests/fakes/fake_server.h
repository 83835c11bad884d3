// A real HTTP server on 127.0.0.1 (a free port) that the fakes of the outside services build on:
// it records every request as it arrives and can hold requests on a gate until the test lets
// them through, so a test can see "one download", "no request at all" or act while a download
// is in flight.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvena::fakes {

struct SeenRequest {
  std::string method;
  std::string path;                            // decoded
  std::map<std::string, std::string> query;    // decoded, last value wins
  std::map<std::string, std::string> headers;  // lower-cased names
};

class FakeServer {
 public:
  FakeServer();
  virtual ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const { return port_; }

  // Requests whose path starts with the prefix ("" counts all).
  int count(const std::string& pathPrefix = "") const;
  std::vector<SeenRequest> requests(const std::string& pathPrefix = "") const;
  void clearRequests();

  // Requests whose path starts with the prefix wait until release(); waitHeld() returns once
  // `n` requests are waiting (or have waited) at the gate.
  void hold(const std::string& pathPrefix);
  void waitHeld(int n = 1);
  void release();

 protected:
  httplib::Server& server() { return server_; }
  // Called by subclasses after registering their handlers.
  void start();
  // Stops serving and waits for the handlers in flight; subclasses call it first in their
  // destructors, before their scripted state goes.
  void stop();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SeenRequest> seen_;
  std::string gatePrefix_;
  bool gateArmed_ = false;
  int heldCount_ = 0;
};

}  // namespace corvena::fakes
