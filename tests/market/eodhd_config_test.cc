/*
 * Checks the EODHD price adapter and the choice of the active price feed against fake servers.
 * Parameterised suites map tickers to EODHD symbols and refusals to user messages, and fixture
 * tests read the fake's request log to check queries and call counts. The module tests go through
 * setFeedConfig, activeFeed and getFeedStatus, which share one stored configuration, so the order
 * of calls inside a test matters: a step starts from what the previous one left. probeFeed takes
 * its configuration as an argument and must leave the stored one alone.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tests/market/market_env.h"

namespace corvena::market {
namespace {

struct MappingCase {
  const char* name;
  const char* ticker;
  const char* symbol;
};

class EodhdMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(EodhdMapping, MapsYahooStyleTickers) { EXPECT_EQ(eodhdSymbol(GetParam().ticker), GetParam().symbol); }

// A dot decides first: BRK-B.US has a suffix, so its dash survives. Without a dot, a dash marks a
// crypto pair and only the first one is removed, so A-B-C becomes AB-C.CC. A ticker with neither
// gets .US. Trimming and upper-casing apply to suffixed tickers as well.
INSTANTIATE_TEST_SUITE_P(Tickers, EodhdMapping,
                         testing::Values(MappingCase{"plain_gets_us", "aapl", "AAPL.US"},
                                         MappingCase{"suffix_kept", "SAN.MC", "SAN.MC"},
                                         MappingCase{"crypto_pair", "BTC-EUR", "BTCEUR.CC"},
                                         MappingCase{"only_first_dash", "A-B-C", "AB-C.CC"},
                                         MappingCase{"trimmed_and_upper", "  vwce.de ", "VWCE.DE"},
                                         MappingCase{"dash_with_suffix_kept", "BRK-B.US", "BRK-B.US"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  int status;  // 0: a wrong key
  const char* message;
};

// Joins the fake servers of MarketEnv with a table of statuses, so that each row starts from a
// fresh fixture.
class EodhdStatus : public MarketEnv, public testing::WithParamInterface<StatusCase> {};

TEST_P(EodhdStatus, EachRefusalHasItsMessage) {
  std::string key = eodhd->key();
  if (GetParam().status == 0) {
    // The fake itself must refuse this key, so the row covers a real refusal and not a status set
    // by the test. Its message has to equal the one for a plain 403.
    key = "wrong";
  } else {
    eodhd->setStatus("SAN.MC", GetParam().status);
  }
  auto hist = EodhdFeed(feedFetch(), key).monthlyHistory("SAN.MC");
  ASSERT_FALSE(hist.ok());
  EXPECT_EQ(hist.message(), GetParam().message);
  // A refused history ends the call: the name lookup, a second request, must not be spent after
  // it.
  EXPECT_EQ(eodhd->count("/api/search"), 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, EodhdStatus,
                         testing::Values(StatusCase{"wrong_key", 0, "La clave de EODHD no es válida"},
                                         StatusCase{"forbidden", 403, "La clave de EODHD no es válida"},
                                         StatusCase{"plan", 402, "Ese mercado no entra en tu plan de EODHD"},
                                         StatusCase{"unknown", 404, "EODHD no conoce ese símbolo"},
                                         StatusCase{"quota", 429, "Has agotado la cuota diaria de EODHD"},
                                         StatusCase{"other", 503, "HTTP 503 en EODHD"}),
                         [](const auto& info) { return std::string(info.param.name); });

using Eodhd = MarketEnv;

TEST_F(Eodhd, RequestsCarryTheKeyFormatAndPeriods) {
  // The fake is keyed by the mapped symbol, so the data is found only if btc-eur in any letter
  // case becomes BTCEUR.CC. Monthly and daily rows are scripted apart because the period is part
  // of the request.
  eodhd->setEod("BTCEUR.CC", "m", Json::array({{{"date", "2024-05-01"}, {"close", 60000}}}));
  eodhd->setEod("BTCEUR.CC", "d", Json::array({{{"date", "2024-05-31"}, {"close", 62000}}}));
  EodhdFeed feed(feedFetch(), eodhd->key());
  auto hist = feed.monthlyHistory("btc-eur");
  ASSERT_TRUE(hist.ok()) << hist.message();
  EXPECT_EQ(hist->rows.size(), 1u);
  EXPECT_FALSE(hist->officialName.has_value());  // the search found nothing; no failure
  ASSERT_TRUE(feed.closeAt("BTC-EUR", "2024-06-02").ok());
  ASSERT_TRUE(feed.recentDaily("BTC-EUR").ok());

  auto eod = eodhd->requests("/api/eod/BTCEUR.CC");
  // One request per call, in call order: monthlyHistory, closeAt, recentDaily. The indexes below
  // rely on that order.
  ASSERT_EQ(eod.size(), 3u);
  for (auto& r : eod) {
    EXPECT_EQ(r.query["api_token"], eodhd->key());
    EXPECT_EQ(r.query["fmt"], "json");
    EXPECT_EQ(r.headers["accept"], "application/json");
  }
  EXPECT_EQ(eod[0].query["period"], "m");
  EXPECT_EQ(eod[1].query["period"], "d");
  // closeAt asks for a window that ends on the wanted date and starts ten days earlier, 2024-06-02
  // back to 2024-05-23, so that weekends and holidays still leave a close to pick.
  EXPECT_EQ(eod[1].query["from"], "2024-05-23");
  EXPECT_EQ(eod[1].query["to"], "2024-06-02");
  EXPECT_EQ(eod[2].query["from"], "2024-03-07");  // 90 days before the pinned today
  EXPECT_EQ(eod[2].query.count("to"), 0u);
  auto search = eodhd->requests("/api/search/BTCEUR.CC");
  // Three price requests but one search: only monthlyHistory looks up the name, and closeAt and
  // recentDaily do without it.
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].query["limit"], "1");
}

TEST_F(Eodhd, SectorWeightsAreAlwaysEmptyAndTheOptionalOperationsAreNotOffered) {
  EodhdFeed feed(feedFetch(), eodhd->key());
  auto w = feed.sectorWeights("VWCE.DE");
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(w->empty());
  EXPECT_FALSE(feed.offersSearch());
  EXPECT_FALSE(feed.offersResolveIsin());
  // The empty weights are answered locally. They are a success, not an error, and cost no request.
  EXPECT_EQ(eodhd->count(), 0);
}

// ---- Module configuration and probe --------------------------------------------------------

using FeedModule = MarketEnv;

TEST_F(FeedModule, ABlankKeyFallsBackToYahooWhileTheStatusKeepsTheChoice) {
  setFeedConfig(Json{{"source", "eodhd"}, {"apiKey", "   "}});
  // The choice and the feed in use may differ: status still says eodhd, while prices come from
  // Yahoo because a key of blanks counts as none.
  EXPECT_EQ(activeFeed()->id(), "yahoo");
  EXPECT_EQ(toJson(getFeedStatus()), (Json{{"source", "eodhd"}, {"hasKey", false}}));

  // The key is trimmed before it is stored, and with it present the same choice now takes effect.
  auto cfg = setFeedConfig(Json{{"source", "eodhd"}, {"apiKey", "  k123  "}});
  EXPECT_EQ(cfg.apiKey, "k123");
  EXPECT_EQ(activeFeed()->id(), "eodhd");
  EXPECT_EQ(toJson(getFeedStatus()), (Json{{"source", "eodhd"}, {"hasKey", true}}));

  setFeedConfig(Json{{"source", "other"}});  // unknown source: the previous stays, the key goes
  EXPECT_EQ(toJson(getFeedStatus()), (Json{{"source", "eodhd"}, {"hasKey", false}}));
  // Values of the wrong JSON type must not throw or overwrite the source: the number 7 is treated
  // like an unknown name and eodhd stays.
  setFeedConfig(Json{{"source", 7}, {"apiKey", 5}});
  EXPECT_EQ(getFeedStatus().source, "eodhd");
  setFeedConfig(Json{{"source", "yahoo"}});
  EXPECT_EQ(activeFeed()->label(), "Yahoo Finance");
}

TEST_F(FeedModule, TheFetchSeamReachesAdaptersBuiltAfterwards) {
  std::atomic<int> calls{0};
  {
    CoreOptions counted = options();
    // Counts and then forwards to the real fetch, so the request still reaches the fake server and
    // both counters can be compared.
    counted.fetch = [&](const net::HttpRequest& req) {
      ++calls;
      return net::fetch(req);
    };
    // The counting fetch is in force only while this object lives. The feed has to be asked for
    // inside the block to pick it up.
    ScopedCoreEnv context(counted);
    auto hist = activeFeed()->monthlyHistory("NOPE");
    EXPECT_EQ(hist.message(), "HTTP 404");
    EXPECT_EQ(calls.load(), 1);
  }
  (void)activeFeed()->monthlyHistory("NOPE");
  // The second request went out through the earlier fetch: the local counter stays at 1 while the
  // server has seen 2.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(yahoo->count("/v8/finance/chart/NOPE"), 2);
}

struct ProbeCase {
  const char* name;
  const char* source;
  const char* key;  // nullptr: absent; "good": the fake's key
  bool scripted;    // whether the probe ticker has data
  Json expected;
};

class Probe : public MarketEnv, public testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, AnswersWithoutInstallingTheConfiguration) {
  // Both services get the data, whichever one is probed. That way the rows without a key or with a
  // bad one can fail only because of the key.
  if (GetParam().scripted) {
    fakes::FakeChart pg;
    pg.monthly = {bar("2024-05-01", 160)};
    yahoo->setChart("PG", pg);
    eodhd->setEod("PG.US", "m", Json::array({{{"date", "2024-05-01"}, {"close", 160}}}));
  }
  FeedConfig config{GetParam().source, std::nullopt};
  // The table holds the word "good" because the fake's key is known only once the fixture exists.
  // Other text is passed on as it is, and a null pointer leaves the key absent.
  if (GetParam().key) config.apiKey = std::string(GetParam().key) == "good" ? eodhd->key() : GetParam().key;
  EXPECT_EQ(toJson(probeFeed(config)), GetParam().expected);
  // Must hold after every row, even the one where EODHD answered with a good key: a probe reports
  // on a configuration without making it the active one.
  EXPECT_EQ(toJson(getFeedStatus()), (Json{{"source", "yahoo"}, {"hasKey", false}}));
}

// The label is filled in on failure too. For an unknown source it is the given name itself, since
// there is no feed to ask.
INSTANTIATE_TEST_SUITE_P(
    Probes, Probe,
    testing::Values(ProbeCase{"yahoo_answers", "yahoo", nullptr, true, Json{{"ok", true}, {"label", "Yahoo Finance"}}},
                    ProbeCase{"yahoo_without_rows", "yahoo", nullptr, false,
                              Json{{"ok", false}, {"label", "Yahoo Finance"}, {"error", "HTTP 404"}}},
                    ProbeCase{"eodhd_without_key", "eodhd", nullptr, true,
                              Json{{"ok", false}, {"label", "EODHD"}, {"error", "Esta fuente necesita una clave"}}},
                    ProbeCase{"eodhd_wrong_key", "eodhd", "bad", true,
                              Json{{"ok", false}, {"label", "EODHD"}, {"error", "La clave de EODHD no es válida"}}},
                    ProbeCase{"eodhd_answers", "eodhd", "good", true, Json{{"ok", true}, {"label", "EODHD"}}},
                    ProbeCase{"unknown_source", "other", nullptr, true,
                              Json{{"ok", false}, {"label", "other"}, {"error", "Fuente de precios desconocida"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeedModule, AProbeThatAnswersWithoutRowsSaysSo) {
  // A chart that exists but has no bars makes the request succeed. With no chart set at all, as in
  // yahoo_without_rows, the error is HTTP 404 instead.
  yahoo->setChart("PG", fakes::FakeChart{});
  EXPECT_EQ(toJson(probeFeed(FeedConfig{"yahoo", std::nullopt})),
            (Json{{"ok", false}, {"label", "Yahoo Finance"}, {"error", "La fuente respondió, pero sin datos"}}));
}

}  // namespace
}  // namespace corvena::market
