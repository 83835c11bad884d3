// Fake World Bank open data service: the consumer-price inflation indicator of a list of
// countries, answered as the real service does (a two-element array: page info, observations).
// Scripted per test; requests recorded.
#pragma once

#include <mutex>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/fake_server.h"

namespace corvena::fakes {

class FakeWorldBank : public FakeServer {
 public:
  FakeWorldBank();
  ~FakeWorldBank() override { stop(); }

  // Points CORVENA_URL_WORLDBANK at this server.
  void useInEnvironment() const;
  // The observations served (each {countryiso3code, date, value, …}); the whole answer is
  // [{page info}, observations].
  void setObservations(Json observations);
  // Serves this exact body instead (e.g. a one-element array of an error message).
  void setRawBody(std::string body);
  // Every request answers this status (0 goes back to normal service).
  void setStatus(int status);

 private:
  std::mutex m_;
  Json observations_ = Json::array();
  std::string raw_;
  int status_ = 0;
};

}  // namespace corvena::fakes
