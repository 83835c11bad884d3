/*
 * Maintains the followed tickers and benchmark indices, and answers inflation rates by country.
 * Adding a ticker or an index first downloads and stores its price history, then writes the list
 * entry and builds the answer from the database. The views read stored data only and make no
 * request. Network calls run inside waitUnlocked, so the database may change during each of them,
 * while reads and writes happen with the lock held. Failures travel back as a RouteError with an
 * HTTP status.
 */
#include "core/market/watchlist.h"

#include <unicode/unistr.h>

#include <cmath>
#include <ctime>

#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/records_json.h"
#include "core/common/utf8.h"
#include "core/db/db.h"
#include "core/market/feed_util.h"
#include "core/market/prices.h"

namespace corvena::market {
namespace {

using detail::trim;
using detail::upper;

Json orNull(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

RouteError failure(int status, const std::string& text, const std::string& code = "") {
  return RouteError{status, Err(text, code)};
}

// A failed download: 404 when the source does not know the ticker, else 500 with its text.
RouteError downloadFailure(const Error& e) {
  if (e.code == "unknown-symbol") return failure(404, kNoDataAtSource);
  return failure(500, e.message, e.code.empty() ? kSourceError : e.code);
}

// The history of a ticker to follow or compare against, stored with its official name.
RouteResult<HistoryResult> downloadAndStore(PriceFeed& feed, const std::string& ticker) {
  // Nothing is written until the download has succeeded with at least one row, so a ticker without
  // data leaves no trace in the database.
  auto hist = waitUnlocked([&] { return feed.monthlyHistory(ticker); });
  if (!hist.ok()) return downloadFailure(hist.error());
  if (hist->rows.empty()) return failure(404, kNoDataAtSource);
  if (hist->officialName && !hist->officialName->empty()) db::setTickerName(ticker, *hist->officialName);
  db::mergePrices(ticker, hist->rows);
  return std::move(*hist);
}

// The close the source used for the date (its own date), else the stored one on or before it.
struct Base {
  std::string since;
  std::optional<double> price;
};
// The source may answer with an earlier trading day: asked for Saturday 2024-06-15 it can return
// Friday 2024-06-14, and that Friday becomes `since`. The stored fallback keeps the requested date
// even when its close comes from an older row. Without either, the price stays empty.
Base baseFor(PriceFeed& feed, const std::string& ticker, const std::string& date) {
  auto used = waitUnlocked([&] { return feed.closeAt(ticker, date); });
  if (used.ok() && used->has_value()) return Base{(*used)->date, (*used)->close};
  auto stored = storedCloseOnOrBefore(ticker, date);
  return Base{date, stored ? std::optional<double>(stored->close) : std::nullopt};
}

// Compares exactly, so callers pass the ticker already in upper case.
std::optional<WatchlistItem> followed(const std::string& ticker) {
  for (auto& item : db::readWatchlist()) {
    if (item.ticker == ticker) return item;
  }
  return std::nullopt;
}

int currentLocalYear() {
  std::time_t secs = static_cast<std::time_t>(nowMs() / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return local.tm_year + 1900;
}

}  // namespace

// The colour depends only on the ticker, so it is the same on each call. The hash runs over UTF-16
// units and wraps at 32 bits: "KO" gives 75 * 31 + 79 = 2404, and 2404 % 7 = 3 picks "#8764B8".
// Reordering or resizing the palette changes existing badges.
std::string defaultBadgeColor(const std::string& ticker) {
  static const char* const kColors[] = {"#0078D4", "#76B900", "#C42B1C", "#8764B8", "#0E7C66", "#9D5D00", "#5B6470"};
  uint32_t h = 0;
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(ticker);
  for (int32_t i = 0; i < units.length(); ++i) h = h * 31u + units.charAt(i);
  return kColors[h % 7];
}

Json watchlistView(const WatchlistItem& item, const std::map<std::string, std::string>& names) {
  std::vector<PriceRow> rows = db::readPrices(item.ticker);
  double price = rows.empty() ? 0 : rows.back().close;
  Json series = Json::array();
  // At most the last 24 closes. The size test comes first because the subtraction is unsigned and
  // would wrap on a shorter history.
  for (size_t i = rows.size() > 24 ? rows.size() - 24 : 0; i < rows.size(); ++i) series.push_back(rows[i].close);
  std::optional<double> reference = item.basePrice;
  // A stored base price takes precedence; the close at `since` is looked up only when there is
  // none.
  if (!reference && item.since) {
    if (auto close = storedCloseOnOrBefore(item.ticker, *item.since)) reference = close->close;
  }
  Json change = nullptr;
  // A base of 100 and a price of 110 give 10. It stays null without a positive base or without
  // stored rows, where the price is 0.
  if (reference && *reference > 0 && price > 0) change = (price / *reference - 1) * 100;
  auto name = names.find(item.ticker);
  return Json{{"ticker", item.ticker},
              {"name", name == names.end() ? Json(nullptr) : Json(name->second)},
              {"label", orNull(item.label)},
              {"since", orNull(item.since)},
              {"currency", orNull(item.currency)},
              {"price", price},
              {"series", series},
              {"changePct", change},
              {"letter", orNull(item.letter)},
              {"color", orNull(item.color)},
              {"logo", orNull(item.logo)},
              {"defaultColor", defaultBadgeColor(item.ticker)}};
}

RouteResult<Json> followTicker(PriceFeed& feed, const std::string& rawTicker, const std::string& rawSince,
                               const std::optional<std::string>& rawLabel) {
  std::string ticker = upper(trim(rawTicker));
  if (ticker.empty()) return failure(400, kTickerMissing);
  std::string since = trim(rawSince).empty() ? today() : trim(rawSince);
  // Must come before baseFor, whose fallback reads the rows stored here.
  auto hist = downloadAndStore(feed, ticker);
  if (auto* e = std::get_if<RouteError>(&hist)) return *e;
  Base base = baseFor(feed, ticker, since);
  db::NewWatchlistItem item;
  item.ticker = ticker;
  item.since = base.since;
  item.basePrice = base.price;
  item.currency = std::get<HistoryResult>(hist).currency;
  if (rawLabel && !trim(*rawLabel).empty()) item.label = trim(*rawLabel);
  db::addWatchlistItem(item);
  return watchlistView(*followed(ticker), db::readTickerNames());
}

RouteResult<Json> patchFollowed(PriceFeed& feed, const std::string& rawTicker, const Json& body) {
  std::string ticker = upper(rawTicker);
  auto item = followed(ticker);
  if (!item) return failure(404, kNotFollowed);
  // Separates three cases: a missing key or a value of another type gives nothing, null gives an
  // empty string, and a string is trimmed.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return trim(it->get<std::string>());
  };
  db::WatchlistPatch patch;
  patch.label = text("label");
  patch.color = text("color");
  patch.logo = text("logo");
  if (auto letter = text("letter")) patch.letter = firstChars(*letter, 2);
  // A null or blank date, or the one already stored, is ignored and costs no request.
  if (auto since = text("since"); since && !since->empty() && since != item->since) {
    auto used = waitUnlocked([&] { return feed.closeAt(ticker, *since); });
    if (used.ok() && used->has_value()) {
      // Date and price are taken together from the source's answer, so the base price belongs to
      // the date shown.
      patch.since = (*used)->date;
      patch.basePrice = (*used)->close;
    } else {
      patch.since = *since;
      if (auto stored = storedCloseOnOrBefore(ticker, *since)) patch.basePrice = stored->close;
    }
  }
  db::updateWatchlistItem(ticker, patch);
  return watchlistView(*followed(ticker), db::readTickerNames());
}

// The label falls back from the index's own label to the ticker's stored name and then to the
// ticker itself; empty strings count as absent.
Json benchmarkView(const BenchmarkIndex& index, const std::map<std::string, std::string>& names) {
  std::string label = index.ticker;
  if (index.label && !index.label->empty()) {
    label = *index.label;
  } else if (auto it = names.find(index.ticker); it != names.end() && !it->second.empty()) {
    label = it->second;
  }
  return Json{{"ticker", index.ticker}, {"label", label}};
}

RouteResult<Json> addBenchmark(PriceFeed& feed, const std::string& rawTicker) {
  std::string ticker = upper(trim(rawTicker));
  if (ticker.empty()) return failure(400, kTickerMissing);
  // Downloading first means that an index is listed only once its history is stored.
  auto hist = downloadAndStore(feed, ticker);
  if (auto* e = std::get_if<RouteError>(&hist)) return *e;
  db::addBenchmarkIndex(ticker, std::get<HistoryResult>(hist).officialName);
  // Reads the list back so that the answer shows the entry as stored.
  for (const auto& index : db::readBenchmarkIndices()) {
    if (index.ticker == ticker) return benchmarkView(index, db::readTickerNames());
  }
  return failure(500, "Error: el índice no se guardó", kSourceError);
}

// Pairs the country code our callers use with the World Bank's code. The same table builds the
// request and maps the answer back, so a new area needs only a new pair here.
const std::vector<InflationArea>& inflationAreas() {
  static const std::vector<InflationArea> kAreas = {{"es", "ESP"}, {"us", "USA"}, {"uk", "GBR"}, {"fr", "FRA"},
                                                    {"it", "ITA"}, {"pt", "PRT"}, {"de", "DEU"}, {"ea", "EMU"}};
  return kAreas;
}

// Fetches all areas in one request and touches no database, which lets it run with the lock
// released.
Result<std::vector<InflationRate>> downloadInflation(const net::FetchFn& fetch, const std::string& baseUrl) {
  std::string codes;
  for (const auto& a : inflationAreas()) codes += (codes.empty() ? "" : ";") + std::string(a.worldBank);
  net::HttpRequest req;
  // Only one page is read, so per_page has to cover the years of all areas together.
  req.url = baseUrl + "/v2/country/" + codes + "/indicator/FP.CPI.TOTL.ZG?" +
            net::queryString({{"format", "json"}, {"per_page", "1000"}});
  req.headers.emplace_back("Accept", "application/json");
  auto res = fetch(req);  // REQUIRES the core lock released (inflationFor waits for this call)
  if (!res.ok()) return res.error();
  if (!res->ok()) return Err("HTTP " + std::to_string(res->status));
  auto body = detail::jsonBody(*res);
  if (!body.ok()) return body.error();
  std::vector<InflationRate> out;
  // The World Bank answers with an array of paging data followed by the observations. Another
  // shape yields an empty list, not an error.
  if (!body->is_array() || body->size() < 2 || !(*body)[1].is_array()) return out;
  for (const auto& obs : (*body)[1]) {
    if (!obs.is_object()) continue;
    auto iso = obs.find("countryiso3code");
    auto date = obs.find("date");
    // The value is null for years without a figure; such observations are skipped below.
    auto value = obs.find("value");
    if (iso == obs.end() || !iso->is_string() || date == obs.end() || !date->is_string() || value == obs.end() ||
        !value->is_number())
      continue;
    const InflationArea* area = nullptr;
    for (const auto& a : inflationAreas()) {
      if (iso->get<std::string>() == a.worldBank) area = &a;
    }
    if (!area) continue;
    const std::string year = date->get<std::string>();
    char* end = nullptr;
    long y = std::strtol(year.c_str(), &end, 10);
    // The whole text must be a number: "2023" passes, while "2023M01" stops at the "M" and is
    // skipped. The empty check is needed because strtol also ends at the terminator there.
    if (year.empty() || *end != '\0') continue;
    double rate = value->get<double>();
    if (!std::isfinite(rate)) continue;
    out.push_back(InflationRate{area->code, static_cast<int>(y), rate});
  }
  return out;
}

RouteResult<std::vector<InflationRate>> inflationFor(const std::string& country, const net::FetchFn& fetch,
                                                     const std::string& baseUrl) {
  bool known = false;
  for (const auto& a : inflationAreas()) known = known || country == a.code;
  if (!known) return failure(400, kCountryUnsupported);
  std::vector<InflationRate> rows = db::readInflationRates(country);
  // Last year's figure counts as current: during 2025 a last row of 2024 is answered from the
  // database, while 2023 triggers a download. This relies on the rows being sorted by year.
  if (!rows.empty() && rows.back().year >= currentLocalYear() - 1) return rows;
  auto fresh = waitUnlocked([&] { return downloadInflation(fetch, baseUrl); });
  if (!fresh.ok()) return failure(500, fresh.message(), fresh.error().code.empty() ? kSourceError : fresh.error().code);
  // An answer without usable rates falls back to the stored rows, which may be old or empty.
  if (fresh->empty()) return rows;
  // Stores the rates of all areas, so a later request for another country may need no download.
  db::mergeInflationRates(*fresh);
  return db::readInflationRates(country);
}

}  // namespace corvena::market
