// The text forms of the answer records against their tree forms: the same bytes, optional
// fields present and absent, awkward numbers and texts included.
#include "core/engine/answer_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvena::engine {
namespace {

// Negative zero, NaN and infinity are here because JSON has no form for the last two and the sign
// of the first is easily lost. The tests compare texts, so NaN being unequal to itself does not
// matter.
const double kAwkward[] = {0,       -0.0, 1,          0.1,          1.0 / 3,
                           -2.5e-7, 1e21, 123456.789, std::nan(""), std::numeric_limits<double>::infinity()};

// Runs one writing function on a fresh writer and returns the text it built.
template <class Write>
std::string text(Write write) {
  JsonWriter w;
  write(w);
  return w.take();
}

TEST(AnswerText, PositionsWithTheirRecentReturns) {
  // The index also decides which optional fields are set. Taking it modulo 2 and modulo 3 covers
  // the four combinations: none at 0, both groups at 1, the series alone at 2 and the names alone
  // at 3.
  for (size_t k = 0; k < std::size(kAwkward); ++k) {
    const double x = kAwkward[k];
    PositionRecord p;
    p.ticker = "AB\"C", p.qty = x, p.avg = x * 3, p.last = 1.25, p.cost = -x, p.value = x / 7;
    p.gain = 2, p.gainPct = x, p.invested = 10, p.income = x, p.realized = -x, p.gainTotal = x;
    p.gainTotalPct = 0.5, p.buyHoldPct = x, p.buyHoldCagr = x, p.sharePct = 100, p.color = "#fff";
    if (k % 2) p.name = "Nombre é", p.alias = "al\n", p.assetType = "ETF", p.cagr = x;
    if (k % 3) p.series = {x, 1, 2.5};
    RecentReturns r;
    r.d = {x, 2, 3}, r.w = {0.1, x, 0}, r.m = {1, 1, 1}, r.ytd = {-x, 0, x};
    Json tree = toJson(p);
    // The recent returns go last in the tree because the comparison is by bytes, so the order of
    // members counts.
    appendMember(tree, "recent", toJson(r));
    EXPECT_EQ(text([&](JsonWriter& w) { writeJson(w, p, r); }), dumpAnswer(tree)) << x;
    EXPECT_EQ(text([&](JsonWriter& w) { writeJson(w, r); }), dumpAnswer(toJson(r))) << x;

    AggregatePosition a;
    // The ticker ends in a lone UTF-8 lead byte, so both forms must treat broken text alike.
    a.ticker = "T\xC3", a.color = "c", a.value = x, a.qty = 1, a.cost = x, a.gain = x, a.gainPct = 3;
    a.invested = x, a.income = 1, a.realized = 0.3, a.gainTotal = x, a.gainTotalPct = 1e-9;
    if (k % 2) a.name = "n", a.assetType = "t", a.alias = "a", a.cagr = x, a.sector = "s", a.letter = "L";
    EXPECT_EQ(text([&](JsonWriter& w) { writeJson(w, a); }), dumpAnswer(toJson(a))) << x;

    ClosedSale s{"2024-05-01", "X", std::nullopt, "Cartera", "#000", "bank", "#123", "X", x, x * 1.1};
    if (k % 2) s.alias = "alias";
    EXPECT_EQ(text([&](JsonWriter& w) { writeJson(w, s); }), dumpAnswer(toJson(s))) << x;
  }
}

TEST(AnswerText, MonthPointsAndThePriceGrid) {
  std::vector<MonthPoint> points;
  for (double x : kAwkward) points.push_back({"2024-01", "ene 2024", x, x / 3});
  for (bool withCost : {false, true}) {
    EXPECT_EQ(text([&](JsonWriter& w) { writeMonthPoints(w, points, withCost); }),
              dumpAnswer(monthPointsJson(points, withCost)));
  }
  EXPECT_EQ(text([&](JsonWriter& w) { writeMonthPoints(w, {}); }), "[]");

  PriceGrid grid;
  grid.months = {"2023-11", "2023-12", "2024-01"};
  // The tickers are unsorted, one price is NaN and C has no prices for the three months, so order
  // and gaps must match too.
  grid.prices = {{"B", {1.5, 2, std::nan("")}}, {"A", {0.1, 1.0 / 3, 1e21}}, {"C", {}}};
  Json tree = Json::object();
  addPriceGrid(tree, grid);
  EXPECT_EQ(text([&](JsonWriter& w) {
              // The function writes members without braces, so the caller has to open and close
              // the object around it.
              w.beginObject();
              writePriceGridMembers(w, grid);
              w.endObject();
            }),
            dumpAnswer(tree));
}

}  // namespace
}  // namespace corvena::engine
