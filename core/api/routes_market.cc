// Routes of the market module: the price source, the stored prices and their refreshes, and the
// exchange rates. The price-source key is never logged and never answered.
#include <cmath>

#include "core/api/answers.h"
#include "core/api/request_scope.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/common/money.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/market/feed.h"
#include "core/market/feed_util.h"
#include "core/market/fx.h"
#include "core/market/prices.h"

namespace corvena::api {
namespace {

using market::detail::trim;
using market::detail::upper;

// Turns HTTP requests into calls on the market and database functions, and their results into
// JSON. Each handler checks its input first and leaves early through sendError, so a refused
// request stores nothing. Tickers taken from the path go through one helper that upper-cases them,
// which keeps reads, writes and deletes on the same key. The handlers keep no state of their own
// between requests; addMarketRoutes registers them in three groups.
constexpr const char* kBadDate = "date debe ser YYYY-MM-DD";

std::string tickerParam(const Request& req) { return upper(req.params.at("ticker")); }

// A missing body, or one that is an array or a plain value, becomes {}. Callers can then use find
// at once, and an absent member is their only empty case.
Json bodyOrEmpty(const Request& req) { return req.body && req.body->is_object() ? *req.body : Json::object(); }

Json closeJson(const std::string& ticker, const std::string& date, double close) {
  return Json{{"ticker", ticker}, {"date", date}, {"close", num(close)}};
}

void addPriceSourceRoutes(RouteSet& set) {
  set.add("GET", "/api/price-source", [](Request&, Answer& res) { res.json(market::toJson(market::getFeedStatus())); });
  set.add("PUT", "/api/price-source", [](Request& req, Answer& res) {
    market::setFeedConfig(bodyOrEmpty(req));
    // The answer is read back through getFeedStatus, as in the GET route, and does not echo the
    // request body.
    res.json(market::toJson(market::getFeedStatus()));
  });
  set.add("POST", "/api/price-source/probe", [](Request& req, Answer& res) {
    // The probe works on a config of its own and never calls setFeedConfig, so trying a source
    // does not go through the saved setting. An empty source means "yahoo", and a key made only of
    // spaces leaves apiKey at its default.
    market::FeedConfig config;
    auto source = bodyText(req, "source");
    config.source = source && !source->empty() ? *source : "yahoo";
    if (auto key = bodyText(req, "apiKey"); key && !trim(*key).empty()) config.apiKey = trim(*key);
    res.json(market::toJson(market::probeFeed(config)));
  });
}

void addPriceRoutes(RouteSet& set) {
  set.add("POST", "/api/prices/refresh-missing",
          [](Request& req, Answer& res) { res.json(market::toJson(market::refreshMissing(req.userId))); });
  set.add("POST", "/api/prices/refresh-all",
          [](Request& req, Answer& res) { res.json(market::toJson(market::refreshAll(req.userId))); });

  set.add("GET", "/api/prices/:ticker/close", [](Request& req, Answer& res) {
    auto it = req.query.find("date");
    if (it == req.query.end() || !isIsoDate(it->second)) return sendError(res, 400, kBadDate);
    std::string ticker = tickerParam(req);
    auto close = market::closeLookup(ticker, it->second);
    if (!close) return sendError(res, 404, "Sin precio para esa fecha");
    // The date sent is the one closeLookup returned with the price, not the one in the query.
    res.json(closeJson(ticker, close->date, close->close));
  });
  set.add("POST", "/api/prices/:ticker/manual", [](Request& req, Answer& res) {
    Json body = bodyOrEmpty(req);
    auto close = body.find("close");
    // The order matters: get<double> throws on a value that is not a number, so is_number must
    // come first. A close of 0 or -3 ends here with 400, while 0.01 goes on to the amount limit.
    if (close == body.end() || !close->is_number() || !std::isfinite(close->get<double>()) ||
        !(close->get<double>() > 0))
      return sendError(res, 400, "close debe ser un número > 0");
    if (!withinAmountLimit(close->get<double>())) return sendError(res, 400, kAmountOutOfRange);
    auto date = bodyText(req, "date");
    // Unlike close, a missing or malformed date is not an error: the price is stored under today's
    // date, and the answer names the day used.
    std::string day = date && isIsoDate(*date) ? *date : today();
    std::string ticker = tickerParam(req);
    market::saveManualPrice(ticker, day, close->get<double>());
    res.json(closeJson(ticker, day, close->get<double>()));
  });
  set.add("DELETE", "/api/prices/:ticker/rows/:date", [](Request& req, Answer& res) {
    const std::string& date = req.params.at("date");
    if (!isIsoDate(date)) return sendError(res, 400, kBadDate);
    db::deletePriceRow(tickerParam(req), date);
    res.status(204).end();
  });
  set.add("POST", "/api/prices/:ticker/refresh", [](Request& req, Answer& res) {
    auto span = market::refreshTicker(tickerParam(req));
    if (!span.ok()) {
      // Two codes have a status of their own. Any other failure is a 500 with "Error: " before its
      // message, and an empty code becomes kSourceError so that the client still gets one.
      const auto& code = span.error().code;
      if (code == "manual") return sendError(res, 400, span.message());
      if (code == "no-rows") return sendError(res, 404, span.message());
      return sendError(res, 500, Err("Error: " + span.message(), code.empty() ? market::kSourceError : code));
    }
    res.json(Json{{"ticker", span->ticker}, {"count", span->count}, {"first", span->first}, {"last", span->last}});
  });
  set.add("GET", "/api/prices/:ticker",
          [](Request& req, Answer& res) { res.json(toJsonArray(db::readPrices(tickerParam(req)))); });
  set.add("GET", "/api/prices", [](Request&, Answer& res) { res.json(Json(db::listPriceTickers())); });
}

void addFxRoutes(RouteSet& set) {
  set.add("GET", "/api/fx", [](Request& req, Answer& res) {
    const SpotRates& r = scopeOf(req).waitSpotRates();
    Json out{{"eurusd", num(r.usd)}, {"eurgbp", num(r.gbp)}, {"asOf", r.asOf}};
    // The member is written only when true, so a client must read its absence as false.
    if (r.fallback) out["fallback"] = true;
    res.json(out);
  });
}

}  // namespace

void addMarketRoutes(RouteSet& set) {
  addPriceSourceRoutes(set);
  addPriceRoutes(set);
  addFxRoutes(set);
}

}  // namespace corvena::api
