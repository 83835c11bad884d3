/*
 * Answers price and search requests from rows scripted by symbol. Both routes take m_ and then run
 * the same guard, which checks the key, the format and any forced status before the data is looked
 * up. The setters fill the maps under the same mutex.
 */
#include "tests/fakes/fake_eodhd.h"

#include <cstdlib>

namespace corvena::fakes {
namespace {

std::string param(const httplib::Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : "";
}

void sendText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

}  // namespace

FakeEodhd::FakeEodhd(std::string key) : key_(std::move(key)) {
  // Called with m_ held, as it reads status_. It writes the error answer itself and returns false,
  // so the handler just returns. A forced status shows only once the key and fmt are right. Each
  // handler captures its own copy, because this local is gone when the constructor ends.
  auto guard = [this](const httplib::Request& req, httplib::Response& res, const std::string& symbol) {
    if (param(req, "api_token") != key_) {
      res.status = 401;
      res.set_content(R"({"message":"Unauthenticated"})", "application/json");
      return false;
    }
    if (param(req, "fmt") != "json") {
      sendText(res, 400, "fmt");
      return false;
    }
    if (auto it = status_.find(symbol); it != status_.end()) {
      sendText(res, it->second, "scripted failure");
      return false;
    }
    return true;
  };
  server().Get(R"(/api/eod/(.+))", [this, guard](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    std::string symbol = req.matches[1];
    if (!guard(req, res, symbol)) return;
    auto sym = eod_.find(symbol);
    if (sym == eod_.end()) return sendText(res, 404, "Ticker Not Found.");
    std::string period = req.has_param("period") ? param(req, "period") : "d";
    // A known symbol without rows for this period answers 200 with an empty array; only an unknown
    // symbol gets 404.
    auto rows = sym->second.find(period);
    Json out = Json::array();
    if (rows != sym->second.end()) {
      std::string from = param(req, "from"), to = param(req, "to");
      for (const auto& row : rows->second) {
        std::string date = row.value("date", "");
        // Dates are compared as text, which follows the calendar for year-month-day strings of
        // fixed width. Both bounds are inclusive, and a row without a date is dropped once from is
        // given.
        if (!from.empty() && date < from) continue;
        if (!to.empty() && date > to) continue;
        out.push_back(row);
      }
    }
    res.status = 200;
    res.set_content(out.dump(), "application/json");
  });
  server().Get(R"(/api/search/(.+))", [this, guard](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    std::string symbol = req.matches[1];
    if (!guard(req, res, symbol)) return;
    auto it = search_.find(symbol);
    res.status = 200;
    res.set_content(it == search_.end() ? "[]" : it->second.dump(), "application/json");
  });
  start();
}

void FakeEodhd::useInEnvironment() const { setenv("CORVENA_URL_EODHD", url().c_str(), 1); }

void FakeEodhd::setEod(const std::string& symbol, const std::string& period, Json rows) {
  std::lock_guard lock(m_);
  // Replaces the rows of this period only; the symbol's other periods stay.
  eod_[symbol][period] = std::move(rows);
}
void FakeEodhd::setStatus(const std::string& symbol, int status) {
  std::lock_guard lock(m_);
  status_[symbol] = status;
}
void FakeEodhd::setSearch(const std::string& symbol, Json hits) {
  std::lock_guard lock(m_);
  search_[symbol] = std::move(hits);
}

}  // namespace corvena::fakes
