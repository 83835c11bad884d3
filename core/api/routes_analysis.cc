// The analysis screen's own routes: GET /api/analysis (the analytics answer with the window,
// drawdown and inflation figures), GET /api/benchmarks/compare (the benchmark card), POST
// /api/simulator (the price simulator's figures) and the saved scenarios. Each parses, calls the
// engine and serialises.
#include <cmath>

#include "core/api/analytics_answer.h"
#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/common/ids.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/analysis_screen.h"
#include "core/engine/benchmark_replay.h"
#include "core/engine/simulator.h"

namespace corvena::api {
namespace {

// User setting that holds the whole scenario list as JSON text. Changing the key would leave the
// lists already saved out of reach.
constexpr const char* kScenariosKey = "sim-scenarios";

// An empty value counts as a missing one, so "?window=" gives the fallback.
std::string queryOr(const Request& req, const std::string& key, const std::string& fallback) {
  auto it = req.query.find(key);
  return it == req.query.end() || it->second.empty() ? fallback : it->second;
}

// The window of the request ("Todo" without one); none after answering 400.
std::optional<std::string> windowParam(const Request& req, Answer& answer) {
  std::string window = queryOr(req, "window", engine::kWindowAll);
  if (!engine::windowMonths(window, today())) {
    sendError(answer, 400, "Periodo no válido: " + window);
    return std::nullopt;
  }
  return window;
}

// Extends the analytics answer instead of building its own: analyticsFor writes into `out`, and
// the callback adds one more key, "analysis", while the JSON object is still open. The figures
// therefore use the same totals, sales and price view as the rest of the answer.
void analysis(Request& req, Answer& answer) {
  auto window = windowParam(req, answer);
  if (!window) return;
  const std::string country = engine::inflationCountry(queryOr(req, "country", ""));
  AnalyticsAnswer out;
  analyticsFor(req, out, [&](PortfolioScope& scope, AnalyticsAnswer& a) {
    engine::AnalysisInput in{*window,  a.refDate, a.patrimony,
                             a.costs,  a.wallets, &a.totals,
                             &a.sales, a.txs,     db::readInflationRates(country)};
    Json figures = engine::toJson(engine::analysisFigures(in, scope.prices));
    // Reports the country that inflationCountry settled on, which is the one whose rates were
    // read, and not the raw query text.
    figures["country"] = country;
    a.json.key("analysis").json(figures);
  });
  // The object is closed here and not before, because the callback adds a key to it; the text can
  // be taken only once it is closed.
  out.json.endObject();
  answer.jsonText(out.json.take());
}

// ---- Benchmark ---------------------------------------------------------------------------------
void benchmarkCompare(Request& req, Answer& answer) {
  auto window = windowParam(req, answer);
  if (!window) return;
  const std::string ticker = upper(trim(queryOr(req, "ticker", engine::kDefaultBenchmark)));
  AnalyticsAnswer out;
  // The answer is built apart in `body`, which the callback fills. The JSON that analyticsFor
  // writes into `out` is not sent.
  Json body{{"ticker", ticker}};
  analyticsFor(req, out, [&](PortfolioScope& scope, AnalyticsAnswer& a) {
    Json choices = Json::array();
    for (const auto& c : engine::benchmarkChoices(db::readBenchmarkIndices(), ticker)) {
      choices.push_back(Json{{"ticker", c.ticker}, {"label", c.label}, {"user", c.user}});
    }
    body["choices"] = std::move(choices);
    // The same normalised ticker is used for the choices, the rows and the answer, so the screen
    // can tell which index it got.
    const auto& rows = scope.prices.rows(ticker);
    body["hasRows"] = !rows.empty();  // without rows the screen downloads the index and asks again
    auto slice = engine::windowSlice(a.patrimony, a.costs, *engine::windowMonths(*window, a.refDate));
    auto replay = engine::benchmarkReplay(slice.values, slice.costs, rows);
    if (!replay) {
      // Leaves only the callback: the answer below is still sent, with the choices, hasRows and a
      // null replay.
      body["replay"] = nullptr;
      return;
    }
    Json points = Json::array();
    for (const auto& p : replay->points) {
      points.push_back(Json{{"ym", p.ym},
                            {"close", num(p.close)},
                            {"invested", num(p.invested)},
                            {"portfolio", optNum(p.portfolio)},
                            {"index", optNum(p.index)}});
    }
    body["replay"] =
        Json{{"points", std::move(points)}, {"difference", optNum(replay->difference)}, {"better", replay->better()}};
  });
  answer.json(std::move(body));
}

// ---- Simulator ---------------------------------------------------------------------------------
// The ticker → price map of a body field; entries that are not finite numbers > 0 are left out.
std::map<std::string, double> priceMap(const Json* prices) {
  std::map<std::string, double> out;
  // A missing or malformed field gives an empty map and not an error, so a request without prices
  // is still served.
  if (!prices || !prices->is_object()) return out;
  for (const auto& [ticker, value] : prices->items()) {
    double v = numberOf(&value);
    if (std::isfinite(v) && v > 0) out[ticker] = v;
  }
  return out;
}

// The scenario date of a body: the same day next month without one; none after answering 400.
std::optional<std::string> scenarioDate(const Request& req, Answer& answer) {
  // Read once, so the default date and the check for a past date use the same day.
  const std::string now = today();
  auto date = textOf(field(req, "date"));
  if (!date || date->empty()) return engine::defaultScenarioDate(now);
  if (!isIsoDate(*date)) {
    sendError(answer, 400, "date debe ser YYYY-MM-DD");
    return std::nullopt;
  }
  // Comparing as text gives date order only for the fixed YYYY-MM-DD form, so the format check
  // must come first. Today itself is accepted.
  if (*date < now) {
    sendError(answer, 400, "La fecha del escenario no puede ser anterior a hoy");
    return std::nullopt;
  }
  return date;
}

Json durationJson(const engine::Duration& d) {
  // Indexed by the numeric value of the engine's unit, so this order must follow that enum.
  static const char* const kUnits[] = {"days", "weeks", "months", "years"};
  return Json{
      {"unit", kUnits[static_cast<int>(d.unit)]}, {"count", d.count}, {"extraMonths", d.extraMonths}, {"text", d.text}};
}

// Combines two inputs, a price per ticker and a common rate, into one simulation of the open
// positions. Nothing is stored: the answer carries the figures together with `sim`, the date and
// factors that the analytics take to apply the same scenario.
void simulator(Request& req, Answer& answer) {
  auto date = scenarioDate(req, answer);
  if (!date) return;
  // The growth, the simulation and the duration text all rest on this count: from 10 March to 10
  // April it is 31.
  const int days = static_cast<int>(*dayNumber(*date) - *dayNumber(today()));
  // The first fallback covers a missing mode and the second an unknown one; both end as annual.
  const auto mode = engine::rateModeOf(textOf(field(req, "mode")).value_or("ann")).value_or(engine::RateMode::Annual);
  std::optional<double> rate;
  if (const Json* r = field(req, "rate"); r && r->is_number()) {
    // A rate of -100 or less would leave nothing or less than nothing. It is ignored and not
    // refused, so the request goes on without a common rate.
    if (double v = r->get<double>(); std::isfinite(v) && v > -100) rate = v;
  } else if (auto text = textOf(r)) {
    rate = engine::parseRate(*text);
  }
  // Stays empty without a rate, which differs from a growth of 0: the answer then has null for
  // growth and equivalent.
  std::optional<double> growth;
  if (rate) growth = engine::rateGrowth(*rate, mode, days);
  const auto prices = priceMap(field(req, "prices"));

  AnalyticsAnswer out;
  // Called without a callback for its positions, totals and patrimony; the JSON it writes is
  // dropped.
  analyticsFor(req, out);
  std::vector<engine::SimPosition> positions;
  for (const auto& p : out.positions) {
    // Closed positions are skipped, which also keeps tiny leftover quantities out of the divisions
    // below.
    if (p.qty <= engine::kClosedQty) continue;
    // Totals become amounts per unit: quantity 10, value 250 and cost 200 give a last price of 25
    // and an average of 20.
    positions.push_back(engine::SimPosition{p.ticker, p.qty, p.value / p.qty, p.cost / p.qty});
  }
  engine::Simulation sim = engine::simulate(positions, prices, growth, days, out.totals);
  Json assets = Json::array();
  for (size_t i = 0; i < sim.assets.size(); ++i) {
    // Quantity and average come from `positions` by the same index, so simulate must return its
    // assets in the order they were given.
    const auto& a = sim.assets[i];
    assets.push_back(Json{{"ticker", a.ticker},
                          {"qty", num(positions[i].qty)},
                          {"last", num(a.last)},
                          {"avg", num(positions[i].avg)},
                          {"simulated", optNum(a.simulated)},
                          {"variation", optNum(a.variation)},
                          {"newWeight", num(a.newWeight)}});
  }
  // Every simulated price, from the map or the common rate, becomes a factor of the analytics `sim`.
  std::map<std::string, double> simulated;
  for (const auto& a : sim.assets) {
    if (a.simulated) simulated[a.ticker] = *a.simulated;
  }
  // Starts as an object so that no factors is sent as {} and not as null.
  Json factors = Json::object();
  for (const auto& [ticker, f] : engine::simulationFactors(positions, simulated)) factors[ticker] = num(f);

  const engine::SimSummary& s = sim.summary;
  Json projection = Json::array();
  // back() needs at least one point; without any, the projection is sent as an empty list.
  if (!out.patrimony.empty()) {
    // Cash and anything else outside the positions keeps its value.
    const double last = out.patrimony.back().value;
    // The end value moves by the positions' change alone. With a last total of 1200, positions
    // worth 1000 and simulated at 1100, it is 1200 + 1100 - 1000 = 1300, so the other 200 is
    // unchanged.
    for (const auto& p :
         engine::projection(out.patrimony.back().ym, last, last + s.value - s.realValue, today(), *date)) {
      projection.push_back(Json{{"date", p.date}, {"ym", p.ym}, {"value", num(p.value)}});
    }
  }
  // Growth is a fraction inside and a percentage in the answer: 0.05 is sent as 5. The lists are
  // moved into the answer and must not be used afterwards.
  answer.json(Json{{"date", *date},
                   {"days", days},
                   {"duration", durationJson(engine::scenarioDuration(days))},
                   {"growth", growth ? num(*growth * 100) : Json(nullptr)},
                   {"equivalent", growth ? num(engine::rateEquivalent(*growth, mode, days)) : Json(nullptr)},
                   {"assets", std::move(assets)},
                   {"summary", Json{{"realValue", num(s.realValue)},
                                    {"value", num(s.value)},
                                    {"difference", num(s.value - s.realValue)},
                                    {"cost", num(s.cost)},
                                    {"gain", num(s.gain)},
                                    {"gainPct", optNum(s.gainPct)},
                                    {"pace", optNum(s.pace)},
                                    {"totalGain", num(s.totalGain)},
                                    {"totalGainPct", optNum(s.totalGainPct)}}},
                   {"sim", Json{{"date", *date}, {"f", std::move(factors)}}},
                   {"projection", std::move(projection)}});
}

// ---- Saved scenarios -----------------------------------------------------------------------------
// The readable scenarios of the stored list.
Json scenarioList(const std::string& userId) {
  // Entries that cannot be read or have no id are skipped. Saving and deleting start from this
  // list and write it back, so such entries leave the stored setting at the next change.
  Json out = Json::array();
  for (const auto& entry : storedList(userId, kScenariosKey)) {
    if (auto s = engine::scenarioOf(entry); s && !s->id.empty()) out.push_back(engine::toJson(*s));
  }
  return out;
}

void listScenarios(Request& req, Answer& answer) { answer.json(Json{{"scenarios", scenarioList(req.userId)}}); }

void saveScenario(Request& req, Answer& answer) {
  const std::string name = trim(textOf(field(req, "name")).value_or(""));
  if (name.empty()) return sendError(answer, 400, "El nombre no puede estar vacío");
  auto date = textOf(field(req, "date"));
  // Unlike scenarioDate, this requires a date and accepts one already past; checkScenario is where
  // past dates are dropped.
  if (!date || !isIsoDate(*date)) return sendError(answer, 400, "date debe ser YYYY-MM-DD");
  // The id is left empty here; a new one is handed to saveNamed together with the list.
  engine::Scenario s{"", name, priceMap(field(req, "prices")), *date};
  Json list = engine::saveNamed(scenarioList(req.userId), engine::toJson(s), newId());
  // Writes the whole list, not one entry, and does so before `list` is moved into the answer.
  db::writeUserSetting(req.userId, kScenariosKey, list.dump());
  answer.status(201).json(Json{{"scenarios", std::move(list)}});
}

void deleteScenario(Request& req, Answer& answer) {
  // The id is the decoded ":id" of the path. The handler does not check whether it was in the
  // list: it answers 200 with the resulting list either way.
  Json list = engine::removeById(scenarioList(req.userId), req.params["id"]);
  db::writeUserSetting(req.userId, kScenariosKey, list.dump());
  answer.json(Json{{"scenarios", std::move(list)}});
}

// The scenario kept on the device, checked when the app starts: `scenario` is null when it has to
// be dropped (unreadable, no prices or date, or a date already past).
void checkScenario(Request& req, Answer& answer) {
  const Json* stored = field(req, "scenario");
  // A body without the field gets the same null as a scenario out of force, so the caller has one
  // case to handle and no error status.
  auto s = stored ? engine::scenarioInForce(*stored, today()) : std::nullopt;
  answer.json(Json{{"scenario", s ? engine::toJson(*s) : Json(nullptr)}});
}

}  // namespace

// Method and path must match the route table exactly, or buildTopRouter throws. The full path is
// given even for /api/benchmarks/compare, which is served by a mounted sub-router.
void addAnalysisRoutes(RouteSet& set) {
  set.add("GET", "/api/analysis", analysis);
  set.add("GET", "/api/benchmarks/compare", benchmarkCompare);
  set.add("POST", "/api/simulator", simulator);
  set.add("POST", "/api/simulator/in-force", checkScenario);
  set.add("GET", "/api/simulator/scenarios", listScenarios);
  set.add("POST", "/api/simulator/scenarios", saveScenario);
  set.add("DELETE", "/api/simulator/scenarios/:id", deleteScenario);
}

}  // namespace corvena::api
