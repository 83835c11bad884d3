/*
 * Checks current euro exchange rates and the conversion of past amounts. Spot rates come from one
 * download of two pairs, cached on the core clock and shared by callers that arrive together; when
 * it fails, earlier rates or fixed ones are served and marked as fallback. RateConverter works on
 * stored monthly series instead and goes through the euro, noting the currencies it has no series
 * for, and ensureRateSeries fills those series beforehand. The spot cache outlives a test, so
 * fixtures reset it before and after. Threaded tests hold the fake's answers to fix the order of
 * events.
 */
#include "core/market/fx.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/api/local_api.h"
#include "core/common/core_lock.h"
#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

constexpr int64_t kMinute = 60 * 1000;

class Spot : public PricesEnv {
 protected:
  void SetUp() override {
    PricesEnv::SetUp();
    // Rates cached by an earlier test would otherwise be served here without any request, and the
    // download counts would be wrong.
    resetSpotRates();
    quote("EURUSD=X", 1.0876);
    quote("EURGBP=X", 0.8571);
  }
  void TearDown() override {
    resetSpotRates();
    PricesEnv::TearDown();
  }
  // The price is Json, not a number, so that the failure tests can also send null or text.
  void quote(const std::string& pair, Json price, int status = 200) {
    fakes::FakeChart c;
    c.meta = {{"currency", "USD"}, {"regularMarketPrice", std::move(price)}};
    c.status = status;
    yahoo->setChart(pair, c);
  }
  // Counting one pair is enough to count downloads, since every download asks for both.
  int downloads() { return yahoo->count("/v8/finance/chart/EURUSD=X"); }
  // The rates as a handler asks for them: with the core lock released for the wait.
  static SpotRates rates() {
    return waitUnlocked([] { return spotRates(); });
  }
};

TEST_F(Spot, OfflineAtFirstStartAnswersTheFallbackAtTheCurrentTime) {
  // Sends the requests to a local port where no server is expected to answer, so the download
  // fails with nothing cached. Only then are the fixed rates 1.08 and 0.85 used.
  setenv("CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9", 1);
  EXPECT_EQ(call("GET", "/api/fx").body,
            (Json{{"eurusd", 1.08}, {"eurgbp", 0.85}, {"asOf", "2024-06-05T12:00:00.000Z"}, {"fallback", true}}));
}

TEST_F(Spot, AFreshDownloadHasNoFallbackField) {
  // The field is left out of the body, not sent as false. The whole-object comparison would catch
  // an extra one.
  EXPECT_EQ(call("GET", "/api/fx").body,
            (Json{{"eurusd", 1.0876}, {"eurgbp", 0.8571}, {"asOf", "2024-06-05T12:00:00.000Z"}}));
  auto seen = yahoo->requests("/v8/finance/chart/EURGBP=X");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query["range"], "1d");
  EXPECT_EQ(seen[0].query["interval"], "1d");
  EXPECT_EQ(seen[0].headers["user-agent"], "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  EXPECT_NE(seen[0].headers["accept"], "application/json");  // no Accept of its own
}

TEST_F(Spot, TheCacheLastsThirtyMinutesOnTheCoreClock) {
  ASSERT_FALSE(rates().fallback);
  clock->advance(10 * kMinute);
  // asOf is the time of the download, not of the call: ten minutes later it still says 12:00.
  EXPECT_EQ(rates().asOf, "2024-06-05T12:00:00.000Z");
  EXPECT_EQ(downloads(), 1);
  // 10 + 21 makes 31 minutes, just past the limit, so the new price is picked up and asOf moves to
  // 12:31.
  clock->advance(21 * kMinute);
  quote("EURUSD=X", 1.09);
  SpotRates later = rates();
  EXPECT_EQ(downloads(), 2);
  EXPECT_EQ(later.usd, 1.09);
  EXPECT_EQ(later.asOf, "2024-06-05T12:31:00.000Z");
}

struct FailureCase {
  const char* name;
  Json price;
  int status;
};

class SpotFailure : public Spot, public testing::WithParamInterface<FailureCase> {};

// Only EURGBP breaks, but the result keeps both old rates and their old time. Fallback here marks
// outdated rates that were once downloaded, not the fixed ones.
TEST_P(SpotFailure, KeepsTheEarlierRatesAndTriesAgainNextTime) {
  ASSERT_FALSE(rates().fallback);
  clock->advance(31 * kMinute);
  quote("EURGBP=X", GetParam().price, GetParam().status);
  SpotRates r = rates();
  EXPECT_TRUE(r.fallback);
  EXPECT_EQ(r.usd, 1.0876);
  EXPECT_EQ(r.gbp, 0.8571);
  EXPECT_EQ(r.asOf, "2024-06-05T12:00:00.000Z");
  (void)rates();
  // The three are the first download, the failed one and the retry.
  EXPECT_EQ(downloads(), 3) << "a failure leaves the cache untouched, so each call tries again";
}

// Three of the four rows arrive with HTTP 200, so the status alone is not enough: a rate must be a
// number and not zero. The text "0.86" is not converted.
INSTANTIATE_TEST_SUITE_P(Failures, SpotFailure,
                         testing::Values(FailureCase{"http_error", 0.86, 500}, FailureCase{"zero_rate", 0, 200},
                                         FailureCase{"missing_rate", nullptr, 200},
                                         FailureCase{"text_rate", "0.86", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Spot, ConcurrentCallersShareOneDownloadOfBothPairsAtOnce) {
  // The prefix matches both pairs, so their answers wait until release is called.
  yahoo->hold("/v8/finance/chart/EUR");
  // The callers below run on other threads and take the core lock themselves. The test has to let
  // go of it or they could never start.
  detail::CoreUnlock letOthersIn;
  auto caller = [] {
    CoreLock l;  // as a route handler would
    return rates();
  };
  auto a = std::async(std::launch::async, caller);
  // Waiting on another thread allows a time limit. If the pairs were fetched one after the other,
  // the first would be held and the second never sent, and the test would fail here instead of
  // hanging on this wait.
  auto bothHeld = std::async(std::launch::async, [&] { yahoo->waitHeld(2); });
  ASSERT_EQ(bothHeld.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the pairs were not fetched together";
  // Started only once the download is known to be in flight. The loop then waits until both
  // callers are counted as waiting; releasing sooner could let this one find a filled cache and
  // prove nothing about sharing.
  auto b = std::async(std::launch::async, caller);
  while (spotWaiters() < 2) std::this_thread::yield();
  yahoo->release();
  SpotRates ra = a.get(), rb = b.get();
  EXPECT_FALSE(ra.fallback);
  EXPECT_FALSE(rb.fallback);
  EXPECT_EQ(rb.gbp, 0.8571);
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(yahoo->count("/v8/finance/chart/EURGBP=X"), 1);
}

TEST_F(Spot, TheStartUpDownloadServesTheFirstCaller) {
  // Whether the download is still running or already done when rates is called, the caller must
  // not cause another.
  startSpotDownload();
  EXPECT_FALSE(rates().fallback);
  startSpotDownload();  // fresh cache: nothing to do
  EXPECT_EQ(downloads(), 1);
}

// ---- Historical conversion -----------------------------------------------------------------

std::vector<PriceRow> series(std::initializer_list<std::pair<const char*, double>> rows) {
  std::vector<PriceRow> out;
  for (auto [d, c] : rows) out.push_back({d, c, std::nullopt});
  return out;
}

// Stands in for the price table. EURGBP ends a month before EURUSD, and other tickers give an
// empty series, which is how a missing currency looks to the converter.
RateConverter::RowsReader reader() {
  return [](const std::string& ticker) {
    if (ticker == "EURUSD=X") return series({{"2024-01-01", 1.10}, {"2024-02-01", 1.08}, {"2024-03-01", 1.09}});
    if (ticker == "EURGBP=X") return series({{"2024-01-01", 0.86}, {"2024-02-01", 0.85}});
    return std::vector<PriceRow>();
  };
}

struct ConvertCase {
  const char* name;
  const char* target;
  double amount;
  const char* from;
  const char* date;
  double expected;
  // Currencies the converter should report afterwards; empty when the conversion needed nothing it
  // lacked.
  std::vector<std::string> missing;
};

class ConvertAt : public testing::TestWithParam<ConvertCase> {};

// A new converter for each row, because the list of missing currencies builds up inside it.
TEST_P(ConvertAt, ConvertsAtTheRatesOfTheDate) {
  RateConverter conv(GetParam().target, reader());
  EXPECT_DOUBLE_EQ(conv.convertAt(GetParam().amount, GetParam().from, GetParam().date), GetParam().expected);
  EXPECT_EQ(conv.missing(), GetParam().missing);
}

// Conversion divides by the source rate and multiplies by the target rate: 1000 / 1.08 * 0.85 is
// about 787.04. The rate is that of the last row on or before the date, or the first row for
// earlier dates. If either series is missing the amount comes back untouched: 500 USD to JPY stays
// 500 and does not stop halfway as euros.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertAt,
    testing::Values(ConvertCase{"usd_to_gbp", "GBP", 1000, "USD", "2024-02-15", 1000 / 1.08 * 0.85, {}},
                    ConvertCase{"usd_to_eur_on_a_row_date", "EUR", 1090, "USD", "2024-03-01", 1090 / 1.09, {}},
                    ConvertCase{"before_the_first_row", "EUR", 110, "USD", "2023-06-01", 110 / 1.10, {}},
                    ConvertCase{"after_the_last_row", "GBP", 100, "EUR", "2030-01-01", 100 * 0.85, {}},
                    ConvertCase{"same_currency", "USD", 123.45, "USD", "2024-02-15", 123.45, {}},
                    ConvertCase{"zero", "GBP", 0, "USD", "2024-02-15", 0, {}},
                    ConvertCase{"missing_source_series", "EUR", 500, "CHF", "2024-02-15", 500, {"CHF"}},
                    ConvertCase{"missing_target_series", "JPY", 500, "USD", "2024-02-15", 500, {"JPY"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertAtWarning, NamesEveryMissingCurrencyOnce) {
  RateConverter conv("EUR", reader());
  EXPECT_EQ(conv.missingWarning(), std::nullopt);
  (void)conv.convertAt(10, "CHF", "2024-01-01");
  (void)conv.convertAt(10, "SEK", "2024-01-01");
  (void)conv.convertAt(20, "CHF", "2024-02-01");
  // An absent amount stays absent and is not turned into zero.
  EXPECT_EQ(conv.convertAt(std::optional<double>(), "CHF", "2024-02-01"), std::nullopt);
  // CHF was converted twice with an amount but is named once.
  EXPECT_EQ(conv.missingWarning(),
            "Faltan tipos de cambio históricos de CHF, SEK: esos importes NO se han convertido a EUR. Pulsa "
            "\"Actualizar precios\" para descargar la serie.");
}

// ---- Filling empty rate series -------------------------------------------------------------

using EnsureRateSeries = PricesEnv;

TEST_F(EnsureRateSeries, DownloadsOnlyEmptySeriesThatAreNeeded) {
  scriptChart("EURUSD=X", months("2023-01-01", 12, 1.05));
  scriptChart("EURGBP=X", months("2023-01-01", 12, 0.85));
  // The euro is the base of every pair, so it has no series of its own to download.
  ensureRateSeries({"EUR", "EUR"}, "EUR");
  EXPECT_EQ(yahoo->count(), 0);

  // USD is listed twice but needs a single series, and the pound is not involved, so its chart is
  // left alone.
  ensureRateSeries({"USD", "EUR", "USD"}, "EUR");
  EXPECT_EQ(dates("EURUSD=X").size(), 12u);
  EXPECT_EQ(yahoo->count("/v8/finance/chart/EURGBP=X"), 0);
  ensureRateSeries({"USD"}, "EUR");  // already stored
  EXPECT_EQ(yahoo->count("/v8/finance/chart/EURUSD=X"), 1);

  // The target currency counts as needed too. EURUSD is already stored, so only the pound series
  // is new.
  ensureRateSeries({"USD"}, "GBP");
  EXPECT_EQ(dates("EURGBP=X").size(), 12u);
}

TEST_F(EnsureRateSeries, AFailedDownloadLeavesTheCurrencyMissing) {
  // The call returns normally in spite of the failure. It shows only later, when the converter
  // finds an empty series, leaves the amount at 100 and names USD in its warning.
  ensureRateSeries({"USD"}, "EUR");  // the fake does not know EURUSD=X
  EXPECT_EQ(yahoo->count("/v8/finance/chart/EURUSD=X"), 1);
  RateConverter conv("EUR", [](const std::string& t) { return db::readPrices(t); });
  EXPECT_EQ(conv.convertAt(100.0, "USD", "2024-01-10"), 100.0);
  ASSERT_TRUE(conv.missingWarning().has_value());
  EXPECT_NE(conv.missingWarning()->find("de USD:"), std::string::npos);
}

}  // namespace
}  // namespace corvena::market

namespace corvena::market {
namespace {

// Starts the local API for real, so unlike Spot it must also reset that API when it ends.
class SpotAtStartUp : public MarketEnv {
 protected:
  void SetUp() override {
    MarketEnv::SetUp();
    resetSpotRates();
  }
  void TearDown() override {
    // Release comes first so that requests still held after a failed assertion are let go before
    // the state behind them is reset.
    yahoo->release();
    resetSpotRates();
    api::resetApiLocal();
    MarketEnv::TearDown();
  }
  // Keeps the start-up off the disk: bytes are stored in memory and the only seed path does not
  // exist.
  CoreOptions apiOptions() {
    CoreOptions options = MarketEnv::options();
    options.byteStore = [](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(); };
    options.seedPaths = std::vector<std::string>{"/nonexistent/semilla.db"};
    return options;
  }
};

TEST_F(SpotAtStartUp, TheLocalApiStartBeginsTheDownloadOfBothPairs) {
  for (auto [pair, price] : {std::pair{"EURUSD=X", 1.0876}, std::pair{"EURGBP=X", 0.8571}}) {
    fakes::FakeChart c;
    c.meta = {{"currency", "USD"}, {"regularMarketPrice", price}};
    yahoo->setChart(pair, c);
  }
  // Has to be in place before the API starts, or the download could finish before the test gets to
  // observe it.
  yahoo->hold("/v8/finance/chart/EUR");
  ASSERT_TRUE(api::arrancarApiLocal(apiOptions()).ok());
  auto held = std::async(std::launch::async, [&] { yahoo->waitHeld(2); });
  ASSERT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no download began at start-up";
  EXPECT_EQ(spotWaiters(), 0);  // nobody asked yet
  // The first caller comes while the start-up download is still on its way, and waits for it.
  auto fx = std::async(std::launch::async, [] { return api::atenderLocal("/api/fx"); });
  while (spotWaiters() == 0) std::this_thread::yield();  // it has joined the download in flight
  // Only now may the answers arrive: the caller is already waiting, so it cannot have been served
  // from a filled cache.
  yahoo->release();
  auto answer = fx.get();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 200);
  // The downloaded rate and not the fixed 1.08, which shows that the caller waited for the answer
  // instead of taking the fallback.
  EXPECT_EQ(Json::parse(*answer->body)["eurusd"], 1.0876);
  EXPECT_EQ(yahoo->count("/v8/finance/chart/EURUSD=X"), 1) << "the first caller shares the start-up download";
}

}  // namespace
}  // namespace corvena::market
