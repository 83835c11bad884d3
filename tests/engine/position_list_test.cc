/*
 * Runs the position, closed-position, aggregate, sales and activity lists over small hand-made
 * ledgers and compares the records with figures worked out by hand. The fixture installs a fake
 * price source before each of its tests and clears it afterwards; the lists look closes up through
 * that source rather than receive them as arguments. A wallet's factor converts its money figures
 * to the reporting currency, and a reference date hides later transactions and closes. The
 * remaining suites need no fixture, since they call the month series, wallet factor and badge
 * helpers directly with their own inputs.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "core/engine/positions.h"
#include "tests/engine/fake_prices.h"

namespace corvena::engine {
namespace {

using testing_support::FakePrices;
using testing_support::leg;
using testing_support::tx;

Wallet wallet(std::string id, std::string currency, std::string name = "") {
  Wallet w;
  // Copied rather than moved, because the default name and the colour below still read id.
  w.id = id;
  w.name = name.empty() ? "Cartera " + id : name;
  w.currency = std::move(currency);
  w.color = "#" + id + "00";
  w.iconType = "fondos";
  return w;
}

// Alias, letter and colour stay unset, so a test overrides just the fields it assigns and the rest
// must come from the defaults.
AssetSetting setting(std::string walletId, std::string ticker) {
  AssetSetting s;
  s.walletId = std::move(walletId);
  s.ticker = std::move(ticker);
  return s;
}

// The price source is shared state outside the fixture, so it has to be cleared before the prices
// member goes away. Some tests add rows after SetUp has installed the source and expect them to be
// used, so the source must go on reading this member and not a snapshot of it.
class PositionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // AAA closes at 10, 11, … on the 28th of each month from January 2023 to June 2024.
    for (int i = 0; i < 18; ++i) {
      char date[32];
      // Zero padding keeps the dates in the ISO form used by the transactions. For i = 17 this
      // gives 2023 + 1 and 5 + 1, so 2024-06-28 with a close of 27.
      std::snprintf(date, sizeof date, "%04d-%02d-28", 2023 + i / 12, i % 12 + 1);
      prices.rows["AAA"].push_back({date, 10.0 + i, std::nullopt});
    }
    prices.names["AAA"] = "Alfa SA";
    prices.types["AAA"] = "accion";
    prices.install();
  }
  void TearDown() override { clearPriceSource(); }
  FakePrices prices;
};

TEST_F(PositionsTest, SoldPositionMovesToClosedListAndRestartsAverage) {
  // The trailing numbers of tx are quantity, price, fee and total: 10 × 5 + 1 = 51.
  std::vector<Transaction> txs = {tx("w", "2024-01-10", "Compra", "BBB", 10, 5, 1, 51),
                                  tx("w", "2024-02-10", "Venta", "BBB", 10, 6, 0, 60)};
  EXPECT_TRUE(positionList("w", txs, {}, std::string("2024-03-01"), 1).empty());
  auto closed = closedPositionList("w", txs, std::string("2024-03-01"), 1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].ticker, "BBB");
  EXPECT_DOUBLE_EQ(closed[0].invested, 51);
  EXPECT_DOUBLE_EQ(closed[0].gainTotal, 9);
  // The position lasted only a month, so the return is the plain ratio 60 ÷ 51, about 17.6 %, and
  // is not annualised.
  EXPECT_NEAR(*closed[0].cagr, (60.0 / 51 - 1) * 100, 1e-9);

  // Buying again after a full sale must start from nothing: the average is 7, with no trace of the
  // earlier purchase at 5, and the ticker leaves the closed list.
  txs.push_back(tx("w", "2024-03-10", "Compra", "BBB", 2, 7, 0, 14));
  auto open = positionList("w", txs, {}, std::string("2024-04-01"), 1);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_DOUBLE_EQ(open[0].avg, 7);
  EXPECT_TRUE(closedPositionList("w", txs, std::string("2024-04-01"), 1).empty());
}

TEST_F(PositionsTest, RecordFiguresInReportingCurrency) {
  SpotRates rates;
  rates.usd = 1.25;
  // The rate counts dollars per euro, so the factor is 1 ÷ 1.25 = 0.8 and every expected amount
  // below is the dollar figure times 0.8.
  double f = walletFactor("USD", &rates);
  std::vector<Transaction> txs = {
      tx("u", "2023-01-15", "Compra", "AAA", 10, 10, 0, 100),
      tx("u", "2023-03-01", "Compra", "BBB", 5, 4, 0, 20),
      tx("u", "2023-06-01", "Dividendo", "AAA", 0, 0, 0, 5),
      tx("other", "2023-01-01", "Compra", "CCC", 1, 1, 0, 1),
  };
  AssetSetting bravo = setting("u", "BBB");
  bravo.alias = "Bravo";
  bravo.color = "#123456";
  auto list = positionList("u", txs, {bravo}, std::string("2024-01-15"), f);
  ASSERT_EQ(list.size(), 2u);
  const PositionRecord& a = list[0];
  EXPECT_EQ(a.ticker, "AAA");
  EXPECT_EQ(a.name, "Alfa SA");
  EXPECT_EQ(a.assetType, "accion");
  EXPECT_EQ(a.alias, std::nullopt);
  EXPECT_DOUBLE_EQ(a.avg, 8);
  EXPECT_DOUBLE_EQ(a.last, 21 * 0.8);  // the close of 2023-12-28
  EXPECT_DOUBLE_EQ(a.cost, 80);
  EXPECT_DOUBLE_EQ(a.value, 168);
  EXPECT_DOUBLE_EQ(a.gainPct, 110);
  EXPECT_DOUBLE_EQ(a.invested, 80);
  EXPECT_DOUBLE_EQ(a.income, 4);
  // Unrealised gain 168 − 80 = 88 plus the dividend of 4. Divided by the 80 invested this gives
  // the 115 % below, while gainPct leaves income out and stays at 110.
  EXPECT_DOUBLE_EQ(a.gainTotal, 92);
  EXPECT_NEAR(a.realized, 0, 1e-12);
  EXPECT_DOUBLE_EQ(a.gainTotalPct, 115);
  EXPECT_NEAR(*a.cagr, 115, 1e-9);  // 365 days: the simple ratio
  EXPECT_DOUBLE_EQ(a.buyHoldPct, 110);
  EXPECT_DOUBLE_EQ(a.buyHoldCagr, 110);
  // BBB has no prices and counts at its cost of 20 × 0.8 = 16, so the wallet is worth 168 + 16 =
  // 184. The CCC purchase in the other wallet adds nothing here, though it does take a place in
  // the colour order.
  EXPECT_DOUBLE_EQ(a.sharePct, 168.0 / 184 * 100);
  EXPECT_EQ(a.color, "#F7931A");  // first of AAA, BBB, CCC
  // One point for each month from January to December 2023; the January 2024 close falls on the
  // 28th, after the reference date.
  ASSERT_EQ(a.series.size(), 12u);
  EXPECT_DOUBLE_EQ(a.series.front(), 0);
  EXPECT_DOUBLE_EQ(a.series.back(), 1);

  const PositionRecord& b = list[1];
  EXPECT_EQ(b.alias, "Bravo");
  EXPECT_EQ(b.name, std::nullopt);
  EXPECT_DOUBLE_EQ(b.last, b.avg);  // no prices: valued at cost
  EXPECT_DOUBLE_EQ(b.gain, 0);
  EXPECT_EQ(b.color, "#123456");
  EXPECT_TRUE(b.series.empty());

  // Without a date the latest close is used and the series ends at the last row.
  auto latest = positionList("u", txs, {bravo}, std::nullopt, f);
  EXPECT_DOUBLE_EQ(latest[0].last, 27 * 0.8);
  // Eighteen months have closes but the series keeps the last 14, rescaled so that the oldest one
  // kept is 0.
  EXPECT_EQ(latest[0].series.size(), 14u);
  EXPECT_DOUBLE_EQ(latest[0].series.front(), 0);
}

TEST_F(PositionsTest, JsonKeepsTheRecordFieldOrder) {
  std::vector<Transaction> txs = {tx("w", "2023-01-15", "Compra", "AAA", 1, 10, 0, 10)};
  Json j = toJson(positionList("w", txs, {}, std::string("2023-01-20"), 1).at(0));
  // Keys are collected in iteration order, so this pins the order in which fields are written out.
  // An object type that sorted its keys would put alias first and fail.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ticker",      "name",     "alias",     "assetType",    "qty",     "avg",
                                      "last",        "cost",     "value",     "gain",         "gainPct", "invested",
                                      "income",      "realized", "gainTotal", "gainTotalPct", "cagr",    "buyHoldPct",
                                      "buyHoldCagr", "sharePct", "color",     "series"}));
  EXPECT_TRUE(j["alias"].is_null());
  EXPECT_EQ(j["last"], 10);  // the close of 2023-01-28 lies after the date: valued at cost
}

TEST_F(PositionsTest, PositionReceivedByTransferUsesCarriedDates) {
  prices.rows["X"] = {{"2021-12-31", 12, std::nullopt}, {"2024-01-01", 15, std::nullopt}};
  std::vector<Transaction> txs = {
      tx("a", "2020-01-01", "Compra", "X", 10, 10, 0, 100),
      leg("a", "2022-01-01", "Traspaso salida", "X", 10, 0, 100, "t1"),
      leg("b", "2022-01-01", "Traspaso entrada", "X", 10, 0, 100, "t1"),
  };
  auto list = positionList("b", txs, {}, std::string("2024-01-01"), 1);
  ASSERT_EQ(list.size(), 1u);
  // Wallet b holds an incoming transfer leg and no purchase of its own, and both buy-and-hold
  // figures are expected to be 0 in that case.
  EXPECT_DOUBLE_EQ(list[0].buyHoldPct, 0);
  EXPECT_DOUBLE_EQ(list[0].buyHoldCagr, 0);
  EXPECT_DOUBLE_EQ(list[0].invested, 100);
  // 1461 days ÷ 365.25 is exactly 4 years, so the rate is 1.5^(1/4) − 1. Counting from the
  // transfer date would halve the period and give a much higher figure.
  EXPECT_NEAR(*list[0].cagr, 10.668191970032147, 1e-6);  // −100 in 2020, 150 four years later

  EXPECT_TRUE(positionList("a", txs, {}, std::string("2024-01-01"), 1).empty());
  // The position left wallet a at the market value of that day.
  auto closed = closedPositionList("a", txs, std::string("2024-01-01"), 1);
  ASSERT_EQ(closed.size(), 1u);
  // The last close on or before the transfer is 12, so 10 units leave at 120 against a cost of
  // 100. The rate below spreads that 20 % over the 731 days since the purchase.
  EXPECT_DOUBLE_EQ(closed[0].gainTotal, 20);
  EXPECT_NEAR(*closed[0].cagr, 9.537681233175466, 1e-6);

  // One shared view answers every wallet as the single calls do.
  PortfolioView view(txs, std::string("2024-01-01"));
  auto shared = positionList(view, "b", {}, 1);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(toJson(shared[0]), toJson(list[0]));
  EXPECT_TRUE(positionList(view, "a", {}, 1).empty());
  EXPECT_EQ(toJson(closedPositionList(view, "a", 1)), toJson(closed));
  // The wallet's own list has just the incoming leg, so the 2020 purchase date has to come from
  // the whole ledger held by the view.
  EXPECT_EQ(view.walletTxs("b").size(), 1u);
}

TEST_F(PositionsTest, FundSwitchInsideWalletKeepsFirstPurchaseDate) {
  prices.rows["FUNDB"] = {{"2024-01-01", 6, std::nullopt}};
  std::vector<Transaction> txs = {
      tx("w", "2020-01-01", "Compra", "FUNDA", 10, 10, 0, 100),
      leg("w", "2021-01-01", "Traspaso salida", "FUNDA", 10, 0, 100, "t1"),
      leg("w", "2021-01-01", "Traspaso entrada", "FUNDB", 20, 0, 100, "t1"),
  };
  auto list = positionList("w", txs, {}, std::string("2024-01-01"), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ticker, "FUNDB");
  EXPECT_DOUBLE_EQ(list[0].value, 120);
  // Worth 20 × 6 = 120 against 100 paid four years earlier: 1.2^(1/4) − 1. Starting at the 2021
  // switch would leave three years and about 6.3 %.
  EXPECT_NEAR(*list[0].cagr, 4.663513939210562, 1e-6);
}

TEST_F(PositionsTest, AggregateMergesWalletsAtTheirFactors) {
  SpotRates rates;
  rates.usd = 1.25;
  std::vector<Wallet> wallets = {wallet("e", "EUR"), wallet("u", "USD")};
  std::vector<Transaction> txs = {
      tx("e", "2023-01-15", "Compra", "AAA", 10, 10, 0, 100),
      tx("e", "2023-01-20", "Compra", "BBB", 1, 4, 0, 4),
      tx("u", "2023-02-01", "Compra", "AAA", 5, 10, 0, 50),
  };
  // Settings merge field by field. The first wallet has a letter but no alias, so the letter Z
  // comes from it and the alias from the second wallet, whose own letter Y loses.
  AssetSetting eLetter = setting("e", "AAA");
  eLetter.letter = "Z";
  AssetSetting uAlias = setting("u", "AAA");
  uAlias.alias = "Alfa USD";
  uAlias.letter = "Y";
  auto list = positionAggregateList(wallets, txs, {eLetter, uAlias}, std::string("2024-01-15"), &rates);
  ASSERT_EQ(list.size(), 2u);
  const AggregatePosition& a = list[0];
  EXPECT_EQ(a.ticker, "AAA");
  // Both wallets use the close of 21: 10 × 21 at factor 1, and 5 × 21 × 0.8 = 84. Costs convert
  // the same way, 100 + 40 = 140.
  EXPECT_DOUBLE_EQ(a.value, 210 + 84);
  EXPECT_DOUBLE_EQ(a.qty, 15);
  EXPECT_DOUBLE_EQ(a.cost, 140);
  EXPECT_DOUBLE_EQ(a.invested, 140);
  EXPECT_DOUBLE_EQ(a.gainTotal, 154);
  EXPECT_NEAR(a.realized, 0, 1e-12);
  EXPECT_DOUBLE_EQ(a.gainTotalPct, 110);
  EXPECT_NEAR(*a.cagr, 110, 1e-9);
  EXPECT_EQ(a.alias, "Alfa USD");
  EXPECT_EQ(a.letter, "Z");
  EXPECT_EQ(a.name, "Alfa SA");
  EXPECT_EQ(list[1].ticker, "BBB");

  // Over lists built beforehand without the positions' own returns, the records are the same.
  PortfolioView view(txs, std::string("2024-01-15"));
  std::vector<std::vector<PositionRecord>> built;
  for (const auto& w : wallets) {
    // The final false skips each position's own return. The aggregate must still reach the same
    // merged return, so it cannot be built from the per-wallet rates.
    built.push_back(positionList(view, w.id, {eLetter, uAlias}, walletFactor(w.currency, &rates), false));
    for (const auto& p : built.back()) EXPECT_FALSE(p.cagr) << p.ticker;
  }
  // Pointers into built are taken only after the loop, because push_back may move its elements
  // while the vector grows.
  auto reused =
      positionAggregateList({{&wallets[0], &built[0]}, {&wallets[1], &built[1]}}, {eLetter, uAlias}, view.refDate());
  ASSERT_EQ(reused.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(toJson(reused[i]).dump(), toJson(list[i]).dump());
  auto withoutCagr = positionAggregateList({{&wallets[0], &built[0]}, {&wallets[1], &built[1]}}, {eLetter, uAlias},
                                           view.refDate(), false);
  ASSERT_EQ(withoutCagr.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_FALSE(withoutCagr[i].cagr);
    // The return is the one field that may differ, so copying it across lets the whole records be
    // compared.
    withoutCagr[i].cagr = list[i].cagr;
    EXPECT_EQ(toJson(withoutCagr[i]).dump(), toJson(list[i]).dump());
  }
}

TEST_F(PositionsTest, ClosedSalesNewestFirstWithCappedCost) {
  SpotRates rates;
  rates.usd = 1.25;
  std::vector<Wallet> wallets = {wallet("e", "EUR", "Broker"), wallet("u", "USD", "Dólares")};
  std::vector<Transaction> txs = {
      tx("e", "2024-01-10", "Compra", "BBB", 10, 5, 1, 51),
      tx("e", "2024-02-10", "Venta", "BBB", 12, 6, 0, 72),  // more than held
      tx("u", "2024-01-01", "Compra", "AAA", 4, 10, 0, 40),
      tx("u", "2024-03-01", "Venta", "AAA", 2, 12, 0, 24),
  };
  AssetSetting s = setting("u", "AAA");
  s.alias = "Alfa";
  auto sales = closedSalesList(wallets, txs, {s}, std::string("2024-12-31"), &rates);
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0].date, "2024-03-01");
  EXPECT_EQ(sales[0].wallet, "Dólares");
  EXPECT_EQ(sales[0].alias, "Alfa");
  EXPECT_EQ(sales[0].assetLetter, "A");
  // Half of the 4 units bought for 40 is sold: 20 × 0.8 = 16, against proceeds of 24 × 0.8 = 19.2.
  EXPECT_DOUBLE_EQ(sales[0].cost, 16);
  EXPECT_DOUBLE_EQ(sales[0].proceeds, 19.2);
  EXPECT_EQ(sales[1].ticker, "BBB");
  EXPECT_EQ(sales[1].walletIcon, "fondos");
  EXPECT_EQ(sales[1].assetColor, "#627EEA");
  // Only 10 units were held, so the cost stops at the full 51 paid instead of being scaled up to
  // 12 units. The proceeds remain the whole 72 of the sale.
  EXPECT_DOUBLE_EQ(sales[1].cost, 51);
  EXPECT_DOUBLE_EQ(sales[1].proceeds, 72);
}

TEST_F(PositionsTest, RecentActivityDisplayFields) {
  std::vector<Wallet> wallets = {wallet("e", "EUR", "Broker")};
  std::vector<Transaction> txs = {
      tx("e", "2023-02-01", "Compra", "AAA", 1, 10, 0, 10),  tx("e", "2023-03-05", "Ingreso", "EFECTIVO", 0, 0, 0, 100),
      tx("e", "2023-03-05", "Dividendo", "DIV", 0, 0, 0, 2), tx("gone", "2023-03-10", "Compra", "ZZZ", 1, 3, 0, 3),
      tx("e", "2024-01-01", "Compra", "AAA", 1, 20, 0, 20),
  };
  auto items = recentActivityList(wallets, txs, {}, std::string("2023-12-31"));
  // The purchase of 2024-01-01 lies after the reference date and drops out, leaving four of the
  // five.
  ASSERT_EQ(items.size(), 4u);
  // No wallet has this id, so the entry is kept and its display fields fall back: the id as name,
  // a grey colour, EUR and no icon.
  EXPECT_EQ(items[0].wallet, "gone");
  EXPECT_EQ(items[0].walletColor, "#888");
  EXPECT_EQ(items[0].walletCurrency, "EUR");
  EXPECT_EQ(items[0].walletIcon, std::nullopt);
  EXPECT_DOUBLE_EQ(items[0].last, 3);         // no prices: the transaction's own
  EXPECT_EQ(items[0].assetColor, "#627EEA");  // AAA, ZZZ
  EXPECT_EQ(items[1].type, "Ingreso");        // same day keeps the given order
  EXPECT_EQ(items[2].assetColor, "#F7931A");  // an income-only ticker is not in the list
  EXPECT_EQ(items[3].wallet, "Broker");
  EXPECT_DOUBLE_EQ(items[3].last, 21);  // the close on or before the date
  // Without a date the 2024 purchase becomes the newest entry, and it shows the latest close of 27
  // rather than its own price of 20.
  EXPECT_DOUBLE_EQ(recentActivityList(wallets, txs, {}, std::nullopt)[0].last, 27);
}

TEST_F(PositionsTest, ListsNeedThePriceSource) {
  // Undoes the installation done by SetUp, so the call must throw instead of quietly valuing the
  // position at cost.
  clearPriceSource();
  std::vector<Transaction> txs = {tx("w", "2023-01-15", "Compra", "AAA", 1, 10, 0, 10)};
  EXPECT_THROW(positionList("w", txs, {}, std::nullopt, 1), std::runtime_error);
}

// The name becomes part of the test name, so it must be unique within the suite and use only
// letters, digits and underscores. FactorCase follows the same rule.
struct SeriesCase {
  const char* name;
  PriceRows rows;
  std::vector<double> series;
};

class MonthSeriesTest : public testing::TestWithParam<SeriesCase> {};

TEST_P(MonthSeriesTest, Normalises) {
  // Compares doubles exactly, which is why the expected values are written as divisions such as
  // 1.0 / 13 and not as rounded decimals.
  EXPECT_EQ(normalisedMonthSeries(GetParam().rows, std::nullopt), GetParam().series);
}

// Builds one row per month from January 2020, starting at 100. With months(20, 1) the closes run
// from 100 to 119; the last 14 are 106 to 119, so the second point is (107 − 106) ÷ 13. A step of
// 0 leaves no range to divide by, and each point is then 0.5.
PriceRows months(int n, double step) {
  PriceRows rows;
  for (int i = 0; i < n; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-15", 2020 + i / 12, i % 12 + 1);
    rows.push_back({date, 100 + step * i, std::nullopt});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonthSeriesTest,
    testing::Values(SeriesCase{"one_month_is_empty", {{"2024-01-02", 1, {}}, {"2024-01-30", 2, {}}}, {}},
                    SeriesCase{"last_close_of_each_month",
                               {{"2024-01-02", 1, {}}, {"2024-01-30", 3, {}}, {"2024-02-10", 5, {}}},
                               {0, 1}},
                    SeriesCase{"flat_is_half", months(3, 0), {0.5, 0.5, 0.5}},
                    SeriesCase{"keeps_last_fourteen",
                               months(20, 1),
                               {0, 1.0 / 13, 2.0 / 13, 3.0 / 13, 4.0 / 13, 5.0 / 13, 6.0 / 13, 7.0 / 13, 8.0 / 13,
                                9.0 / 13, 10.0 / 13, 11.0 / 13, 12.0 / 13, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FactorCase {
  const char* name;
  std::string currency;
  bool withRates;
  double usd, gbp, factor;
};

class WalletFactorTest : public testing::TestWithParam<FactorCase> {};

TEST_P(WalletFactorTest, FromSpotRates) {
  const auto& c = GetParam();
  SpotRates rates;
  rates.usd = c.usd;
  rates.gbp = c.gbp;
  // A null rates pointer means the wallet is shown in its own currency, so the factor is 1 even
  // for USD.
  EXPECT_DOUBLE_EQ(walletFactor(c.currency, c.withRates ? &rates : nullptr), c.factor);
}

// Rates are units per euro, so the factor is the inverse: 1 ÷ 0.8 = 1.25 for the pound. A dollar
// rate of 0 cannot be inverted and the fallback constant replaces it.
INSTANTIATE_TEST_SUITE_P(Cases, WalletFactorTest,
                         testing::Values(FactorCase{"euro", "EUR", true, 1.25, 0.8, 1},
                                         FactorCase{"dollar", "USD", true, 1.25, 0.8, 0.8},
                                         FactorCase{"pound", "GBP", true, 1.25, 0.8, 1.25},
                                         FactorCase{"own_currency", "USD", false, 1.25, 0.8, 1},
                                         FactorCase{"unusable_rate_falls_back", "USD", true, 0, 0.8, 1 / kFallbackUsd}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssetBadges, ColourAndLetter) {
  TickerOrder order = {"AAA", "BBB"};
  AssetSetting s = setting("w", "BBB");
  EXPECT_EQ(assetColor("BBB", nullptr, order), "#627EEA");
  // A ticker missing from the order gets the first palette colour, the same as index 0.
  EXPECT_EQ(assetColor("NOPE", nullptr, order), "#F7931A");
  s.color = "#ABCDEF";
  s.letter = "β";
  EXPECT_EQ(assetColor("BBB", &s, order), "#ABCDEF");
  EXPECT_EQ(assetLetter("BBB", &s), "β");
  // Ñ takes two bytes in UTF-8, so the letter must be cut by character; taking one byte would give
  // invalid text.
  EXPECT_EQ(assetLetter("ÑAM", nullptr), "Ñ");
  TickerOrder many;
  // Makes TA to TU, so that TU sits at index 20.
  for (int i = 0; i < 21; ++i) many.push_back("T" + std::string(1, static_cast<char>('A' + i)));
  EXPECT_EQ(assetColor("TU", nullptr, many), "#F7931A");  // index 20 wraps round the palette
}

}  // namespace
}  // namespace corvena::engine
