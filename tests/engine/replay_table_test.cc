/*
 * Holds the table-based replay to the results of a record-by-record one, on generated
 * transactions. The first test compares the row order of two wallets, under several date cuts,
 * with the record list that replayOrder returns. The second takes positions and closed sales from
 * a PortfolioView over random transactions and recomputes them by feeding ordered records to a
 * HoldingReplay. Both sides read the same transaction vector, because the order of records within
 * a day can change the outcome.
 */
#include "core/engine/replay_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/engine/positions.h"
#include "tests/engine/fake_prices.h"
#include "tests/engine/random_portfolio.h"

namespace corvena::engine {
namespace {

using corvena::testing_support::randomPortfolio;

// A wallet's rows come in the order replayOrder gives its records, whatever order the records
// are stored in, with dates the table can key and with a text it cannot (then every comparison
// falls back to the texts).
TEST(ReplayTable, WalletRowsFollowTheReplayOrder) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const std::vector<std::string> days = {"2024-01-05", "2024-01-05", "2024-02-10", "2024-03-01", "2024-03-15"};
  for (const bool malformed : {false, true}) {
    for (int round = 0; round < 30; ++round) {
      std::vector<Transaction> txs;
      for (int i = 0; i < 40; ++i) {
        Transaction t;
        t.id = "t" + std::to_string(i);
        t.walletId = pick(3) == 0 ? "w2" : "w1";
        t.date = days[static_cast<size_t>(pick(static_cast<int>(days.size())))];
        // As text this date sorts after the well-formed ones, since '2' is above '0' in the sixth
        // character. A malformed round could still draw none, so the expected keyed() is worked
        // out from the rows and not from the flag.
        if (malformed && pick(10) == 0) t.date = "2024-2-1";
        t.type = "Compra";
        t.ticker = "AAA";
        txs.push_back(t);
      }
      if (round % 3 == 1) {  // newest first, as the database reads them
        std::stable_sort(txs.begin(), txs.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
      }
      // Built after the sort: the pointers compared below point into txs, and reordering it later
      // would put other records behind them.
      const ReplayTable table(txs);
      ASSERT_EQ(table.keyed(),
                !std::any_of(txs.begin(), txs.end(), [](const auto& t) { return t.date == "2024-2-1"; }));
      const auto byWallet = table.rowsByWallet();
      for (const std::string walletId : {"w1", "w2"}) {
        TxRefs own;
        for (const auto& t : txs) {
          if (t.walletId == walletId) own.push_back(&t);
        }
        const uint32_t place = table.walletPlace(walletId);
        ASSERT_NE(place, kNoPlace);
        // Besides the empty cut, these are a date that rows carry, one between two dates, one
        // before the first row (empty result) and the unkeyable text, which as a string lies after
        // the other dates and so cuts nothing off.
        for (const std::string cut : {"", "2024-02-10", "2024-02-11", "2023-12-31", "2024-2-1"}) {
          SCOPED_TRACE(walletId + " up to '" + cut + "', round " + std::to_string(round));
          TxRefs got;
          for (uint32_t i : table.replayRows(byWallet[place], cut)) got.push_back(table.row(i).tx);
          EXPECT_EQ(got, replayOrder(own, cut));
        }
      }
    }
  }
}

// The view's lists replay table rows; a record-by-record replay of the same portfolio (the
// holding replay with its sales collector, each position's flow summary and transfer-aware
// flows) gives every figure to the last bit.
TEST(ReplayTable, PositionsAndSalesMatchTheRecordReplay) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto p = randomPortfolio(seed);
    testing_support::FakePrices prices;
    for (const auto& [ticker, rows] : p.prices) prices.rows[ticker] = rows;
    prices.install();
    // randomPortfolio hands its records back with the latest date first, so this reversed copy
    // runs from the oldest to the newest.
    std::vector<Transaction> newestFirst(p.txs.rbegin(), p.txs.rend());

    Wallet wallet;
    wallet.id = "w";
    wallet.currency = p.factor == 1 ? "EUR" : "USD";
    SpotRates rates;
    rates.usd = 1.08;
    const double factor = walletFactor(wallet.currency, &rates);

    PortfolioView view(newestFirst, p.refDate);
    const auto list = positionList(view, "w", {}, factor);
    const auto sales = closedSalesList(view, {wallet}, {}, &rates);

    struct Sale {
      const Transaction* tx;
      double cost;
    };
    std::vector<Sale> collected;
    HoldingReplay replay(factor, [&](const Transaction& t, double cost) { collected.push_back({&t, cost}); });
    const TxRefs ordered = replayOrder(newestFirst, p.refDate);
    for (const Transaction* t : ordered) replay.apply(*t);

    size_t next = 0;
    for (const auto& [ticker, h] : replay.holdings().list()) {
      // Sold-out tickers stay in the replay's holdings but are not expected in the list, so next
      // advances for open positions alone.
      if (!(h.qty > kClosedQty)) continue;
      SCOPED_TRACE(ticker);
      ASSERT_LT(next, list.size());
      const PositionRecord& got = list[next++];
      ASSERT_EQ(got.ticker, ticker);
      EXPECT_EQ(got.qty, h.qty);
      EXPECT_EQ(got.avg, h.avgCost);
      EXPECT_EQ(got.firstBuyDate, h.firstBuyDate);
      TxRefs own;
      bool transfers = false;
      for (const Transaction* t : ordered) {
        if (t->ticker != ticker) continue;
        own.push_back(t);
        transfers = transfers || isTransferKind(t->type);
      }
      FlowSummary s = flowSummary(own, got.value, got.cost, p.refDate, factor, false, 0, true);
      EXPECT_EQ(got.invested, s.invested);
      EXPECT_EQ(got.income, s.income);
      EXPECT_EQ(got.realized, s.realized);
      EXPECT_EQ(got.gainTotal, s.gainTotal);
      EXPECT_EQ(got.gainTotalPct, s.gainTotalPct);
      // A linked leg can carry another ticker, so the transfer-aware flows get the wallet's whole
      // list and not own.
      const auto flows = transfers ? transferAwareFlowList(newestFirst, "w", ticker, p.refDate, factor) : s.flows;
      EXPECT_EQ(got.flows, flows);
    }
    EXPECT_EQ(next, list.size());

    // Latest sale first; the stable sort leaves sales of one day in replay order, and
    // closedSalesList must give the same sequence.
    std::stable_sort(collected.begin(), collected.end(),
                     [](const Sale& a, const Sale& b) { return b.tx->date < a.tx->date; });
    ASSERT_EQ(sales.size(), collected.size());
    for (size_t i = 0; i < sales.size(); ++i) {
      EXPECT_EQ(sales[i].date, collected[i].tx->date);
      EXPECT_EQ(sales[i].ticker, collected[i].tx->ticker);
      EXPECT_EQ(sales[i].cost, collected[i].cost);
      EXPECT_EQ(sales[i].proceeds, collected[i].tx->total * factor);
    }
  }
}

}  // namespace
}  // namespace corvena::engine
