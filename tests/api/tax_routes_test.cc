// The lot and capital-gains routes through the Local API entry: the regime from the stored
// configuration, historical conversion with and without rate series, the holder's page, plans
// and the strategy comparison.
#include <cstdlib>

#include "core/db/db.h"
#include "core/engine/price_source.h"
#include "tests/api/api_fixture.h"

namespace corvena::testing {
namespace {

// Stores purchases, sales and prices, then reads lots, tax page, plans and scenarios through the
// routes and compares them with gains worked out by hand. Transactions go in through the API,
// while prices and exchange rates are written straight to the database by a helper that also
// clears the engine's remembered results. The regime is a stored setting, so a test can change it
// between two reads and see the same transactions give another gain. Wallet owners decide which
// share of a position each holder's page shows.
class TaxRoutes : public ApiTest {
 protected:
  // The variables are set before the base SetUp so that anything it starts already finds the local
  // address. The last argument, 1, replaces a value that the environment may already have.
  void SetUp() override {
    // Rate and quote downloads never leave the machine: the host refuses at once.
    setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
    setenv("CORVENA_URL_YAHOO_QUERY2", "http://127.0.0.1:9", 1);
    ApiTest::SetUp();
  }
  void sell(const std::string& w, const std::string& ticker, double qty, double price, const std::string& date) {
    tx(w, {{"date", date}, {"type", "Venta"}, {"ticker", ticker}, {"qty", qty}, {"price", price}});
  }
  // One bracket without an upper limit gives a flat rate of 20 %. A failed ASSERT here leaves this
  // helper but not the test that called it.
  void setRegime(const char* id) {
    Json value = {{"regime", id}, {"brackets", {{{"upTo", nullptr}, {"rate", 0.2}}}}};
    ASSERT_EQ(call("PUT", "/api/settings/taxConfig", Json{{"value", value}}).status, 204);
  }
  // These rows bypass the routes, so the memos have to be dropped by hand. Without that, a second
  // read in the same test could still answer from results computed before the prices arrived.
  void prices(const std::string& ticker, std::vector<PriceRow> rows) {
    CoreLock core;
    db::mergePrices(ticker, rows);
    engine::dropMemos();
  }
};

TEST_F(TaxRoutes, LotsFollowTheStoredRegime) {
  std::string w = wallet("Broker");
  buy(w, "X", 10, 10, "2024-01-10");
  buy(w, "X", 10, 20, "2024-02-10");
  sell(w, "X", 15, 30, "2024-03-10");
  prices("X", {{"2024-06-14", 40, std::nullopt}});

  Reply fifo = call("GET", "/api/lots");
  ASSERT_EQ(fifo.status, 200);
  ASSERT_EQ(fifo.body.size(), 1u);
  EXPECT_EQ(fifo.body[0]["walletName"], "Broker");
  // First in, first out: 10 units from the January lot gain 10 × (30 − 10) = 200 and 5 from
  // February gain 5 × (30 − 20) = 50. The January lot is used up and 5 units at 20 remain.
  EXPECT_DOUBLE_EQ(fifo.body[0]["realizedGainYtd"].get<double>(), 250);
  EXPECT_DOUBLE_EQ(fifo.body[0]["last"].get<double>(), 40);
  EXPECT_EQ(fifo.body[0]["lots"], Json::parse(R"([{"date":"2024-02-10","qty":5.0,"unitCost":20.0}])"));
  EXPECT_EQ(fifo.body[0]["lastBuyDate"], "2024-02-10");

  setRegime("IT");
  Reply lifo = call("GET", "/api/lots");
  // Last in, first out over the same sale: 10 × (30 − 20) = 100 from February plus 5 × (30 − 10) =
  // 100 from January.
  EXPECT_DOUBLE_EQ(lifo.body[0]["realizedGainYtd"].get<double>(), 200);

  Reply regimes = call("GET", "/api/tax/regimes");
  ASSERT_EQ(regimes.body.size(), 7u);
  EXPECT_EQ(regimes.body[2]["yearStart"], Json::parse(R"({"month":4,"day":6})"));
}

TEST_F(TaxRoutes, DollarWalletConvertsAtTheMonthlyRateOrWarns) {
  std::string w = wallet("Dólares", {{"currency", "USD"}});
  buy(w, "Y", 10, 110, "2024-01-15");
  sell(w, "Y", 10, 126, "2024-05-15");
  // Read before any rate is stored: 1,260 − 1,100 = 160, with a warning that the amounts were not
  // converted.
  Reply missing = call("GET", "/api/lots");
  ASSERT_EQ(missing.body.size(), 1u);
  EXPECT_DOUBLE_EQ(missing.body[0]["realizedGainYtd"].get<double>(), 160);  // left in dollars
  EXPECT_EQ(missing.body[0]["warnings"].back(),
            "Faltan tipos de cambio históricos de USD: esos importes NO se han convertido a EUR. Pulsa "
            "\"Actualizar precios\" para descargar la serie.");

  // 1,100 $ ÷ 1.10 = 1,000 €; 1,260 $ ÷ 1.05 = 1,200 €.
  prices("EURUSD=X", {{"2024-01-01", 1.10, std::nullopt}, {"2024-05-01", 1.05, std::nullopt}});
  Reply converted = call("GET", "/api/lots");
  // Each side uses the rate of its own month, 1,200 − 1,000 = 200. Converting the 160 dollar gain
  // at the sale's rate would give about 152.38 instead.
  EXPECT_DOUBLE_EQ(converted.body[0]["realizedGainYtd"].get<double>(), 200);
  EXPECT_TRUE(converted.body[0]["warnings"].empty());
}

TEST_F(TaxRoutes, PagePlanAndScenariosForOneHolder) {
  // Two holders separated by a semicolon, so each one's page shows half of this wallet.
  std::string shared = wallet("Común", {{"owner", "@tú;Ana"}});
  std::string mine = wallet("Mía");
  buy(shared, "A", 10, 10, "2023-01-10");
  buy(mine, "B", 10, 50, "2023-01-10");
  sell(shared, "A", 2, 20, "2024-02-01");
  prices("A", {{"2024-06-14", 20, std::nullopt}});
  prices("B", {{"2024-06-14", 40, std::nullopt}});

  Reply ana = call("GET", "/api/tax/page?holder=Ana");
  ASSERT_EQ(ana.status, 200);
  EXPECT_EQ(ana.body["holders"], Json::array({"Ana"}));
  ASSERT_EQ(ana.body["rows"].size(), 1u);
  EXPECT_DOUBLE_EQ(ana.body["rows"][0]["qty"].get<double>(), 4);      // half of 8
  EXPECT_DOUBLE_EQ(ana.body["tiles"]["realized"].get<double>(), 10);  // half of 2 × 10
  EXPECT_EQ(ana.body["tiles"]["realizedNote"], "base del año fiscal de este titular");

  Reply me = call("GET", "/api/tax/page?excludeTickers=A");
  ASSERT_EQ(me.body["rows"].size(), 1u);
  EXPECT_EQ(me.body["rows"][0]["ticker"], "B");
  EXPECT_DOUBLE_EQ(me.body["tiles"]["realized"].get<double>(), 10);  // exclusions keep the base
  ASSERT_EQ(me.body["losses"]["rows"].size(), 1u);
  // Ten units bought at 50 and now at 40: 10 × (40 − 50) = −100.
  EXPECT_DOUBLE_EQ(me.body["losses"]["rows"][0]["loss"].get<double>(), -100);

  // Gross 100 at least tax: B's loss lot first (10 × 40 = 400 ≥ 100 → 2.5 units).
  Reply plan = call("GET", "/api/tax/plan?target=100&mode=gross&strategy=min-tax");
  ASSERT_EQ(plan.status, 200);
  // B alone covers the target: selling 2.5 units at 40 raises 100 and realises a loss of 25,
  // whereas each unit of A would realise a gain of 10.
  ASSERT_EQ(plan.body["sells"].size(), 1u);
  EXPECT_EQ(plan.body["sells"][0]["ticker"], "B");
  EXPECT_NEAR(plan.body["gross"].get<double>(), 100, 0.01);
  EXPECT_TRUE(plan.body["achieved"].get<bool>());

  Reply cards = call("GET", "/api/tax/scenarios?target=100&mode=net");
  ASSERT_EQ(cards.status, 200);
  EXPECT_EQ(cards.body["strategies"].size(), 3u);

  // A target that is not a number, an unknown mode, an unknown strategy and a negative target:
  // each must answer 400 with a text.
  for (const char* bad : {"/api/tax/plan?target=abc", "/api/tax/plan?target=10&mode=x",
                          "/api/tax/scenarios?target=10&strategy=x", "/api/tax/plan?target=-5"}) {
    SCOPED_TRACE(bad);
    Reply r = call("GET", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body["error"].is_string());
  }
}

}  // namespace
}  // namespace corvena::testing
