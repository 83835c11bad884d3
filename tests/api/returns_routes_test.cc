// The home, wallet and analysis read routes through the Local API entry, over
// an in-memory database and a pinned clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/db/byte_store.h"
#include "core/db/db.h"

namespace corvena::api {
namespace {

constexpr const char *kToday = "2024-06-15";

class ReturnsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Spot rates never leave the machine: the quote host refuses at once and
    // the fallback applies.
    setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
    setenv("CORVENA_URL_YAHOO_QUERY2", "http://127.0.0.1:9", 1);
    CoreOptions options;
    options.clock = std::make_shared<ManualClock>(*msFromIso(std::string(kToday) + "T12:00:00.000Z"));
    options.byteStore = [](const std::optional<std::string> &) { return std::make_shared<MemoryByteStore>(); };
    ASSERT_TRUE(arrancarApiLocal(std::move(options)).ok());
  }
  void TearDown() override { resetApiLocal(); }

  Wallet &addWallet(const std::string &id, bool cash = false, const std::string &currency = "EUR") {
    Wallet w;
    w.id = id, w.name = "Cartera " + id, w.currency = currency, w.cash = cash;
    w.createdAt = "2020-01-0" + std::to_string(wallets_.size() + 1);
    w.userId = localUser();
    wallets_.push_back(w);
    return wallets_.back();
  }
  Transaction &add(const std::string &wallet, const std::string &date, const std::string &type,
                   const std::string &ticker, double qty, double price, double total) {
    Transaction t;
    t.id = "t" + std::to_string(txs_.size()), t.walletId = wallet, t.date = date, t.type = type, t.ticker = ticker;
    t.qty = qty, t.price = price, t.total = total;
    txs_.push_back(t);
    return txs_.back();
  }
  void price(const std::string &ticker, const std::string &date, double close) {
    prices_[ticker].push_back(PriceRow{date, close, std::nullopt});
  }
  void store() {
    CoreLock lock;
    db::writeWallets(wallets_);
    db::writeTransactions(txs_);
    for (const auto &[ticker, rows] : prices_) db::writePrices(ticker, rows);
  }
  Json get(const std::string &url, int status = 200) {
    auto r = atenderLocal(url);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return Json();
    EXPECT_EQ(r->status, status) << url << " " << r->body.value_or("");
    return r->body ? Json::parse(*r->body) : Json();
  }
  Json post(const std::string &url, const Json &body, int status) {
    FetchOptions options;
    options.method = "POST";
    options.body = body.dump();
    auto r = atenderLocal(url, options);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return Json();
    EXPECT_EQ(r->status, status) << url << " " << r->body.value_or("");
    return r->body ? Json::parse(*r->body) : Json();
  }

  std::vector<Wallet> wallets_;
  std::vector<Transaction> txs_;
  std::map<std::string, std::vector<PriceRow>> prices_;
};

TEST_F(ReturnsRoutes, OneMonthPointPerMonthFromTheFirstTransactionWithSpanishLabels) {
  addWallet("w");
  add("w", "2020-03-10", "Compra", "AAA", 10, 10, 100);
  price("AAA", "2020-03-31", 11);
  store();
  Json dash = get("/api/dashboard");
  const Json &series = dash["patrimonySeries"];
  ASSERT_EQ(series.size(),
            52u);  // March 2020 … June 2024, months without transactions included
  EXPECT_EQ(series.front()["ym"], "2020-03");
  EXPECT_EQ(series.back()["ym"], "2024-06");
  std::vector<std::string> labels;
  for (size_t i = 10; i < 22; ++i) labels.push_back(series[i]["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Ene", "Feb", "Mar", "Abr", "May", "Jun", "Jul", "Ago", "Sep", "Oct",
                                              "Nov", "Dic"}));
  EXPECT_EQ(series.back()["value"], 110);
  EXPECT_EQ(dash["costSeries"].size(), 52u);
  EXPECT_EQ(dash["costSeries"].back()["value"], 100);
}

TEST_F(ReturnsRoutes, AMonthWithoutPricesIsValuedAtCost) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 10, 101);  // average cost 10.1
  price("AAA", "2024-03-05", 12);
  store();
  Json series = get("/api/dashboard")["patrimonySeries"];
  ASSERT_EQ(series.size(), 6u);
  EXPECT_EQ(series[0]["value"], 101);  // January and February: no close yet
  EXPECT_EQ(series[1]["value"], 101);
  EXPECT_EQ(series[2]["value"], 120);
  EXPECT_EQ(series[5]["value"], 120);
}

TEST_F(ReturnsRoutes, CashWalletTotals) {
  addWallet("c", true);
  add("c", "2024-02-01", "Ingreso", "EFECTIVO", 0, 0, 1000);
  store();
  Json totals = get("/api/dashboard")["totals"];
  EXPECT_EQ(totals["value"], 1000);
  EXPECT_EQ(totals["cash"], 1000);
  EXPECT_EQ(totals["gain"], 0);
  EXPECT_EQ(totals["invested"], 1000);
  EXPECT_EQ(totals["gainTotal"], 0);
  Json list = get("/api/wallets");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["value"], 1000);
  EXPECT_EQ(list[0]["hasCash"], true);
}

// The wallet card's monthly gain percentages are the positions' gain over their cost: the cash
// balance kept beside them is no gain.
TEST_F(ReturnsRoutes, CashWalletSeriesIsThePositionsGain) {
  addWallet("c", true);
  add("c", "2024-01-05", "Ingreso", "EFECTIVO", 0, 0, 1000);
  add("c", "2024-02-10", "Compra", "AAA", 10, 10, 100);
  price("AAA", "2024-03-05", 11);
  store();
  Json list = get("/api/wallets");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["series"], Json::parse("[0, 0, 10, 10, 10, 10]"));
}

// A deposit left in a wallet whose cash account was switched off moves nothing the wallet
// values: it neither lowers the net contributions nor shows up as a monthly return.
TEST_F(ReturnsRoutes, DepositInAWalletWithoutCashIsNoContribution) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 10, 100);
  add("w", "2024-03-05", "Ingreso", "EFECTIVO", 0, 0, 1000);
  price("AAA", "2024-01-31", 10);
  store();
  Json dash = get("/api/dashboard");
  ASSERT_EQ(dash["costSeries"].size(), 6u);
  EXPECT_EQ(dash["costSeries"][2]["value"], 100);
  Json a = get("/api/analytics");
  ASSERT_EQ(a["walletReturns"].size(), 1u);
  for (const Json &r : a["walletReturns"][0]["returns"]) EXPECT_EQ(r["pct"], 0) << r["ym"];
  EXPECT_EQ(a["walletSeries"][0]["points"][5]["cost"], 100);
}

TEST_F(ReturnsRoutes, ContributionsCountOnlyBuys) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 10, 100);
  add("w", "2024-03-10", "Compra", "AAA", 1, 50.4, 50.4);
  add("w", "2024-03-12", "Reinversión", "AAA", 1, 10, 10);
  add("w", "2024-04-01", "Traspaso entrada", "BBB", 5, 10, 50).transferId = "x1";
  add("w", "2024-05-01", "Dividendo", "AAA", 0, 0, 7);
  store();
  Json a = get("/api/analytics");
  ASSERT_EQ(a["contributions"].size(), 2u);
  EXPECT_EQ(a["contributions"][0]["ym"], "2024-01");
  EXPECT_EQ(a["contributions"][1]["value"], 50.4);
  EXPECT_EQ(a["totalContributions"], 150.4);
  EXPECT_EQ(a["contributionsByCalendarMonth"], Json::parse("[100, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0]"));
}

TEST_F(ReturnsRoutes, RecentReturnsOfAPositionBoughtToday) {
  addWallet("w");
  add("w", kToday, "Compra", "AAA", 10, 10, 100);
  price("AAA", kToday, 10.5);
  store();
  Json detail = get("/api/wallets/w");
  ASSERT_EQ(detail["positions"].size(), 1u);
  for (const char *period : {"d", "w", "m", "ytd"}) {
    const Json &r = detail["positions"][0]["recent"][period];
    EXPECT_EQ(r["base"], 100) << period;  // start value 0 + the purchase
    EXPECT_EQ(r["gain"], 5) << period;    // today's value − purchase amount
    EXPECT_EQ(r["flow"], 100) << period;
  }
  EXPECT_EQ(detail["kpis"]["recent"], detail["positions"][0]["recent"]);
}

struct MonthStartCase {
  const char *name;
  const char *asOf;
  double monthBase;  // the close on the period start × 10 units
};
class RecentMonthStart : public ReturnsRoutes, public ::testing::WithParamInterface<MonthStartCase> {};
TEST_P(RecentMonthStart, MonthPeriodStartsOnTheRolledOverDay) {
  addWallet("w");
  add("w", "2022-01-10", "Compra", "AAA", 10, 1, 10);
  for (const char *year : {"2023", "2024"}) {
    price("AAA", std::string(year) + "-03-01", 1);
    price("AAA", std::string(year) + "-03-02", 2);
    price("AAA", std::string(year) + "-03-03", 3);
    price("AAA", std::string(year) + "-03-31", 5);
  }
  std::stable_sort(prices_["AAA"].begin(), prices_["AAA"].end(),
                   [](const PriceRow &a, const PriceRow &b) { return a.date < b.date; });
  store();
  Json m = get(std::string("/api/wallets/w?asOf=") + GetParam().asOf)["kpis"]["recent"]["m"];
  EXPECT_EQ(m["base"], GetParam().monthBase);
  EXPECT_EQ(m["gain"], 50 - GetParam().monthBase);
}
INSTANTIATE_TEST_SUITE_P(Dates, RecentMonthStart,
                         ::testing::Values(MonthStartCase{"march_31_starts_march_3", "2023-03-31", 30},
                                           MonthStartCase{"leap_year_starts_march_2", "2024-03-31", 20}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReturnsRoutes, TopMoversRankByTheSizeOfTheMove) {
  addWallet("w");
  for (const char *t : {"UPP", "DWN", "SML"}) add("w", "2024-01-10", "Compra", t, 10, 10, 100);
  price("UPP", "2024-06-01", 13);  // +30 %
  price("DWN", "2024-06-01", 6);   // −40 %
  price("SML", "2024-06-01", 11);  // +10 %
  store();
  Json movers = get("/api/dashboard")["topMovers"];
  ASSERT_EQ(movers.size(), 3u);
  EXPECT_EQ(movers[0]["ticker"], "DWN");
  EXPECT_NEAR(movers[0]["delta"].get<double>(), -40, 1e-9);
  EXPECT_EQ(movers[1]["ticker"], "UPP");
  EXPECT_EQ(movers[2]["ticker"], "SML");
}

TEST_F(ReturnsRoutes, SimulationSixMonthsAheadMovesEveryFigure) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 10, 100);
  add("w", "2024-01-10", "Compra", "BBB", 1, 50, 50);
  price("AAA", "2024-05-31", 20);
  price("BBB", "2024-05-31", 50);
  store();
  const std::string sim = "%7B%22date%22%3A%222024-12-15%22%2C%22f%22%3A%7B%22AAA%22%3A1.1%7D%7D";
  Json a = get("/api/analytics?sim=" + sim);
  const Json &series = a["patrimonySeries"];
  ASSERT_EQ(series.back()["ym"], "2024-12");
  EXPECT_NEAR(series.back()["value"].get<double>(), 10 * 22 + 50, 1e-9);
  // September's month-end row lies on the straight line from (31 May, 20) to
  // (15 Dec, 22).
  double t = (*dayNumber("2024-09-30") - *dayNumber("2024-05-31")) /
             double(*dayNumber("2024-12-15") - *dayNumber("2024-05-31"));
  ASSERT_EQ(series[8]["ym"], "2024-09");
  EXPECT_NEAR(series[8]["value"].get<double>(), 10 * (20 + 2 * t) + 50, 1e-9);
  EXPECT_NEAR(a["totals"]["value"].get<double>(), 270, 1e-9);

  // Without usable factors there is no simulation at all.
  Json plain = get("/api/analytics");
  const std::string ignored =
      "%7B%22date%22%3A%222024-12-15%22%2C%22f%22%3A%"
      "7B%22AAA%22%3A-1%2C%22BBB%22%3A%22x%22%7D%7D";
  EXPECT_EQ(get("/api/analytics?sim=" + ignored), plain);
  EXPECT_EQ(plain["patrimonySeries"].back()["ym"], "2024-06");
  // The simulated rows were only for that request.
  EXPECT_EQ(get("/api/dashboard")["totals"]["value"], 250);
}

TEST_F(ReturnsRoutes, WalletReadsConvertUnlessNativeAndAnswerNotFound) {
  addWallet("usd", false, "USD");
  add("usd", "2024-01-10", "Compra", "AAA", 10, 10.8, 108);
  price("AAA", "2024-05-31", 10.8);
  store();
  Json list = get("/api/wallets");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NEAR(list[0]["value"].get<double>(), 100,
              1e-9);  // at the fallback 1.08 dollars per euro
  std::vector<std::string> keys;
  for (const auto &[k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id",        "name",         "currency",      "cost",     "value",    "cash",
                                      "gain",      "gainPct",      "cagr",          "invested", "income",   "realized",
                                      "gainTotal", "gainTotalPct", "positionCount", "color",    "iconType", "series",
                                      "owner",     "hasCash",      "holders",       "ownerKey"}));
  Json native = get("/api/wallets/usd?native=1");
  EXPECT_NEAR(native["kpis"]["value"].get<double>(), 108, 1e-9);
  EXPECT_EQ(native["transactions"][0]["total"], 108);
  EXPECT_EQ(native["priceMonths"][0], Json::parse(R"({"m": "May", "y": 2024, "mo": 5})"));
  EXPECT_NEAR(get("/api/wallets/usd")["transactions"][0]["total"].get<double>(), 100, 1e-9);
  EXPECT_EQ(get("/api/wallets/nope", 404), Json::parse(R"({"error": "Not found", "code": "not-found"})"));
}

}  // namespace
}  // namespace corvena::api

namespace corvena::api {
namespace {

// A switch between two funds inside one wallet, and a transfer into a cash wallet, bring no new
// money into the portfolio: the money first put in stays the invested amount.
TEST_F(ReturnsRoutes, TransfersDoNotCancelTheMoneyPutIn) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 10, 100);
  add("w", "2024-02-10", "Traspaso salida", "AAA", 10, 0, 100).transferId = "sw";
  add("w", "2024-02-10", "Traspaso entrada", "BBB", 4, 0, 100).transferId = "sw";
  addWallet("c", true);
  add("c", "2024-01-05", "Ingreso", "EFECTIVO", 0, 0, 500);
  add("c", "2024-01-06", "Compra", "CCC", 5, 100, 500);
  add("c", "2024-03-01", "Traspaso salida", "CCC", 5, 0, 500).transferId = "tr";
  add("w", "2024-03-01", "Traspaso entrada", "CCC", 5, 0, 500).transferId = "tr";
  store();
  Json totals = get("/api/dashboard")["totals"];
  EXPECT_EQ(totals["invested"], 600);
  EXPECT_EQ(totals["value"], 600);  // no closes: valued at cost
  // The position that left the cash wallet took its cost with it: nothing was lost.
  EXPECT_EQ(totals["gainTotal"], 0);
  EXPECT_EQ(totals["realized"], 0);
  Json list = get("/api/wallets");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], "c");
  EXPECT_EQ(list[1]["gainTotal"], 0);
}

// A position moved into a cash wallet brings its carried cost: it is no gain of that wallet,
// and the money first put in for it stays the portfolio's invested amount.
TEST_F(ReturnsRoutes, PositionMovedIntoACashWalletIsNoGain) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 10, 100);
  add("w", "2024-03-01", "Traspaso salida", "AAA", 10, 0, 100).transferId = "tr";
  addWallet("c", true);
  add("c", "2024-02-01", "Ingreso", "EFECTIVO", 0, 0, 50);
  add("c", "2024-03-01", "Traspaso entrada", "AAA", 10, 0, 102).transferId = "tr";
  txs_.back().commission = 2;
  store();
  Json totals = get("/api/dashboard")["totals"];
  EXPECT_EQ(totals["value"], 150);  // 102 at cost and 48 of cash
  EXPECT_EQ(totals["invested"], 150);
  EXPECT_EQ(totals["gainTotal"], 0);
  Json list = get("/api/wallets");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["gainTotal"], 0);
  EXPECT_EQ(list[1]["invested"], 150);
  Json cost = get("/api/wallets/c")["costEvolution"];
  ASSERT_EQ(cost.size(), 5u);
  EXPECT_EQ(cost[0]["value"], 50);
  EXPECT_EQ(cost[1]["value"], 150);
}

// A fund switch inside a wallet, or a transfer between two wallets, moves money that was
// already in the base: the year's base stays the value held at its start.
TEST_F(ReturnsRoutes, RecentBaseCountsTransferredMoneyOnce) {
  addWallet("w");
  add("w", "2023-06-01", "Compra", "AAA", 10, 10, 100);
  add("w", "2024-03-01", "Traspaso salida", "AAA", 10, 0, 100).transferId = "sw";
  add("w", "2024-03-01", "Traspaso entrada", "BBB", 5, 0, 100).transferId = "sw";
  addWallet("x");
  add("x", "2023-06-01", "Compra", "CCC", 10, 10, 100);
  add("x", "2024-04-01", "Traspaso salida", "CCC", 10, 0, 100).transferId = "tr";
  addWallet("y");
  add("y", "2024-04-01", "Traspaso entrada", "CCC", 10, 0, 100).transferId = "tr";
  price("AAA", "2023-12-29", 10);
  price("BBB", "2024-06-14", 22);
  price("CCC", "2023-12-29", 10);
  price("CCC", "2024-06-14", 12);
  store();
  Json ytd = get("/api/wallets/w")["kpis"]["recent"]["ytd"];
  EXPECT_EQ(ytd["gain"], 10);
  EXPECT_EQ(ytd["base"], 100);
  Json totals = get("/api/dashboard")["totals"]["recent"];
  EXPECT_EQ(totals["ytd"]["gain"], 30);
  EXPECT_EQ(totals["ytd"]["base"], 200);
  EXPECT_EQ(totals["m"]["base"], 200);  // nothing moved in the last month: the values held then
}

// The month of the reference date is valued at the reference date, not at a later close.
TEST_F(ReturnsRoutes, TheLastMonthIsValuedAtTheReferenceDate) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 10, 100);
  price("AAA", "2024-03-05", 12);
  price("AAA", "2024-03-25", 30);
  store();
  Json series = get("/api/dashboard?asOf=2024-03-15")["patrimonySeries"];
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series.back()["value"], 120);
  EXPECT_EQ(get("/api/wallets?asOf=2024-03-15")[0]["value"], 120);
}

// The analysis screen in one answer: the analytics figures plus those of the chosen window and
// inflation country, all read from stored rows.
TEST_F(ReturnsRoutes, AnalysisAnswersTheWindowDrawdownAndInflationFigures) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 100, 1000);
  price("AAA", "2024-01-31", 100);
  price("AAA", "2024-02-29", 110);
  price("AAA", "2024-03-29", 99);
  price("AAA", "2024-06-14", 105);
  store();
  {
    CoreLock lock;
    db::mergeInflationRates({{"pt", 2023, 4}, {"es", 2024, 3}});
  }
  Json all = get("/api/analysis?window=6M&country=xx");
  EXPECT_EQ(all["patrimonySeries"].size(), 6u);  // the analytics answer is all there
  const Json &a = all["analysis"];
  EXPECT_EQ(a["country"], "es");
  EXPECT_EQ(a["wholeHistory"], true);  // six months over six points
  EXPECT_EQ(a["windowActive"], true);
  EXPECT_NEAR(a["period"]["pct"].get<double>(), 5, 1e-9);
  EXPECT_EQ(a["period"]["months"], 6);  // from the zero point of December
  EXPECT_NEAR(a["drawdown"]["worst"].get<double>(), -10, 1e-9);
  EXPECT_EQ(a["drawdown"]["peak"], "2024-02");
  EXPECT_EQ(a["drawdown"]["trough"], "2024-03");
  EXPECT_EQ(a["drawdown"]["pending"], true);
  ASSERT_EQ(a["inflation"]["years"].size(), 1u);
  EXPECT_NEAR(a["inflation"]["years"][0]["inflation"].get<double>(), (std::pow(1.03, 5.0 / 12) - 1) * 100, 1e-9);
  EXPECT_FALSE(a["real"]["realGainPct"].is_null());
  EXPECT_EQ(a["composition"]["invested"], 1000);
  EXPECT_EQ(a["wallets"][0]["id"], "w");

  // Portuguese rates stop in 2023: that rate stands in for 2024.
  EXPECT_EQ(get("/api/analysis?country=pt")["analysis"]["inflation"]["estimatedYears"], Json::array({2024}));
  Json bad = get("/api/analysis?window=7A", 400);
  EXPECT_EQ(bad["code"], "window-invalid");
  EXPECT_EQ(bad["error"], "Periodo no válido: 7A");
}

// The benchmark card replays the scope's contributions into the chosen index.
TEST_F(ReturnsRoutes, BenchmarkCompareReplaysIntoTheChosenIndex) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 100, 1000);
  price("AAA", "2024-01-31", 100);
  price("IWDA.AS", "2024-01-31", 50);
  price("IWDA.AS", "2024-03-28", 55);
  store();
  {
    CoreLock lock;
    db::addBenchmarkIndex("vwce.de", std::string("FTSE All-World"));
  }
  Json card = get("/api/benchmarks/compare?window=Todo");
  EXPECT_EQ(card["ticker"], "IWDA.AS");
  ASSERT_EQ(card["choices"].size(), 4u);
  EXPECT_EQ(card["choices"][3]["label"], "FTSE All-World");
  const Json &points = card["replay"]["points"];
  ASSERT_EQ(points.size(), 6u);  // January to June, the index carried forward from March
  EXPECT_EQ(points[5]["close"], 55);
  EXPECT_NEAR(points[5]["index"].get<double>(), 10, 1e-9);
  EXPECT_NEAR(card["replay"]["difference"].get<double>(), -10, 1e-9);
  EXPECT_EQ(card["replay"]["better"], false);

  Json unknown = get("/api/benchmarks/compare?ticker=xyz");
  EXPECT_EQ(unknown["hasRows"], false);
  EXPECT_TRUE(unknown["replay"].is_null());
  EXPECT_EQ(unknown["choices"].back()["ticker"], "XYZ");
}

// The simulator prices the scope's open positions at a date and carries the factors for the
// analytics request; saved scenarios replace by name.
TEST_F(ReturnsRoutes, SimulatorFiguresAndSavedScenarios) {
  addWallet("w");
  add("w", "2024-01-10", "Compra", "AAA", 10, 100, 1000);
  add("w", "2024-01-10", "Compra", "BBB", 1, 500, 500);
  price("AAA", "2024-06-14", 105);
  price("BBB", "2024-06-14", 500);
  store();
  Json sim = post("/api/simulator",
                  Json{{"date", "2024-12-15"}, {"rate", "10"}, {"mode", "ann"}, {"prices", {{"BBB", 600}}}}, 200);
  EXPECT_EQ(sim["days"], 183);
  EXPECT_EQ(sim["duration"]["text"], "6 meses");
  const double g = std::pow(1.1, 183 / 365.25) - 1;
  EXPECT_NEAR(sim["growth"].get<double>(), g * 100, 1e-9);
  ASSERT_EQ(sim["assets"].size(), 2u);
  EXPECT_NEAR(sim["assets"][0]["simulated"].get<double>(), 105 * (1 + g), 1e-9);
  EXPECT_NEAR(sim["summary"]["value"].get<double>(), 1050 * (1 + g) + 600, 1e-9);
  EXPECT_NEAR(sim["sim"]["f"]["BBB"].get<double>(), 1.2, 1e-12);
  EXPECT_EQ(sim["sim"]["date"], "2024-12-15");
  ASSERT_EQ(sim["projection"].size(), 6u);
  EXPECT_NEAR(sim["projection"][5]["value"].get<double>(), sim["summary"]["value"].get<double>(), 1e-9);
  EXPECT_EQ(post("/api/simulator", Json{{"date", "2024-06-14"}}, 400)["code"], "date-past");

  Json saved = post("/api/simulator/scenarios",
                    Json{{"name", "Mi escenario"}, {"prices", {{"AAA", 120}}}, {"date", "2024-12-15"}}, 201);
  const std::string id = saved["scenarios"][0]["id"];
  saved = post("/api/simulator/scenarios",
               Json{{"name", "Mi escenario"}, {"prices", {{"AAA", 130}}}, {"date", "2025-01-15"}}, 201);
  ASSERT_EQ(saved["scenarios"].size(), 1u);
  EXPECT_EQ(saved["scenarios"][0]["id"], id);
  EXPECT_EQ(saved["scenarios"][0]["prices"]["AAA"], 130);
  EXPECT_EQ(get("/api/simulator/scenarios")["scenarios"], saved["scenarios"]);
  EXPECT_EQ(post("/api/simulator/scenarios", Json{{"name", " "}, {"date", "2025-01-15"}}, 400)["code"], "name-empty");

  Json yesterday = saved["scenarios"][0];
  yesterday["date"] = "2024-06-14";
  EXPECT_TRUE(post("/api/simulator/in-force", Json{{"scenario", yesterday}}, 200)["scenario"].is_null());
  EXPECT_EQ(post("/api/simulator/in-force", Json{{"scenario", saved["scenarios"][0]}}, 200)["scenario"],
            saved["scenarios"][0]);

  FetchOptions del;
  del.method = "DELETE";
  auto removed = atenderLocal("/api/simulator/scenarios/" + id, del);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(Json::parse(*removed->body)["scenarios"], Json::array());
}

// The Explorador over stored records: a position transferred whole between two wallets of the
// same holder, and a followed asset.
TEST_F(ReturnsRoutes, ExplorerPivotOverStoredRecords) {
  addWallet("a");
  add("a", "2023-01-10", "Compra", "AAA", 10, 10, 100);
  add("a", "2024-02-01", "Traspaso salida", "AAA", 10, 0, 100).transferId = "tr";
  addWallet("b");
  Transaction &in = add("b", "2024-02-01", "Traspaso entrada", "AAA", 10, 0, 102);
  in.transferId = "tr", in.commission = 2;
  price("AAA", "2024-06-14", 15);
  price("FFF", "2024-01-02", 20);
  price("FFF", "2024-06-14", 25);
  store();
  {
    CoreLock lock;
    db::addWatchlistItem({"FFF", std::nullopt, std::nullopt, std::string("2024-01-02"), 20.0, std::nullopt});
  }
  auto pivot = [this](const Json &body, int status = 200) { return post("/api/explorer/pivot", body, status); };
  // By holder the two legs cancel but for the commission: 150 held for the 100 first paid, less 2.
  Json holders = pivot(Json{{"config", {{"rows", {"titular"}}, {"values", {"gain", "cagr", "value"}}}}});
  ASSERT_EQ(holders["rows"].size(), 3u);  // "Tú", "En seguimiento", "Total general"
  EXPECT_EQ(holders["rows"][0]["labels"][0], "Tú");
  EXPECT_NEAR(holders["rows"][0]["cells"][0][0].get<double>(), 48, 1e-9);
  EXPECT_EQ(holders["rows"][0]["cells"][0][2], 150);

  // The receiving wallet's position has its own return from the transfer date.
  Json wallets = pivot(Json{{"config", {{"rows", {"cartera", "posicion"}}, {"values", {"cagr"}}}}});
  const Json &rows = wallets["rows"];
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0]["labels"][0], "Cartera a");
  EXPECT_EQ(rows[1]["labels"][0], "Cartera b");  // a holds nothing open: no position row under it
  EXPECT_EQ(rows[2]["labels"][0], "AAA");
  EXPECT_FALSE(rows[2]["cells"][0][0].is_null());

  // A followed asset under "situacion": no money, its return since it was first followed.
  Json situation = pivot(Json{{"config", {{"rows", {"situacion"}}, {"values", {"value", "gainPct"}}}}});
  EXPECT_EQ(situation["rows"][1]["labels"][0], "En seguimiento");
  EXPECT_TRUE(situation["rows"][1]["cells"][0][0].is_null());
  EXPECT_NEAR(situation["rows"][1]["cells"][0][1].get<double>(), 25, 1e-9);
  EXPECT_EQ(situation["levelValues"]["cartera"].size(), 2u);

  // By purchase the arrival is the receiving wallet's one open purchase; the sending wallet has none.
  Json purchases = pivot(Json{{"config", {{"rows", {"cartera", "transaccion"}}, {"values", {"qty", "cost"}}}}});
  std::vector<std::string> labels;
  for (const auto &row : purchases["rows"]) labels.push_back(row["labels"][0]);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Cartera a", "Sin compras abiertas", "Cartera b", "2024-02-01 · Traspaso entrada",
                                      "En seguimiento", "En seguimiento", "Total general"}));
  EXPECT_EQ(purchases["rows"][3]["cells"][0][0], 10);
  EXPECT_NEAR(purchases["rows"][3]["cells"][0][1].get<double>(), 102, 1e-9);

  EXPECT_EQ(pivot(Json{{"config", "filas"}}, 400)["code"], "config-invalid");
  EXPECT_EQ(pivot(Json::object())["config"]["rows"], Json::array({"cartera"}));  // the default

  // Views: saved by name, opened with filters of what still exists.
  Json saved =
      post("/api/explorer/views",
           Json{{"name", "Por titular"},
                {"config",
                 {{"rows", {"titular"}}, {"filterLevels", {"cartera"}}, {"filterValues", {{"cartera", {"gone"}}}}}}},
           201);
  const std::string id = saved["views"][0]["id"];
  Json view = get("/api/explorer/views/" + id);
  EXPECT_EQ(view["config"]["filterValues"]["cartera"], Json::array({"a", "b"}));
  get("/api/explorer/views/nope", 404);
}

}  // namespace
}  // namespace corvena::api
