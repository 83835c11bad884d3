/*
 * Drives the price-refresh routes and refreshWallet against a scripted price server, a movable
 * clock and a store that counts its saves. A typical test scripts charts, writes transactions and
 * manual flags, makes a call, then compares the JSON answer, the requests the fake received and
 * the rows left in the database. Where saves are counted, the count is read after the seed data is
 * written, so the difference holds just the saves of the refresh. A ticker without a script gets
 * an HTTP 404, which is how NOPE plays the unknown symbol.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/market/prices.h"
#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

// ---- Which tickers refresh-missing downloads -----------------------------------------------

struct GapCase {
  // Becomes the suffix of the generated test name, so GoogleTest needs it unique and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> stored;                       // stored dates of "ACME"
  std::vector<std::pair<std::string, std::string>> txs;  // (date, kind) of ACME in w1
  // Puts the manual flag on the w2 holding, while the trades in `txs` belong to w1.
  bool manualInW2;
  bool downloads;
};

class RefreshMissingGaps : public PricesEnv, public testing::WithParamInterface<GapCase> {};

// A gap means no stored rows at all, a first stored date later than the first trade, or a last
// stored date earlier than the last trade. Holes between the two edges are not part of these
// cases.
TEST_P(RefreshMissingGaps, DownloadOnlyWhatHasAGap) {
  // Sixty monthly closes that start at 100 and rise by 1, so the last one is 159 on 2024-12-01,
  // the figure the answer must report.
  scriptChart("ACME", months("2020-01-01", 60));
  storeRows("ACME", GetParam().stored);
  std::vector<Transaction> txs;
  for (const auto& [date, kind] : GetParam().txs) txs.push_back(tx("w1", date, "ACME", kind));
  // In the income case this is also the last trade that counts: 2024-01-10 still falls before the
  // last stored date, 2024-06-01.
  txs.push_back(tx("w2", "2024-01-10", "ACME"));  // also held in another wallet
  db::writeTransactions(txs);
  if (GetParam().manualInW2) flagManual("w2", "acme");  // flags compare in upper case

  auto res = call("POST", "/api/prices/refresh-missing");
  ASSERT_EQ(res.status, 200);
  if (GetParam().downloads) {
    // Exactly one request although two wallets hold the ticker: holdings are merged by ticker
    // before anything is downloaded.
    EXPECT_EQ(yahoo->count("/v8/finance/chart/ACME"), 1);
    EXPECT_EQ(res.body["updated"][0], (Json{{"ticker", "ACME"}, {"price", 159}, {"date", "2024-12-01"}}));
  } else {
    // Without a path the count covers every request, so a covered ticker must not cause traffic of
    // another sort either.
    EXPECT_EQ(yahoo->count(), 0);
    EXPECT_EQ(res.body, (Json{{"updated", Json::array()}}));
  }
}

// Take "first_stored_after_first_trade": rows begin on 2023-01-01 but the first buy is from
// 2022-05-10, so the start is uncovered and a download follows. In "same_day_edges_are_covered"
// the stored and traded dates are equal at both ends, which is enough. In
// "income_kinds_do_not_count" the 2021 dividend and the July 2024 interest lie outside the stored
// span, yet only the buys set the edges.
INSTANTIATE_TEST_SUITE_P(
    Gaps, RefreshMissingGaps,
    testing::Values(
        GapCase{"no_stored_rows", {}, {{"2023-03-01", "Compra"}}, false, true},
        GapCase{"first_stored_after_first_trade",
                {"2023-01-01", "2024-06-01"},
                {{"2022-05-10", "Compra"}, {"2024-05-20", "Venta"}},
                false,
                true},
        GapCase{"last_stored_before_last_trade",
                {"2022-05-01", "2024-05-01"},
                {{"2022-05-10", "Compra"}, {"2024-05-20", "Venta"}},
                false,
                true},
        GapCase{
            "covered", {"2022-05-01", "2024-06-01"}, {{"2022-05-10", "Compra"}, {"2024-05-20", "Venta"}}, false, false},
        GapCase{"same_day_edges_are_covered",
                {"2022-05-10", "2024-05-20"},
                {{"2022-05-10", "Compra"}, {"2024-05-20", "Venta"}},
                false,
                false},
        GapCase{"income_kinds_do_not_count",
                {"2023-01-01", "2024-06-01"},
                {{"2021-01-04", "Dividendo"}, {"2023-02-01", "Compra"}, {"2024-07-01", "Interés"}},
                false,
                false},
        GapCase{"manual_elsewhere_is_manual_everywhere", {}, {{"2023-03-01", "Compra"}}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A ticker with nothing but dividends and a cash deposit both count as having no trades to price,
// so the list of tickers is empty before any download or save is attempted.
TEST_F(PricesEnv, RefreshMissingWithNothingToDoMakesNoRequestAndNoSave) {
  db::writeTransactions(
      {tx("w1", "2024-01-10", "DIVONLY", "Dividendo"), tx("w1", "2024-01-10", "EFECTIVO", "Ingreso")});
  int saves = store->saveCount();
  auto res = call("POST", "/api/prices/refresh-missing");
  EXPECT_EQ(res.body, (Json{{"updated", Json::array()}}));
  EXPECT_EQ(yahoo->count(), 0);
  EXPECT_EQ(store->saveCount(), saves);
}

// A few downloads are stored together, in one image, and never across a wait: three tickers
// make one save.
TEST_F(PricesEnv, RefreshMissingStoresItsDownloadsInOneImage) {
  // NOPE is left without a script on purpose: one failing ticker must neither stop the other three
  // nor add a save.
  for (const char* t : {"AAA", "BBB", "CCC"}) scriptChart(t, months("2023-01-01", 12));
  db::writeTransactions({tx("w1", "2023-02-01", "AAA"), tx("w1", "2023-02-01", "BBB"), tx("w2", "2023-03-01", "CCC"),
                         tx("w2", "2023-03-01", "NOPE")});
  int saves = store->saveCount();
  auto res = call("POST", "/api/prices/refresh-missing");
  // Four entries for three stored series, because a failed download is reported beside the good
  // ones.
  ASSERT_EQ(res.body["updated"].size(), 4u);
  EXPECT_EQ(store->saveCount(), saves + 1);
  EXPECT_EQ(dates("BBB").size(), 12u);
  Json nope;
  // Looked up by ticker, so this test does not depend on the order of the entries.
  for (const auto& e : res.body["updated"])
    if (e["ticker"] == "NOPE") nope = e;
  // A failure keeps `price` and `date` with neutral values and adds `error` and `code`. There is
  // no `count` here, whereas the refresh-all answer carries a zero one.
  EXPECT_EQ(
      nope,
      (Json{{"ticker", "NOPE"}, {"price", 0}, {"date", ""}, {"error", "Error: HTTP 404"}, {"code", "unknown-symbol"}}));
}

// ---- Full refresh --------------------------------------------------------------------------

class RefreshAll : public PricesEnv {
 protected:
  // Prepares one ticker for each outcome: VWCE.DE with monthly and daily closes, PHGP.L with
  // monthly ones alone, GONE known but without rows, NOPE unknown, MINE priced by hand and DIVI
  // with income only. The last two must be left out, so four entries are expected. The base SetUp
  // has to run first, since the scripts and writes below use what it creates.
  void SetUp() override {
    PricesEnv::SetUp();
    scriptChart("EURUSD=X", months("2023-01-01", 17, 1.05), {bar("2024-05-31", 1.085)});
    scriptChart("EURGBP=X", months("2023-01-01", 17, 0.85));
    // Monthly up to 2024-05, daily from Monday 2024-03-04.
    scriptChart("VWCE.DE", months("2023-01-01", 17), {bar("2024-03-04", 110), bar("2024-03-05", 111)},
                Json{{"longName", "Vanguard FTSE All-World UCITS ETF"}, {"instrumentType", "ETF"}});
    scriptChart("PHGP.L", months("2023-06-01", 6, 180), {},
                Json{{"longName", "WisdomTree Physical Gold"}, {"instrumentType", "ETF"}});
    scriptChart("GONE", {}, {}, Json{{"shortName", "Delisted Co"}, {"instrumentType", "EQUITY"}});
    // Tickers are taken in the order the transactions are read: newest first.
    db::writeTransactions({tx("w1", "2023-02-01", "VWCE.DE"), tx("w1", "2023-07-01", "PHGP.L"),
                           tx("w2", "2023-07-15", "GONE"), tx("w2", "2023-08-01", "NOPE"),
                           tx("w2", "2023-08-10", "MINE"), tx("w1", "2023-09-01", "DIVI", "Dividendo")});
    flagManual("w2", "MINE");
  }
};

// The entries follow the newest trade first: NOPE (1 August), GONE (15 July), PHGP.L (1 July),
// VWCE.DE (February). For VWCE.DE the price and date are those of the last monthly bar, 100 + 16 =
// 116 on 2024-05-01, not of the daily close of 2024-03-05 that ends the stored rows.
TEST_F(RefreshAll, DownloadsEveryPricedTickerAndListsEachOutcome) {
  int saves = store->saveCount();
  auto res = call("POST", "/api/prices/refresh-all?auto=1");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, (Json{{"updated",
                             {{{"ticker", "NOPE"},
                               {"price", 0},
                               {"date", ""},
                               {"count", 0},
                               {"error", "Error: HTTP 404"},
                               {"code", "unknown-symbol"}},
                              {{"ticker", "GONE"},
                               {"price", 0},
                               {"date", ""},
                               {"count", 0},
                               {"error", "Sin datos de histórico"},
                               {"code", "no-history"}},
                              {{"ticker", "PHGP.L"}, {"price", 185}, {"date", "2023-11-01"}, {"count", 6}},
                              {{"ticker", "VWCE.DE"}, {"price", 116}, {"date", "2024-05-01"}, {"count", 17}}}}}));
  // One image for the two rate series, one for the tickers, one for the sector answers.
  EXPECT_EQ(store->saveCount(), saves + 3);
  // A manual price and an income-only ticker are filtered out before the download, not merely
  // dropped from the answer.
  EXPECT_EQ(yahoo->count("/v8/finance/chart/MINE"), 0);
  EXPECT_EQ(yahoo->count("/v8/finance/chart/DIVI"), 0);

  auto names = db::readTickerNames();
  EXPECT_EQ(names["VWCE.DE"], "Vanguard FTSE All-World UCITS ETF");
  EXPECT_EQ(names["GONE"], "Delisted Co");  // a name comes with the answer even without rows
  auto types = db::readTickerTypeDetail();
  EXPECT_EQ(types["VWCE.DE"].typeAuto, "etf");
  // Its chart says ETF just like that of VWCE.DE, so the instrument type alone does not decide the
  // stored type.
  EXPECT_EQ(types["PHGP.L"].typeAuto, "commodity");
  EXPECT_EQ(types["GONE"].typeAuto, "stock");
  // The refresh fills in the automatic type alone and leaves the separately set one empty, so it
  // cannot override a choice made through setTickerType.
  EXPECT_FALSE(types["VWCE.DE"].type.has_value());
}

// The first daily close is from 2024-03-04. From that date on, the stored entries of 10 March and
// 1 June go, and so do the downloaded monthly bars of April and May; the monthly bar of 1 March
// lies before the cut and stays.
TEST_F(RefreshAll, RecentDailyClosesReplaceEverythingFromTheirFirstDate) {
  // A monthly row and a manual entry inside the daily window go; earlier rows stay.
  db::writePrices("VWCE.DE", {{"2022-12-01", 90, std::nullopt}, {"2024-03-10", 99, 99}, {"2024-06-01", 120, 120}});
  ASSERT_EQ(call("POST", "/api/prices/refresh-all").status, 200);
  auto rows = dates("VWCE.DE");
  // Guards the `end() - 3` below, which would be undefined on a shorter list.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows.front(), "2022-12-01");
  EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()),
            (std::vector<std::string>{"2024-03-01", "2024-03-04", "2024-03-05"}));
  // Index 1 is the second request for the ticker: the long series is asked for first, then the
  // three-month range that brings the daily closes.
  EXPECT_EQ(yahoo->requests("/v8/finance/chart/VWCE.DE")[1].query["range"], "3mo");
}

// The path prefix matches every chart request in the order received, so the first element shows
// that the exchange rates are refreshed ahead of the tickers.
TEST_F(RefreshAll, KeepsTheRateSeriesCurrentFirst) {
  ASSERT_EQ(call("POST", "/api/prices/refresh-all").status, 200);
  auto seen = yahoo->requests("/v8/finance/chart/");
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/v8/finance/chart/EURUSD=X");
  auto usd = dates("EURUSD=X");
  EXPECT_EQ(usd.front(), "2023-01-01");
  // The daily close ends the dollar series. The pound has no daily closes in its script, so its 17
  // monthly rows are kept whole.
  EXPECT_EQ(usd.back(), "2024-05-31");
  EXPECT_EQ(dates("EURGBP=X").size(), 17u);
}

// A 404 must not be taken for an empty history: the replacement happens only after a successful
// download.
TEST_F(RefreshAll, AFailedTickerKeepsItsStoredRows) {
  storeRows("NOPE", {"2023-08-01", "2023-09-01"});
  ASSERT_EQ(call("POST", "/api/prices/refresh-all").status, 200);
  EXPECT_EQ(dates("NOPE"), (std::vector<std::string>{"2023-08-01", "2023-09-01"}));
}

TEST_F(RefreshAll, FetchesTheSectorWeightsNotFetchedForADay) {
  // The clock counts in milliseconds.
  constexpr int64_t kHour = 3600 * 1000;
  yahoo->setSectors("VWCE.DE",
                    Json::array({{{"technology", {{"raw", 0.2}}}}, {{"financial_services", {{"raw", 0.3}}}}}));
  // The moves add up to zero: one hour back, 23 more back, then 24 forward. PHGP.L is thus stamped
  // one hour before the refresh and GONE exactly 24 hours before it, which already counts as
  // stale.
  clock->advance(-kHour);
  db::writeSectorWeights("PHGP.L", {{"energy", 1}});  // an hour ago: still fresh
  clock->advance(-23 * kHour);
  db::writeSectorWeights("GONE", {{"energy", 0.5}});  // a day ago: stale
  clock->advance(24 * kHour);
  // The queued status is used up by the first request, so this relies on NOPE having the newest
  // trade. The later tickers get normal answers.
  yahoo->queueQuoteSummaryStatus({500});  // the first ticker's fetch (NOPE) fails
  int saves = store->saveCount();

  ASSERT_EQ(call("POST", "/api/prices/refresh-all").status, 200);
  // The rate series, the tickers and the sector answers: one image each.
  EXPECT_EQ(store->saveCount(), saves + 3);
  // NOPE, GONE and VWCE.DE are asked. PHGP.L is still fresh and MINE is manual, so neither adds a
  // request.
  EXPECT_EQ(yahoo->count("/v10/finance/quoteSummary/"), 3);
  EXPECT_EQ(yahoo->count("/v10/finance/quoteSummary/PHGP.L"), 0);
  EXPECT_EQ(db::readSectorWeights("PHGP.L").size(), 1u);
  EXPECT_FALSE(db::hasSectorMeta("NOPE")) << "a failed fetch stamps nothing";
  EXPECT_TRUE(db::readSectorWeights("GONE").empty()) << "an empty answer replaces the old weights";
  // The stamp moves to the current time even though the answer was empty, which keeps GONE from
  // being asked again at the next refresh within a day.
  EXPECT_EQ(db::sectorFetchedAt()["GONE"], clock->nowMs());
  auto vwce = db::readSectorWeights("VWCE.DE");
  ASSERT_EQ(vwce.size(), 2u);
  // The larger weight is read back first, 0.3 before 0.2, although the download listed technology
  // first.
  EXPECT_EQ(vwce[0].sector, "financial_services");
  EXPECT_EQ(vwce[1].sector, "technology");
}

// Not even the rate series are requested when no ticker needs a price.
TEST_F(PricesEnv, RefreshAllWithoutPricedTickersMakesNoRequestAtAll) {
  db::writeTransactions({tx("w1", "2024-01-10", "EFECTIVO", "Ingreso")});
  EXPECT_EQ(call("POST", "/api/prices/refresh-all").body, (Json{{"updated", Json::array()}}));
  EXPECT_EQ(yahoo->count(), 0);
}

TEST_F(RefreshAll, EveryTickerFailingOfflineIsListedWithTheNetworkWord) {
  // Nothing is expected to listen on this port, so the connection is refused at once instead of
  // timing out. The final 1 overwrites a value already set.
  setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
  auto res = call("POST", "/api/prices/refresh-all");
  ASSERT_EQ(res.status, 200);
  ASSERT_EQ(res.body["updated"].size(), 4u);
  for (const auto& e : res.body["updated"]) {
    // `rfind(text, 0) == 0` is a starts-with test; whatever follows the prefix, such as the
    // address, is left open.
    EXPECT_EQ(e["error"].get<std::string>().rfind("Error: fetch failed: ECONNREFUSED", 0), 0u) << e.dump();
    EXPECT_EQ(e["code"], "network") << e.dump();
  }
}

// Other requests are answered while the refresh waits on a download.
TEST_F(RefreshAll, ReadsAreAnsweredWhileADownloadIsInFlight) {
  // VWCE.DE has the oldest trade and so comes last: the other three tickers are already done when
  // the refresh stops here.
  yahoo->hold("/v8/finance/chart/VWCE.DE");
  detail::CoreUnlock letOthersIn;  // the fixture's lock would keep the refresh from starting
  auto refresh = std::async(std::launch::async, [&] {
    CoreLock l;
    return call("POST", "/api/prices/refresh-all");
  });
  // Without this wait the read could run before the refresh reached its download, and the test
  // would prove nothing.
  yahoo->waitHeld();
  auto reader = std::async(std::launch::async, [&] {
    CoreLock l;
    return std::make_pair(call("GET", "/api/prices/phgp.l"), db::readWallets().size());
  });
  // The held download is released further down, so a finished read at this point must have taken
  // the lock while the refresh was waiting.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read waited for the download";
  auto [read, wallets] = reader.get();
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(wallets, 2u);
  yahoo->release();
  EXPECT_EQ(refresh.get().body["updated"].size(), 4u);
  // PHGP.L, downloaded before the held one, is stored with its group.
  CoreLock l;
  // The lock is taken again for this read because `letOthersIn` is still in scope. It is declared
  // later, so it is also let go first when the test ends.
  EXPECT_EQ(dates("PHGP.L").size(), 6u);
}

// ---- One ticker ----------------------------------------------------------------------------

TEST_F(PricesEnv, SingleTickerRefreshAnswersTheStoredSpan) {
  scriptChart("SAN.MC", months("2023-01-01", 3), {}, Json{{"longName", "Banco Santander"}});
  storeRows("SAN.MC", {"2020-05-01"});
  auto res = call("POST", "/api/prices/san.mc/refresh");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, (Json{{"ticker", "SAN.MC"}, {"count", 4}, {"first", "2020-05-01"}, {"last", "2023-03-01"}}));
  EXPECT_EQ(db::readTickerNames()["SAN.MC"], "Banco Santander");
}

struct SingleCase {
  // Names the generated test, and the value "offline" also makes the test body cut the connection.
  const char* name;
  const char* ticker;
  bool manual;
  int status;
  const char* error;  // a prefix of the error
  const char* code;
};

class SingleRefreshFailures : public PricesEnv, public testing::WithParamInterface<SingleCase> {};

// EMPTY has a script without rows, so the symbol is known but has no history (404), while the
// unscripted NOPE is a failed download (500).
TEST_P(SingleRefreshFailures, Answer) {
  scriptChart("EMPTY", {});
  if (GetParam().manual) flagManual("w1", "mine");
  if (std::string(GetParam().name) == "offline") setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
  auto res = call("POST", std::string("/api/prices/") + GetParam().ticker + "/refresh");
  EXPECT_EQ(res.status, GetParam().status);
  EXPECT_EQ(res.body["error"].get<std::string>().rfind(GetParam().error, 0), 0u) << res.body.dump();
  EXPECT_EQ(res.body["code"], GetParam().code) << res.body.dump();
  if (GetParam().manual) {
    // The refusal comes before any request is made.
    EXPECT_EQ(yahoo->count(), 0);
  }
}

// NOPE serves twice: online the server answers 404, offline the connection fails before there is
// an answer, so the same ticker yields two codes.
INSTANTIATE_TEST_SUITE_P(
    Failures, SingleRefreshFailures,
    testing::Values(SingleCase{"manual", "MINE", true, 400, "Activo con precio manual: no se refresca desde Yahoo",
                               "manual-price"},
                    SingleCase{"no_rows", "EMPTY", false, 404, "Sin datos de histórico en Yahoo", "no-history"},
                    SingleCase{"unknown", "NOPE", false, 500, "Error: HTTP 404", "unknown-symbol"},
                    SingleCase{"offline", "NOPE", false, 500, "Error: fetch failed: ECONNREFUSED", "network"}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls refreshWallet directly, without a route. Entries again run from the newest trade to the
// oldest, and BBB is left out because only w2 holds it.
TEST_F(PricesEnv, WalletRefreshCoversOnlyThatWallet) {
  scriptChart("AAA", months("2023-01-01", 2), {}, Json{{"instrumentType", "EQUITY"}});
  scriptChart("BBB", months("2023-01-01", 2));
  scriptChart("EMPTY", {});
  db::writeTransactions({tx("w1", "2023-02-01", "AAA"), tx("w2", "2023-02-01", "BBB"), tx("w1", "2023-03-01", "EMPTY"),
                         tx("w1", "2023-04-01", "NOPE")});
  auto entries = refreshWallet(kUser, "w1");
  ASSERT_EQ(entries.size(), 3u);
  // A failed item names no count.
  EXPECT_EQ(
      toJson(entries[0]),
      (Json{{"ticker", "NOPE"}, {"price", 0}, {"date", ""}, {"error", "Error: HTTP 404"}, {"code", "unknown-symbol"}}));
  EXPECT_EQ(toJson(entries[1]), (Json{{"ticker", "EMPTY"},
                                      {"price", 0},
                                      {"date", ""},
                                      {"error", "Sin datos de histórico"},
                                      {"code", "no-history"}}));
  EXPECT_EQ(toJson(entries[2]), (Json{{"ticker", "AAA"}, {"price", 101}, {"date", "2023-02-01"}, {"count", 2}}));
  EXPECT_EQ(db::readTickerTypeDetail()["AAA"].typeAuto, "stock");
  EXPECT_EQ(yahoo->count("/v8/finance/chart/BBB"), 0);
  // A single request means the three-month daily range that refresh-all asks for is not fetched by
  // this path.
  EXPECT_EQ(yahoo->requests("/v8/finance/chart/AAA").size(), 1u);  // no daily closes here
}

}  // namespace
}  // namespace corvena::market
