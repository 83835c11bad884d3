/*
 * Supplies today's EUR/USD and EUR/GBP rates and converts past amounts at the rate of their own
 * date. The spot half shares one SpotState per core context: a caller either gets the fresh cache
 * or waits on the future of a single detached download, which stores its result there. The
 * historical half does not use that state; RateConverter reads stored series through the reader it
 * is given, and ensureRateSeries fills the missing series beforehand.
 */
#include "core/market/fx.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "core/market/feed.h"
#include "core/market/feed_util.h"

namespace corvena::market {
namespace {

constexpr int64_t kSpotLifeMs = 30 * 60 * 1000;
constexpr const char* kSpotAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
constexpr const char* kUnavailable = "Tipo de cambio no disponible";

struct Cached {
  double usd = 0;
  double gbp = 0;
  std::string asOf;
  int64_t time = 0;
};

using Flight = std::shared_future<std::optional<Cached>>;

struct SpotState {
  std::mutex m;
  std::optional<Cached> cache;
  std::optional<Flight> inflight;
  int waiters = 0;
};

void waitForDownloadAtExit();

// The spot part of the current core context. A download still running when the process ends
// is waited for before the statics it reads go.
SpotState& spot() {
  // The static's initializer runs once, so the handler is registered a single time however often
  // spot() is called.
  static const bool registered = [] { return std::atexit(waitForDownloadAtExit) == 0; }();
  (void)registered;
  return coreEnv().spot.get<SpotState>();
}

void waitForDownloadAtExit() {
  SpotState& s = spot();
  std::optional<Flight> flight;
  {
    std::lock_guard lock(s.m);
    flight = s.inflight;
  }
  if (flight) flight->wait();
}

Result<double> downloadPair(const net::FetchFn& fetch, const std::string& pair) {
  net::HttpRequest req;
  req.url =
      serviceUrl(Service::YahooQuery1) + "/v8/finance/chart/" + net::percentEncode(pair) + "?range=1d&interval=1d";
  req.headers = {{"User-Agent", kSpotAgent}};
  req.timeoutMs = 10000;
  auto res = fetch(req);
  if (!res.ok()) return res.error();
  if (!res->ok()) return Err("HTTP " + std::to_string(res->status));
  auto body = detail::jsonBody(*res);
  if (!body.ok()) return Err(kUnavailable);
  const Json* result = nullptr;
  if (auto c = body->find("chart"); c != body->end() && c->is_object()) {
    if (auto r = c->find("result"); r != c->end() && r->is_array() && !r->empty()) result = &(*r)[0];
  }
  if (!result || !result->is_object()) return Err(kUnavailable);
  auto meta = result->find("meta");
  if (meta == result->end() || !meta->is_object()) return Err(kUnavailable);
  auto price = meta->find("regularMarketPrice");
  // Written as !(x > 0) so that NaN is refused along with zero and negative prices.
  if (price == meta->end() || !price->is_number() || !(price->get<double>() > 0)) return Err(kUnavailable);
  return price->get<double>();
}

std::optional<Cached> downloadBoth(const net::FetchFn& fetch) {
  auto [usd, gbp] =
      detail::both([&] { return downloadPair(fetch, "EURUSD=X"); }, [&] { return downloadPair(fetch, "EURGBP=X"); });
  // One failed pair discards the other, so a cached entry holds two rates from the same download.
  if (!usd.ok() || !gbp.ok()) return std::nullopt;
  return Cached{*usd, *gbp, nowIso(), nowMs()};
}

bool fresh(const SpotState& s) { return s.cache && nowMs() - s.cache->time < kSpotLifeMs; }

// REQUIRES s.m held.
Flight startLocked(SpotState& s) {
  if (s.inflight) return *s.inflight;
  auto promise = std::make_shared<std::promise<std::optional<Cached>>>();
  s.inflight = promise->get_future().share();
  // Taken on the caller's thread, since feedFetch reads the core context that is current now and
  // may no longer be when the new thread runs.
  net::FetchFn fetch = feedFetch();
  // The download publishes into the context it was started for, current or not by then (its
  // state is shared with the thread, which nobody joins: its outcome travels by the future).
  std::shared_ptr<SpotState> home = coreEnv().spot.share<SpotState>();
  std::thread([promise, fetch, home] {
    std::optional<Cached> got = downloadBoth(fetch);
    {
      SpotState& st = *home;
      std::lock_guard lock(st.m);
      if (got) st.cache = got;
      // Cleared under the same lock that stores the result, so a later caller sees the new cache
      // or, after a failure, can start another download. The promise is fulfilled after the lock
      // is released, as the woken waiters take it next.
      st.inflight.reset();
    }
    promise->set_value(got);
  }).detach();
  return *s.inflight;
}

SpotRates fromCache(const Cached& c, bool fallback) { return SpotRates{c.usd, c.gbp, c.asOf, fallback}; }

}  // namespace

SpotRates spotRates() {
  requireCoreUnlocked("market::spotRates");
  SpotState& s = spot();
  Flight flight;
  {
    std::lock_guard lock(s.m);
    if (fresh(s)) return fromCache(*s.cache, false);
    flight = startLocked(s);
    ++s.waiters;
  }
  // The mutex must be free here: the download thread takes it before set_value, so waiting while
  // holding it would deadlock.
  std::optional<Cached> got = flight.get();
  std::lock_guard lock(s.m);
  --s.waiters;
  if (got) return fromCache(*got, false);
  // The download failed: an expired pair is preferred to the constants, and both carry the
  // fallback flag.
  if (s.cache) return fromCache(*s.cache, true);
  return SpotRates{kFallbackUsd, kFallbackGbp, nowIso(), true};
}

void startSpotDownload() {
  SpotState& s = spot();
  std::lock_guard lock(s.m);
  if (!fresh(s)) (void)startLocked(s);
}

void resetSpotRates() {
  SpotState& s = spot();
  std::optional<Flight> flight;
  {
    std::lock_guard lock(s.m);
    flight = s.inflight;
  }
  if (flight) waitUnlocked([&] { flight->wait(); });
  std::lock_guard lock(s.m);
  s.cache.reset();
}

int spotWaiters() {
  SpotState& s = spot();
  std::lock_guard lock(s.m);
  return s.waiters;
}

// ---- Historical conversion -----------------------------------------------------------------

std::optional<std::string> rateSeriesTicker(const std::string& currency) {
  if (currency == "EUR") return std::nullopt;
  return "EUR" + currency + "=X";
}

RateConverter::RateConverter(std::string target, RowsReader readRows)
    : target_(std::move(target)), readRows_(std::move(readRows)) {}

std::optional<double> RateConverter::rateAt(const std::string& currency, const std::string& date) {
  auto ticker = rateSeriesTicker(currency);
  if (!ticker) return 1.0;
  auto it = series_.find(currency);
  // An empty series is kept too, so a currency without rows is read once and not again for every
  // amount.
  if (it == series_.end()) it = series_.emplace(currency, readRows_(*ticker)).first;
  const auto& rows = it->second;
  if (rows.empty()) return std::nullopt;
  // Finds the first row dated after `date` and steps back one, which gives the last close on or
  // before it; the rows must be in ascending date order. With rows for 2024-01-01 and 2024-02-01,
  // the date 2024-01-20 takes January's close, and 2023-12-15, before the first row, takes
  // January's as well.
  auto after = std::upper_bound(rows.begin(), rows.end(), date,
                                [](const std::string& d, const PriceRow& r) { return d < r.date; });
  return after == rows.begin() ? rows.front().close : std::prev(after)->close;
}

void RateConverter::noteMissing(const std::string& currency) {
  if (std::find(missing_.begin(), missing_.end(), currency) == missing_.end()) missing_.push_back(currency);
}

// Goes through the euro: divides by the source rate, then multiplies by the target rate. 110 USD
// at 1.10 per euro is 100 EUR, which at 0.85 GBP per euro is 85 GBP. If either rate is missing the
// original amount comes back, not the half-converted euro value.
double RateConverter::convertAt(double amount, const std::string& from, const std::string& date) {
  if (amount == 0 || from == target_) return amount;
  double value = amount;
  if (from != "EUR") {
    auto rate = rateAt(from, date);
    if (!rate) {
      noteMissing(from);
      return amount;
    }
    value /= *rate;
  }
  if (target_ != "EUR") {
    auto rate = rateAt(target_, date);
    if (!rate) {
      noteMissing(target_);
      return amount;
    }
    value *= *rate;
  }
  return value;
}

std::optional<double> RateConverter::convertAt(std::optional<double> amount, const std::string& from,
                                               const std::string& date) {
  if (!amount) return amount;
  return convertAt(*amount, from, date);
}

std::optional<std::string> RateConverter::missingWarning() const {
  if (missing_.empty()) return std::nullopt;
  std::string codes;
  for (const auto& c : missing_) codes += (codes.empty() ? "" : ", ") + c;
  std::string text = kMissingRatesWarning;
  // 12 and 3 are the lengths of the two placeholders, so a change to them in kMissingRatesWarning
  // must be made here as well.
  text.replace(text.find("{currencies}"), 12, codes);
  text.replace(text.find("{T}"), 3, target_);
  return text;
}

void ensureRateSeries(const std::vector<std::string>& walletCurrencies, const std::string& target) {
  // Also returns for an empty wallet list, as all_of holds for no elements.
  if (std::all_of(walletCurrencies.begin(), walletCurrencies.end(), [&](const auto& c) { return c == target; })) return;
  std::vector<std::string> codes;
  for (const auto& c : walletCurrencies)
    if (std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(c);
  if (std::find(codes.begin(), codes.end(), target) == codes.end()) codes.push_back(target);
  std::unique_ptr<PriceFeed> feed;
  for (const auto& code : codes) {
    auto ticker = rateSeriesTicker(code);
    // EUR has no series, and one that already has rows is skipped, so this does not bring stored
    // series up to date.
    if (!ticker || !db::readPrices(*ticker).empty()) continue;
    if (!feed) feed = activeFeed();
    auto hist = waitUnlocked([&] { return feed->monthlyHistory(*ticker); });
    if (hist.ok() && !hist->rows.empty()) db::mergePrices(*ticker, hist->rows);
  }
}

}  // namespace corvena::market
