// Fake Yahoo Finance: the query host (chart, getcrumb, quoteSummary, search) and the cookie
// host, each a real HTTP server on 127.0.0.1. Scripted per test; every request is recorded.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/fake_server.h"

namespace corvena::fakes {

struct FakeBar {
  std::string date;                   // the bar's UTC date
  Json close;                         // a number, null, 0 … exactly as served
  std::optional<Json> adjclose = {};  // null in the adjclose array when absent
  int secondOfDay = 4 * 3600;         // the timestamp's time of day (UTC)
};

struct FakeChart {
  Json meta = Json::object();    // longName, shortName, instrumentType, currency, regularMarketPrice …
  std::vector<FakeBar> monthly;  // served for interval=1mo
  std::vector<FakeBar> daily;    // served for interval=1d (filtered by period1/period2 when given)
  int status = 200;
  bool withAdjclose = true;  // false: no indicators.adjclose at all
};

enum class CrumbMode { Text, Empty, Html };

class FakeYahooCookieHost : public FakeServer {
 public:
  FakeYahooCookieHost();
  ~FakeYahooCookieHost() override { stop(); }
  // The set-cookie header of the answer to "/" (absent: no header).
  void setCookieHeader(std::optional<std::string> header);

 private:
  std::mutex m_;
  std::optional<std::string> header_ = "A3=d=AQABBfake&S=AQAAAfake; Expires=Tue, 01 Jan 2030 00:00:00 GMT; Path=/";
};

class FakeYahoo : public FakeServer {
 public:
  FakeYahoo();
  ~FakeYahoo() override { stop(); }

  // Points CORVENA_URL_YAHOO_QUERY1/QUERY2 at this server and CORVENA_URL_YAHOO_COOKIE at its
  // cookie host.
  void useInEnvironment() const;

  void setChart(const std::string& symbol, FakeChart chart);
  // Unknown symbols answer 404 like the real service.
  void setCrumbMode(CrumbMode mode);
  void setCrumbStatus(int status);
  // topHoldings.sectorWeightings for a symbol, e.g. [{"technology": {"raw": 0.2}}].
  void setSectors(const std::string& symbol, Json sectorWeightings);
  // The next quoteSummary answers take these statuses, one each, before normal service.
  void queueQuoteSummaryStatus(std::vector<int> statuses);
  void setSearch(const std::string& q, Json quotes);
  void setSearchStatus(int status);

  FakeYahooCookieHost& cookieHost() { return cookie_; }
  // The crumb the last getcrumb call handed out.
  std::string lastCrumb() const;

 private:
  void serveChart(const httplib::Request& req, httplib::Response& res);
  void serveQuoteSummary(const httplib::Request& req, httplib::Response& res);

  FakeYahooCookieHost cookie_;
  mutable std::mutex m_;
  std::map<std::string, FakeChart> charts_;
  CrumbMode crumbMode_ = CrumbMode::Text;
  int crumbStatus_ = 200;
  int crumbSerial_ = 0;
  std::string lastCrumb_;
  std::map<std::string, Json> sectors_;
  std::deque<int> summaryStatuses_;
  std::map<std::string, Json> search_;
  int searchStatus_ = 200;
};

}  // namespace corvena::fakes
