/*
 * Drives the price endpoints through the router and checks the answer together with what is left
 * in the database. A close lookup goes to the price source and falls back on stored rows, manual
 * prices write rows of their own, and the source setting decides which feed is active. The tests
 * script the fakes or store rows first, then call, then compare status and body and, where it
 * matters, the stored dates or the number of requests that reached Yahoo.
 */
#include <gtest/gtest.h>

#include "core/common/log.h"
#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

// ---- Close lookup --------------------------------------------------------------------------

struct CloseCase {
  const char* name;
  const char* date;
  // False points the Yahoo address at a local port that is expected to refuse the connection.
  bool online;
  // True flags the ticker as manually priced in w1, after which the source must not be asked at
  // all.
  bool manual;
  int status;
  Json body;
};

class CloseLookup : public PricesEnv, public testing::WithParamInterface<CloseCase> {};

// The source and the store hold different dates and closes, so the body shows which one answered:
// the chart has 70 and 71.5 for 30 and 31 May, the stored rows 60 for 1 and 29 May. The latest
// close on or before the asked date is taken.
TEST_P(CloseLookup, UsesTheSourceThenTheStoredRows) {
  fakes::FakeChart chart;
  chart.daily = {bar("2024-05-30", 70), bar("2024-05-31", 71.5)};
  yahoo->setChart("SAN.MC", chart);
  storeRows("SAN.MC", {"2024-05-01", "2024-05-29"}, 60);
  if (!GetParam().online) setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
  // The flag is written in lower case while the rows are under SAN.MC, so it has to be found
  // whatever the case.
  if (GetParam().manual) flagManual("w1", "san.mc");

  auto res = call("GET", std::string("/api/prices/san.mc/close?date=") + GetParam().date);
  EXPECT_EQ(res.status, GetParam().status);
  EXPECT_EQ(res.body, GetParam().body);
  if (GetParam().manual) {
    EXPECT_EQ(yahoo->count(), 0);
  }
  EXPECT_EQ(dates("SAN.MC").size(), 2u) << "a downloaded close is never stored";
}

// Sunday 2 June gets Friday's 71.5 from the source, or the 29 May row when offline or manual. On
// 10 May the chart has not begun, so the 1 May row answers; 1 April precedes both and gives 404. A
// date needs two-digit parts and must exist: 30 February is refused even in a leap year.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseLookup,
    testing::Values(CloseCase{"sunday_answers_friday", "2024-06-02", true, false, 200,
                              Json{{"ticker", "SAN.MC"}, {"date", "2024-05-31"}, {"close", 71.5}}},
                    CloseCase{"offline_uses_the_stored_row", "2024-06-02", false, false, 200,
                              Json{{"ticker", "SAN.MC"}, {"date", "2024-05-29"}, {"close", 60}}},
                    CloseCase{"manual_uses_only_stored_rows", "2024-06-02", true, true, 200,
                              Json{{"ticker", "SAN.MC"}, {"date", "2024-05-29"}, {"close", 60}}},
                    CloseCase{"source_has_nothing_that_early", "2024-05-10", true, false, 200,
                              Json{{"ticker", "SAN.MC"}, {"date", "2024-05-01"}, {"close", 60}}},
                    CloseCase{"nothing_anywhere", "2024-04-01", true, false, 404,
                              Json{{"error", "Sin precio para esa fecha"}, {"code", "no-price"}}},
                    CloseCase{"bad_date", "2024-6-02", true, false, 400,
                              Json{{"error", "date debe ser YYYY-MM-DD"}, {"code", "date-invalid"}}},
                    CloseCase{"impossible_date", "2024-02-30", true, false, 400,
                              Json{{"error", "date debe ser YYYY-MM-DD"}, {"code", "date-invalid"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Manual prices, rows, lists ------------------------------------------------------------

TEST_F(PricesEnv, ASecondManualPriceOnTheSameDateReplacesTheFirst) {
  auto first = call("POST", "/api/prices/casa/manual", Json{{"close", 250000}, {"date", "2024-05-01"}});
  EXPECT_EQ(first.body, (Json{{"ticker", "CASA"}, {"date", "2024-05-01"}, {"close", 250000}}));
  call("POST", "/api/prices/CASA/manual", Json{{"close", 260000.5}, {"date", "2024-05-01"}});
  auto rows = call("GET", "/api/prices/casa");
  // One row remains, although the two posts spelled the ticker differently, and its adjClose
  // equals the close that was typed in.
  EXPECT_EQ(rows.body, (Json::array({{{"date", "2024-05-01"}, {"close", 260000.5}, {"adjClose", 260000.5}}})));
  EXPECT_EQ(yahoo->count(), 0);
}

TEST_F(PricesEnv, AManualPriceWithoutAUsableDateIsForToday) {
  // Unlike the close lookup, an unreadable date is no error here: the price goes under the pinned
  // clock's day.
  auto res = call("POST", "/api/prices/CASA/manual", Json{{"close", 12}, {"date", "ayer"}});
  EXPECT_EQ(res.body["date"], "2024-06-05");
  EXPECT_EQ(dates("CASA"), (std::vector<std::string>{"2024-06-05"}));
}

class ManualPriceRefused : public PricesEnv, public testing::WithParamInterface<std::pair<const char*, Json>> {};

// The text "12" is not converted to a number, and a body that is an array is refused like one
// without close. The check has to come before the write, since no row may remain.
TEST_P(ManualPriceRefused, WithTheMessageAndNothingStored) {
  auto res = call("POST", "/api/prices/CASA/manual", GetParam().second);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, (Json{{"error", "close debe ser un número > 0"}, {"code", "close-invalid"}}));
  EXPECT_TRUE(dates("CASA").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ManualPriceRefused,
    testing::Values(std::make_pair("zero", Json{{"close", 0}}), std::make_pair("negative", Json{{"close", -3}}),
                    std::make_pair("text", Json{{"close", "12"}}), std::make_pair("null", Json{{"close", nullptr}}),
                    std::make_pair("missing", Json::object()), std::make_pair("not_an_object", Json::array({12}))),
    [](const auto& info) { return std::string(info.param.first); });

TEST_F(PricesEnv, RowDeletionAndTheLists) {
  storeRows("AAA", {"2024-01-01", "2024-02-01"});
  storeRows("BBB", {"2024-01-01"});
  EXPECT_EQ(call("GET", "/api/prices").body, (Json::array({"AAA", "BBB"})));
  auto del = call("DELETE", "/api/prices/aaa/rows/2024-01-01");
  EXPECT_EQ(del.status, 204);
  EXPECT_TRUE(del.body.is_null());
  EXPECT_EQ(dates("AAA"), (std::vector<std::string>{"2024-02-01"}));
  auto bad = call("DELETE", "/api/prices/AAA/rows/01-02-2024");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, (Json{{"error", "date debe ser YYYY-MM-DD"}, {"code", "date-invalid"}}));
  // A ticker without rows gives an empty list, not a 404.
  EXPECT_EQ(call("GET", "/api/prices/nothing").body, Json::array());
}

// ---- Price source --------------------------------------------------------------------------

TEST_F(PricesEnv, ThePriceSourceKeyIsNeverAnsweredNorLogged) {
  // Capturing starts before the key is first sent, so the search at the end covers the log lines
  // of the PUT too.
  LogCapture log;
  const std::string key = eodhd->key();
  eodhd->setEod("PG.US", "m", Json::array({{{"date", "2024-05-01"}, {"close", 160}}}));
  auto put = call("PUT", "/api/price-source", Json{{"source", "eodhd"}, {"apiKey", " " + key + " "}});
  EXPECT_EQ(put.body, (Json{{"source", "eodhd"}, {"hasKey", true}}));
  EXPECT_EQ(call("GET", "/api/price-source").body, (Json{{"source", "eodhd"}, {"hasKey", true}}));
  EXPECT_EQ(activeFeed()->id(), "eodhd");

  auto probe = call("POST", "/api/price-source/probe", Json{{"source", "eodhd"}, {"apiKey", key}});
  EXPECT_EQ(probe.body, (Json{{"ok", true}, {"label", "EODHD"}}));
  auto wrong = call("POST", "/api/price-source/probe", Json{{"source", "eodhd"}, {"apiKey", "nope"}});
  // A failed probe is still a successful request: the verdict and its reason are in the body.
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.body, (Json{{"ok", false}, {"label", "EODHD"}, {"error", "La clave de EODHD no es válida"}}));
  // The wrong key was only probed: the saved one is still in use.
  EXPECT_EQ(call("GET", "/api/price-source").body, (Json{{"source", "eodhd"}, {"hasKey", true}}));

  // A refresh that fails through EODHD names no key either.
  db::writeTransactions({tx("w1", "2024-01-02", "ZZZ")});
  // ZZZ is not scripted in the fake, so the active EODHD feed fails on it. The route reports that
  // failure inside its list of updated tickers, and that text is searched for the key as well.
  auto refresh = call("POST", "/api/prices/refresh-missing");
  EXPECT_EQ(refresh.body["updated"][0]["error"], "Error: EODHD no conoce ese símbolo");
  EXPECT_EQ(refresh.body["updated"][0]["code"], "unknown-symbol");
  EXPECT_EQ(refresh.body.dump().find(key), std::string::npos);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST_F(PricesEnv, AProbeWithoutSourceTestsYahoo) {
  fakes::FakeChart pg;
  pg.monthly = {bar("2024-05-01", 160)};
  yahoo->setChart("PG", pg);
  EXPECT_EQ(call("POST", "/api/price-source/probe", Json::object()).body,
            (Json{{"ok", true}, {"label", "Yahoo Finance"}}));
  // A key of blanks counts as no key, and its message differs from that for a wrong key.
  EXPECT_EQ(call("POST", "/api/price-source/probe", Json{{"source", "eodhd"}, {"apiKey", "   "}}).body,
            (Json{{"ok", false}, {"label", "EODHD"}, {"error", "Esta fuente necesita una clave"}}));
}

}  // namespace
}  // namespace corvena::market
