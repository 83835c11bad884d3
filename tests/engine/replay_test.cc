/*
 * Replays small hand-computed ledgers and checks the state they end in. The holding tests pass
 * transactions through holdingReplay, with a cut-off date and a factor for amounts, and read the
 * end state per ticker from the resulting Holdings. That container and replayOrder are also tested
 * on their own, the latter against a plain stable sort. The cash tests run cashLedger over
 * references to such records and check its flows and its balance on given days. The numbers in a
 * tx are quantity, price, commission and total; in a leg they are quantity, commission and total.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/positions.h"
#include "tests/engine/fake_prices.h"

namespace corvena::engine {
namespace {

using testing_support::leg;
using testing_support::tx;

TEST(HoldingReplay, BuySellAndFreshAverage) {
  std::vector<Transaction> txs = {
      tx("w", "2024-01-10", "Compra", "AAA", 10, 5, 1, 51),
      tx("w", "2024-02-10", "Venta", "AAA", 10, 6, 0, 60),
      tx("w", "2024-03-10", "Compra", "AAA", 2, 7, 0, 14),
  };
  std::vector<std::pair<std::string, double>> sales;
  // The cut-off day is included: the sale of 10 February counts and the March purchase does not.
  // The average is 51 / 10 = 5.1 with the commission in it, so the sale reports a cost of 10 × 5.1
  // = 51, not its proceeds of 60.
  Holdings afterSale = holdingReplay(
      txs, "2024-02-10", 1, [&](const Transaction& sale, double cost) { sales.emplace_back(sale.date, cost); });
  // A sold-out ticker keeps its record with quantity 0, so find still returns it.
  const HoldingState* h = afterSale.find("AAA");
  ASSERT_NE(h, nullptr);
  EXPECT_DOUBLE_EQ(h->qty, 0);
  EXPECT_DOUBLE_EQ(h->avgCost, 5.1);  // unchanged by the sale
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_DOUBLE_EQ(sales[0].second, 51);

  // Buying again from zero starts a fresh average, 14 / 2 = 7, while the first purchase stays the
  // January one. Its price is the 5 paid per unit, without the commission that the average
  // includes.
  Holdings later = holdingReplay(txs, "2024-12-31");
  h = later.find("AAA");
  EXPECT_DOUBLE_EQ(h->qty, 2);
  EXPECT_DOUBLE_EQ(h->avgCost, 7);
  EXPECT_DOUBLE_EQ(*h->firstBuyPrice, 5);
  EXPECT_EQ(*h->firstBuyDate, "2024-01-10");
}

// A ledger for AAA and its expected end state. avg and firstBuyPrice are given after the factor
// and after splits; qty does not take the factor.
struct ReplayCase {
  const char* name;
  std::vector<Transaction> txs;
  double qty, avg;
  std::optional<double> firstBuyPrice;
};

class HoldingReplayTest : public testing::TestWithParam<ReplayCase> {};

// In the split case 90 × 0.5 / 10 = 4.5 a unit, and a split of 3 turns 10 units into 30 and both
// prices into 1.5. A capital return of 20 takes 20 × 0.5 / 10 = 1 off the average of 2.5; one of
// 80 would take 4 and stops at 0. The transfer in brings 102 × 0.5 = 51, the reinvestment adds 20,
// and 71 / 20 = 3.55; the first price of 2 is the reinvestment's, since the transfer sets none.
TEST_P(HoldingReplayTest, EndState) {
  const auto& c = GetParam();
  Holdings hs = holdingReplay(c.txs, "2030-01-01", 0.5);
  const HoldingState* h = hs.find("AAA");
  ASSERT_NE(h, nullptr);
  EXPECT_NEAR(h->qty, c.qty, 1e-12);
  EXPECT_NEAR(h->avgCost, c.avg, 1e-12);
  // Compared exactly, unlike the two above: the expected prices are exact in binary (4.5 / 3 =
  // 1.5).
  EXPECT_EQ(h->firstBuyPrice, c.firstBuyPrice);
}

// Every amount is replayed at factor 0.5.
INSTANTIATE_TEST_SUITE_P(Cases, HoldingReplayTest,
                         testing::Values(ReplayCase{"split_three_for_one",
                                                    {tx("w", "2024-01-01", "Compra", "AAA", 10, 9, 0, 90),
                                                     tx("w", "2024-02-01", "Split", "AAA", 3, 0, 0, 0)},
                                                    30,
                                                    1.5,
                                                    1.5},
                                         ReplayCase{"split_factor_zero_ignored",
                                                    {tx("w", "2024-01-01", "Compra", "AAA", 10, 9, 0, 90),
                                                     tx("w", "2024-02-01", "Split", "AAA", 0, 0, 0, 0)},
                                                    10,
                                                    4.5,
                                                    4.5},
                                         ReplayCase{"capital_return_lowers_average",
                                                    {tx("w", "2024-01-01", "Compra", "AAA", 10, 5, 0, 50),
                                                     tx("w", "2024-02-01", "Devolución capital", "AAA", 0, 0, 0, 20)},
                                                    10,
                                                    1.5,
                                                    2.5},
                                         ReplayCase{"capital_return_beyond_cost_floors_at_zero",
                                                    {tx("w", "2024-01-01", "Compra", "AAA", 10, 5, 0, 50),
                                                     tx("w", "2024-02-01", "Devolución capital", "AAA", 0, 0, 0, 80)},
                                                    10,
                                                    0,
                                                    2.5},
                                         ReplayCase{"capital_return_with_nothing_held_ignored",
                                                    {tx("w", "2024-01-01", "Devolución capital", "AAA", 0, 0, 0, 80),
                                                     tx("w", "2024-02-01", "Compra", "AAA", 4, 5, 0, 20)},
                                                    4,
                                                    2.5,
                                                    2.5},
                                         ReplayCase{"oversale_floors_at_zero",
                                                    {tx("w", "2024-01-01", "Compra", "AAA", 4, 5, 0, 20),
                                                     tx("w", "2024-02-01", "Venta", "AAA", 6, 5, 0, 30)},
                                                    0,
                                                    2.5,
                                                    2.5},
                                         ReplayCase{
                                             "transfer_in_weighs_cost_without_first_buy",
                                             {leg("w", "2024-01-01", "Traspaso entrada", "AAA", 10, 2, 102, "t1"),
                                              tx("w", "2024-02-01", "Reinversión", "AAA", 10, 4, 0, 40)},
                                             20,
                                             3.55,
                                             2},
                                         ReplayCase{"transfer_out_keeps_average",
                                                    {tx("w", "2024-01-01", "Compra", "AAA", 10, 6, 0, 60),
                                                     leg("w", "2024-02-01", "Traspaso salida", "AAA", 4, 0, 24, "t1")},
                                                    6,
                                                    3,
                                                    3},
                                         ReplayCase{"dividend_changes_nothing",
                                                    {tx("w", "2024-01-01", "Compra", "AAA", 10, 6, 0, 60),
                                                     tx("w", "2024-02-01", "Dividendo", "AAA", 0, 0, 0, 12)},
                                                    10,
                                                    3,
                                                    3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The holdings' index grows as tickers arrive: every ticker keeps its place and its state, in the
// order first met, also after many growths and when tickers share prefixes or differ by one byte;
// a copy finds its own records; an unknown ticker is none.
TEST(Holdings, PlacesSurviveGrowthAndCopies) {
  Holdings held;
  std::vector<std::string> tickers;
  for (int i = 0; i < 700; ++i)
    tickers.push_back(i % 3 == 0 ? "T" + std::to_string(i) : "TICKER.LONG.NAME" + std::to_string(i));
  tickers.push_back("");
  for (size_t i = 0; i < tickers.size(); ++i) {
    // qty records the place, so a state that ended up under another ticker shows. On the next line
    // i / 2 is at most i, so that ticker is already present; a second record for it would break
    // the size check.
    held.get(tickers[i]).qty = static_cast<double>(i);
    held.get(tickers[i / 2]).avgCost += 1;  // an earlier one again: no new place
  }
  const Holdings copy = held;
  ASSERT_EQ(copy.list().size(), tickers.size());
  for (size_t i = 0; i < tickers.size(); ++i) {
    EXPECT_EQ(copy.list()[i].ticker, tickers[i]);
    ASSERT_EQ(copy.placeOf(tickers[i]), std::optional<size_t>(i));
    ASSERT_NE(copy.find(tickers[i]), nullptr);
    EXPECT_EQ(copy.find(tickers[i])->qty, static_cast<double>(i));
    // The address must lie in the copy's own list: a copy still leading to held's records would
    // pass the value checks above.
    EXPECT_EQ(copy.find(tickers[i]), &copy.list()[i].state);
  }
  // Multiples of 3 alone get the short form, so T1 was not added, although T12 begins with it.
  EXPECT_EQ(copy.find("T1"), nullptr);
  EXPECT_EQ(copy.placeOf("TICKER.LONG.NAME"), std::nullopt);
  EXPECT_EQ(Holdings().find("T0"), nullptr);
}

TEST(HoldingReplay, SameDayKeepsRecordedOrderAndSkipsLaterDates) {
  // Recorded order within a day decides: sale first (floored at 0), then the buy.
  std::vector<Transaction> saleFirst = {
      tx("w", "2024-01-01", "Venta", "AAA", 5, 5, 0, 25), tx("w", "2024-01-01", "Compra", "AAA", 5, 5, 0, 25),
      tx("w", "2024-03-01", "Compra", "BBB", 1, 5, 0, 5), tx("w", "2023-12-01", "Ingreso", "EFECTIVO", 0, 0, 0, 100)};
  // Sale first gives 0 − 5, held at 0, then 0 + 5 = 5; with the two rows swapped below, 5 − 5 = 0.
  // BBB's purchase falls after the cut-off, so not even an empty record exists for it.
  Holdings hs = holdingReplay(saleFirst, "2024-02-01");
  EXPECT_DOUBLE_EQ(hs.find("AAA")->qty, 5);
  EXPECT_EQ(hs.find("BBB"), nullptr);
  EXPECT_EQ(hs.find("EFECTIVO"), nullptr);  // cash movements never form a holding
  std::swap(saleFirst[0], saleFirst[1]);
  EXPECT_DOUBLE_EQ(holdingReplay(saleFirst, "2024-02-01").find("AAA")->qty, 0);
}

// The replay order is the stable sort by date whatever order the list comes in: oldest
// first, rows of one day in recorded order, later dates left out.
TEST(ReplayOrder, IsTheStableSortByDateOfAnyInputOrder) {
  std::vector<Transaction> txs;
  for (int i = 0; i < 60; ++i) {
    // The months run 1, 3, 5, 2, 4 and repeat, so the list is in no date order and each of the
    // five days holds twelve rows.
    Transaction t = tx("w", "2024-0" + std::to_string(1 + (i * 7) % 5) + "-01", "Compra", "AAA", 1, 1, 0, 1);
    t.id = "t" + std::to_string(i);
    txs.push_back(t);
  }
  auto ids = [](const TxRefs& refs) {
    std::vector<std::string> out;
    for (const Transaction* t : refs) out.push_back(t->id);
    return out;
  };
  // Takes the list by value, so sorting leaves the caller's records alone. Dates compare as text,
  // which is date order because they are zero-padded.
  auto reference = [&](std::vector<Transaction> list, const std::string& date) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Transaction& a, const Transaction& b) { return a.date < b.date; });
    std::vector<std::string> out;
    for (const auto& t : list) {
      if (date.empty() || t.date <= date) out.push_back(t.id);
    }
    return out;
  };
  std::vector<Transaction> newestFirst = txs;  // as the database reads them
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [](const Transaction& a, const Transaction& b) { return a.date > b.date; });
  // Reversing turns round the rows of one day as well, so within a day the expected order is that
  // of the list passed in, not of txs.
  std::vector<Transaction> oldestFirst = newestFirst;
  std::reverse(oldestFirst.begin(), oldestFirst.end());
  for (const auto& [name, list] :
       {std::pair{"recorded", txs}, std::pair{"newest first", newestFirst}, std::pair{"oldest first", oldestFirst}}) {
    for (const std::string date : {"", "2024-03-01", "2024-03-15", "2023-01-01"}) {
      SCOPED_TRACE(std::string(name) + " up to '" + date + "'");
      EXPECT_EQ(ids(replayOrder(list, date)), reference(list, date));
    }
  }
}

TEST(CashLedger, UncoveredPurchaseBecomesAContribution) {
  std::vector<Transaction> txs = {
      tx("w", "2024-01-01", "Ingreso", "EFECTIVO", 0, 0, 0, 400),
      tx("w", "2024-01-05", "Compra", "AAA", 100, 10, 0, 1000),
      tx("w", "2024-02-01", "Dividendo", "AAA", 0, 0, 0, 30),
      leg("w", "2024-02-15", "Traspaso entrada", "BBB", 1, 5, 105, "t1"),
      tx("w", "2024-03-01", "Reintegro", "EFECTIVO", 0, 0, 0, 20),
  };
  CashLedger ledger = cashLedger(refsOf(txs), 1);
  // Money put in is negative, money taken out positive. The purchase of 1000 finds 400, so the
  // missing 600 is booked as a contribution on that day. The dividend and the transfer move the
  // balance but give no flow.
  EXPECT_EQ(ledger.flows, (std::vector<CashFlow>{{"2024-01-01", -400}, {"2024-01-05", -600}, {"2024-03-01", 20}}));
  EXPECT_DOUBLE_EQ(ledger.balanceAt("2023-12-31"), 0);
  EXPECT_DOUBLE_EQ(ledger.balanceAt("2024-01-03"), 400);
  EXPECT_DOUBLE_EQ(ledger.balanceAt("2024-01-05"), 0);
  EXPECT_DOUBLE_EQ(ledger.balanceAt("2024-02-20"), 25);  // + dividend − transfer commission
  EXPECT_DOUBLE_EQ(ledger.balanceAt("2099-01-01"), 5);

  // The factor scales flows and balances alike: −600 × 0.5 = −300 and 5 × 0.5 = 2.5.
  CashLedger usd = cashLedger(refsOf(txs), 0.5);
  EXPECT_DOUBLE_EQ(usd.flows[1].amount, -300);
  EXPECT_DOUBLE_EQ(usd.balanceAt("2099-01-01"), 2.5);
}

TEST(CashLedger, HalfCentShortfallIsTolerated) {
  std::vector<Transaction> txs = {tx("w", "2024-01-01", "Ingreso", "EFECTIVO", 0, 0, 0, 10),
                                  tx("w", "2024-01-02", "Compra", "AAA", 1, 10.004, 0, 10.004)};
  CashLedger ledger = cashLedger(refsOf(txs), 1);
  // The purchase is 0.004 short, too little for a contribution: the deposit remains the one flow,
  // and the balance is left slightly below zero instead of being set to 0.
  EXPECT_EQ(ledger.flows.size(), 1u);
  EXPECT_NEAR(ledger.balanceAt("2024-01-02"), -0.004, 1e-12);
}

}  // namespace
}  // namespace corvena::engine
