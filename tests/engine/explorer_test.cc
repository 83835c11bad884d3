// The Explorador: configurations as stored, the measures of a group of leaves (amounts, returns,
// market and period returns), open purchases, and the nested, flat and column layouts with their
// filters and sorting.
#include "core/engine/explorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/common/dates.h"
#include "core/engine/months.h"
#include "tests/engine/fake_prices.h"

namespace corvena::engine {
namespace {

using testing_support::tx;

constexpr const char* kRef = "2024-06-15";

ExplorerLeaf leaf(const std::string& wallet, const std::string& ticker, double qty, double avg, double last,
                  std::vector<CashFlow> flows) {
  ExplorerLeaf l;
  l.ticker = ticker, l.name = l.displayName = ticker;
  l.walletId = wallet, l.walletName = "Cartera " + wallet, l.ownerKey = "", l.ownerLabel = "Tú";
  l.qty = qty, l.avg = avg, l.last = last;
  l.flows = std::move(flows);
  if (qty == 0) l.kind = LeafKind::Closed;
  return l;
}
ExplorerLeaf followedLeaf(const std::string& ticker, double base, double last, const std::string& since) {
  ExplorerLeaf l;
  l.kind = LeafKind::Followed;
  l.ticker = ticker, l.name = l.displayName = ticker;
  l.qty = 1, l.avg = base, l.last = last;
  l.buyHoldPct = (last / base - 1) * 100;
  l.flows = {{since, -base}, {kRef, last}};
  return l;
}

std::optional<double> measureOf(const std::vector<const ExplorerLeaf*>& group, const std::string& id,
                                const PivotConfig& config = {}, const PivotContext& ctx = {kRef, {}},
                                double weightTotal = 0) {
  return measure(group, id, config, ctx, weightTotal);
}

TEST(ExplorerConfig, StoredConfigurationsAreNormalised) {
  PivotConfig c = pivotConfigOf(Json::parse(R"({
    "rows": ["posicion", "bogus", "posicion", "titular"],
    "cols": ["cartera", "posicion", "titular", "situacion", "cartera"],
    "filterLevels": ["transaccion", "tipo", "tipo"],
    "filterValues": {"tipo": ["etf", "etf", 3], "transaccion": ["x"], "nope": []},
    "values": ["value", "nope", "ret-own-ann-x", "ret-own-ann-9", "value", "realCagr"],
    "customYears": 45,
    "layout": "pivote"})"));
  EXPECT_EQ(c.rows, (std::vector<std::string>{"posicion", "titular"}));
  EXPECT_EQ(c.cols, (std::vector<std::string>{"situacion", "cartera"}));  // their fixed order, not rows
  EXPECT_EQ(c.filterLevels, std::vector<std::string>{"tipo"});
  EXPECT_EQ(c.filterValues.size(), 1u);
  EXPECT_EQ(c.filterValues["tipo"], std::vector<std::string>{"etf"});
  EXPECT_EQ(c.values, (std::vector<std::string>{"value", "ret-own-ann-x", "realCagr"}));
  EXPECT_EQ(c.customYears, 30);
  EXPECT_EQ(c.layout, "anidado");
  EXPECT_EQ(pivotConfigOf(Json::parse(R"({"layout": "tabla"})")).layout, "tabla");

  PivotConfig fallback = pivotConfigOf(Json("roto"));
  EXPECT_EQ(fallback.rows, std::vector<std::string>{"cartera"});
  EXPECT_EQ(fallback.values, (std::vector<std::string>{"value", "gainPct"}));
  EXPECT_EQ(pivotConfigOf(toJson(c)).values, c.values);  // a stored configuration reads back
  EXPECT_EQ(measureIds(true).size(), 17u + 20u);
  EXPECT_EQ(measureIds(false).size(), 15u + 20u);
}

TEST(ExplorerConfig, AViewDropsValuesThatNoLongerExistAndRefillsEmptyLevels) {
  PivotConfig c;
  c.filterLevels = {"cartera", "posicion"};
  c.filterValues = {{"cartera", {"gone"}}, {"posicion", {"AAA", "OLD"}}};
  std::map<std::string, std::vector<LevelValue>> all = {{"cartera", {{"a", "A"}, {"b", "B"}}},
                                                        {"posicion", {{"AAA", "AAA"}, {"BBB", "BBB"}}}};
  PivotConfig v = applyView(c, all);
  EXPECT_EQ(v.filterValues["cartera"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v.filterValues["posicion"], std::vector<std::string>{"AAA"});
}

TEST(ExplorerMeasures, AmountsAndReturnsOfAGroup) {
  // Bought for 1,000, half sold for 700, the rest worth 800.
  ExplorerLeaf a = leaf("w", "AAA", 5, 100, 160, {{"2023-06-15", -1000}, {"2024-01-10", 700}, {kRef, 800}});
  a.buyHoldPct = 60, a.buyHoldCagr = 40;
  // Carried in without any flow of its own: measured on its cost basis.
  ExplorerLeaf b = leaf("w", "BBB", 2, 50, 40, {});
  b.buyHoldPct = -20;
  ExplorerLeaf f = followedLeaf("FFF", 10, 12, "2024-01-15");
  std::vector<const ExplorerLeaf*> ab = {&a, &b}, abf = {&a, &b, &f}, onlyB = {&b}, onlyF = {&f};

  EXPECT_EQ(measureOf(ab, "qty"), 7);
  EXPECT_EQ(measureOf(ab, "value"), 880);
  EXPECT_EQ(measureOf(ab, "cost"), 1000);  // what was put in
  EXPECT_EQ(measureOf(ab, "gain"), 500);   // the net of the flows
  EXPECT_EQ(measureOf(ab, "gainPct"), 50);
  EXPECT_EQ(measureOf(onlyB, "cost"), 100);  // nothing put in: the cost basis
  EXPECT_EQ(measureOf(onlyB, "gain"), -20);
  EXPECT_EQ(measureOf(onlyB, "gainPct"), -20);
  EXPECT_NEAR(*measureOf(ab, "weight", {}, {kRef, {}}, 1760), 50, 1e-12);
  EXPECT_NEAR(*measureOf(ab, "avg"), 600 / 7.0, 1e-12);
  EXPECT_NEAR(*measureOf(ab, "buyHoldPct"), (500 * 60 + 100 * -20) / 600.0, 1e-12);
  EXPECT_EQ(measureOf({&a}, "buyHoldCagr"), 40);  // a single leaf keeps its own
  EXPECT_TRUE(measureOf({&a}, "cagr"));
  EXPECT_FALSE(measureOf(onlyB, "cagr"));  // no flows

  // Followed leaves count only where nothing is owned.
  EXPECT_EQ(measureOf(abf, "value"), 880);
  EXPECT_EQ(measureOf(abf, "gainPct"), 50);
  for (const char* money : {"qty", "value", "cost", "gain", "weight"}) EXPECT_FALSE(measureOf(onlyF, money)) << money;
  EXPECT_NEAR(*measureOf(onlyF, "gainPct"), 20, 1e-12);
  EXPECT_EQ(measureOf(onlyF, "last"), 12);
  EXPECT_TRUE(measureOf(onlyF, "cagr"));

  // Recent returns: Σ gain ÷ Σ base, empty without a base.
  a.recent = RecentReturns{};
  a.recent->d = {10, 400, 0};
  b.recent = RecentReturns{};
  b.recent->d = {-2, 100, 0};
  EXPECT_NEAR(*measureOf(ab, "recentD"), 8 / 500.0 * 100, 1e-12);
  EXPECT_FALSE(measureOf(ab, "recentW"));

  // Real returns need the country's rates.
  EXPECT_FALSE(measureOf(ab, "realGainPct"));
  PivotContext withRates{kRef, {{"es", 2023, 3}, {"es", 2024, 3}}};
  EXPECT_LT(*measureOf(ab, "realGainPct", {}, withRates), 50);
}

TEST(ExplorerMeasures, PeriodReturnsOwnAndMarket) {
  // Ten units bought on 2022-12-01 for 600, now 100 each; 80 a year ago, 50 two years ago.
  ExplorerLeaf a = leaf("w", "AAA", 10, 60, 100, {{"2022-12-01", -600}, {kRef, 1000}});
  a.pastPrice = {std::nullopt, 80.0, 50.0};
  a.pastQty = {0, 10, 0};
  std::vector<const ExplorerLeaf*> g = {&a};
  PivotConfig config;
  config.customYears = 2;

  EXPECT_NEAR(*measureOf(g, "ret-mkt-tot-1"), 25, 1e-9);
  EXPECT_NEAR(*measureOf(g, "ret-mkt-tot-2"), 100, 1e-9);
  EXPECT_NEAR(*measureOf(g, "ret-mkt-ann-2"), (std::sqrt(2.0) - 1) * 100, 1e-9);
  EXPECT_FALSE(measureOf(g, "ret-mkt-tot-5"));  // no price five years back

  // One year: held 800 at the start, worth 1,000 now.
  std::vector<CashFlow> year = {{"2023-06-15", -800}, {kRef, 1000}};
  EXPECT_NEAR(*measureOf(g, "ret-own-tot-1"), *moneyWeightedReturn(year), 1e-9);
  // Two years: nothing held at the start, the purchase inside the period.
  std::vector<CashFlow> two = {{"2022-12-01", -600}, {kRef, 1000}};
  const double r = *moneyWeightedReturn(two);
  EXPECT_NEAR(*measureOf(g, "ret-own-tot-2"), (std::pow(1 + r / 100, 2) - 1) * 100, 1e-9);
  EXPECT_NEAR(*measureOf(g, "ret-own-ann-x", config), r, 1e-9);  // the custom two years, per year
  // Five years back: nothing held and nothing put in after... except the purchase, so defined.
  EXPECT_TRUE(measureOf(g, "ret-own-tot-5"));
  ExplorerLeaf held = leaf("w", "BBB", 1, 10, 10, {{kRef, 10}});
  EXPECT_FALSE(measureOf({&held}, "ret-own-tot-1"));  // no start value and nothing put in
}

TEST(ExplorerLeaves, OpenPurchasesAreConsumedOldestFirstAndScaledBySplits) {
  std::vector<Transaction> txs = {
      tx("w", "2020-01-01", "Compra", "AAA", 10, 10, 0, 100), tx("w", "2023-01-01", "Compra", "AAA", 5, 20, 0, 100),
      tx("w", "2023-03-01", "Venta", "AAA", 12, 25, 0, 300), tx("w", "2023-05-01", "Split", "AAA", 2, 0, 0, 0),
      tx("w", "2023-05-02", "Compra", "BBB", 1, 1, 0, 1)};
  SortedTxs sorted;
  for (const auto& t : txs) sorted.push_back(&t);
  ExplorerLeaf position = leaf("w", "AAA", 6, 10, 15, {});
  position.pastPrice = {std::nullopt, 14.0, 9.0};
  auto purchases = openPurchaseLeaves(position, sorted, 1, kRef);
  ASSERT_EQ(purchases.size(), 1u);
  const ExplorerLeaf& p = purchases[0];
  EXPECT_EQ(p.kind, LeafKind::Purchase);
  EXPECT_EQ(p.txLabel, "2023-01-01");
  EXPECT_NEAR(p.qty, 6, 1e-12);  // 3 left of the second buy, doubled
  EXPECT_NEAR(p.avg, 10, 1e-12);
  EXPECT_NEAR(p.buyHoldPct, 50, 1e-12);
  const double years = yearsBetween("2023-01-01", kRef);
  EXPECT_NEAR(p.buyHoldCagr, (std::pow(1.5, 1 / years) - 1) * 100, 1e-9);
  EXPECT_EQ(p.flows, (std::vector<CashFlow>{{"2023-01-01", -60}, {kRef, 90}}));
  EXPECT_EQ(p.pastQty, (std::vector<double>{0, 6, 0}));  // bought before one year back, after two
}

// Two wallets, the second holding AAA too; a closed ticker in the first; a followed asset.
struct Portfolio {
  std::vector<ExplorerLeaf> leaves;
  Portfolio() {
    leaves.push_back(leaf("a", "AAA", 10, 10, 12, {{"2023-01-01", -100}, {kRef, 120}}));
    leaves.push_back(leaf("a", "OLD", 0, 0, 0, {{"2022-01-01", -50}, {"2023-01-01", 40}}));
    leaves.push_back(leaf("b", "AAA", 5, 10, 12, {{"2023-01-01", -50}, {kRef, 60}}));
    leaves.push_back(leaf("b", "CCC", 1, 100, 300, {{"2023-01-01", -100}, {kRef, 300}}));
    leaves.push_back(followedLeaf("FFF", 10, 11, "2024-01-01"));
    leaves[0].assetType = leaves[2].assetType = "acciones";
    leaves[3].assetType = "etf";
  }
};

std::vector<std::string> labels(const PivotTable& t) {
  std::vector<std::string> out;
  for (const auto& r : t.rows) {
    std::string s = std::string(static_cast<size_t>(r.depth), '>');
    for (const auto& l : r.labels) s += (s.empty() || s.back() == '>' ? "" : "|") + l;
    out.push_back(s);
  }
  return out;
}

TEST(ExplorerTable, NestedFlatAndTotalLayouts) {
  Portfolio pf;
  PivotConfig c;
  c.rows = {"cartera", "posicion"};
  c.values = {"gain", "value"};
  PivotTable nested = pivot(pf.leaves, c, {kRef, {}});
  EXPECT_EQ(labels(nested), (std::vector<std::string>{"Cartera a", ">AAA", "Cartera b", ">AAA", ">CCC",
                                                      "En seguimiento", ">FFF", "Total general"}));
  // The closed ticker forms no row but counts in its wallet's gain.
  EXPECT_EQ(nested.rows[0].cells.back().values[0], 20 - 10);
  EXPECT_EQ(nested.rows[1].cells.back().values[0], 20);
  EXPECT_FALSE(nested.rows[5].cells.back().values[1]);                  // followed only: no money
  EXPECT_EQ(nested.rows.back().cells.back().values[0], 10 + 10 + 200);  // the followed leaf is left out
  ASSERT_EQ(nested.columns.size(), 1u);                                 // just "Total"

  c.layout = "tabla";
  EXPECT_EQ(labels(pivot(pf.leaves, c, {kRef, {}})),
            (std::vector<std::string>{"Cartera a|AAA", "Cartera b|AAA", "Cartera b|CCC", "En seguimiento|FFF",
                                      "Total general"}));
  c.rows.clear();
  EXPECT_EQ(labels(pivot(pf.leaves, c, {kRef, {}})), std::vector<std::string>{"Total"});
}

TEST(ExplorerTable, ColumnsFiltersAndSorting) {
  Portfolio pf;
  PivotConfig c;
  c.rows = {"posicion"};
  c.cols = {"situacion"};
  c.values = {"value", "gainPct"};
  PivotTable t = pivot(pf.leaves, c, {kRef, {}});
  ASSERT_EQ(t.columns.size(), 3u);
  EXPECT_EQ(t.columns[0].labels, std::vector<std::string>{"En cartera"});
  EXPECT_EQ(t.columns[1].labels, std::vector<std::string>{"En seguimiento"});
  EXPECT_TRUE(t.columns[2].keys.empty());
  // AAA over both wallets: 180 in the "cartera" column, nothing followed.
  EXPECT_EQ(t.rows[0].cells[0].values[0], 180);
  EXPECT_FALSE(t.rows[0].cells[1].values[0]);
  EXPECT_NEAR(*t.rows[2].cells[1].values[1], 10, 1e-9);  // FFF followed

  // Sorted by value, largest first; the followed asset has none and goes last.
  PivotTable sorted = pivot(pf.leaves, c, {kRef, {}}, PivotSort{"value", true});
  EXPECT_EQ(labels(sorted), (std::vector<std::string>{"CCC", "AAA", "FFF", "Total general"}));
  EXPECT_EQ(labels(pivot(pf.leaves, c, {kRef, {}}, PivotSort{"value", false})),
            (std::vector<std::string>{"AAA", "CCC", "FFF", "Total general"}));

  // A wallet filter keeps that wallet's leaves and the followed ones; nothing selected, no rows.
  c.cols.clear();
  c.filterLevels = {"cartera"};
  c.filterValues["cartera"] = {"b"};
  EXPECT_EQ(labels(pivot(pf.leaves, c, {kRef, {}})), (std::vector<std::string>{"AAA", "CCC", "FFF", "Total general"}));
  c.filterLevels = {"situacion", "tipo"};
  c.filterValues = {{"situacion", {"cartera"}}, {"tipo", {"acciones"}}};
  EXPECT_EQ(labels(pivot(pf.leaves, c, {kRef, {}})), (std::vector<std::string>{"AAA", "Total general"}));
  c.filterValues["tipo"] = {};
  PivotTable none = pivot(pf.leaves, c, {kRef, {}});
  EXPECT_TRUE(none.nothingSelected);
  EXPECT_TRUE(none.rows.empty());

  // Weights are over the filtered wallet leaves.
  c.filterLevels.clear();
  c.values = {"weight"};
  c.rows = {"cartera"};
  PivotTable weights = pivot(pf.leaves, c, {kRef, {}});
  EXPECT_NEAR(*weights.rows[0].cells.back().values[0], 120 / 480.0 * 100, 1e-9);
}

TEST(ExplorerTable, AGroupsReturnIsOverItsFlowsInDateOrder) {
  // Flows of leaves that interleave by date, meet on shared dates and, in one leaf, come out of
  // order: every group's return is the one of its flows sorted by date, a date's flows leaf by
  // leaf, whatever part of the table the group covers; also when a date is not of the stored
  // form (then the texts are compared).
  for (const bool oddDate : {false, true}) {
    SCOPED_TRACE(oddDate);
    ExplorerLeaf a =
        leaf("a", "AAA", 10, 10, 30, {{"2019-03-01", -100}, {"2021-05-05", -40}, {"2022-02-02", 0.1}, {kRef, 300}});
    ExplorerLeaf b = leaf("a", "BBB", 4, 20, 30, {{"2021-05-05", 60}, {"2018-01-01", -80}, {"2022-02-02", 0.2}});
    b.flows.insert(b.flows.end(), {{oddDate ? "2023-1-1" : "2023-01-01", -5}, {kRef, 120}});
    ExplorerLeaf c = leaf("b", "CCC", 1, 50, 70.7, {{"2019-03-01", -50}, {"2022-02-02", 0.3}, {kRef, 70.7}});
    // A leaf of many flows, so that the small groups are a small share of the table's flows.
    ExplorerLeaf d = leaf("b", "DDD", 1, 400, 500, {});
    for (int month = 1; month <= 12; ++month) {
      for (const char* year : {"2018", "2020", "2022"})
        d.flows.push_back(
            {std::string(year) + "-" + (month < 10 ? "0" : "") + std::to_string(month) + "-15", -10.0 - month});
    }
    d.flows.push_back({kRef, 500});
    const std::vector<ExplorerLeaf> leaves = {a, b, c, d};
    auto mwr = [](std::vector<const ExplorerLeaf*> group, const std::string& after = "") {
      std::vector<CashFlow> flows;
      for (const ExplorerLeaf* l : group) {
        for (const auto& f : l->flows) {
          if (f.date > after) flows.push_back(f);
        }
      }
      std::stable_sort(flows.begin(), flows.end(),
                       [](const CashFlow& x, const CashFlow& y) { return x.date < y.date; });
      return moneyWeightedReturn(flows);
    };
    PivotConfig config;
    config.rows = {"cartera", "posicion"};
    config.values = {"cagr", "ret-own-tot-5", "ret-own-ann-5"};
    PivotTable t = pivot(leaves, config, {kRef, {}});
    ASSERT_EQ(labels(t),
              (std::vector<std::string>{"Cartera a", ">AAA", ">BBB", "Cartera b", ">CCC", ">DDD", "Total general"}));
    const ExplorerLeaf *pa = &leaves[0], *pb = &leaves[1], *pc = &leaves[2], *pd = &leaves[3];
    const std::vector<std::vector<const ExplorerLeaf*>> groups = {{pa, pb},        {pa}, {pb}, {pc, pd}, {pc}, {pd},
                                                                  {pa, pb, pc, pd}};
    const std::string start = shiftYearsRolling(kRef, -5);
    for (size_t i = 0; i < groups.size(); ++i) {
      // Exactly the same bits: the order decides how a date's amounts add up.
      EXPECT_EQ(t.rows[i].cells.back().values[0], mwr(groups[i])) << i;
      // No start value: over the flows after the start alone (none for CCC, which put nothing in then).
      auto r = mwr(groups[i], start);
      const auto total = r ? std::optional((std::pow(1 + *r / 100, 5) - 1) * 100) : r;
      EXPECT_EQ(t.rows[i].cells.back().values[1], total) << i;
      EXPECT_EQ(t.rows[i].cells.back().values[2],
                total ? std::optional((std::pow(1 + *total / 100, 1.0 / 5) - 1) * 100) : total)
          << i;
    }
    EXPECT_FALSE(t.rows[4].cells.back().values[1]);
  }
}

}  // namespace
}  // namespace corvena::engine
