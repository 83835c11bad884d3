// The figures over several wallets behind the home and analysis screens: the analysis scope,
// the summed contribution series, each wallet's monthly returns, the period bases per wallet
// and the dates and rows of a price simulation.
#include "core/engine/analytics.h"

#include <gtest/gtest.h>

#include "core/engine/period_bases.h"
#include "core/engine/positions.h"
#include "core/engine/what_if_prices.h"
#include "tests/engine/fake_prices.h"

namespace corvena::engine {
namespace {

using testing_support::bookOf;
using testing_support::leg;
using testing_support::tx;

Wallet walletOf(const std::string& id, const std::string& currency = "EUR") {
  Wallet w;
  w.id = id, w.name = "Cartera " + id, w.currency = currency;
  return w;
}

// The figures the series read: the wallet, its factor, its sorted transactions and value series.
WalletFigures figuresOf(const Wallet& wallet, const std::vector<Transaction>& txs, double factor,
                        const std::string& refDate, PriceBook& prices) {
  // The figures keep the wallet's address, so the wallet passed in must be a named object that
  // outlives them, as in the tests below.
  WalletFigures f;
  f.wallet = &wallet;
  f.factor = factor;
  f.refDate = refDate;
  f.txs = replayOrder(txs, refDate);
  // The series is built from the ordered transactions just stored, so this must come after them.
  f.series = monthlyValueSeries(f.txs, factor, wallet.cash, refDate, prices);
  return f;
}

// Ids stand in for whole transactions, so a comparison checks both which ones passed and their
// order.
std::vector<std::string> idsOf(const std::vector<Transaction>& txs) {
  std::vector<std::string> ids;
  for (const auto& t : txs) ids.push_back(t.id);
  return ids;
}

TEST(AnalyticsScope, FiltersWalletsAndTickersKeepingTheStoredOrder) {
  std::vector<Wallet> wallets = {walletOf("a"), walletOf("b"), walletOf("c")};
  std::vector<Transaction> txs = {
      tx("c", "2024-01-01", "Compra", "X", 1, 1, 0, 1), tx("a", "2024-01-02", "Compra", "Y", 1, 1, 0, 1),
      tx("b", "2024-01-03", "Compra", "X", 1, 1, 0, 1), tx("a", "2024-01-04", "Compra", "X", 1, 1, 0, 1)};
  using Filter = std::optional<std::set<std::string>>;

  auto all = analyticsScope(wallets, txs, std::nullopt, std::nullopt);
  EXPECT_EQ(all.wallets.size(), 3u);
  EXPECT_EQ(idsOf(all.txs), idsOf(txs));

  // The filter names c before a and includes an unknown id; the answer keeps the stored order and
  // passes over the unknown one. A transaction must pass both filters, so b's purchase of X and
  // a's of Y drop out.
  auto both = analyticsScope(wallets, txs, Filter({"c", "a", "zz"}), Filter({"X"}));
  ASSERT_EQ(both.wallets.size(), 2u);
  EXPECT_EQ(both.wallets[0].id, "a");
  EXPECT_EQ(both.wallets[1].id, "c");
  EXPECT_EQ(idsOf(both.txs), (std::vector<std::string>{txs[0].id, txs[3].id}));

  auto tickers = analyticsScope(wallets, txs, std::nullopt, Filter({"Y"}));
  EXPECT_EQ(tickers.wallets.size(), 3u);  // a ticker filter keeps every wallet
  EXPECT_EQ(idsOf(tickers.txs), (std::vector<std::string>{txs[1].id}));
}

TEST(NetContributionSeries, SumsTheWalletsAtTheirFactorsOverTheGivenMonths) {
  std::map<std::string, std::vector<PriceRow>> prices;
  PriceBook book = bookOf(prices);
  Wallet a = walletOf("a"), b = walletOf("b", "USD");
  std::vector<Transaction> aTxs = {tx("a", "2024-01-10", "Compra", "X", 10, 10, 0, 100),
                                   tx("a", "2024-03-05", "Venta", "X", 3, 10, 0, 30)};
  std::vector<Transaction> bTxs = {tx("b", "2024-02-10", "Compra", "Y", 1, 100, 0, 100)};
  std::vector<WalletFigures> figures = {figuresOf(a, aTxs, 1, "2024-03-31", book),
                                        figuresOf(b, bTxs, 0.5, "2024-03-31", book)};
  // The months run from the earliest wallet's first one, so b, which starts in February, still
  // gets January in the sum with nothing contributed.
  auto months = patrimonySeries(figures);
  ASSERT_EQ(months.size(), 3u);

  auto series = netContributionSeries(figures, months, book);
  ASSERT_EQ(series.size(), 3u);
  // January has a's 100, February adds b's 100 at a factor of 0.5, and March takes out the 30 of
  // a's sale.
  const double want[] = {100, 150, 120};
  for (size_t i = 0; i < series.size(); ++i) {
    EXPECT_EQ(series[i].ym, months[i].ym);
    EXPECT_EQ(series[i].label, months[i].label);
    EXPECT_DOUBLE_EQ(series[i].value, want[i]) << series[i].ym;
    EXPECT_EQ(series[i].cost, 0);
  }
  // One wallet alone, at the months of its own series.
  EXPECT_EQ(walletContributions(figures[1], book), (std::vector<double>{50, 50}));  // from February
}

// January's 100 becomes 110 in February. March ends at 170, and taking out the 60 that arrived
// leaves no gain; with the carried cost of 20 it would show 40 ÷ 120, about 33 %.
TEST(WalletMonthlyReturns, InTheWalletsCurrencyWithTransfersAtMarketValue) {
  std::map<std::string, std::vector<PriceRow>> prices = {
      {"X", {{"2024-01-31", 10, {}}, {"2024-02-29", 11, {}}, {"2024-03-31", 11, {}}}},
      {"Y", {{"2024-03-10", 12, {}}, {"2024-03-31", 12, {}}}}};
  PriceBook book = bookOf(prices);
  Wallet w = walletOf("w", "USD");
  // Five units of Y arrive carrying a cost of 20 while they are worth 60 that day.
  std::vector<Transaction> txs = {tx("w", "2024-01-05", "Compra", "X", 10, 10, 0, 100),
                                  leg("w", "2024-03-10", "Traspaso entrada", "Y", 5, 0, 20, "t")};
  WalletFigures f = figuresOf(w, txs, 0.5, "2024-03-31", book);

  auto returns = walletMonthlyReturns(f, book);
  // Three months of values give two returns, since January has nothing before it.
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0].ym, "2024-02");
  EXPECT_EQ(returns[0].label, "Feb");
  EXPECT_NEAR(returns[0].pct, 10, 1e-9);
  EXPECT_EQ(returns[1].ym, "2024-03");
  EXPECT_NEAR(returns[1].pct, 0, 1e-9);  // the arrival is money moved in, not a gain
}

TEST(PeriodBases, EveryWalletInOrderOverItsOwnTickersAtItsFactor) {
  std::map<std::string, std::vector<PriceRow>> prices = {{"AAA", {{"2023-06-01", 10, {}}}},
                                                         {"BBB", {{"2023-06-01", 8, {}}}}};
  PriceBook book = bookOf(prices);
  // The wallets are out of alphabetical order and the last has no transactions, which shows that
  // the answer follows the list given and not the ids or the trades.
  std::vector<Wallet> wallets = {walletOf("b", "USD"), walletOf("a"), walletOf("e")};
  std::vector<Transaction> txs = {tx("a", "2022-01-10", "Compra", "AAA", 4, 10, 0, 40),
                                  tx("b", "2022-01-10", "Compra", "BBB", 2, 8, 0, 16),
                                  tx("b", "2024-07-01", "Compra", "CCC", 1, 1, 0, 1)};  // after the date
  SpotRates rates;
  rates.usd = 2;

  auto bases = periodBases(wallets, txs, &rates, "2024-06-15", book);
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases[0].walletId, "b");
  // CCC is bought after the reference date, so it has no entry, and AAA belongs to the other
  // wallet.
  ASSERT_EQ(bases[0].byTicker.size(), 1u);
  EXPECT_EQ(bases[0].byTicker.at("BBB").p[1], 4);  // 8 dollars at 2 dollars per euro
  EXPECT_EQ(bases[0].byTicker.at("BBB").q[1], 2);
  EXPECT_EQ(bases[1].walletId, "a");
  ASSERT_EQ(bases[1].byTicker.size(), 1u);
  EXPECT_EQ(bases[1].byTicker.at("AAA").p[1], 10);
  EXPECT_EQ(bases[2].walletId, "e");
  // A wallet without holdings keeps its place with an empty map, so the answer still has one entry
  // for each wallet.
  EXPECT_TRUE(bases[2].byTicker.empty());
}

// The simulation date wins when it is later than today, 15 June here, even over an as-of date.
// When it is past, today or absent, the as-of date comes back as it was, including when there is
// none.
TEST(WhatIf, ReferenceDateMovesOnlyToASimulationDateAhead) {
  struct Case {
    const char* name;
    std::optional<std::string> date, asOf, want;
  };
  const Case cases[] = {
      {"DateAhead", "2024-12-15", std::nullopt, "2024-12-15"},
      {"DateAheadOfAnAsOf", "2024-12-15", "2024-03-31", "2024-12-15"},
      {"DatePassed", "2024-01-01", "2024-03-31", "2024-03-31"},
      {"DateToday", "2024-06-15", std::nullopt, std::nullopt},
      {"NoDate", std::nullopt, "2024-03-31", "2024-03-31"},
  };
  for (const Case& c : cases) {
    WhatIf w{{{"AAA", 2}}, c.date};
    EXPECT_EQ(whatIfRefDate(w, c.asOf, "2024-06-15"), c.want) << c.name;
  }
}

TEST(WhatIf, TransformerMovesOnlyTickersWithAFactorToTheirTarget) {
  const PriceRows rows = {{"2024-05-31", 10, {}}};
  WhatIf now{{{"AAA", 2}}, std::nullopt};
  RowTransformer atOnce = whatIfTransformer(now, "2024-06-15");
  PriceRows moved = atOnce("AAA", rows);
  // The stored row stays and one is added after it at 10 × 2 = 20, so the past is not rewritten.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1].date, "2024-06-15");  // without a date the factor applies today
  EXPECT_EQ(moved[1].close, 20);
  // A ticker without a factor keeps its rows as they are.
  EXPECT_EQ(atOnce("BBB", rows).size(), 1u);

  WhatIf later{{{"AAA", 2}}, std::string("2024-07-31")};
  PriceRows path = whatIfTransformer(later, "2024-06-15")("AAA", rows);
  // With a date ahead, a row is added at each month end on the way. The end of July is the target
  // date itself and gets a single row, so there are two new ones after the stored row, and the
  // full factor is reached at the last.
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[1].date, "2024-06-30");
  EXPECT_EQ(path[2].date, "2024-07-31");
  EXPECT_EQ(path[2].close, 20);
}

}  // namespace
}  // namespace corvena::engine
