#include "core/market/prices.h"

#include <algorithm>
#include <map>

#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/market/asset_types.h"
#include "core/market/feed_util.h"
#include "core/market/sectors.h"

namespace corvena::market {
namespace {

const char* const kRateSeries[] = {"EURUSD=X", "EURGBP=X"};
constexpr int64_t kSectorLifeMs = 24 * 60 * 60 * 1000;

bool isManual(const std::string& ticker) { return db::manualPriceTickers().count(detail::upper(ticker)) > 0; }

RefreshEntry failed(const std::string& ticker, const std::string& error, const std::string& code, bool withCount) {
  RefreshEntry e{ticker, 0, "", std::nullopt, error, code};
  if (withCount) e.count = 0;
  return e;
}

// Downloads are stored a few at a time: every kStoreEvery downloads (and after the last one)
// their writes are one write batch, made with the lock held and no wait inside, so each image
// carries several tickers while no write of another request ever waits for the refresh.
constexpr size_t kStoreEvery = 20;

// A ticker's monthly history and, when asked and there are rows, its recent daily closes.
struct Download {
  std::string ticker;
  Result<HistoryResult> hist;
  std::optional<Result<std::vector<PriceRow>>> daily;
};
Download download(PriceFeed& feed, const std::string& ticker, bool withDaily) {
  return waitUnlocked([&] {
    Download d{ticker, feed.monthlyHistory(ticker), std::nullopt};
    if (withDaily && d.hist.ok() && !d.hist->rows.empty()) d.daily = feed.recentDaily(ticker);
    return d;
  });
}

// Monthly history, then the daily closes of the last months, for the series nobody holds; both
// series are stored together after their downloads.
void refreshRateSeries(PriceFeed& feed) {
  std::vector<Download> got;
  for (const char* pair : kRateSeries) got.push_back(download(feed, pair, true));
  db::batchWrites([&] {
    for (const auto& d : got) {
      if (!d.hist.ok() || d.hist->rows.empty()) continue;
      db::mergePrices(d.ticker, d.hist->rows);
      if (d.daily && d.daily->ok()) db::replaceRecent(d.ticker, **d.daily);
    }
  });
}

// Sector weights of every ticker whose last fetch is missing or a day old, stored even when the
// list is empty (which stamps the fetch time). A failure leaves the old weights and stamp.
void refreshStaleSectors(PriceFeed& feed, const std::vector<std::string>& tickers) {
  downloadSectors(feed, tickers, SectorDownload{kSectorLifeMs, true, kStoreEvery});
}

// Stores one download (REQUIRES: inside a write batch) and answers its entry.
RefreshEntry storeDownload(const Download& d, const RefreshOptions& options) {
  const std::string& ticker = d.ticker;
  if (!d.hist.ok()) {
    const std::string& code = d.hist.error().code;
    return failed(ticker, "Error: " + d.hist.message(), code.empty() ? kSourceError : code, options.countOnFailure);
  }
  // The ticker may have been flagged manual while the lock was released.
  if (isManual(ticker)) return failed(ticker, kManualTicker, "manual-price", options.countOnFailure);
  const HistoryResult& hist = *d.hist;
  if (hist.officialName) db::setTickerName(ticker, *hist.officialName);
  if (options.recordTypes && hist.instrumentType) {
    if (auto type = classifyInstrument(*hist.instrumentType, hist.officialName.value_or(""))) {
      db::setTickerTypeAuto(ticker, *type);
    }
  }
  if (hist.rows.empty()) return failed(ticker, kNoHistory, "no-history", options.countOnFailure);
  db::mergePrices(ticker, hist.rows);
  RefreshEntry entry{ticker, hist.rows.back().close, hist.rows.back().date, std::nullopt, std::nullopt, ""};
  if (options.withCount) entry.count = static_cast<int>(hist.rows.size());
  if (d.daily && d.daily->ok()) db::replaceRecent(ticker, **d.daily);
  return entry;
}

}  // namespace

Json toJson(const RefreshEntry& e) {
  Json out{{"ticker", e.ticker}, {"price", num(e.price)}, {"date", e.date}};
  if (e.count) out["count"] = *e.count;
  if (e.error) {
    out["error"] = *e.error;
    out["code"] = e.code;
  }
  return out;
}

Json toJson(const std::vector<RefreshEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(toJson(e));
  return Json{{"updated", list}};
}

bool pricedKind(const std::string& type) {
  return type != "Dividendo" && type != "Interés" && type != "Ingreso" && type != "Reintegro";
}

std::vector<std::string> pricedTickers(const std::vector<Transaction>& txs, const std::set<std::string>& manual) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& t : txs) {
    if (t.ticker.empty() || !pricedKind(t.type) || manual.count(detail::upper(t.ticker))) continue;
    if (seen.insert(t.ticker).second) out.push_back(t.ticker);
  }
  return out;
}

std::vector<RefreshEntry> refreshTickers(PriceFeed& feed, const std::vector<std::string>& tickers,
                                         const RefreshOptions& options) {
  std::vector<RefreshEntry> entries;
  std::vector<Download> pending;
  auto store = [&] {
    db::batchWrites([&] {
      for (const auto& d : pending) entries.push_back(storeDownload(d, options));
    });
    pending.clear();
  };
  for (const auto& ticker : tickers) {
    pending.push_back(download(feed, ticker, options.recentDaily));
    if (pending.size() >= kStoreEvery) store();
  }
  store();
  return entries;
}

std::vector<RefreshEntry> refreshMissing(const std::string& userId) {
  const auto scope = db::sharedUserScope(userId);
  auto manual = db::manualPriceTickers();
  std::map<std::string, std::pair<std::string, std::string>> span;  // ticker → first, last tx date
  for (const auto& t : scope->txs) {
    if (t.ticker.empty() || !pricedKind(t.type)) continue;
    auto [it, fresh] = span.try_emplace(t.ticker, t.date, t.date);
    if (!fresh) {
      it->second.first = std::min(it->second.first, t.date);
      it->second.second = std::max(it->second.second, t.date);
    }
  }
  std::vector<std::string> needed;
  for (const auto& ticker : pricedTickers(scope->txs, manual)) {
    auto rows = db::readPrices(ticker);
    const auto& [first, last] = span[ticker];
    if (rows.empty() || rows.front().date > first || rows.back().date < last) needed.push_back(ticker);
  }
  if (needed.empty()) return {};
  auto feed = activeFeed();
  return refreshTickers(*feed, needed, RefreshOptions{});
}

std::vector<RefreshEntry> refreshAll(const std::string& userId) {
  const auto scope = db::sharedUserScope(userId);
  auto tickers = pricedTickers(scope->txs, db::manualPriceTickers());
  if (tickers.empty()) return {};
  auto feed = activeFeed();
  refreshRateSeries(*feed);
  auto entries = refreshTickers(*feed, tickers, RefreshOptions{true, true, true, true});
  refreshStaleSectors(*feed, tickers);
  return entries;
}

std::vector<RefreshEntry> refreshWallet(const std::string& userId, const std::string& walletId) {
  const auto scope = db::sharedUserScope(userId);
  std::vector<Transaction> txs;
  for (const auto& t : scope->txs)
    if (t.walletId == walletId) txs.push_back(t);
  auto tickers = pricedTickers(txs, db::manualPriceTickers());
  if (tickers.empty()) return {};
  auto feed = activeFeed();
  return refreshTickers(*feed, tickers, RefreshOptions{true, false, true, false});
}

Result<TickerSpan> refreshTicker(const std::string& ticker) {
  if (isManual(ticker)) return Err(kManualTicker, "manual");
  auto feed = activeFeed();
  auto hist = waitUnlocked([&] { return feed->monthlyHistory(ticker); });
  if (!hist.ok()) return hist.error();
  if (isManual(ticker)) return Err(kManualTicker, "manual");
  if (hist->rows.empty()) {
    if (hist->officialName) db::setTickerName(ticker, *hist->officialName);
    return Err(kNoHistoryAtSource, "no-rows");
  }
  db::batchWrites([&] {
    if (hist->officialName) db::setTickerName(ticker, *hist->officialName);
    db::mergePrices(ticker, hist->rows);
  });
  auto rows = db::readPrices(ticker);
  return TickerSpan{ticker, static_cast<int>(rows.size()), rows.front().date, rows.back().date};
}

std::optional<Close> storedCloseOnOrBefore(const std::string& ticker, const std::string& date) {
  std::optional<Close> best;
  for (const auto& r : db::readPrices(ticker)) {
    if (r.date > date) break;
    best = Close{r.date, r.close};
  }
  return best;
}

std::optional<Close> closeLookup(const std::string& ticker, const std::string& date) {
  if (!isManual(ticker)) {
    auto feed = activeFeed();
    auto online = waitUnlocked([&] { return feed->closeAt(ticker, date); });
    if (online.ok() && online->has_value()) return **online;
  }
  // Read after any download: the stored rows may have changed meanwhile.
  return storedCloseOnOrBefore(ticker, date);
}

void saveManualPrice(const std::string& ticker, const std::string& date, double close) {
  db::mergePrices(ticker, {PriceRow{date, close, close}});
}

}  // namespace corvena::market
