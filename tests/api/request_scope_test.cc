// What one request sets stays in that request: a price simulation waiting for the exchange
// rates is invisible to a dashboard answered meanwhile.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/market/fx.h"
#include "tests/api/api_fixture.h"
#include "tests/fakes/fake_yahoo.h"

namespace corvena::testing {
namespace {

constexpr int64_t kMinute = 60 * 1000;

class RequestIsolation : public ApiTest {
 protected:
  void SetUp() override {
    yahoo_.useInEnvironment();
    for (auto [pair, price] : {std::pair{"EURUSD=X", 1.0876}, std::pair{"EURGBP=X", 0.8571}}) {
      fakes::FakeChart c;
      c.meta = {{"currency", "USD"}, {"regularMarketPrice", price}};
      yahoo_.setChart(pair, c);
    }
    ApiTest::SetUp();
  }
  void TearDown() override {
    yahoo_.release();
    ApiTest::TearDown();
  }
  fakes::FakeYahoo yahoo_;
};

TEST_F(RequestIsolation, ASimulationWaitingForTheRatesLeavesTheDashboardUntouched) {
  const std::string w = wallet("Bolsa");
  buy(w, "ACME", 10, 100);
  ASSERT_EQ(call("POST", "/api/prices/ACME/manual", Json{{"date", "2024-06-01"}, {"close", 100}}).status, 200);
  ASSERT_EQ(call("GET", "/api/fx").status, 200);  // the rates are fresh now
  const int64_t fresh = clock_->nowMs();
  ASSERT_EQ(call("GET", "/api/dashboard").body["totals"]["value"], 1000);

  // The cache goes stale: the simulation starts a download of the rates, held at the fake.
  clock_->advance(31 * kMinute);
  yahoo_.hold("/v8/finance/chart/EUR");
  auto simulated = std::async(std::launch::async, [&] {
    return call("GET", "/api/analytics?sim=%7B%22f%22%3A%7B%22ACME%22%3A10%7D%7D");  // {"f":{"ACME":10}}
  });
  yahoo_.waitHeld(2);
  while (market::spotWaiters() == 0) std::this_thread::yield();  // its transformer is in place

  // For the dashboard the cached rates are fresh again, so it is answered while the simulation
  // still waits.
  clock_->set(fresh + 10 * kMinute);
  Reply dashboard = call("GET", "/api/dashboard");
  EXPECT_EQ(dashboard.status, 200);
  EXPECT_EQ(dashboard.body["totals"]["value"], 1000) << "the dashboard read the simulated prices";

  yahoo_.release();
  Reply analytics = simulated.get();
  ASSERT_EQ(analytics.status, 200);
  EXPECT_EQ(analytics.body["totals"]["value"], 10000) << "the simulation applies to its own request";
  EXPECT_EQ(call("GET", "/api/dashboard").body["totals"]["value"], 1000);
}

}  // namespace
}  // namespace corvena::testing
