/*
 * Plays both hosts from state that a test scripts through the setters. Each host guards its own
 * state with its own mutex, because requests are handled while the test goes on changing the
 * script. The order of calls matters for summaries: getcrumb stores the crumb it hands out in
 * lastCrumb_, and serveQuoteSummary refuses a request that does not bring that one back. The
 * routes here do not look at the cookie, so a test of the cookie has to inspect the requests.
 */
#include "tests/fakes/fake_yahoo.h"

#include <cstdlib>

#include "core/common/dates.h"

namespace corvena::fakes {
namespace {

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Seconds since the epoch, as the chart answer and its period filter use them. A bar dated
// 2024-01-10 with the default time of day gives 1704844800 + 14400 = 1704859200. The date must be
// one that msFromDate accepts, since its result is dereferenced directly.
int64_t barTime(const FakeBar& bar) { return *msFromDate(bar.date) / 1000 + bar.secondOfDay; }

std::string param(const httplib::Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : "";
}

}  // namespace

FakeYahooCookieHost::FakeYahooCookieHost() {
  server().Get("/", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_);
    // The real host answers with a redirect elsewhere; the client must not follow it.
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:9/elsewhere");
    if (header_) res.set_header("Set-Cookie", *header_);
    res.set_content("", "text/html");
  });
  start();
}

void FakeYahooCookieHost::setCookieHeader(std::optional<std::string> header) {
  std::lock_guard lock(m_);
  header_ = std::move(header);
}

FakeYahoo::FakeYahoo() {
  server().Get(R"(/v8/finance/chart/(.+))",
               [this](const httplib::Request& req, httplib::Response& res) { serveChart(req, res); });
  server().Get("/v1/test/getcrumb", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_);
    res.status = crumbStatus_;
    // A scripted failure leaves lastCrumb_ alone, so a crumb handed out earlier is still accepted.
    if (crumbStatus_ != 200) return res.set_content("Unauthorized", "text/plain");
    switch (crumbMode_) {
      case CrumbMode::Text:
        // Each answer makes a new crumb, "crumb/1" and then "crumb/2", and the earlier one stops
        // being accepted. The newline sent after it is not stored, so a client has to strip it
        // before sending the crumb back.
        lastCrumb_ = "crumb/" + std::to_string(++crumbSerial_);
        return res.set_content(lastCrumb_ + "\n", "text/plain");
      case CrumbMode::Empty:
        return res.set_content("", "text/plain");
      case CrumbMode::Html:
        return res.set_content("<!DOCTYPE html><html><body>Will be right back</body></html>", "text/html");
    }
  });
  server().Get(R"(/v10/finance/quoteSummary/(.+))",
               [this](const httplib::Request& req, httplib::Response& res) { serveQuoteSummary(req, res); });
  server().Get("/v1/finance/search", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    if (searchStatus_ != 200) return sendJson(res, searchStatus_, Json{{"finance", {{"error", "fail"}}}});
    auto it = search_.find(param(req, "q"));
    // The query must match exactly. An unscripted one is a normal answer with no quotes, not a 404
    // as for charts.
    sendJson(res, 200, Json{{"quotes", it == search_.end() ? Json::array() : it->second}, {"news", Json::array()}});
  });
  start();
}

void FakeYahoo::useInEnvironment() const {
  setenv("CORVENA_URL_YAHOO_QUERY1", url().c_str(), 1);
  setenv("CORVENA_URL_YAHOO_QUERY2", url().c_str(), 1);
  setenv("CORVENA_URL_YAHOO_COOKIE", cookie_.url().c_str(), 1);
}

void FakeYahoo::serveChart(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(m_);
  std::string symbol = req.matches[1];
  auto it = charts_.find(symbol);
  if (it == charts_.end()) {
    return sendJson(
        res, 404,
        Json{{"chart",
              {{"result", nullptr},
               {"error", {{"code", "Not Found"}, {"description", "No data found, symbol may be delisted"}}}}}});
  }
  const FakeChart& chart = it->second;
  if (chart.status != 200) return sendJson(res, chart.status, Json{{"chart", {{"result", nullptr}}}});
  std::string interval = param(req, "interval");
  // Any interval other than 1mo, even a missing one, gets the daily bars.
  std::vector<FakeBar> bars = interval == "1mo" ? chart.monthly : chart.daily;
  // The window applies only when both ends are given, and it is half-open: a bar at 1704859200 is
  // kept when period1 has that value and dropped when period2 has it.
  if (req.has_param("period1") && req.has_param("period2")) {
    int64_t p1 = std::atoll(param(req, "period1").c_str());
    int64_t p2 = std::atoll(param(req, "period2").c_str());
    std::vector<FakeBar> kept;
    for (const auto& b : bars)
      if (barTime(b) >= p1 && barTime(b) < p2) kept.push_back(b);
    bars = kept;
  }
  Json result = {{"meta", chart.meta}};
  // The arrays run in parallel, so entry i of each belongs to the same bar. With no bars left, the
  // timestamp key is absent and quote holds a single empty object.
  if (!bars.empty()) {
    Json ts = Json::array(), close = Json::array(), adj = Json::array();
    for (const auto& b : bars) {
      ts.push_back(barTime(b));
      close.push_back(b.close);
      // A null keeps the place of a bar without an adjusted close; skipping it would shift the
      // later values onto the wrong bars.
      adj.push_back(b.adjclose ? *b.adjclose : Json());
    }
    result["timestamp"] = ts;
    result["indicators"] = {{"quote", Json::array({{{"close", close}}})}};
    if (chart.withAdjclose) result["indicators"]["adjclose"] = Json::array({{{"adjclose", adj}}});
  } else {
    result["indicators"] = {{"quote", Json::array({Json::object()})}};
  }
  sendJson(res, 200, Json{{"chart", {{"result", Json::array({result})}, {"error", nullptr}}}});
}

// Queued statuses come first, then the crumb, then the symbol. The crumb check also tests for an
// empty lastCrumb_, because otherwise a request without a crumb would match before any had been
// handed out.
void FakeYahoo::serveQuoteSummary(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(m_);
  // Each request uses up one queued status, whatever its crumb. The body is an error even if the
  // queued status is 200.
  if (!summaryStatuses_.empty()) {
    int status = summaryStatuses_.front();
    summaryStatuses_.pop_front();
    return sendJson(res, status, Json{{"finance", {{"error", {{"code", std::to_string(status)}}}}}});
  }
  // Like the real service: a crumb that is not the one handed out is refused.
  if (lastCrumb_.empty() || param(req, "crumb") != lastCrumb_)
    return sendJson(res, 401, Json{{"finance", {{"error", {{"code", "Unauthorized"}}}}}});
  std::string symbol = req.matches[1];
  auto it = sectors_.find(symbol);
  if (it == sectors_.end()) return sendJson(res, 404, Json{{"quoteSummary", {{"result", nullptr}}}});
  Json result = {{"topHoldings", {{"sectorWeightings", it->second}}}};
  sendJson(res, 200, Json{{"quoteSummary", {{"result", Json::array({result})}, {"error", nullptr}}}});
}

void FakeYahoo::setChart(const std::string& symbol, FakeChart chart) {
  std::lock_guard lock(m_);
  charts_[symbol] = std::move(chart);
}
void FakeYahoo::setCrumbMode(CrumbMode mode) {
  std::lock_guard lock(m_);
  crumbMode_ = mode;
}
void FakeYahoo::setCrumbStatus(int status) {
  std::lock_guard lock(m_);
  crumbStatus_ = status;
}
void FakeYahoo::setSectors(const std::string& symbol, Json sectorWeightings) {
  std::lock_guard lock(m_);
  sectors_[symbol] = std::move(sectorWeightings);
}
void FakeYahoo::queueQuoteSummaryStatus(std::vector<int> statuses) {
  std::lock_guard lock(m_);
  // Appends, so statuses still waiting from an earlier call are served first.
  for (int s : statuses) summaryStatuses_.push_back(s);
}
void FakeYahoo::setSearch(const std::string& q, Json quotes) {
  std::lock_guard lock(m_);
  search_[q] = std::move(quotes);
}
void FakeYahoo::setSearchStatus(int status) {
  std::lock_guard lock(m_);
  searchStatus_ = status;
}
std::string FakeYahoo::lastCrumb() const {
  std::lock_guard lock(m_);
  return lastCrumb_;
}

}  // namespace corvena::fakes
