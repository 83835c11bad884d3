// GET /api/lots, GET /api/tax/regimes and the capital-gains routes (the page of one holder, one
// withdrawal plan, the three-strategy comparison): read the user's records and settings,
// download missing rate histories, and hand everything to the lot, tax and planner engines.
#include <set>
#include <sstream>

#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/db/db.h"
#include "core/engine/lots.h"
#include "core/engine/planner.h"
#include "core/engine/price_source.h"
#include "core/engine/tax.h"
#include "core/market/fx.h"

namespace corvena::api {
namespace {

// Gathers a user's wallets, transactions, settings and rates and passes them to the lot, tax and
// planner engines. computeLots is the base: it loads the records, makes sure the rate histories
// are there and values the lots. holderTax builds on it, adding one holder's view and tax setup
// for the page, plan and scenarios routes. The last two also share planInput, which validates the
// query before the planner runs. Engine inputs mostly hold pointers into these results, which must
// therefore stay alive during the calls.
std::optional<Json> settingJson(const std::string& userId, const std::string& key) {
  auto text = db::readUserSetting(userId, key);
  if (!text) return std::nullopt;
  // Parsing runs with exceptions off, so broken text gives a discarded value and ends as nullopt,
  // like an absent setting. Valid JSON of another shape, such as a number, does come back, so
  // callers check the type.
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The regime of the user's "taxConfig" ("ES" when absent or unreadable).
const engine::TaxRegime& userRegime(const std::string& userId) {
  auto stored = settingJson(userId, "taxConfig");
  // The order of the tests matters: [] with a key throws on a value that is neither an object nor
  // null, so is_object and contains come first.
  if (stored && stored->is_object() && stored->contains("regime") && (*stored)["regime"].is_string())
    return engine::regimeById((*stored)["regime"].get<std::string>());
  return engine::regimeById(engine::kDefaultRegime);
}

struct LotAnswer {
  // Shared ownership keeps the wallets, transactions and overrides alive as long as this answer,
  // including the time the core lock is released for downloads.
  std::shared_ptr<const db::UserScope> user;
  const engine::TaxRegime* regime = nullptr;
  std::vector<engine::LotPosition> rows;
  std::string today;
};

LotAnswer computeLots(const std::string& userId) {
  LotAnswer a;
  a.user = db::sharedUserScope(userId);
  a.regime = &userRegime(userId);
  a.today = today();
  std::vector<std::string> currencies;
  // One entry per wallet, duplicates included: two EUR wallets add EUR twice.
  for (const auto& w : a.user->wallets) currencies.push_back(w.currency);
  // Network wait: missing rate histories download with the core lock released.
  market::ensureRateSeries(currencies, a.regime->currency);
  // Built after the download, so that its reads can find the histories just stored.
  market::RateConverter converter(a.regime->currency, [](const std::string& t) { return db::readPrices(t); });
  // Names and types stay in locals because LotInputs takes only raw pointers to them; they must
  // live until lotPositions returns.
  auto names = engine::tickerNames();
  auto types = engine::tickerTypes();
  engine::LotInputs in;
  in.wallets = &a.user->wallets;
  in.txs = &a.user->txs;
  in.settings = &a.user->overrides;
  in.names = names.get();
  in.types = types.get();
  // The last row counts as the latest price, so this relies on priceRows giving its rows in date
  // order. A ticker without rows has no last price.
  in.lastPrice = [](const std::string& t) -> std::optional<PriceRow> {
    auto rows = engine::priceRows(t);
    if (rows->empty()) return std::nullopt;
    return rows->back();
  };
  // Both converter callbacks refer to the same local object, so the warning can reflect the
  // conversions made through it. They are valid only inside this function and must not be kept.
  in.convertAt = [&converter](double amount, const std::string& cur, const std::string& date) {
    return converter.convertAt(amount, cur, date);
  };
  in.missingRatesWarning = [&converter] { return converter.missingWarning(); };
  in.regime = a.regime;
  in.today = a.today;
  a.rows = engine::lotPositions(in);
  return a;
}

// Splits at commas, drops empty items and merges repeats: "a,,b,a" gives {a, b}. Spaces are kept,
// so "a, b" holds " b" with its space. An absent parameter gives an empty set.
std::set<std::string> listParam(const Request& req, const std::string& name) {
  std::set<std::string> out;
  auto it = req.query.find(name);
  if (it == req.query.end()) return out;
  std::stringstream in(it->second);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.insert(item);
  return out;
}

// The fallback applies only when the parameter is absent. With "mode=" the text is empty, not
// "net", and planInput refuses it.
std::string textParam(const Request& req, const std::string& name, const std::string& fallback = "") {
  auto it = req.query.find(name);
  return it == req.query.end() ? fallback : it->second;
}

// The holder's view and tax setup, shared by the page, the plan and the comparison.
struct HolderTax {
  LotAnswer lots;
  std::string holder;
  std::vector<std::string> holders;
  engine::TaxConfig config;
  // The planner and page inputs point into this view, so the HolderTax must outlive them.
  engine::TaxView view;
  engine::TaxSetup setup;
};

HolderTax holderTax(const Request& req) {
  HolderTax h;
  h.lots = computeLots(req.userId);
  // Empty when the parameter is absent. The same text selects the stored tax configuration and the
  // view below, so the two cannot belong to different holders.
  h.holder = textParam(req, "holder");
  std::vector<std::string> shown;  // the "holders" setting: {list: [names as the user wrote them]}
  // A missing or misshapen setting leaves `shown` empty, and entries that are not text are
  // skipped.
  if (auto known = settingJson(req.userId, "holders");
      known && known->is_object() && known->contains("list") && (*known)["list"].is_array()) {
    for (const auto& name : (*known)["list"])
      if (name.is_string()) shown.push_back(name.get<std::string>());
  }
  h.holders = engine::namedHolders(h.lots.user->wallets, shown);
  h.config = engine::loadTaxConfig(settingJson(req.userId, engine::taxConfigKey(h.holder)));
  h.view = engine::taxView(h.lots.rows, h.lots.user->wallets, h.holder, listParam(req, "excludeWallets"),
                           listParam(req, "excludeTickers"));
  // Derived from the configuration and the regime, so it comes after both are loaded.
  h.setup = engine::taxSetup(h.config, *h.lots.regime);
  return h;
}

// The target, mode and strategy of a plan request; an error text when one is not valid.
std::optional<std::string> planInput(const Request& req, const HolderTax& h, engine::PlannerInput& in) {
  // Wrapped as JSON because numberOf reads a Json value. Negative and non-finite amounts are
  // refused, while 0, the default, is accepted.
  Json target = textParam(req, "target", "0");
  in.target = numberOf(&target);
  if (!std::isfinite(in.target) || in.target < 0) return "El importe a retirar no es válido";
  in.mode = textParam(req, "mode", "net");
  if (in.mode != "net" && in.mode != "gross") return "El modo debe ser \"net\" o \"gross\"";
  in.strategy = textParam(req, "strategy", "min-tax");
  if (!engine::isStrategy(in.strategy)) return "Estrategia desconocida";
  // Borrowed from `h`, so `in` may be used only while `h` lives. On an earlier return `in` is only
  // partly filled, and callers must not pass it on.
  in.lots = &h.view.scope;
  in.setup = h.setup;
  in.base = h.view.base;
  in.preferTransfers = h.config.preferTransfers;
  in.method = h.lots.regime->method;
  in.today = h.lots.today;
  return std::nullopt;
}

void lots(Request& req, Answer& answer) {
  LotAnswer a = computeLots(req.userId);
  Json out = Json::array();
  for (const auto& p : a.rows) out.push_back(engine::toJson(p));
  answer.json(std::move(out));
}

void regimes(Request&, Answer& answer) {
  Json out = Json::array();
  for (const auto& r : engine::taxRegimes()) out.push_back(engine::toJson(r));
  answer.json(std::move(out));
}

void page(Request& req, Answer& answer) {
  HolderTax h = holderTax(req);
  std::optional<std::string> country;
  // Without a readable text for the country, `country` stays empty and the page is built without
  // one.
  if (auto prefs = settingJson(req.userId, "preferences");
      prefs && prefs->is_object() && prefs->contains("country") && (*prefs)["country"].is_string())
    country = (*prefs)["country"].get<std::string>();
  // Filled by position, so the order must follow PageInput's members. The last value tells whether
  // there are any named holders.
  engine::PageInput in{&h.view, h.lots.regime, h.setup, h.lots.today, country, !h.holders.empty()};
  Json out = engine::capitalGainsPage(in);
  // Added after the page is built, so these three replace members of the same name if the engine
  // wrote them.
  out["holder"] = h.holder;
  out["holders"] = h.holders;
  out["config"] = engine::toJson(h.config);
  answer.json(std::move(out));
}

void plan(Request& req, Answer& answer) {
  HolderTax h = holderTax(req);
  engine::PlannerInput in;
  // A returned text means the query was refused: it becomes the 400 message and the planner does
  // not run.
  if (auto problem = planInput(req, h, in)) return sendError(answer, 400, *problem);
  answer.json(engine::toJson(engine::withdrawalPlan(in)));
}

void scenarios(Request& req, Answer& answer) {
  HolderTax h = holderTax(req);
  engine::PlannerInput in;
  // The comparison shares the plan's checks, so an unknown strategy is refused here too, although
  // several strategies are compared.
  if (auto problem = planInput(req, h, in)) return sendError(answer, 400, *problem);
  answer.json(engine::compareStrategies(in));
}

}  // namespace

void addTaxRoutes(RouteSet& set) {
  set.add("GET", "/api/lots", lots);
  set.add("GET", "/api/tax/regimes", regimes);
  set.add("GET", "/api/tax/page", page);
  set.add("GET", "/api/tax/plan", plan);
  set.add("GET", "/api/tax/scenarios", scenarios);
}

}  // namespace corvena::api
