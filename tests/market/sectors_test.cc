/*
 * Checks how sector weights are downloaded, remembered and turned into a matrix of sectors by
 * holding. The first tests go through the routes and compare the answers with the stored weights
 * and the fetch stamp, which tells "asked, and empty" from "not asked yet". The matrix is tested
 * first as a plain function on hand-made positions, then through its route, which needs the engine
 * connected to the database beforehand.
 */
#include "core/market/sectors.h"

#include <gtest/gtest.h>

#include "core/engine/price_source.h"
#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

using Sectors = PricesEnv;

// Builds the shape the fake serves: an array of one-key objects, such as {"energy": {"raw": 1.0}}.
// Pairs in a vector, unlike a map, keep the order given, so tests can send weights unsorted.
Json weighting(std::vector<std::pair<const char*, double>> parts) {
  Json out = Json::array();
  for (const auto& [key, w] : parts) out.push_back(Json{{key, {{"raw", w}}}});
  return out;
}

TEST_F(Sectors, OneTickerDownloadsOnlyWithoutAFetchLog) {
  yahoo->setSectors("IWDA.AS", weighting({{"healthcare", 0.4}, {"technology", 0.6}}));
  auto first = call("GET", "/api/prices/iwda.as/sectors");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  // Sent as healthcare then technology, answered with the larger weight first.
  EXPECT_EQ(first.body, (Json{{"ticker", "IWDA.AS"},
                              {"sectors", Json::array({{{"sector", "technology"}, {"weight", 0.6}},
                                                       {{"sector", "healthcare"}, {"weight", 0.4}}})}}));
  // The server now has a different breakdown. Getting the old one back proves that the second call
  // was answered from the database.
  yahoo->setSectors("IWDA.AS", weighting({{"energy", 1.0}}));
  EXPECT_EQ(call("GET", "/api/prices/IWDA.AS/sectors").body, first.body);

  // An empty breakdown is stamped too, and not asked again.
  auto none = call("GET", "/api/prices/SAN.MC/sectors");
  EXPECT_EQ(none.body["sectors"], Json::array());
  EXPECT_TRUE(db::hasSectorMeta("SAN.MC"));
  // The overview of all tickers lists those with weights; SAN.MC is stamped but has none, so it
  // does not appear.
  EXPECT_EQ(call("GET", "/api/prices/sectors").body, (Json{{"IWDA.AS", first.body["sectors"]}}));
}

TEST_F(Sectors, ADownloadFailureAnswers500) {
  yahoo->setCrumbStatus(503);
  auto r = call("GET", "/api/prices/IWDA.AS/sectors");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.body["error"].get<std::string>().empty());
  // No stamp after a failure, so the next request for this ticker tries the download again.
  EXPECT_FALSE(db::hasSectorMeta("IWDA.AS"));
}

// Candidates are funds without weights, whether the type was set automatically (iwda.as) or by
// hand (VACIO). 0P0000V7DD.F has no type set here and still qualifies. SAN.MC is a stock, MANUAL
// is priced by hand and HECHO already has weights, so those are skipped. The ticker held in both
// wallets appears once, in upper case.
TEST_F(Sectors, MissingSectorsAskFundsWithoutWeightsAndKeepEmptyOnesAsCandidates) {
  db::writeTransactions({tx("w1", "2024-01-02", "iwda.as"), tx("w1", "2024-01-02", "0P0000V7DD.F"),
                         tx("w1", "2024-01-02", "SAN.MC"), tx("w1", "2024-01-02", "VACIO"),
                         tx("w2", "2024-01-02", "MANUAL"), tx("w2", "2024-01-02", "HECHO"),
                         tx("w2", "2024-01-02", "iwda.as", "Dividendo")});
  db::setTickerTypeAuto("iwda.as", "etf");
  db::setTickerType("VACIO", std::string("index_fund"));
  db::setTickerTypeAuto("SAN.MC", "stock");
  db::setTickerType("MANUAL", std::string("active_fund"));
  flagManual("w2", "MANUAL");
  db::setTickerType("HECHO", std::string("etf"));
  db::writeSectorWeights("HECHO", {{"energy", 1}});
  EXPECT_EQ(missingSectorTickers(kUser), (std::vector<std::string>{"IWDA.AS", "0P0000V7DD.F", "VACIO"}));

  yahoo->setSectors("IWDA.AS", weighting({{"technology", 0.7}, {"financial_services", 0.3}}));
  yahoo->setSectors("0P0000V7DD.F", weighting({{"realestate", 1.0}}));
  int saves = store->saveCount();
  // Counts the tickers that gained weights, so VACIO with its empty answer is not included.
  EXPECT_EQ(call("POST", "/api/prices/sectors/missing").body, (Json{{"fetched", 2}}));
  EXPECT_EQ(store->saveCount(), saves + 1) << "one write batch";
  // Unlike the one-ticker route, this one does not stamp an empty answer, which is why VACIO
  // remains a candidate below.
  EXPECT_FALSE(db::hasSectorMeta("VACIO"));
  EXPECT_EQ(missingSectorTickers(kUser), (std::vector<std::string>{"VACIO"}));
}

// Shares are taken from the full value of 1000, so 600 gives 60.0 and 300 gives 30.0. NADA has no
// breakdown, and its hand-set sector belongs to w2, so it gets no column, yet its 100 still counts
// in the total.
TEST(SectorMatrix, BreakdownsThenHandSetSectors) {
  std::vector<MatrixPosition> positions = {{"w1", "FONDO", 600}, {"w1", "REP.MC", 300}, {"w1", "NADA", 100}};
  std::map<std::string, std::vector<SectorWeight>> weights = {{"FONDO", {{"technology", 0.6}, {"healthcare", 0.4}}}};
  std::vector<AssetSetting> settings = {AssetSetting{"w1", "REP.MC", {}, {}, {}, std::string("energy"), {}, {}, {}},
                                        AssetSetting{"w2", "NADA", {}, {}, {}, std::string("utilities"), {}, {}, {}}};
  Json m = sectorMatrix(positions, weights, settings);
  EXPECT_EQ(m["columns"], (Json::array({{{"walletId", "w1"}, {"ticker", "FONDO"}, {"share", 60.0}},
                                        {{"walletId", "w1"}, {"ticker", "REP.MC"}, {"share", 30.0}}})));
  ASSERT_EQ(m["rows"].size(), 3u);
  // Cells are percentages of the holding itself, not of the portfolio, and null marks a sector the
  // holding does not have.
  EXPECT_EQ(m["rows"][0], (Json{{"sector", "technology"},
                                {"label", "Tecnología"},
                                {"icon", "monitor"},
                                {"weights", Json::array({60.0, nullptr})}}));
  // Rows are not ordered by portfolio weight: healthcare is 40% of 60, or 24, and energy is 30,
  // yet healthcare comes first.
  EXPECT_EQ(m["rows"][1]["sector"], "healthcare");
  EXPECT_EQ(
      m["rows"][2],
      (Json{{"sector", "energy"}, {"label", "Energía"}, {"icon", "bolt"}, {"weights", Json::array({nullptr, 100.0})}}));
  // An unknown sector is kept, with its own key as the label and a default icon.
  Json odd = sectorMatrix({{"w1", "X", 1}}, {{"X", {{"space_mining", 1}}}}, {});
  EXPECT_EQ(odd["rows"][0]["label"], "space_mining");
  EXPECT_EQ(odd["rows"][0]["icon"], "home");
}

TEST_F(Sectors, TheMatrixRouteReadsTheOpenPositions) {
  // The engine values positions through the database, as the Local API installs it at start.
  db::setWriteHook([] { engine::dropMemos(); });
  // The engine keeps computed results, so the hook above has to be in place before the writes
  // below, or it could answer from data that has since changed.
  engine::setPriceSource(engine::PriceSource{[](const std::string& t) { return db::readPrices(t); },
                                             [] { return db::readTickerNames(); },
                                             [] { return db::readTickerTypes(); }});
  db::writeTransactions(
      {tx("w1", "2024-01-02", "FONDO"), tx("w1", "2024-01-02", "REP.MC"), tx("w2", "2024-01-02", "OTRA")});
  db::writeSectorWeights("FONDO", {{"technology", 0.6}, {"healthcare", 0.4}});
  call("POST", "/api/wallets/w1/overrides/REP.MC", Json{{"sector", "energy"}});
  call("POST", "/api/wallets/w2/overrides/OTRA", Json{{"sector", "utilities"}});
  auto all = call("GET", "/api/analysis/sector-matrix");
  ASSERT_EQ(all.status, 200) << all.body.dump();
  std::vector<std::string> sectors;
  for (const auto& row : all.body["rows"]) sectors.push_back(row["sector"]);
  // Without a wallet in the query both wallets are included; utilities comes from w2 alone.
  EXPECT_EQ(sectors, (std::vector<std::string>{"technology", "healthcare", "energy", "utilities"}));
  auto one = call("GET", "/api/analysis/sector-matrix?walletId=w1");
  EXPECT_EQ(one.body["columns"].size(), 2u);
  EXPECT_EQ(call("GET", "/api/sectors/labels").body.size(), 11u);
  // The source and the hook are set through free functions and outlive the fixture, so they are
  // removed for the tests that follow.
  engine::clearPriceSource();
  db::setWriteHook(nullptr);
}

}  // namespace
}  // namespace corvena::market
