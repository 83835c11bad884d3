// Fake catalogue service: GET /instruments of the cloud account server on a real HTTP server on
// 127.0.0.1, with its ETag and If-None-Match rule. Scripted per test; requests recorded.
#pragma once

#include <mutex>
#include <string>

#include "tests/fakes/fake_server.h"

namespace corvena::fakes {

class FakeInstruments : public FakeServer {
 public:
  FakeInstruments();
  ~FakeInstruments() override { stop(); }

  // Points CORVENA_URL_CLOUD at this server.
  void useInEnvironment() const;
  // The body served with 200 and its ETag ("" sends no ETag header). A request whose
  // If-None-Match equals a non-empty ETag gets 304 without a body.
  void setCatalog(std::string body, std::string etag);
  // Every request answers this status with a short text body (0 goes back to the catalogue).
  void setStatus(int status);

 private:
  std::mutex m_;
  std::string body_;
  std::string etag_;
  int status_ = 0;
};

}  // namespace corvena::fakes
