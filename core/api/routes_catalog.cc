// Routes of the instrument catalogue and the asset types: local catalogue search and hints,
// online symbol search and ISIN resolution through the active price source, and each ticker's
// user and deduced type.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/api/answers.h"
#include "core/api/route_table.h"
#include "core/common/core_lock.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "core/market/asset_types.h"
#include "core/market/catalog.h"
#include "core/market/catalog_hints.h"
#include "core/market/feed.h"
#include "core/market/feed_util.h"
#include "core/market/logos.h"
#include "core/market/picker.h"
#include "core/market/prices.h"
#include "core/net/http.h"

namespace corvena::api {
namespace {

using market::detail::trim;
using market::detail::upper;

// A failed download as an answer's error: its own code, else "source-error".
Error downloadError(const Error& e) { return Err(e.message, e.code.empty() ? market::kSourceError : e.code); }

// The result stays between 1 and 50 when `limit` parses: "500" gives 50 and "-3" gives 1.
// std::stol reads the leading digits, so "12abc" counts as 12, while "abc" or a number too large
// for a long throws and ends in the fallback. The fallback itself is not clamped, so callers pass
// one already in range.
size_t limitParam(const Request& req, size_t fallback) {
  auto it = req.query.find("limit");
  if (it == req.query.end()) return fallback;
  try {
    long n = std::stol(it->second);
    return static_cast<size_t>(std::clamp(n, 1L, 50L));
  } catch (const std::exception&) {
    return fallback;
  }
}

void addCatalogueRoutes(RouteSet& set) {
  set.add("GET", "/api/catalog/search", [](Request& req, Answer& res) {
    auto q = req.query.find("q");
    Json out = Json::array();
    // A missing or blank query is an empty result, not an error, and is answered before the
    // catalogue is loaded.
    if (q == req.query.end() || trim(q->second).empty()) return res.json(out);
    auto catalog = market::loadCatalog();
    for (const auto* row : market::searchCatalog(*catalog, q->second, limitParam(req, 10))) {
      out.push_back(market::toJson(*row));
    }
    res.json(out);
  });
  set.add("POST", "/api/catalog/apply", [](Request& req, Answer& res) {
    auto walletId = bodyText(req, "walletId");
    auto ticker = bodyText(req, "ticker");
    if (!walletId || walletId->empty()) return sendError(res, 400, "Se requiere walletId");
    if (!ticker || trim(*ticker).empty()) return sendError(res, 400, "Se requiere ticker");
    // applyCatalog gets the wallet id without the user's, so this check is what ties the wallet to
    // the caller. It has to stay ahead of that call.
    if (!db::ownsWallet(req.userId, *walletId)) return sendError(res, 404, "Not found");
    auto catalog = market::loadCatalog();
    auto hints = market::applyCatalog(*catalog, *walletId, trim(*ticker), bodyText(req, "symbol"));
    // A logo domain just saved is downloaded at once when a Brandfetch client id is configured.
    bool logoDownloaded = false;
    if (hints.logo) {
      if (auto clientId = market::brandfetchClientId(req.userId)) {
        // Each pause that refreshLogos asks for is slept inside waitUnlocked, so the core lock is
        // not held while nothing is being done. `ms` is captured by value.
        auto wait = [](int ms) { waitUnlocked([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }); };
        logoDownloaded = market::refreshLogos({trim(*ticker)}, true, *clientId, market::feedFetch(),
                                              serviceUrl(Service::Brandfetch), wait)
                             .downloaded > 0;
      }
    }
    // Absent hints become JSON null, so the answer carries the same four keys whatever the
    // catalogue knew about the ticker.
    auto orNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    res.json(Json{{"type", orNull(hints.type)},
                  {"sector", orNull(hints.sector)},
                  {"logo", orNull(hints.logo)},
                  {"logoDownloaded", logoDownloaded}});
  });
  // Works on the whole user rather than one wallet, which is why it reads nothing from the body.
  // `updated` is what applyCatalogSectors returns.
  set.add("POST", "/api/catalog/sectors", [](Request& req, Answer& res) {
    auto catalog = market::loadCatalog();
    res.json(Json{{"updated", market::applyCatalogSectors(*catalog, req.userId)}});
  });
}

void addSymbolRoutes(RouteSet& set) {
  set.add("GET", "/api/prices/search", [](Request& req, Answer& res) {
    auto q = req.query.find("q");
    std::string text = q == req.query.end() ? "" : trim(q->second);
    // The length is in bytes, not letters: "a" is refused, but a lone "ñ" takes two bytes in UTF-8
    // and passes. Short texts never reach the price source.
    if (text.size() < 2) return res.json(Json::array());
    auto feed = market::activeFeed();
    // A source that cannot search gives the same empty list as a search without hits, so the
    // client needs no special case for it.
    if (!feed->offersSearch()) return res.json(Json::array());
    // The lambda borrows `feed` and `text` from this frame. That works because waitUnlocked hands
    // back the search's result here, before either goes out of scope.
    auto hits = waitUnlocked([&] { return feed->searchSymbols(text); });
    if (!hits.ok()) return sendError(res, 500, downloadError(hits.error()));
    Json out = Json::array();
    for (const auto& h : *hits) out.push_back(market::toJson(h));
    res.json(out);
  });
  set.add("GET", "/api/prices/resolve/:isin", [](Request& req, Answer& res) {
    std::string isin = upper(req.params.at("isin"));
    // The shape is checked after upper-casing, so lower-case input is accepted, and before the
    // source is asked, so malformed text costs no download.
    if (!market::isinShaped(isin)) return sendError(res, 400, "ISIN no válido");
    auto feed = market::activeFeed();
    if (!feed->offersResolveIsin()) return sendError(res, 404, "Sin símbolo para ese ISIN");
    auto ticker = waitUnlocked([&] { return feed->resolveIsin(isin); });
    if (!ticker.ok()) return sendError(res, 500, downloadError(ticker.error()));
    // Three outcomes are kept apart: a failed download is a 500, a lookup that worked but found
    // nothing is a 404, and the rest is a ticker. In `**ticker` the first star opens the Result
    // and the second the optional inside it.
    if (!ticker->has_value() || (*ticker)->empty()) return sendError(res, 404, "Sin símbolo para ese ISIN");
    res.json(Json{{"isin", isin}, {"ticker", **ticker}});
  });
}

// The caller's local entries of a picker body: objects {code, label, sub}; anything else is skipped.
std::vector<market::PickerEntry> pickerEntries(const Request& req) {
  // A missing or misshapen body gives an empty list instead of an error, so the picker can still
  // answer from the catalogue alone.
  std::vector<market::PickerEntry> out;
  if (!req.body || !req.body->is_object()) return out;
  auto it = req.body->find("entries");
  if (it == req.body->end() || !it->is_array()) return out;
  auto text = [](const Json& item, const char* key) {
    auto f = item.find(key);
    return f != item.end() && f->is_string() ? f->get<std::string>() : std::string();
  };
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    // A missing or non-text field becomes an empty string and the entry is kept, so positions
    // shift only for items that are not objects. The type label is filled in later by the picker
    // route.
    out.push_back({text(item, "code"), text(item, "label"), text(item, "sub"), ""});
  }
  return out;
}

// One asset picker's answer for a typed text: the local matches, the catalogue's new hits, the
// notices and, with `online`, the active source's new online hits.
void addPickerRoute(RouteSet& set) {
  set.add("POST", "/api/catalog/picker", [](Request& req, Answer& res) {
    auto typed = bodyText(req, "text");
    if (!typed) return sendError(res, 400, "Se requiere text");
    // Only a JSON true switches the online search on; "true" as text or the number 1 count as
    // false. `contains` comes first because operator[] on a missing key would insert it into the
    // body.
    bool online =
        req.body->contains("online") && (*req.body)["online"].is_boolean() && (*req.body)["online"].get<bool>();
    auto entries = pickerEntries(req);
    // Each entry is shown and matched with its ticker's type: the user's, else the deduced one.
    auto types = db::readTickerTypeDetail();
    // Runs parallel to `entries`: one element per entry in the same order, with null where no type
    // is known.
    Json typeLabels = Json::array();
    for (auto& e : entries) {
      auto it = types.find(e.code);
      // `id` ends up empty in two cases: the ticker has no row, or its row has neither a user type
      // nor a deduced one.
      auto id = it == types.end() ? std::nullopt : it->second.type ? it->second.type : it->second.typeAuto;
      if (id) e.typeLabel = market::typeLabelOf(*id);
      typeLabels.push_back(id ? Json(e.typeLabel) : Json(nullptr));
    }
    auto feed = market::activeFeed();
    std::string text = trim(*typed);
    std::vector<const market::CatalogRow*> hits;
    // Below two bytes the catalogue is not searched and `hits` stays empty, but the plan is still
    // made from the local entries.
    if (text.size() >= 2) hits = market::searchCatalog(*market::loadCatalog(), text, 8);
    auto plan = market::planPicker(text, entries, hits, feed->offersSearch());
    Json out = market::toJson(plan);
    Json source{{"id", feed->id()}, {"label", feed->label()}, {"lookupUrl", nullptr}};
    // The link is offered only when the source can search and something was typed; otherwise
    // `lookupUrl` stays null. Encoding keeps a typed "&" from starting a new query parameter.
    if (feed->offersSearch() && !text.empty())
      source["lookupUrl"] = serviceUrl(Service::YahooWeb) + "/lookup?s=" + net::percentEncode(text);
    out["source"] = source;
    out["typeLabels"] = typeLabels;
    // Null means no online search was made; an empty list means one was made and brought nothing
    // new.
    out["onlineHits"] = nullptr;
    if (online && plan.searchable) {
      // Searches for the plan's own text, not for what was typed. If it fails, the 500 replaces
      // the whole answer, local matches included.
      auto found = waitUnlocked([&] { return feed->searchSymbols(plan.text); });
      if (!found.ok()) return sendError(res, 500, downloadError(found.error()));
      Json list = Json::array();
      for (const auto& h : market::newOnlineHits(*found, plan, entries)) list.push_back(market::pickerHitJson(h));
      out["onlineHits"] = list;
    }
    res.json(out);
  });
}

void addAssetTypeRoutes(RouteSet& set) {
  set.add("GET", "/api/assets/types", [](Request&, Answer& res) {
    Json out = Json::object();
    for (const auto& [ticker, d] : db::readTickerTypeDetail()) {
      // Tickers with neither type are left out, so an entry in the answer has at least one that is
      // not null.
      if (!d.type && !d.typeAuto) continue;
      out[ticker] = Json{{"type", d.type ? Json(*d.type) : Json(nullptr)},
                         {"typeAuto", d.typeAuto ? Json(*d.typeAuto) : Json(nullptr)}};
    }
    res.json(out);
  });
  set.add("POST", "/api/assets/:ticker/type", [](Request& req, Answer& res) {
    const std::string& ticker = req.params.at("ticker");
    // A null pointer covers a missing body, a body that is not an object and a missing key. All
    // three are treated like an explicit null and clear the user's type, so an empty POST is a
    // valid way to reset it.
    const Json* type = nullptr;
    if (req.body && req.body->is_object() && req.body->contains("type")) type = &(*req.body)["type"];
    if (!type || type->is_null()) {
      db::setTickerType(ticker, std::nullopt);
      return res.status(204).end();
    }
    // For a value that is not text the dump serves only the error message: 5 is reported as "5".
    // The is_string test below refuses it even if that dump matched a known id.
    std::string text = type->is_string() ? type->get<std::string>() : type->dump();
    const auto& ids = market::assetTypeIds();
    if (!type->is_string() || std::find(ids.begin(), ids.end(), text) == ids.end())
      return sendError(res, 400, "Tipo de activo desconocido: " + text);
    db::setTickerType(ticker, text);
    res.status(204).end();
  });
  set.add("GET", "/api/assets/type-labels", [](Request&, Answer& res) { res.json(market::assetTypeTable()); });
}

}  // namespace

// The file's entry point. Its name is close to addCatalogueRoutes, which registers just the
// search, apply and sectors routes.
void addCatalogRoutes(RouteSet& set) {
  addCatalogueRoutes(set);
  addSymbolRoutes(set);
  addPickerRoute(set);
  addAssetTypeRoutes(set);
}

}  // namespace corvena::api
