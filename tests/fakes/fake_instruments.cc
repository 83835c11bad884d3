/*
 * Serves one scripted body with its ETag, or a forced status, from state that the handler and the
 * setters share under m_.
 */
#include "tests/fakes/fake_instruments.h"

#include <cstdlib>

namespace corvena::fakes {

FakeInstruments::FakeInstruments() {
  server().Get("/instruments", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    // Tested before the ETag, so a forced failure also reaches clients whose cached copy is
    // current.
    if (status_ != 0) {
      res.status = status_;
      res.set_content("scripted failure", "text/plain");
      return;
    }
    if (!etag_.empty() && req.get_header_value("If-None-Match") == etag_) {
      res.status = 304;
      res.set_header("ETag", etag_);
      return;
    }
    res.status = 200;
    if (!etag_.empty()) res.set_header("ETag", etag_);
    res.set_content(body_, "application/octet-stream");
  });
  start();
}

void FakeInstruments::useInEnvironment() const { setenv("CORVENA_URL_CLOUD", url().c_str(), 1); }

void FakeInstruments::setCatalog(std::string body, std::string etag) {
  // Body and ETag change under one lock, so no request can get the new body with the old ETag.
  std::lock_guard lock(m_);
  body_ = std::move(body);
  etag_ = std::move(etag);
}

void FakeInstruments::setStatus(int status) {
  std::lock_guard lock(m_);
  status_ = status;
}

}  // namespace corvena::fakes
