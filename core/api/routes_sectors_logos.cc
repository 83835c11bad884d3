// Routes of the sector breakdowns, the analysis screen's sector matrix and the logos.
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/api/answers.h"
#include "core/api/portfolio_scope.h"
#include "core/api/route_table.h"
#include "core/common/core_lock.h"
#include "core/common/records_json.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "core/market/feed.h"
#include "core/market/feed_util.h"
#include "core/market/logos.h"
#include "core/market/prices.h"
#include "core/market/sectors.h"

namespace corvena::api {
namespace {

using market::detail::upper;

// Serves sector weights and logos from the database and fills gaps from the network on request. A
// single ticker's weights are downloaded, stored and read back when no sector record exists, and
// another route does this for a whole list of missing tickers. The matrix route joins the value of
// each position with the stored weights and the user's overrides. The direct feed call and the
// pauses between logo attempts run through waitUnlocked, so other requests can proceed meanwhile.
Json weightsJson(const std::vector<SectorWeight>& list) {
  Json out = Json::array();
  for (const auto& w : list) out.push_back(toJson(w));
  return out;
}

void addSectorRoutes(RouteSet& set) {
  set.add("GET", "/api/prices/sectors", [](Request&, Answer& res) {
    Json out = Json::object();
    for (const auto& [ticker, list] : db::readAllSectorWeights()) out[ticker] = weightsJson(list);
    res.json(out);
  });
  set.add("GET", "/api/prices/:ticker/sectors", [](Request& req, Answer& res) {
    std::string ticker = upper(req.params.at("ticker"));
    // The sector record decides, not the length of the list: a ticker with a record but no weights
    // answers an empty list without a download.
    if (!db::hasSectorMeta(ticker)) {
      auto feed = market::activeFeed();
      // The lambda runs with the core lock released, so it uses only the local feed and ticker and
      // leaves the database alone. Both are captured by reference, which holds because the wait
      // ends before they go out of scope.
      auto weights = waitUnlocked([&] { return feed->sectorWeights(ticker); });
      if (!weights.ok()) {
        const Error& e = weights.error();
        return sendError(res, 500, Err(e.message, e.code.empty() ? market::kSourceError : e.code));
      }
      // Written only after a successful download, so a failure leaves no record and the next
      // request tries again. The answer below then reads the database whether or not a download
      // took place.
      db::writeSectorWeights(ticker, *weights);
    }
    res.json(Json{{"ticker", ticker}, {"sectors", weightsJson(db::readSectorWeights(ticker))}});
  });
  set.add("POST", "/api/prices/sectors/missing", [](Request& req, Answer& res) {
    auto tickers = market::missingSectorTickers(req.userId);
    int fetched = 0;
    // With nothing missing, no feed is created and the answer is 0.
    if (!tickers.empty()) {
      auto feed = market::activeFeed();
      fetched = market::downloadSectors(*feed, tickers, market::SectorDownload{std::nullopt, false, SIZE_MAX});
    }
    res.json(Json{{"fetched", fetched}});
  });
  set.add("GET", "/api/analysis/sector-matrix", [](Request& req, Answer& res) {
    auto wallet = req.query.find("walletId");
    PortfolioScope scope(req, true);
    engine::PortfolioView view(scope.user.txs, asOfParam(req), &scope.order);
    engine::PortfolioInput in = scope.input(view, true);
    // The matrix needs only the ticker and value of each position, so these parts are switched off
    // before walletFigures reads the input.
    in.recent = false;
    in.positionCagrs = false;
    in.walletCagr = false;
    std::vector<market::MatrixPosition> positions;
    for (const auto& w : scope.user.wallets) {
      // An absent or empty walletId takes all wallets. An id that matches none leaves the
      // positions empty and is not answered as an error.
      if (wallet != req.query.end() && !wallet->second.empty() && wallet->second != w.id) continue;
      for (const auto& p : engine::walletFigures(w, in, scope.prices).positions) {
        positions.push_back({w.id, p.ticker, p.value});
      }
    }
    res.json(market::sectorMatrix(positions, db::readAllSectorWeights(), scope.user.overrides));
  });
  set.add("GET", "/api/sectors/labels", [](Request&, Answer& res) {
    Json out = Json::array();
    for (const auto& s : market::sectorInfos())
      out.push_back(Json{{"key", s.key}, {"label", s.label}, {"icon", s.icon}});
    res.json(out);
  });
}

void addLogoRoutes(RouteSet& set) {
  set.add("GET", "/api/logos", [](Request&, Answer& res) {
    Json out = Json::array();
    for (const auto& [ticker, status] : db::logoStatus()) {
      if (status.ok) out.push_back(ticker);
    }
    res.json(out);
  });
  set.add("GET", "/api/logos/data", [](Request&, Answer& res) {
    Json out = Json::array();
    for (const auto& [ticker, status] : db::logoStatus()) {
      if (!status.ok) continue;
      auto logo = db::readLogo(ticker);
      // A status marked ok is not enough: an entry without stored bytes or type is left out of the
      // list rather than failing the whole answer.
      if (!logo || !logo->data || !logo->contentType) continue;
      // Only a type checked by the image's own bytes reaches the interface.
      auto checked = market::sniffImageType(*logo->data);
      if (!checked) continue;
      out.push_back(Json{{"ticker", ticker}, {"contentType", *checked}, {"base64", market::base64(*logo->data)}});
    }
    res.json(out);
  });
  set.add("DELETE", "/api/logos/:ticker", [](Request& req, Answer& res) {
    db::deleteLogo(req.params.at("ticker"));
    res.status(204).end();
  });
  set.add("POST", "/api/logos/refresh", [](Request& req, Answer& res) {
    // Checked before the body is read, so without a client id the request ends with 400 whatever
    // tickers it names.
    auto clientId = market::brandfetchClientId(req.userId);
    if (!clientId) return sendError(res, 400, market::kNoClientId);
    std::vector<std::string> tickers;
    bool explicitList = false;
    // Points into the request body, so the body must stay unchanged while it is used. It is null
    // when the body is not an object or has no "tickers".
    const Json* given =
        req.body && req.body->is_object() && req.body->contains("tickers") ? &(*req.body)["tickers"] : nullptr;
    if (given && given->is_array()) {
      // An array counts as an explicit choice even when empty: [] passes on an empty list and not
      // the default selection. Entries that are not text are skipped, so ["ABC", 5] gives just
      // ABC.
      explicitList = true;
      for (const auto& t : *given) {
        if (t.is_string()) tickers.push_back(t.get<std::string>());
      }
    } else {
      // Reached also when "tickers" is present but not an array. The selection is then left to
      // logoRefreshTickers, with saved as false unless the body sets it.
      bool saved = req.body && req.body->is_object() && req.body->value("saved", false);
      tickers = market::logoRefreshTickers(req.userId, saved);
    }
    market::WaitFn wait = [](int ms) {
      // The back-off between attempts lets other requests run.
      waitUnlocked([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    };
    res.json(market::toJson(market::refreshLogos(tickers, explicitList, *clientId, market::feedFetch(),
                                                 serviceUrl(Service::Brandfetch), wait)));
  });
}

}  // namespace

void addSectorLogoRoutes(RouteSet& set) {
  addSectorRoutes(set);
  addLogoRoutes(set);
}

}  // namespace corvena::api
