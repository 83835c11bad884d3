#include "core/engine/price_source.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/engine/fake_prices.h"

namespace corvena::engine {
namespace {

using testing_support::FakePrices;

class PriceSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    prices.rows["AAA"] = {{"2024-01-31", 10, std::nullopt}, {"2024-02-29", 11, std::nullopt}};
    prices.names["AAA"] = "Alfa";
    prices.types["AAA"] = "accion";
    prices.install();
  }
  void TearDown() override { clearPriceSource(); }
  FakePrices prices;
  RequestPrices request;  // the request these reads belong to
};

TEST_F(PriceSourceTest, ReadsBeforeInstallationFail) {
  clearPriceSource();
  for (auto read : {+[] { priceRows("AAA"); }, +[] { tickerNames(); }, +[] { tickerTypes(); }}) {
    try {
      read();
      ADD_FAILURE() << "read without a source did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "[core] No hay origen de precios instalado — llama a setPriceSource() al arrancar");
    }
  }
}

TEST_F(PriceSourceTest, MemosHoldUntilDropped) {
  auto first = priceRows("AAA");
  EXPECT_EQ(priceRows("AAA").get(), first.get());
  priceRows("NONE");
  priceRows("NONE");
  EXPECT_EQ(prices.rowReads, 2);  // an empty history is memoised too
  EXPECT_EQ(tickerNames()->at("AAA"), "Alfa");
  EXPECT_EQ(tickerTypes()->at("AAA"), "accion");
  tickerNames();
  tickerTypes();
  EXPECT_EQ(prices.nameReads, 1);
  EXPECT_EQ(prices.typeReads, 1);

  prices.rows["AAA"].push_back({"2024-03-28", 12, std::nullopt});
  prices.names["AAA"] = "Alfa SA";
  dropMemos();
  EXPECT_EQ(priceRows("AAA")->size(), 3u);
  EXPECT_EQ(tickerNames()->at("AAA"), "Alfa SA");
  EXPECT_EQ(first->size(), 2u);  // a reader's rows stay valid after the drop
  EXPECT_EQ(prices.rowReads, 3);
  EXPECT_EQ(prices.nameReads, 2);

  prices.install();  // installing again drops the memos as well
  priceRows("AAA");
  EXPECT_EQ(prices.rowReads, 4);
}

// Rows of a synchronised database may carry any text as their date: the engine's rows keep
// only the dated ones, so no lookup takes a close it cannot place.
TEST_F(PriceSourceTest, RowsWithoutADateAreLeftOut) {
  prices.rows["BBB"] = {{"2024-01-31", 10, std::nullopt},
                        {"2024-02-1", 99, std::nullopt},
                        {"2024-02-29", 11, std::nullopt},
                        {"abcd-ef", 98, std::nullopt}};
  auto rows = priceRows("BBB");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(latestPrice(*rows), 11);
  EXPECT_EQ(priceAt(*rows, "2024-02-15"), 10);
}

TEST_F(PriceSourceTest, TransformerAppliesOnceAndIsRemovedAfterAThrow) {
  int calls = 0;
  auto doubled = [&](const std::string&, const PriceRows& rows) {
    ++calls;
    PriceRows out = rows;
    for (auto& r : out) r.close *= 2;
    return out;
  };
  try {
    TemporaryRowTransformer scope(request, doubled);
    EXPECT_DOUBLE_EQ(priceRows("AAA")->back().close, 22);
    EXPECT_DOUBLE_EQ(priceRows("AAA")->back().close, 22);
    EXPECT_EQ(calls, 1);
    {
      TemporaryRowTransformer inner(request, [](const std::string&, const PriceRows&) { return PriceRows{}; });
      EXPECT_TRUE(priceRows("AAA")->empty());
    }
    EXPECT_DOUBLE_EQ(priceRows("AAA")->back().close, 22);  // the outer scope is back
    throw std::runtime_error("simulation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DOUBLE_EQ(priceRows("AAA")->back().close, 11);
  EXPECT_EQ(prices.rowReads, 1);  // the untransformed memo survived the scope
  {
    TemporaryRowTransformer again(request, doubled);
    priceRows("AAA");
  }
  EXPECT_EQ(calls, 2);  // transformed rows are memoised for one scope only
}

TEST_F(PriceSourceTest, BooksShareTablesThatFollowTheRows) {
  auto book = [] {
    return PriceBook([](const std::string& t) { return priceRows(t); },
                     [](const std::string& t, const PriceBook::Rows& rows) { return priceTables(t, rows); });
  };
  const int feb = 2024 * 12 + 1, mar = feb + 1;
  PriceBook first = book(), second = book();
  EXPECT_EQ(&first.monthCloses("AAA"), &second.monthCloses("AAA"));  // built once for both
  EXPECT_EQ(first.monthCloses("AAA").at(mar), 11);

  prices.rows["AAA"].push_back({"2024-03-28", 12, std::nullopt});
  dropMemos();
  PriceBook fresh = book();
  EXPECT_EQ(fresh.monthCloses("AAA").at(mar), 12);
  EXPECT_EQ(fresh.closeAt("AAA", "2024-03-30"), 12);
  EXPECT_EQ(first.monthCloses("AAA").at(mar), 11);  // an older book keeps what it read

  {
    TemporaryRowTransformer doubled(request, [](const std::string&, const PriceRows& rows) {
      PriceRows out = rows;
      for (auto& r : out) r.close *= 2;
      return out;
    });
    PriceBook simulated = book();
    EXPECT_EQ(simulated.monthCloses("AAA").at(feb), 22);
    EXPECT_EQ(simulated.closeAt("AAA", "2024-03-30"), 24);
  }
  EXPECT_EQ(book().monthCloses("AAA").at(feb), 11);  // the scope's tables went with it

  // Rows that the memo no longer holds get tables of their own.
  auto stale = priceRows("AAA");
  dropMemos();
  prices.rows["AAA"].back().close = 13;
  EXPECT_EQ(priceTables("AAA", stale)->months.at(mar), 12);
  EXPECT_EQ(book().monthCloses("AAA").at(mar), 13);
}

struct LookupCase {
  const char* name;
  std::string date;
  std::optional<double> close;
};

class PriceAtTest : public testing::TestWithParam<LookupCase> {};

TEST_P(PriceAtTest, LastRowOnOrBefore) {
  PriceRows rows = {{"2024-01-10", 1, std::nullopt}, {"2024-01-20", 2, std::nullopt}, {"2024-02-05", 3, 2.9}};
  EXPECT_EQ(priceAt(rows, GetParam().date), GetParam().close);
}

INSTANTIATE_TEST_SUITE_P(Cases, PriceAtTest,
                         testing::Values(LookupCase{"before_first", "2024-01-09", std::nullopt},
                                         LookupCase{"on_first", "2024-01-10", 1},
                                         LookupCase{"between", "2024-01-31", 2}, LookupCase{"on_last", "2024-02-05", 3},
                                         LookupCase{"after_last", "2030-01-01", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The compact series answers every lookup as the records it was made from: a query of the
// rows' own form compares as its packed key, any other text compares as text against each
// row's date written out again.
struct SeriesCase {
  const char* name;
  PriceRows rows;
  std::string date;
  std::optional<double> close;
};

class SeriesLookupTest : public testing::TestWithParam<SeriesCase> {};

TEST_P(SeriesLookupTest, LastRowOnOrBeforeAsTheRecords) {
  const auto& c = GetParam();
  const PriceSeries series(c.rows);
  EXPECT_EQ(priceAt(series, c.date), c.close);
  EXPECT_EQ(priceAt(c.rows, c.date), c.close);  // the records' own rule agrees
  EXPECT_EQ(closeFor(series, c.date), c.close);
  EXPECT_EQ(closeFor(series, std::nullopt), latestPrice(c.rows));
}

const PriceRows kThree = {{"2023-12-29", 1, std::nullopt}, {"2024-01-10", 2, std::nullopt}, {"2024-02-05", 3, 2.9}};
const PriceRows kOne = {{"2024-01-10", 7, std::nullopt}};

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesLookupTest,
    testing::Values(
        SeriesCase{"before_first", kThree, "2023-12-28", std::nullopt}, SeriesCase{"on_first", kThree, "2023-12-29", 1},
        SeriesCase{"between_across_a_year", kThree, "2024-01-09", 1}, SeriesCase{"between", kThree, "2024-02-04", 2},
        SeriesCase{"on_last", kThree, "2024-02-05", 3}, SeriesCase{"after_last", kThree, "2031-01-01", 3},
        SeriesCase{"one_row_before", kOne, "2024-01-09", std::nullopt}, SeriesCase{"one_row_on", kOne, "2024-01-10", 7},
        SeriesCase{"one_row_after", kOne, "2024-06-01", 7},
        SeriesCase{"no_rows", PriceRows{}, "2024-06-01", std::nullopt},
        // Texts of another form: "2024-01" sorts before "2024-01-10", a time after it.
        SeriesCase{"month_text", kThree, "2024-01", 1}, SeriesCase{"timestamp", kThree, "2024-01-10T09:00", 2},
        SeriesCase{"short_year", kThree, "2024", 1}, SeriesCase{"empty_text", kThree, "", std::nullopt},
        SeriesCase{"digits_out_of_range", kThree, "2024-01-99", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PriceSeriesRecords, KeepTheCalendarRowsAndGiveThemBack) {
  const PriceRows rows = {{"2024-02-29", 5, 4.5},
                          {"2023-02-29", 9, std::nullopt},
                          {"2024-3-01", 9, std::nullopt},
                          {"0999-12-31", 6, std::nullopt},
                          {"2024-12-31", 8, std::nullopt}};
  const PriceSeries series(rows);
  ASSERT_EQ(series.size(), 3u);  // no 29 February in 2023, no one-digit month
  EXPECT_EQ(series.front().date, "2024-02-29");
  EXPECT_EQ(series.row(1).date, "0999-12-31");
  EXPECT_EQ(series.back().date, "2024-12-31");
  EXPECT_EQ(series.back().close, 8);
  EXPECT_EQ(series.front().adjClose, std::nullopt);  // the engine reads no adjusted close
  EXPECT_TRUE(series.months.closes.empty());         // out of date order: no month steps
  const PriceSeries sorted(PriceRows{{"2024-01-31", 1, std::nullopt}, {"2024-04-02", 2, std::nullopt}});
  EXPECT_EQ(sorted.months.at(2024 * 12 + 2), 1);  // March carries January's close
  EXPECT_EQ(sorted.months.at(2024 * 12 + 3), 2);
}

TEST(PriceLookups, LatestAndCloseFor) {
  PriceRows rows = {{"2024-01-10", 1, std::nullopt}, {"2024-01-20", 2, std::nullopt}};
  EXPECT_EQ(latestPrice(rows), 2);
  EXPECT_EQ(latestPrice(PriceRows{}), std::nullopt);
  EXPECT_EQ(closeFor(rows, std::string("2024-01-15")), 1);
  EXPECT_EQ(closeFor(rows, std::nullopt), 2);
}

}  // namespace
}  // namespace corvena::engine
