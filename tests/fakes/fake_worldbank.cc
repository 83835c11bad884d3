/*
 * Answers one route from state that a test scripts, choosing in a fixed order: a forced status,
 * then a 400 for any indicator other than the one expected, then a raw body, then the observations
 * behind their page info. The setters and the handler share m_, so a test can change the script
 * while the server is running.
 */
#include "tests/fakes/fake_worldbank.h"

#include <cstdlib>

namespace corvena::fakes {

FakeWorldBank::FakeWorldBank() {
  server().Get(R"(/v2/country/([^/]+)/indicator/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    if (status_ != 0) {
      res.status = status_;
      res.set_content("scripted failure", "text/plain");
      return;
    }
    if (req.matches[2] != "FP.CPI.TOTL.ZG") {
      res.status = 400;
      res.set_content(R"([{"message":[{"id":"120","value":"Invalid value"}]}])", "application/json");
      return;
    }
    res.status = 200;
    // An empty raw_ means no override, so the observations are served.
    if (!raw_.empty()) return res.set_content(raw_, "application/json");
    Json page = {{"page", 1}, {"pages", 1}, {"per_page", 1000}, {"total", observations_.size()}};
    res.set_content(Json::array({page, observations_}).dump(), "application/json;charset=utf-8");
  });
  start();
}

void FakeWorldBank::useInEnvironment() const { setenv("CORVENA_URL_WORLDBANK", url().c_str(), 1); }

void FakeWorldBank::setObservations(Json observations) {
  std::lock_guard lock(m_);
  observations_ = std::move(observations);
}

void FakeWorldBank::setRawBody(std::string body) {
  std::lock_guard lock(m_);
  raw_ = std::move(body);
}

void FakeWorldBank::setStatus(int status) {
  std::lock_guard lock(m_);
  status_ = status;
}

}  // namespace corvena::fakes
