/*
 * Covers the followed tickers, the benchmarks and the inflation rates, through their routes and
 * against fake servers. Following a ticker downloads its chart, stores the monthly closes and
 * fixes a base price, from which the later views compute the change. Benchmarks share the ticker
 * checks but keep just a label and an order. Inflation is downloaded for a whole group of
 * countries at once and again only when the stored years are too old, so those tests depend on the
 * clock and on the number of requests.
 */
#include "core/market/watchlist.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_worldbank.h"
#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

// The clock stands at 2024-06-05; SAN.MC has monthly closes from January and daily closes up to
// Friday 2024-05-31.
class Watchlist : public PricesEnv {
 protected:
  // The monthly closes are 4, 5, 6, 7 and 8 and the daily ones lie between 4.50 and 4.70, so a
  // figure in a test shows which series it came from.
  void SetUp() override {
    PricesEnv::SetUp();
    scriptChart("SAN.MC", months("2024-01-01", 5, 4.0),
                {bar("2024-05-29", 4.50), bar("2024-05-30", 4.60), bar("2024-05-31", 4.70)},
                Json{{"longName", "Banco Santander, S.A."}, {"currency", "EUR"}, {"instrumentType", "EQUITY"}});
  }
};

// 1 June 2024 is a Saturday, so the last close on or before it, Friday's 4.70, becomes the base,
// and `since` is moved to the date of that close.
TEST_F(Watchlist, FollowingOnASaturdayTakesTheSourcesFridayClose) {
  auto r =
      call("POST", "/api/watchlist", Json{{"ticker", " san.mc "}, {"since", "2024-06-01"}, {"label", "  Banco  "}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["ticker"], "SAN.MC");
  EXPECT_EQ(r.body["name"], "Banco Santander, S.A.");
  EXPECT_EQ(r.body["label"], "Banco");
  EXPECT_EQ(r.body["since"], "2024-05-31");
  EXPECT_EQ(r.body["currency"], "EUR");
  EXPECT_EQ(r.body["price"], 4.0 + 4);  // the last stored monthly close
  EXPECT_EQ(r.body["series"].size(), 5u);
  // The current price is the monthly 8.0 and the base the daily 4.70, which gives about 70.2%.
  EXPECT_NEAR(r.body["changePct"].get<double>(), (8.0 / 4.70 - 1) * 100, 1e-9);
  auto item = db::readWatchlist().at(0);
  EXPECT_EQ(item.basePrice, 4.70);
  // The daily closes serve to find the base and are not stored; only the five monthly rows are.
  EXPECT_EQ(dates("SAN.MC").size(), 5u);
  // The answer to following is the same view that the list gives, so a client can use either.
  EXPECT_EQ(call("GET", "/api/watchlist").body, Json::array({r.body}));
}

TEST_F(Watchlist, PatchTrimsCutsTheLetterAndReFollowingClearsTheBadge) {
  call("POST", "/api/watchlist", Json{{"ticker", "SAN.MC"}, {"label", "Banco"}});
  auto p = call("PATCH", "/api/watchlist/san.mc",
                Json{{"letter", " ABC "}, {"color", " #123456 "}, {"logo", "santander.com"}, {"label", ""}});
  ASSERT_EQ(p.status, 200) << p.body.dump();
  // Trimmed first, then cut to two characters: " ABC " becomes "ABC" and then "AB".
  EXPECT_EQ(p.body["letter"], "AB");
  EXPECT_EQ(p.body["color"], "#123456");
  EXPECT_EQ(p.body["logo"], "santander.com");
  // An empty text clears the field, and the view shows null.
  EXPECT_EQ(p.body["label"], nullptr);
  // The cut counts characters, not bytes. Each of these letters takes two bytes in UTF-8, so a cut
  // at two bytes would leave just one.
  EXPECT_EQ(call("PATCH", "/api/watchlist/SAN.MC", Json{{"letter", "ÁÉÍ"}}).body["letter"], "ÁÉ");

  // Following a ticker again replaces the entry instead of adding a second one: label, date and
  // base are new, and the badge fields that were not sent are emptied.
  auto again = call("POST", "/api/watchlist", Json{{"ticker", "SAN.MC"}, {"since", "2024-05-30"}, {"label", "Otra"}});
  EXPECT_EQ(again.body["label"], "Otra");
  EXPECT_EQ(again.body["since"], "2024-05-30");
  EXPECT_EQ(again.body["letter"], nullptr);
  EXPECT_EQ(again.body["color"], nullptr);
  EXPECT_EQ(again.body["logo"], nullptr);
  EXPECT_EQ(db::readWatchlist().at(0).basePrice, 4.60);
  EXPECT_EQ(call("GET", "/api/watchlist").body.size(), 1u);
}

TEST_F(Watchlist, PatchedSinceReBasesOnTheCloseUsedAndKeepsTheBaseWithoutOne) {
  call("POST", "/api/watchlist", Json{{"ticker", "SAN.MC"}, {"since", "2024-05-31"}});
  auto p = call("PATCH", "/api/watchlist/SAN.MC", Json{{"since", "2024-05-30"}});
  EXPECT_EQ(p.body["since"], "2024-05-30");
  EXPECT_EQ(db::readWatchlist().at(0).basePrice, 4.60);

  // Offline and before any stored close: the date sent stays, the base is left as it was.
  setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
  // Both hosts are cut off, so that no answer can come through the second one when the first
  // fails.
  setenv("CORVENA_URL_YAHOO_QUERY2", "http://127.0.0.1:9", 1);
  // The oldest stored close is from 2024-01-01, a year after this date, so there is nothing to
  // take a base from.
  p = call("PATCH", "/api/watchlist/SAN.MC", Json{{"since", "2023-01-10"}});
  EXPECT_EQ(p.body["since"], "2023-01-10");
  EXPECT_EQ(db::readWatchlist().at(0).basePrice, 4.60);
  // Offline with a stored close on or before the date: that close is the base.
  p = call("PATCH", "/api/watchlist/SAN.MC", Json{{"since", "2024-02-15"}});
  // The last stored close up to 15 February is that of 2024-02-01: 4.0 + 1 = 5.0. Offline, the
  // stored monthly rows stand in for the daily closes.
  EXPECT_EQ(db::readWatchlist().at(0).basePrice, 5.0);
}

// Both items are written straight to the database without a base price, a state that following
// through the route would not leave here. With no prices at all the change is null, not zero; with
// prices the base is worked out when the view is built.
TEST_F(Watchlist, ViewsWithoutPricesOrBase) {
  db::NewWatchlistItem bare;
  bare.ticker = "NADA";
  bare.since = "2024-01-01";
  db::addWatchlistItem(bare);
  db::NewWatchlistItem dated;
  dated.ticker = "BASE";
  dated.since = "2024-02-10";
  db::addWatchlistItem(dated);
  db::writePrices("BASE", {{"2024-02-01", 10, std::nullopt}, {"2024-03-01", 12, std::nullopt}});
  auto views = call("GET", "/api/watchlist").body;
  ASSERT_EQ(views.size(), 2u);
  for (const auto& v : views) {
    if (v["ticker"] == "NADA") {
      EXPECT_EQ(v["price"], 0);
      EXPECT_EQ(v["changePct"], nullptr);
      EXPECT_EQ(v["series"], Json::array());
    } else {
      // The last close up to 2024-02-10 is 10 and the newest is 12, so the change is 20%.
      EXPECT_NEAR(v["changePct"].get<double>(), 20, 1e-9);  // against the close of 2024-02-01
    }
  }
}

TEST_F(Watchlist, RefusalsAndRemoval) {
  // Blank text is trimmed before the check, so it counts as a missing ticker.
  auto empty = call("POST", "/api/watchlist", Json{{"ticker", "  "}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, (Json{{"error", "Falta el ticker"}, {"code", "ticker-missing"}}));
  // An unknown symbol and one without rows both answer 404 here, whereas the refresh of a single
  // ticker answers 500 for the unknown one.
  auto unknown = call("POST", "/api/watchlist", Json{{"ticker", "NOPE"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["error"], "Sin datos en Yahoo para ese ticker");
  scriptChart("VACIO", {});
  EXPECT_EQ(call("POST", "/api/watchlist", Json{{"ticker", "VACIO"}}).status, 404);
  // A refused ticker leaves no entry behind, as the download comes before the write.
  EXPECT_TRUE(db::readWatchlist().empty());
  EXPECT_EQ(call("PATCH", "/api/watchlist/NOPE", Json{{"label", "x"}}).body["code"], "not-followed");

  call("POST", "/api/watchlist", Json{{"ticker", "SAN.MC"}});
  EXPECT_EQ(call("DELETE", "/api/watchlist/san.mc").status, 204);
  EXPECT_TRUE(db::readWatchlist().empty());
  EXPECT_EQ(dates("SAN.MC").size(), 5u) << "the history stays";
}

// Tested without the fixture, as the result depends on the ticker alone. Colours are shared: "A"
// and "0P0000V7DD.F" both get #C42B1C.
TEST(BadgeColour, HashOfTheTickerPicksOneOfSeven) {
  // "A" = 65 → 65 mod 7 = 2; a long ticker wraps past 2^32 on the way.
  const std::pair<const char*, const char*> cases[] = {
      {"A", "#C42B1C"}, {"AAPL", "#8764B8"}, {"SAN.MC", "#0078D4"}, {"", "#0078D4"}, {"0P0000V7DD.F", "#C42B1C"}};
  for (const auto& [ticker, colour] : cases) EXPECT_EQ(defaultBadgeColor(ticker), colour) << ticker;
}

// ---- Benchmarks ----------------------------------------------------------------------------

TEST_F(Watchlist, BenchmarksListLabelsInOrderAndMoveOnReAdding) {
  scriptChart("^IBEX", months("2024-01-01", 3), {}, Json{{"longName", "IBEX 35"}});
  scriptChart("^SINNOMBRE", months("2024-01-01", 3));
  EXPECT_EQ(call("POST", "/api/benchmarks", Json{{"ticker", " ^ibex "}}).body,
            (Json{{"ticker", "^IBEX"}, {"label", "IBEX 35"}}));
  // The list is ordered by the time of adding. Moving the clock by a second keeps the times apart,
  // so the order does not hang on a tie.
  clock->advance(1000);
  EXPECT_EQ(call("POST", "/api/benchmarks", Json{{"ticker", "^sinnombre"}}).body,
            (Json{{"ticker", "^SINNOMBRE"}, {"label", "^SINNOMBRE"}}));
  clock->advance(1000);
  // Adding it again gives ^IBEX a newer time, which moves it behind ^SINNOMBRE without creating a
  // duplicate.
  call("POST", "/api/benchmarks", Json{{"ticker", "^IBEX"}});
  EXPECT_EQ(call("GET", "/api/benchmarks").body, (Json::array({{{"ticker", "^SINNOMBRE"}, {"label", "^SINNOMBRE"}},
                                                               {{"ticker", "^IBEX"}, {"label", "IBEX 35"}}})));
  EXPECT_EQ(call("POST", "/api/benchmarks", Json::object()).status, 400);
  EXPECT_EQ(call("POST", "/api/benchmarks", Json{{"ticker", "NOPE"}}).status, 404);
  EXPECT_EQ(call("DELETE", "/api/benchmarks/^ibex").status, 204);
  EXPECT_EQ(call("GET", "/api/benchmarks").body.size(), 1u);
}

// ---- Inflation -----------------------------------------------------------------------------

class Inflation : public PricesEnv {
 protected:
  // The base SetUp runs first; then the environment is pointed at the fake, before any request is
  // made.
  void SetUp() override {
    PricesEnv::SetUp();
    worldBank.useInEnvironment();
  }
  // `date` and `value` are Json rather than string and number, so a test can send wrong types and
  // null.
  static Json obs(const char* iso, Json date, Json value) {
    return Json{{"indicator", {{"id", "FP.CPI.TOTL.ZG"}}}, {"countryiso3code", iso}, {"date", date}, {"value", value}};
  }
  fakes::FakeWorldBank worldBank;
};

// Three rows survive: Spain 2022 and 2023, and the euro area 2023. The others fail on a null
// value, a country outside the requested group, a year that is not a number, a year sent as a
// number instead of text, and a rate sent as text.
TEST_F(Inflation, DownloadsAllAreasAndKeepsOnlyUsableObservations) {
  worldBank.setObservations(Json::array({obs("ESP", "2023", 3.53), obs("ESP", "2022", 8.39), obs("EMU", "2023", 5.4),
                                         obs("ESP", "2021", nullptr), obs("JPN", "2023", 3.2), obs("USA", "20x3", 4.1),
                                         obs("USA", 2023, 4.1), obs("GBR", "2023", "7.3")}));
  auto r = call("GET", "/api/inflation/es");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Years come back in ascending order although the server sent 2023 first.
  EXPECT_EQ(r.body, (Json::array({{{"year", 2022}, {"rate", 8.39}}, {{"year", 2023}, {"rate", 3.53}}})));
  // The code "ea" maps to EMU, and its rate arrived with the download made for Spain.
  EXPECT_EQ(call("GET", "/api/inflation/ea").body, (Json::array({{{"year", 2023}, {"rate", 5.4}}})));
  ASSERT_EQ(worldBank.count(), 1) << "2023 is recent enough in 2024: no second download";
  auto req = worldBank.requests()[0];
  EXPECT_EQ(req.path, "/v2/country/ESP;USA;GBR;FRA;ITA;PRT;DEU;EMU/indicator/FP.CPI.TOTL.ZG");
  EXPECT_EQ(req.query["format"], "json");
  EXPECT_EQ(req.query["per_page"], "1000");
  EXPECT_EQ(req.headers["accept"], "application/json");
  // The request count is checked before this call, so it says nothing about whether this one asks
  // the server again.
  EXPECT_EQ(call("GET", "/api/inflation/us").body, Json::array())
      << "no usable US row, and no download is ever empty-merged";
}

// With the clock in 2024, a last year of 2022 is too old and 2023 is recent enough. The first two
// requests each download, as the server still ends at 2022; the third brings 2023, and the fourth
// is answered from the database, which makes three downloads for four requests.
TEST_F(Inflation, AnOldLastYearDownloadsOnEveryRequestUntilANewerOneIsPublished) {
  db::mergeInflationRates({{"es", 2021, 3.09}, {"es", 2022, 8.39}});
  worldBank.setObservations(Json::array({obs("ESP", "2022", 8.4)}));
  // A year already stored is overwritten by the downloaded value, here 8.39 by 8.4.
  EXPECT_EQ(call("GET", "/api/inflation/es").body.back(), (Json{{"year", 2022}, {"rate", 8.4}}));
  call("GET", "/api/inflation/es");
  EXPECT_EQ(worldBank.count(), 2);
  worldBank.setObservations(Json::array({obs("ESP", "2023", 3.5)}));
  call("GET", "/api/inflation/es");
  call("GET", "/api/inflation/es");
  EXPECT_EQ(worldBank.count(), 3);
}

TEST_F(Inflation, FailuresAndUnknownCountries) {
  auto xx = call("GET", "/api/inflation/xx");
  EXPECT_EQ(xx.status, 400);
  EXPECT_EQ(xx.body, (Json{{"error", "País no soportado"}, {"code", "country-unsupported"}}));
  // Country codes are matched exactly, in lower case, unlike tickers, and a refusal makes no
  // request.
  EXPECT_EQ(call("GET", "/api/inflation/ES").status, 400);
  EXPECT_EQ(worldBank.count(), 0);

  // A stored year this old forces a download, so the failure below is really reached. The error is
  // then reported even though a stored rate exists.
  db::mergeInflationRates({{"es", 2020, -0.32}});
  worldBank.setStatus(503);
  auto down = call("GET", "/api/inflation/es");
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.body["error"], "HTTP 503");
  // Lifts the 503, so that the next request receives the raw body instead.
  worldBank.setStatus(0);
  worldBank.setRawBody(R"([{"message":[{"id":"175","value":"Indicador archivado"}]}])");
  // A successful answer that carries a message and no observations is not an error: nothing is
  // merged and the stored rates are returned.
  EXPECT_EQ(call("GET", "/api/inflation/es").body, (Json::array({{{"year", 2020}, {"rate", -0.32}}})));
}

}  // namespace
}  // namespace corvena::market
