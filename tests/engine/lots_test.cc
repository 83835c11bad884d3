/*
 * Runs short transaction histories with hand-calculated results through the lot engine, under
 * regimes that use first-in, last-in, matched and average-pool costs. Each LotCase fills a Book
 * with owners and asset types, the Book turns them into rules, and the resulting rows are compared
 * lot by lot and then by the gains of one fiscal year. Warnings are compared as a whole list, so a
 * case that lists none also checks that the engine stays silent. Separate tests check the term and
 * lock of open lots and the grouping of tickers joined by a switch.
 */
#include "core/engine/lots.h"

#include <gtest/gtest.h>

#include "tests/engine/lot_fixture.h"

namespace corvena::engine {
namespace {

using namespace testing_lots;

// Expected when the two legs of a transfer sit in wallets of different holders. The date is part
// of the text, so a case that expects it must make its transfer on 2024-03-01. The ES and FR cases
// share it word for word.
constexpr const char* kTransmission =
    "Traspaso del 2024-03-01 entre carteras de distinto titular: eso no es un traspaso, es una transmisión. No hereda "
    "coste ni antigüedad, se ha tratado como entrega a valor de mercado. Revísalo a mano: en España el que recibe "
    "tributa en el Impuesto de Sucesiones y Donaciones, y al que da le sale ganancia patrimonial en el IRPF — pero si "
    "sale PÉRDIDA no se puede computar (art. 33.5.c LIRPF) y aquí sí está restando.";
// Contains the date and both tickers of fundSwitch, so they have to change together. It is
// expected where the regime defers switches between funds but one side is not a fund; the same
// switch under PT expects no warning.
constexpr const char* kArt94 =
    "Traspaso del 2024-06-01 de FA a FB: no es entre fondos de inversión, así que no se acoge al diferimiento del art. "
    "94 LIRPF. Se ha tratado como una venta y una compra a valor de mercado, y la plusvalía tributa ese año.";
// Expected when a repurchase falls within 30 days of the sale but a split lies between them. Units
// on either side of a split are not the same size: 50 sold before a 2-for-1 split correspond to
// 100 after it.
constexpr const char* kSplitSkipped =
    "Regla de los 30 días: alguna recompra quedó al otro lado de un split y se ha llevado al Section 104 pool en vez "
    "de emparejarla.";
// Expected when the units that should take on a disallowed loss were themselves sold before the
// loss was made, so there is no open lot left to carry it.
constexpr const char* kWashOnSold =
    "Wash sale: alguna pérdida diferida cayó sobre participaciones ya vendidas; el mayor coste se ha aplicado a "
    "aquella venta, pero no se ha vuelto a comprobar si esa venta genera otra wash sale.";

// One lot that must still be open at the end of the history. unitCost is the cost after fees,
// splits, capital returns and deferred losses.
struct ExpectedLot {
  const char* date;
  double qty;
  double unitCost;
  // The deferred loss of the whole lot, not of one unit, and already included in unitCost: 10
  // units bought at 85 that take on 200 are expected at 85 + 200 ÷ 10 = 105.
  double washDeferred = 0;
};

// What one wallet must hold and have gained in one ticker. Because of the defaults, a row that
// gives only lots also demands zero gains in 2024.
struct ExpectedRow {
  const char* wallet;
  const char* ticker;
  std::vector<ExpectedLot> lots;
  // Label of the fiscal year, which under the UK regime can differ from the calendar year of the
  // sale.
  const char* year = "2024";
  // The gain after disallowed losses have been taken out; shortTerm and longTerm add up to it.
  // Only the US rows divide it by holding time. The other regimes expect the whole gain in
  // longTerm, even for units held two months.
  double total = 0;
  double shortTerm = 0;
  double longTerm = 0;
  // The disallowed part of a loss as a positive number, in the row of the wallet that sold. A loss
  // of 200 with 80 disallowed is written as total −120 and wash 80.
  double wash = 0;
};

// One history under one regime. Owners and types come last and have defaults, so a case names them
// only when it needs another holder, a further wallet or a ticker that is not a fund.
struct LotCase {
  const char* name;
  const char* regime;
  std::vector<Transaction> txs;
  std::vector<ExpectedRow> rows;  // rows not listed may exist only without lots and gains
  std::vector<std::string> warnings;
  // Two wallets without an owner belong to the same holder. That is why a transfer from A to B can
  // inherit cost by default, and why a buy in B can disallow a loss made in A.
  std::map<std::string, std::optional<std::string>> owners = {{"A", std::nullopt}, {"B", std::nullopt}};
  // A ticker not listed counts as a fund, so FA and FB can defer until a case lists FA as a stock.
  std::map<std::string, std::string> types = {};
};

class LotEngineTest : public testing::TestWithParam<LotCase> {};

// today keeps the fixture's 2024-12-01 in every case. The UK case with sales in April 2025
// therefore also shows that transactions after today are still replayed.
TEST_P(LotEngineTest, LotsGainsAndWarnings) {
  const LotCase& c = GetParam();
  Book book;
  book.owners = c.owners;
  book.types = c.types;
  LotGroupResult r = book.run(c.regime, c.txs);
  for (const ExpectedRow& e : c.rows) {
    SCOPED_TRACE(std::string(e.wallet) + " " + e.ticker);
    const WalletLots* w = rowOf(r, e.wallet, e.ticker);
    // This check and the one on the number of lots are fatal, because the code after them
    // dereferences w and indexes both lists.
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->lots.size(), e.lots.size());
    // Lots are matched by position, so a case must list them in the engine's order, as the fund
    // switch does with 2020 before 2021.
    for (size_t i = 0; i < e.lots.size(); ++i) {
      // The date is that of the original purchase, which survives a deferring transfer. In an
      // average pool it is the pool's first purchase, even in a wallet that bought later: B buys
      // in February and shows 2024-01-01.
      EXPECT_EQ(w->lots[i].date, e.lots[i].date);
      // Units and costs get a small tolerance because they can come from divisions such as 10 ÷
      // 1.5.
      EXPECT_NEAR(w->lots[i].qty, e.lots[i].qty, 1e-9);
      EXPECT_NEAR(w->lots[i].unitCost, e.lots[i].unitCost, 1e-9);
      // A lot without a deferred loss may leave the field unset, which is read as 0 here.
      EXPECT_NEAR(w->lots[i].washDeferred.value_or(0), e.lots[i].washDeferred, 1e-9);
    }
    // When the engine has no entry for the year, yearOf returns a default one, so an expected zero
    // does not require the entry to exist.
    RealizedYear y = yearOf(w, e.year);
    EXPECT_DOUBLE_EQ(y.total, e.total);
    EXPECT_DOUBLE_EQ(y.shortTerm, e.shortTerm);
    EXPECT_DOUBLE_EQ(y.longTerm, e.longTerm);
    EXPECT_DOUBLE_EQ(y.washDisallowed, e.wash);
  }
  // Order counts as well as content, and a warning fails the case even if it concerns a row that
  // the case does not list.
  EXPECT_EQ(r.warnings, c.warnings);
}

// Fund switch: 200 FA (100 at 10 in 2020, 100 at 12 in 2021) become 300 FB with a 3 fee, so
// ratio 1.5 and fee 0.01 per unit: 10 ÷ 1.5 + 0.01 and 12 ÷ 1.5 + 0.01, total cost 2,203.
std::vector<Transaction> fundSwitch() {
  // The legs are priced so that both are worth 3,000 before the fee: 200 × 15 = 300 × 10. The ES
  // and PT cases share this history and differ only in regime and asset type, so a change here
  // alters the expected lots and gains of each of them.
  return {trade("A", "2020-01-01", "Compra", "FA", 100, 10), trade("A", "2021-01-01", "Compra", "FA", 100, 12),
          leg("A", "2024-06-01", "Traspaso salida", "FA", 200, 15, "x"),
          leg("B", "2024-06-01", "Traspaso entrada", "FB", 300, 10, "x", 3)};
}

// Figures the case comments leave out: a sale listed before its same-day buy is still covered, 5 ×
// (30 − 10) = 100. Selling 15 with 10 in lots gains only on the covered units, 10 × (30 − 10) =
// 200, whereas an average pool sets the proceeds of all 12 units against the cost of the 10 it
// holds, 360 − 100 = 260. Around the anniversary the sales gain 10 × 5 = 50 and 10 × 6 = 60. Lots
// show the end of the history, so both UK rows list the same 80 units.
INSTANTIATE_TEST_SUITE_P(
    Cases, LotEngineTest,
    testing::Values(
        // 10 × (30 − 10) + 5 × (30 − 20) = 250; LIFO 10 × (30 − 20) + 5 × (30 − 10) = 200.
        LotCase{"fifo_250",
                "ES",
                {trade("A", "2024-01-10", "Compra", "X", 10, 10), trade("A", "2024-02-10", "Compra", "X", 10, 20),
                 trade("A", "2024-03-10", "Venta", "X", 15, 30)},
                {{"A", "X", {{"2024-02-10", 5, 20}}, "2024", 250, 0, 250}},
                {}},
        LotCase{"lifo_200",
                "IT",
                {trade("A", "2024-01-10", "Compra", "X", 10, 10), trade("A", "2024-02-10", "Compra", "X", 10, 20),
                 trade("A", "2024-03-10", "Venta", "X", 15, 30)},
                {{"A", "X", {{"2024-01-10", 5, 10}}, "2024", 200, 0, 200}},
                {}},
        // Commissions: buy (10 × 10 + 2) ÷ 10 = 10.2; sale net 30 − 4 ÷ 10 = 29.6; 10 × 19.4.
        LotCase{"commissions_in_cost_and_proceeds",
                "ES",
                {trade("A", "2024-01-10", "Compra", "X", 10, 10, 2), trade("A", "2024-03-10", "Venta", "X", 10, 30, 4)},
                {{"A", "X", {}, "2024", 194, 0, 194}},
                {}},
        LotCase{"same_day_buy_before_sale",
                "ES",
                {trade("A", "2024-05-01", "Venta", "X", 5, 30), trade("A", "2024-05-01", "Compra", "X", 5, 10)},
                {{"A", "X", {}, "2024", 100, 0, 100}},
                {}},
        LotCase{"sale_beyond_lots",
                "ES",
                {trade("A", "2024-01-10", "Compra", "X", 10, 10), trade("A", "2024-03-10", "Venta", "X", 15, 30)},
                {{"A", "X", {}, "2024", 200, 0, 200}},
                {"Venta de 15 uds el 2024-03-10 con solo 10.0000 en lotes; histórico incompleto."}},
        // A 2-for-1 split halves the cost; a capital return of 100 over 20 units lowers it by 5.
        LotCase{"split_and_capital_return",
                "ES",
                {trade("A", "2023-01-10", "Compra", "X", 10, 30), trade("A", "2023-06-01", "Split", "X", 2, 0),
                 [] {
                   // trade derives total from qty × price, which is 0 here, so the money returned
                   // is set by hand. The split has by then made 20 units at 15, and 100 ÷ 20 = 5
                   // less leaves 10.
                   Transaction t = trade("A", "2023-07-01", "Devolución capital", "X", 0, 0);
                   t.total = 100;
                   return t;
                 }()},
                {{"A", "X", {{"2023-01-10", 20, 10}}}},
                {}},
        LotCase{"fund_switch_keeps_dates_and_cost",
                "ES",
                fundSwitch(),
                {{"B", "FB", {{"2020-01-01", 150, 10 / 1.5 + 0.01}, {"2021-01-01", 150, 12 / 1.5 + 0.01}}},
                 {"A", "FA", {}}},
                {}},
        // Out of a stock: 100 × (15 − 10) + 100 × (15 − 12) = 800; the new lot costs 200 × 15 ÷ 300 + 0.01.
        LotCase{"switch_out_of_stock_is_taxed",
                "ES",
                fundSwitch(),
                {{"A", "FA", {}, "2024", 800, 0, 800}, {"B", "FB", {{"2024-06-01", 300, 10.01}}}},
                {kArt94},
                {{"A", std::nullopt}, {"B", std::nullopt}},
                {{"FA", "stock"}}},
        // Portugal has no deferral between funds: the switch is a sale and says nothing.
        LotCase{"switch_without_deferral_regime",
                "PT",
                fundSwitch(),
                {{"A", "FA", {}, "2024", 800, 0, 800}, {"B", "FB", {{"2024-06-01", 300, 10.01}}}},
                {}},
        LotCase{"transmission_to_other_holder",
                "ES",
                {trade("A", "2023-01-01", "Compra", "X", 10, 10), leg("A", "2024-03-01", "Traspaso salida", "X", 10, 25, "y"),
                 leg("B", "2024-03-01", "Traspaso entrada", "X", 10, 25, "y")},
                {{"A", "X", {}, "2024", 150, 0, 150}, {"B", "X", {{"2024-03-01", 10, 25}}}},
                {kTransmission},
                {{"A", std::nullopt}, {"B", "Ana"}}},
        LotCase{"missing_outgoing_leg",
                "ES",
                {leg("B", "2024-03-01", "Traspaso entrada", "X", 10, 25, "lost")},
                {},
                {"Traspaso del 2024-03-01: falta la pata de salida, así que no se sabe qué coste heredan las 10 "
                 "participaciones recibidas."}},
        // Loss 10 × (80 − 100) = −200 on 1 March; 10 bought 10 days later in B (same holder):
        // all 200 disallowed and added to B's lot: 85 + 20.
        LotCase{"wash_sale_in_other_wallet",
                "US",
                {trade("A", "2024-01-02", "Compra", "X", 10, 100), trade("A", "2024-03-01", "Venta", "X", 10, 80),
                 trade("B", "2024-03-11", "Compra", "X", 10, 85)},
                {{"A", "X", {}, "2024", 0, 0, 0, 200}, {"B", "X", {{"2024-03-11", 10, 105, 200}}}},
                {}},
        // Only 4 replacement units: 200 × 4 ÷ 10 = 80 disallowed, −120 stays.
        LotCase{"wash_sale_partial",
                "US",
                {trade("A", "2024-01-02", "Compra", "X", 10, 100), trade("A", "2024-03-01", "Venta", "X", 10, 80),
                 trade("B", "2024-02-20", "Compra", "X", 4, 85)},
                {{"A", "X", {}, "2024", -120, -120, 0, 80}, {"B", "X", {{"2024-02-20", 4, 105, 80}}}},
                {}},
        LotCase{"wash_sale_other_holder_and_31_days_ignored",
                "US",
                {trade("A", "2024-01-02", "Compra", "X", 10, 100), trade("A", "2024-03-01", "Venta", "X", 10, 80),
                 trade("B", "2024-03-05", "Compra", "X", 10, 85), trade("A", "2024-04-01", "Compra", "X", 10, 85)},
                {{"A", "X", {{"2024-04-01", 10, 85}}, "2024", -200, -200, 0, 0}, {"B", "X", {{"2024-03-05", 10, 85}}}},
                {},
                {{"A", std::nullopt}, {"B", "Ana"}}},
        // The replacement (B, 20 Feb) was sold on 25 Feb for +50; the 200 moves onto that sale: −150.
        LotCase{"wash_sale_on_units_already_sold",
                "US",
                {trade("A", "2024-01-02", "Compra", "X", 10, 100), trade("B", "2024-02-20", "Compra", "X", 10, 85),
                 trade("B", "2024-02-25", "Venta", "X", 10, 90), trade("A", "2024-03-01", "Venta", "X", 10, 80)},
                {{"A", "X", {}, "2024", 0, 0, 0, 200}, {"B", "X", {}, "2024", -150, -150, 0, 0}},
                {kWashOnSold}},
        // The replacement moved on to wallet C (same holder, same ticker) before the replay ended:
        // the deferred 200 follows it there instead of vanishing.
        LotCase{"wash_sale_follows_a_deferring_transfer",
                "US",
                {trade("A", "2024-01-02", "Compra", "X", 10, 100), trade("A", "2024-03-01", "Venta", "X", 10, 80),
                 trade("B", "2024-03-11", "Compra", "X", 10, 85),
                 leg("B", "2024-03-20", "Traspaso salida", "X", 10, 90, "m"),
                 leg("C", "2024-03-20", "Traspaso entrada", "X", 10, 90, "m")},
                {{"A", "X", {}, "2024", 0, 0, 0, 200}, {"C", "X", {{"2024-03-11", 10, 105, 200}}}},
                {},
                {{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}}},
        // Terms: bought 10 March 2023, sold on the anniversary (short) and the day after (long).
        LotCase{"anniversary_is_short_term",
                "US",
                {trade("A", "2023-03-10", "Compra", "X", 20, 10), trade("A", "2024-03-10", "Venta", "X", 10, 15),
                 trade("A", "2024-03-11", "Venta", "X", 10, 16)},
                {{"A", "X", {}, "2024", 110, 50, 60}},
                {}},
        // Pool 100 at 10 + 100 at 20 = 200 at 15; the sale of 50 at 30 matches the buy 20 days
        // later at 25: 50 × (30 − 25) = 250, and that buy never enters the pool.
        LotCase{"s104_buy_20_days_later",
                "UK",
                {trade("A", "2024-05-01", "Compra", "X", 100, 10), trade("A", "2024-06-01", "Compra", "X", 100, 20),
                 trade("A", "2024-07-01", "Venta", "X", 50, 30), trade("A", "2024-07-21", "Compra", "X", 50, 25)},
                {{"A", "X", {{"2024-05-01", 200, 15}}, "2024", 250, 0, 250}},
                {}},
        // 31 days later the pool's 15 is used: 50 × 15 = 750 gain; pool 150 at 15 + 50 at 25 = 17.5.
        LotCase{"s104_buy_31_days_later",
                "UK",
                {trade("A", "2024-05-01", "Compra", "X", 100, 10), trade("A", "2024-06-01", "Compra", "X", 100, 20),
                 trade("A", "2024-07-01", "Venta", "X", 50, 30), trade("A", "2024-08-01", "Compra", "X", 50, 25)},
                {{"A", "X", {{"2024-05-01", 200, 17.5}}, "2024", 750, 0, 750}},
                {}},
        // Split on 10 July between the sale and the repurchase: the sale takes the pool (50 × 30 −
        // 500 = 1000); the pool then holds 100 units (split) at 500 + 100 × 14 = 1900, 9.5 each.
        LotCase{"s104_split_between_sale_and_repurchase",
                "UK",
                {trade("A", "2024-05-01", "Compra", "X", 100, 10), trade("A", "2024-07-01", "Venta", "X", 50, 30),
                 trade("A", "2024-07-10", "Split", "X", 2, 0), trade("A", "2024-07-20", "Compra", "X", 100, 14)},
                {{"A", "X", {{"2024-05-01", 200, 9.5}}, "2024", 1000, 0, 1000}},
                {kSplitSkipped}},
        // The UK year starts on 6 April: a sale on 5 April 2025 belongs to 2024.
        LotCase{"uk_fiscal_year_boundary",
                "UK",
                {trade("A", "2024-05-01", "Compra", "X", 100, 10), trade("A", "2025-04-05", "Venta", "X", 10, 20),
                 trade("A", "2025-04-06", "Venta", "X", 10, 30)},
                {{"A", "X", {{"2024-05-01", 80, 10}}, "2024", 100, 0, 100},
                 {"A", "X", {{"2024-05-01", 80, 10}}, "2025", 200, 0, 200}},
                {}},
        // One pool for both wallets of the holder: 10 at 10 + 10 at 20 = 15 each; A's sale of 5 at
        // 30 gains 150 − 75 = 75.
        LotCase{"average_pool_shared_by_wallets",
                "FR",
                {trade("A", "2024-01-01", "Compra", "X", 10, 10), trade("B", "2024-02-01", "Compra", "X", 10, 20),
                 trade("A", "2024-03-01", "Venta", "X", 5, 30)},
                {{"A", "X", {{"2024-01-01", 5, 15}}, "2024", 75, 0, 75}, {"B", "X", {{"2024-01-01", 10, 15}}}},
                {}},
        // Capital return of 20 on a pool of 10 at 10: cost 80; selling 5 at 10 gains 50 − 40.
        LotCase{"average_pool_capital_return",
                "FR",
                {trade("A", "2024-01-01", "Compra", "X", 10, 10),
                 [] {
                   // The total is again set by hand because qty × price is 0. The return comes off
                   // the cost of the whole pool, so the five units left after the sale keep 80 ÷
                   // 10 = 8 each.
                   Transaction t = trade("A", "2024-02-01", "Devolución capital", "X", 0, 0);
                   t.total = 20;
                   return t;
                 }(),
                 trade("A", "2024-03-01", "Venta", "X", 5, 10)},
                {{"A", "X", {{"2024-01-01", 5, 8}}, "2024", 10, 0, 10}},
                {}},
        // A pool given to another holder is taxed at the transfer's price: 10 × (15 − 10).
        LotCase{"average_pool_transmission",
                "FR",
                {trade("A", "2023-01-01", "Compra", "X", 10, 10), leg("A", "2024-03-01", "Traspaso salida", "X", 10, 15, "y"),
                 leg("B", "2024-03-01", "Traspaso entrada", "X", 10, 15, "y", 1)},
                {{"A", "X", {}, "2024", 50, 0, 50}, {"B", "X", {{"2024-03-01", 10, 15.1}}}},
                {kTransmission},
                {{"A", std::nullopt}, {"B", "Ana"}}},
        LotCase{"average_pool_short_sale_warns",
                "FR",
                {trade("A", "2024-01-01", "Compra", "X", 10, 10), trade("A", "2024-03-01", "Venta", "X", 12, 30)},
                {{"A", "X", {}, "2024", 260, 0, 260}},
                {"Venta de 12 uds el 2024-03-01 con solo 10.0000 en el pool; histórico incompleto."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A lot bought exactly one year before today is still short, and one bought a day earlier is long.
// Open lots thus follow the same limit as the sales in the table's anniversary case.
TEST(LotEngine, LockAndTermOfOpenLots) {
  Book book;
  // The purchase dates below are set around this day, so they have to move with it.
  book.today = "2024-12-01";
  std::vector<Transaction> txs = {trade("A", "2023-11-30", "Compra", "X", 1, 10),
                                  trade("A", "2023-12-01", "Compra", "X", 1, 10)};
  // trade has no argument for the lock, so it is set on the purchase. The engine must pass it on
  // to the lot that the purchase opens.
  txs[1].lockedUntil = "2025-01-01";
  LotGroupResult r = book.run("US", txs);
  const WalletLots* w = rowOf(r, "A", "X");
  ASSERT_NE(w, nullptr);
  // Fatal, because both lots are read by index next.
  ASSERT_EQ(w->lots.size(), 2u);
  EXPECT_EQ(w->lots[0].term, "long");
  EXPECT_EQ(w->lots[1].term, "short");
  EXPECT_EQ(w->lots[1].lockedUntil, "2025-01-01");
  // Under ES the term stays unset instead of reading as short or long, although the same purchases
  // have one under US.
  EXPECT_FALSE(book.run("ES", txs).byWallet[0].lots[0].term.has_value());
}

// Cost passes from FA to FB in the switch, so neither can be replayed alone and both must land in
// one group. Z has no transfer and must stay apart, although wallet A holds it together with FA.
TEST(LotEngine, AssetGroupsJoinSwitchedTickers) {
  std::vector<Transaction> txs = fundSwitch();
  txs.push_back(trade("A", "2024-01-01", "Compra", "Z", 1, 1));
  // A dividend neither opens nor closes a lot, so it must be left out even though its ticker has a
  // group.
  txs.push_back(trade("A", "2024-01-01", "Dividendo", "Z", 0, 0));
  // Taken after the last push_back: the groups hold pointers to transactions, and a growing vector
  // could move them.
  TxRefs refs = refsOf(txs);
  auto groups = assetGroups(refs);
  // Groups are read by position below, so their order is tested too: the switched funds first,
  // then Z.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 4u);  // FA and FB
  ASSERT_EQ(groups[1].size(), 1u);  // Z without its dividend
  EXPECT_EQ(groups[1][0]->ticker, "Z");
}

}  // namespace
}  // namespace corvena::engine
