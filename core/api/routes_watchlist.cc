// Routes of the followed assets, the benchmark indices and the inflation rates.
#include "core/api/answers.h"
#include "core/api/route_table.h"
#include "core/common/records_json.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "core/market/feed.h"
#include "core/market/watchlist.h"

namespace corvena::api {
namespace {

// Maps HTTP requests onto the market functions for followed assets, benchmark indices and
// inflation. Routes that add or change an entry take the active feed, pass it on with the body's
// fields and hand the result to the answer template, which sends either the failure or the value.
// Lists and deletions go straight to the database. A missing or non-object body is read as an
// empty object, so patchFollowed gets an object in every case.
Json bodyObject(const Request& req) { return req.body && req.body->is_object() ? *req.body : Json::object(); }

// Answers the value with 200, or the failure with its status.
template <class T, class Send>
void answer(Answer& res, market::RouteResult<T>&& result, Send send) {
  // The variant holds either an error, which brings its own status and text, or a value of type T.
  // Returning here is what makes the std::get below valid.
  if (auto* e = std::get_if<market::RouteError>(&result)) return sendError(res, e->status, e->error);
  send(std::get<T>(result));
}

void addFollowedRoutes(RouteSet& set) {
  set.add("GET", "/api/watchlist", [](Request&, Answer& res) {
    // The names are read once, ahead of the loop, and shared by every view.
    auto names = db::readTickerNames();
    Json out = Json::array();
    for (const auto& item : db::readWatchlist()) out.push_back(market::watchlistView(item, names));
    res.json(out);
  });
  set.add("POST", "/api/watchlist", [](Request& req, Answer& res) {
    auto feed = market::activeFeed();
    // A missing ticker or start date is passed as an empty text, leaving followTicker to judge it.
    // The label stays optional, so its absence remains visible.
    answer(res,
           market::followTicker(*feed, bodyText(req, "ticker").value_or(""), bodyText(req, "since").value_or(""),
                                bodyText(req, "label")),
           [&](const Json& view) { res.json(view); });
  });
  set.add("PATCH", "/api/watchlist/:ticker", [](Request& req, Answer& res) {
    auto feed = market::activeFeed();
    answer(res, market::patchFollowed(*feed, req.params.at("ticker"), bodyObject(req)),
           [&](const Json& view) { res.json(view); });
  });
  set.add("DELETE", "/api/watchlist/:ticker", [](Request& req, Answer& res) {
    // The ticker is not looked up first: the route answers 204 whether or not it was followed.
    db::removeWatchlistItem(req.params.at("ticker"));
    res.status(204).end();
  });
}

void addBenchmarkRoutes(RouteSet& set) {
  set.add("GET", "/api/benchmarks", [](Request&, Answer& res) {
    auto names = db::readTickerNames();
    Json out = Json::array();
    for (const auto& index : db::readBenchmarkIndices()) out.push_back(market::benchmarkView(index, names));
    res.json(out);
  });
  set.add("POST", "/api/benchmarks", [](Request& req, Answer& res) {
    auto feed = market::activeFeed();
    answer(res, market::addBenchmark(*feed, bodyText(req, "ticker").value_or("")),
           [&](const Json& view) { res.json(view); });
  });
  set.add("DELETE", "/api/benchmarks/:ticker", [](Request& req, Answer& res) {
    db::removeBenchmarkIndex(req.params.at("ticker"));
    res.status(204).end();
  });
}

void addInflationRoutes(RouteSet& set) {
  set.add("GET", "/api/inflation/:country", [](Request& req, Answer& res) {
    answer(res, market::inflationFor(req.params.at("country"), market::feedFetch(), serviceUrl(Service::WorldBank)),
           [&](const std::vector<InflationRate>& rows) {
             Json out = Json::array();
             // Rows keep the order in which inflationFor returned them.
             for (const auto& r : rows) out.push_back(Json{{"year", r.year}, {"rate", r.rate}});
             res.json(out);
           });
  });
}

}  // namespace

void addWatchlistRoutes(RouteSet& set) {
  addFollowedRoutes(set);
  addBenchmarkRoutes(set);
  addInflationRoutes(set);
}

}  // namespace corvena::api
