// The Explorador's routes: POST /api/explorer/pivot (one table for a configuration) and the saved
// views (user setting "pivot-views"). The leaves are loaded from the user's wallets at the
// reference date; the engine filters, groups and measures them.
#include <optional>

#include "core/api/analytics_answer.h"
#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/common/ids.h"
#include "core/db/db.h"
#include "core/engine/explorer.h"
#include "core/engine/holders.h"
#include "core/engine/inflation.h"
#include "core/engine/simulator.h"

namespace corvena::api {
namespace {

constexpr const char* kViewsKey = "pivot-views";

// Every leaf of the user's portfolio at the request's reference date (the open purchases only
// when asked). One wallet at a time, while its transactions are still in the caches: its position
// list, recent returns, year-back walks and leaves, over its transactions as the view sorts them
// once; the closes years back are read once for all wallets.
std::vector<engine::ExplorerLeaf> loadLeaves(Request& req, std::string& refDate, bool withPurchases) {
  PortfolioScope scope(req, true);
  engine::PortfolioView view(scope.user.txs, asOfParam(req), &scope.order);
  refDate = view.refDate();
  engine::YearBackCloses closes(refDate, scope.prices);
  std::vector<engine::ExplorerLeaf> leaves;
  for (const Wallet& wallet : scope.user.wallets) {
    const double factor = engine::walletFactor(wallet.currency, &scope.rates);
    const engine::SortedTxs& txs = view.walletTxs(wallet.id);
    // The explorer measures its own returns from its own flows: the list's are not needed.
    const auto positions = engine::positionList(view, wallet.id, scope.user.overrides, factor, false, false);
    const auto recent = engine::recentReturnsByTicker(txs, factor, refDate, scope.prices);
    const auto bases = engine::periodBases(txs, factor, closes);
    std::string label;
    for (const auto& holder : engine::holderList(wallet.owner)) {
      label += (label.empty() ? "" : " · ") + (holder.empty() ? std::string("Tú") : holder);
    }
    engine::addWalletLeaves(leaves,
                            engine::ExplorerWallet{&wallet, factor, &txs, &positions, &recent, &bases,
                                                   &scope.user.overrides, std::move(label)},
                            refDate, withPurchases);
  }
  engine::addFollowedLeaves(leaves, followedOf(scope, refDate), refDate);
  return leaves;
}

Json levelValuesJson(const std::map<std::string, std::vector<engine::LevelValue>>& values) {
  Json out = Json::object();
  for (const auto& [level, list] : values) {
    Json items = Json::array();
    for (const auto& v : list) items.push_back(Json{{"key", v.key}, {"label", v.label}});
    out[level] = std::move(items);
  }
  return out;
}

void pivotTable(Request& req, Answer& answer) {
  const Json* stored = field(req, "config");
  if (stored && !stored->is_object() && !stored->is_null()) {
    return sendError(answer, 400, "La configuración de la tabla dinámica no es válida");
  }
  engine::PivotConfig config = engine::pivotConfigOf(stored ? *stored : Json());
  std::optional<engine::PivotSort> sort;
  if (const Json* s = field(req, "sort");
      s && s->is_object() && s->contains("measure") && (*s)["measure"].is_string()) {
    sort = engine::PivotSort{(*s)["measure"].get<std::string>(), s->value("descending", true)};
  }
  std::string refDate;
  auto leaves = loadLeaves(req, refDate, engine::byPurchase(config));
  engine::PivotContext ctx{refDate, {}};
  if (auto it = req.query.find("country"); it != req.query.end()) {
    ctx.rates = db::readInflationRates(engine::inflationCountry(it->second));
  }
  Json out = engine::toJson(engine::pivot(leaves, config, ctx, sort), config);
  out["config"] = engine::toJson(config);
  out["levelValues"] = levelValuesJson(engine::levelValues(leaves));
  answer.json(std::move(out));
}

// ---- Views -------------------------------------------------------------------------------------
Json storedViews(const std::string& userId) {
  Json out = Json::array();
  for (const auto& v : storedList(userId, kViewsKey)) {
    if (!v.is_object() || !v.contains("id") || !v["id"].is_string()) continue;
    out.push_back(Json{{"id", v["id"]},
                       {"name", v.value("name", Json(""))},
                       {"config", engine::toJson(engine::pivotConfigOf(v.value("config", Json())))}});
  }
  return out;
}

void listViews(Request& req, Answer& answer) { answer.json(Json{{"views", storedViews(req.userId)}}); }

// One view ready to apply: its filters keep only wallets and tickers that still exist, and a
// filter level left empty gets every value.
void openView(Request& req, Answer& answer) {
  std::string refDate;
  // Waits for the spot rates: the views are read after. The values of the levels never list
  // open purchases.
  auto leaves = loadLeaves(req, refDate, false);
  for (const auto& v : storedViews(req.userId)) {
    if (v["id"] != req.params["id"]) continue;
    auto config = engine::applyView(engine::pivotConfigOf(v["config"]), engine::levelValues(leaves));
    return answer.json(Json{{"id", v["id"]}, {"name", v["name"]}, {"config", engine::toJson(config)}});
  }
  sendError(answer, 404, "Not found");
}

void saveView(Request& req, Answer& answer) {
  const std::string name = trim(textOf(field(req, "name")).value_or(""));
  if (name.empty()) return sendError(answer, 400, "El nombre no puede estar vacío");
  const Json* config = field(req, "config");
  if (!config || !config->is_object())
    return sendError(answer, 400, "La configuración de la tabla dinámica no es válida");
  Json entry{{"name", name}, {"config", engine::toJson(engine::pivotConfigOf(*config))}};
  Json list = engine::saveNamed(storedViews(req.userId), std::move(entry), newId());
  db::writeUserSetting(req.userId, kViewsKey, list.dump());
  answer.status(201).json(Json{{"views", std::move(list)}});
}

void deleteView(Request& req, Answer& answer) {
  Json list = engine::removeById(storedViews(req.userId), req.params["id"]);
  db::writeUserSetting(req.userId, kViewsKey, list.dump());
  answer.json(Json{{"views", std::move(list)}});
}

}  // namespace

void addExplorerRoutes(RouteSet& set) {
  set.add("POST", "/api/explorer/pivot", pivotTable);
  set.add("GET", "/api/explorer/views", listViews);
  set.add("GET", "/api/explorer/views/:id", openView);
  set.add("POST", "/api/explorer/views", saveView);
  set.add("DELETE", "/api/explorer/views/:id", deleteView);
}

}  // namespace corvena::api
