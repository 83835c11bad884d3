/*
 * Runs the two price adapters, Yahoo and EODHD, against fake servers and checks that they give the
 * same answers for the same history. The later suites cover what only Yahoo does: fixed request
 * parameters, metal prices in euros worked out from two charts, the cookie and crumb needed for
 * sector weights, and symbol search. Tests script the fake first, then call a feed, then read the
 * fake's request log. The cookie and crumb pair outlives a single feed object, so the crumb tests
 * count requests across several feeds.
 */
#include <gtest/gtest.h>

#include "tests/market/market_env.h"

namespace corvena::market {
namespace {

using fakes::FakeChart;

// ---- One suite over both adapters ----------------------------------------------------------

class BothFeeds : public MarketEnv, public testing::WithParamInterface<std::string> {
 protected:
  // The base SetUp has to come first, because it prepares the fakes that the rest of this method
  // scripts.
  void SetUp() override {
    MarketEnv::SetUp();
    // The same history on both services: a null and a zero close among the months, and daily
    // closes up to Friday 2024-05-31.
    FakeChart pg;
    pg.meta = {{"longName", "Procter & Gamble"}, {"instrumentType", "EQUITY"}, {"currency", "USD"}};
    // The third argument of bar is the adjusted close, given for January alone so that a present
    // and a missing value are both covered.
    pg.monthly = {bar("2024-01-01", 150, 148.5), bar("2024-02-01", nullptr), bar("2024-03-01", 0),
                  bar("2024-04-01", 160)};
    pg.daily = {bar("2024-05-29", 163), bar("2024-05-30", 164), bar("2024-05-31", 165.5)};
    yahoo->setChart("PG", pg);
    // EODHD knows the same instrument as PG.US, the symbol that the adapter derives from plain PG.
    eodhd->setEod("PG.US", "m",
                  Json::array({{{"date", "2024-01-01"}, {"close", 150}, {"adjusted_close", 148.5}},
                               {{"date", "2024-02-01"}, {"close", nullptr}},
                               {{"date", "2024-03-01"}, {"close", 0}},
                               {{"date", "2024-04-01"}, {"close", 160}}}));
    eodhd->setEod("PG.US", "d",
                  Json::array({{{"date", "2024-05-29"}, {"close", 163}},
                               {{"date", "2024-05-30"}, {"close", 164}},
                               {{"date", "2024-05-31"}, {"close", 165.5}}}));
    // On this service the name, type and currency come from the search answer, whereas the Yahoo
    // chart carries them in its own metadata.
    eodhd->setSearch("PG.US",
                     Json::array({{{"Name", "Procter & Gamble"}, {"Type", "Common Stock"}, {"Currency", "USD"}}}));
    // Both branches are wrapped as pointers to the base type because the conditional operator
    // needs one common type. From here on the tests use nothing but the shared interface.
    feed = GetParam() == "yahoo" ? std::unique_ptr<PriceFeed>(new YahooFeed(feedFetch()))
                                 : std::unique_ptr<PriceFeed>(new EodhdFeed(feedFetch(), eodhd->key()));
  }
  std::unique_ptr<PriceFeed> feed;
};

TEST_P(BothFeeds, MonthlyHistoryKeepsOnlyRealCloses) {
  auto hist = feed->monthlyHistory("PG");
  ASSERT_TRUE(hist.ok()) << hist.message();
  // Four months go in and two come out: February is null and March is zero, and neither counts as
  // a price.
  ASSERT_EQ(hist->rows.size(), 2u);
  EXPECT_EQ(hist->rows[0].date, "2024-01-01");
  EXPECT_EQ(hist->rows[0].close, 150);
  EXPECT_EQ(hist->rows[0].adjClose, 148.5);
  EXPECT_EQ(hist->rows[1].date, "2024-04-01");
  // A missing adjusted close stays missing. It is not filled in from the close of 160.
  EXPECT_FALSE(hist->rows[1].adjClose.has_value());
  EXPECT_EQ(hist->officialName, "Procter & Gamble");
  EXPECT_EQ(hist->currency, "USD");
  // EODHD's "Common Stock" comes back in capitals, but its wording is not translated into Yahoo's.
  EXPECT_EQ(hist->instrumentType, GetParam() == "yahoo" ? "EQUITY" : "COMMON STOCK");
}

// 2024-06-01 has no bar, so the answer is the last close before it and keeps that bar's own date.
// A caller can tell from the date that the price is a day older than asked.
TEST_P(BothFeeds, CloseAtASaturdayAnswersFriday) {
  auto close = feed->closeAt("PG", "2024-06-01");
  ASSERT_TRUE(close.ok()) << close.message();
  ASSERT_TRUE(close->has_value());
  EXPECT_EQ((*close)->date, "2024-05-31");
  EXPECT_EQ((*close)->close, 165.5);
}

// Two levels to check: the Result tells whether the source answered, the optional inside whether
// there was a close. No data that early is a valid answer, not a failure.
TEST_P(BothFeeds, CloseAtBeforeTheInstrumentExistedAnswersNothing) {
  auto close = feed->closeAt("PG", "2020-01-04");
  ASSERT_TRUE(close.ok()) << close.message();
  EXPECT_FALSE(close->has_value());
}

TEST_P(BothFeeds, RecentDailyAnswersTheDailyCloses) {
  auto rows = feed->recentDaily("PG");
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(rows->back().date, "2024-05-31");
}

// Neither fake has been given this symbol, so this is the plain not-found path, with each
// adapter's own wording.
TEST_P(BothFeeds, AnUnknownSymbolFailsWithTheSourcesMessage) {
  auto hist = feed->monthlyHistory("NOPE");
  ASSERT_FALSE(hist.ok());
  EXPECT_EQ(hist.message(), GetParam() == "yahoo" ? "HTTP 404" : "EODHD no conoce ese símbolo");
}

INSTANTIATE_TEST_SUITE_P(Feeds, BothFeeds, testing::Values("yahoo", "eodhd"),
                         [](const auto& info) { return info.param; });

// ---- Yahoo chart requests and the metal pairs ----------------------------------------------

using YahooChart = MarketEnv;

TEST_F(YahooChart, RequestsCarryTheFixedHeadersAndParameters) {
  FakeChart gold;
  gold.monthly = {bar("2024-03-01", 2160)};
  yahoo->setChart("GC=F", gold);
  // The feed is a temporary, made anew for each call. The two requests are still logged in order:
  // history first, then the close.
  ASSERT_TRUE(YahooFeed(feedFetch()).monthlyHistory("GC=F").ok());
  ASSERT_TRUE(YahooFeed(feedFetch()).closeAt("GC=F", "2024-03-09").ok());
  auto seen = yahoo->requests("/v8/finance/chart/GC=F");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["user-agent"], "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].query["range"], "30y");
  EXPECT_EQ(seen[0].query["interval"], "1mo");
  // Midnight UTC of the date, in seconds. The window runs from ten days before (864000 s, here
  // 2024-02-28) to one day after (86400 s), so the bars of the day itself fall inside it.
  int64_t t0 = *msFromDate("2024-03-09") / 1000;
  EXPECT_EQ(seen[1].query["period1"], std::to_string(t0 - 864000));
  EXPECT_EQ(seen[1].query["period2"], std::to_string(t0 + 86400));
  EXPECT_EQ(seen[1].query["interval"], "1d");
}

TEST_F(YahooChart, TheBarDateIsTheUtcDateOfItsTimestamp) {
  FakeChart late;
  // The last field moves the bar to 23:59 UTC. A conversion that used a local zone east of UTC
  // would give 2024-05-31.
  late.daily = {fakes::FakeBar{"2024-05-30", 10, std::nullopt, 23 * 3600 + 59 * 60}};
  yahoo->setChart("LATE", late);
  auto rows = YahooFeed(feedFetch()).recentDaily("LATE");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].date, "2024-05-30");
}

// A known symbol with no prices yet must still deliver its metadata, so the history succeeds with
// zero rows and a name.
TEST_F(YahooChart, AnAnswerWithoutSeriesIsNoRowsRatherThanAFailure) {
  FakeChart empty;
  empty.meta = {{"longName", ""}, {"shortName", "Nothing yet"}};  // an empty long name is no name
  empty.withAdjclose = false;
  yahoo->setChart("EMPTY", empty);
  auto hist = YahooFeed(feedFetch()).monthlyHistory("EMPTY");
  ASSERT_TRUE(hist.ok()) << hist.message();
  EXPECT_TRUE(hist->rows.empty());
  EXPECT_EQ(hist->officialName, "Nothing yet");
}

// Scripts the gold and silver futures and the euro-dollar rate. The series have gaps on purpose,
// so each test can see which rows survive the match.
class MetalPairs : public MarketEnv {
 protected:
  void SetUp() override {
    MarketEnv::SetUp();
    FakeChart gold, silver, eurusd;
    // Figures chosen for round results: 2050 / 1.025 and 2160 / 1.08 both give 2000.
    gold.monthly = {bar("2024-02-01", 2050), bar("2024-03-01", 2160), bar("2024-04-01", 2300)};
    gold.daily = {bar("2024-05-30", 2340), bar("2024-05-31", 2345)};
    silver.daily = {bar("2024-05-29", 31), bar("2024-05-30", 30.5), bar("2024-05-31", 30.4)};
    // March has two rate rows: the later one wins. April has none.
    eurusd.monthly = {bar("2024-02-01", 1.025), bar("2024-03-01", 1.07), bar("2024-03-15", 1.08)};
    eurusd.daily = {bar("2024-05-29", 1.08), bar("2024-05-31", 1.085)};
    yahoo->setChart("GC=F", gold);
    yahoo->setChart("SI=F", silver);
    yahoo->setChart("EURUSD=X", eurusd);
  }
  // Built with the fixture object, so feedFetch is called before SetUp has run. The charts may
  // come later because they are read when a request is made.
  YahooFeed feed{feedFetch()};
};

// Monthly rows match on the month, not the day: the rate of 2024-03-15 serves the gold bar of
// 2024-03-01. Using the earlier March rate of 1.07 would give about 2018.69 instead of 2000.
TEST_F(MetalPairs, MonthlyGoldIsTheFutureOverTheMonthsEuroDollarClose) {
  auto hist = feed.monthlyHistory("xaueur");
  ASSERT_TRUE(hist.ok()) << hist.message();
  ASSERT_EQ(hist->rows.size(), 2u);  // April has no rate and is dropped
  EXPECT_EQ(hist->rows[0].date, "2024-02-01");
  EXPECT_DOUBLE_EQ(hist->rows[0].close, 2000);
  EXPECT_EQ(hist->rows[1].date, "2024-03-01");
  EXPECT_DOUBLE_EQ(hist->rows[1].close, 2000);
  // Here the adjusted close is filled in with the converted price, although the scripted future
  // has none.
  EXPECT_DOUBLE_EQ(*hist->rows[1].adjClose, 2000);
  EXPECT_EQ(hist->officialName, "Oro (EUR/onza)");
  EXPECT_EQ(hist->instrumentType, "FUTURE");
  // The rows are in euros while the source quotes dollars, so no currency is passed on.
  EXPECT_FALSE(hist->currency.has_value());
  // One request per series is enough for all months; the rate is not asked for again row by row.
  EXPECT_EQ(yahoo->count("/v8/finance/chart/GC=F"), 1);
  EXPECT_EQ(yahoo->count("/v8/finance/chart/EURUSD=X"), 1);
}

// Unlike the monthly case, a day without its own rate is dropped and does not borrow a
// neighbour's. Of three silver bars, 2024-05-29 and 2024-05-31 remain.
TEST_F(MetalPairs, DailySilverMatchesOnTheExactDate) {
  auto rows = feed.recentDaily("XAGEUR");
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 2u);  // 2024-05-30 has no rate
  EXPECT_EQ((*rows)[0].date, "2024-05-29");
  EXPECT_DOUBLE_EQ((*rows)[0].close, 31 / 1.08);
  EXPECT_DOUBLE_EQ((*rows)[1].close, 30.4 / 1.085);
}

TEST_F(MetalPairs, CloseAtDividesTheTwoClosesAndNeedsBoth) {
  // A Saturday again: both charts fall back to Friday 2024-05-31, and 2345 / 1.085 is about
  // 2161.29 euros.
  auto close = feed.closeAt("XAUEUR", "2024-06-01");
  ASSERT_TRUE(close.ok()) << close.message();
  ASSERT_TRUE(close->has_value());
  EXPECT_EQ((*close)->date, "2024-05-31");
  EXPECT_DOUBLE_EQ((*close)->close, 2345 / 1.085);
  // The rate does have a close on this date, but gold starts on 2024-05-30. One side alone gives
  // an empty answer, not an error.
  auto before = feed.closeAt("XAUEUR", "2024-05-29");  // gold has no close that early
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->has_value());
}

// ---- Cookie, crumb and the quote summary ---------------------------------------------------

class Crumb : public MarketEnv {
 protected:
  // The weights are out of order and one is zero, so that both sorting and filtering show in the
  // result.
  void SetUp() override {
    MarketEnv::SetUp();
    yahoo->setSectors("VWCE.DE", Json::array({{{"technology", {{"raw", 0.23}, {"fmt", "23%"}}}},
                                              {{"energy", {{"raw", 0}}}},
                                              {{"healthcare", {{"raw", 0.11}}}},
                                              {{"financial_services", {{"raw", 0.31}}}}}));
  }
  // Makes a new feed for every call. Any reuse of the cookie and crumb seen in these tests
  // therefore happens outside the feed object.
  Result<std::vector<SectorWeight>> sectors(const std::string& t = "VWCE.DE") {
    return YahooFeed(feedFetch()).sectorWeights(t);
  }
};

TEST_F(Crumb, SectorWeightsComeHeaviestFirstWithTheCookieAndCrumb) {
  auto w = sectors();
  ASSERT_TRUE(w.ok()) << w.message();
  // Energy weighs 0 and is left out. The other three come back sorted as 0.31, 0.23 and 0.11.
  ASSERT_EQ(w->size(), 3u);
  EXPECT_EQ((*w)[0].sector, "financial_services");
  EXPECT_EQ((*w)[1].sector, "technology");
  EXPECT_EQ((*w)[2].sector, "healthcare");
  EXPECT_EQ(yahoo->cookieHost().count("/"), 1);
  auto crumbReq = yahoo->requests("/v1/test/getcrumb");
  ASSERT_EQ(crumbReq.size(), 1u);
  // The same cookie has to go with the crumb request and the summary request, because the crumb
  // was obtained under it.
  EXPECT_EQ(crumbReq[0].headers["cookie"], "A3=d=AQABBfake&S=AQAAAfake");
  auto summary = yahoo->requests("/v10/finance/quoteSummary/VWCE.DE");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].query["modules"], "topHoldings");
  EXPECT_EQ(summary[0].query["crumb"], "crumb/1");
  EXPECT_EQ(summary[0].headers["cookie"], "A3=d=AQABBfake&S=AQAAAfake");
}

TEST_F(Crumb, ThePairIsReusedForThirtyMinutes) {
  ASSERT_TRUE(sectors().ok());
  // 29 minutes is still inside the limit, so the second call adds no crumb request. Two more make
  // 31, and then cookie and crumb are both fetched again, as a pair.
  clock->advance(29 * 60 * 1000);
  ASSERT_TRUE(sectors().ok());
  EXPECT_EQ(yahoo->count("/v1/test/getcrumb"), 1);
  clock->advance(2 * 60 * 1000);
  ASSERT_TRUE(sectors().ok());
  EXPECT_EQ(yahoo->count("/v1/test/getcrumb"), 2);
  EXPECT_EQ(yahoo->cookieHost().count("/"), 2);
}

// The failing call does not retry by itself: it reports the 401 and forgets the pair. The next
// call starts over with a new cookie and sends the second crumb.
TEST_F(Crumb, ARefusedSummaryDropsThePairAndTheNextCallRecovers) {
  yahoo->queueQuoteSummaryStatus({401});
  auto first = sectors();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.message(), "HTTP 401 en quoteSummary");
  auto second = sectors();
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(second->size(), 3u);
  EXPECT_EQ(yahoo->count("/v1/test/getcrumb"), 2);
  EXPECT_EQ(yahoo->cookieHost().count("/"), 2);
  EXPECT_EQ(yahoo->requests("/v10/finance/quoteSummary").back().query["crumb"], "crumb/2");
}

TEST_F(Crumb, SummaryStatuses) {
  // The statuses are used up one per summary request, so the third call gets the fake's normal
  // answer for its ticker.
  yahoo->queueQuoteSummaryStatus({403, 500});
  EXPECT_EQ(sectors().message(), "HTTP 403 en quoteSummary");
  EXPECT_EQ(sectors().message(), "HTTP 500 en quoteSummary");
  auto unknown = sectors("NOSUCH");  // 404: an empty list
  ASSERT_TRUE(unknown.ok()) << unknown.message();
  EXPECT_TRUE(unknown->empty());
  EXPECT_EQ(yahoo->count("/v1/test/getcrumb"), 2);  // the 403 dropped the pair, the 500 did not
}

// Mode sets what the crumb body looks like and status its HTTP code. They are separate because a
// page or an empty body can arrive with a 200.
struct CrumbFailure {
  const char* name;
  fakes::CrumbMode mode;
  int status;
  const char* message;
};

// Inherits the sector data from Crumb, so the same call can succeed once the crumb works again.
class CrumbFailures : public Crumb, public testing::WithParamInterface<CrumbFailure> {};

TEST_P(CrumbFailures, FailAndCacheNothing) {
  yahoo->setCrumbMode(GetParam().mode);
  yahoo->setCrumbStatus(GetParam().status);
  auto w = sectors();
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.message(), GetParam().message);
  // Without a usable crumb the summary is not even tried.
  EXPECT_EQ(yahoo->count("/v10/finance/quoteSummary"), 0);
  yahoo->setCrumbMode(fakes::CrumbMode::Text);
  yahoo->setCrumbStatus(200);
  ASSERT_TRUE(sectors().ok());
  // The second crumb request shows that the failure was not remembered. Had the bad body been
  // cached, the count would stay at 1.
  EXPECT_EQ(yahoo->count("/v1/test/getcrumb"), 2);
}

INSTANTIATE_TEST_SUITE_P(Crumbs, CrumbFailures,
                         testing::Values(CrumbFailure{"html_page", fakes::CrumbMode::Html, 200, "Crumb inválido"},
                                         CrumbFailure{"empty_body", fakes::CrumbMode::Empty, 200, "Crumb inválido"},
                                         CrumbFailure{"refused", fakes::CrumbMode::Text, 429,
                                                      "HTTP 429 al pedir el crumb"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Crumb, WithoutASetCookieNoCookieIsSent) {
  // With no cookie to send, the header is left out entirely and not sent empty, and the crumb is
  // still requested.
  yahoo->cookieHost().setCookieHeader(std::nullopt);
  ASSERT_TRUE(sectors().ok());
  auto crumbReq = yahoo->requests("/v1/test/getcrumb");
  ASSERT_EQ(crumbReq.size(), 1u);
  EXPECT_EQ(crumbReq[0].headers.count("cookie"), 0u);
}

// ---- Yahoo search --------------------------------------------------------------------------

using YahooSearch = MarketEnv;

TEST_F(YahooSearch, ResolvesOnlyFundIsinsAndListsHitsInOrder) {
  // The exchange-traded fund comes first, yet the mutual fund is the one to be chosen: the type
  // decides, not the position.
  yahoo->setSearch("IE00B03HCZ61", Json::array({{{"symbol", "VGWL.DE"}, {"quoteType", "ETF"}},
                                                {{"symbol", "0P0000YXJO.F"}, {"quoteType", "MUTUALFUND"}}}));
  yahoo->setSearch("US0378331005", Json::array({{{"symbol", "AAPL"}, {"quoteType", "EQUITY"}}}));
  yahoo->setSearch("apple", Json::array({{{"symbol", "AAPL"},
                                          {"longname", "Apple Inc."},
                                          {"shortname", "Apple"},
                                          {"exchDisp", "NASDAQ"},
                                          {"quoteType", "EQUITY"}},
                                         {{"shortname", "no symbol"}},
                                         {{"symbol", "APC.DE"}, {"shortname", "Apple DE"}},
                                         {{"symbol", "APLE"}}}));
  YahooFeed feed(feedFetch());
  EXPECT_EQ(*feed.resolveIsin("IE00B03HCZ61"), std::optional<std::string>("0P0000YXJO.F"));
  // The search did find a share, but it is not a fund. The call succeeds with an empty optional.
  EXPECT_EQ(*feed.resolveIsin("US0378331005"), std::nullopt);
  EXPECT_EQ(yahoo->requests("/v1/finance/search")[0].query["quotesCount"], "5");

  auto hits = feed.searchSymbols("apple");
  ASSERT_TRUE(hits.ok());
  // Four hits were scripted; the one without a symbol is skipped and the others keep their order.
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ(toJson((*hits)[0]),
            (Json{{"symbol", "AAPL"}, {"name", "Apple Inc."}, {"exchange", "NASDAQ"}, {"type", "EQUITY"}}));
  // The name falls back step by step: long name, then short name, then the symbol itself, as for
  // APLE below. A missing exchange or type becomes an empty string.
  EXPECT_EQ(toJson((*hits)[1]), (Json{{"symbol", "APC.DE"}, {"name", "Apple DE"}, {"exchange", ""}, {"type", ""}}));
  EXPECT_EQ((*hits)[2].name, "APLE");
  EXPECT_EQ(yahoo->requests("/v1/finance/search").back().query["quotesCount"], "8");
  EXPECT_EQ(yahoo->requests("/v1/finance/search").back().query["newsCount"], "0");

  yahoo->setSearchStatus(503);
  EXPECT_EQ(feed.searchSymbols("apple").message(), "HTTP 503 en search");
}

}  // namespace
}  // namespace corvena::market
