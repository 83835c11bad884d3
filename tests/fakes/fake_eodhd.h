// Fake EODHD: /api/eod/{symbol} and /api/search/{symbol} on a real HTTP server on 127.0.0.1,
// checking api_token and fmt=json like the real service. Scripted per test; requests recorded.
#pragma once

#include <map>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/fake_server.h"

namespace corvena::fakes {

class FakeEodhd : public FakeServer {
 public:
  explicit FakeEodhd(std::string key = "eodhd-test-key");
  ~FakeEodhd() override { stop(); }

  // Points CORVENA_URL_EODHD at this server.
  void useInEnvironment() const;
  const std::string& key() const { return key_; }

  // Rows for period "m" or "d" (daily rows are filtered by from/to when given), each
  // {"date", "close", "adjusted_close", …} exactly as served.
  void setEod(const std::string& symbol, const std::string& period, Json rows);
  // Forces a status (401, 402, 404, 429 …) for every request about the symbol.
  void setStatus(const std::string& symbol, int status);
  void setSearch(const std::string& symbol, Json hits);

 private:
  std::string key_;
  std::mutex m_;
  std::map<std::string, std::map<std::string, Json>> eod_;
  std::map<std::string, int> status_;
  std::map<std::string, Json> search_;
};

}  // namespace corvena::fakes
