// Followed assets, benchmark indices and yearly inflation rates: the watchlist view, following
// and re-basing on the close the price source used for a date, the indices list, the World Bank
// download of the eight areas' consumer-price inflation and its refresh rule. Downloads go through
// the given feed or fetch function; every function REQUIRES the core lock and an open database.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/common/result.h"
#include "core/market/feed.h"
#include "core/net/http.h"

namespace corvena::market {

inline constexpr const char* kTickerMissing = "Falta el ticker";
inline constexpr const char* kNoDataAtSource = "Sin datos en Yahoo para ese ticker";
inline constexpr const char* kNotFollowed = "No lo estás siguiendo";
inline constexpr const char* kCountryUnsupported = "País no soportado";

// {ticker, name, label, since, currency, price, series (last 24 closes), changePct, letter,
// color, logo}; absent values are null.
Json watchlistView(const WatchlistItem& item, const std::map<std::string, std::string>& names);
// The default badge colour of a followed ticker (a 31-multiplier hash over 7 colours).
std::string defaultBadgeColor(const std::string& ticker);

// A failure with the status the route answers (400, 404 or 500).
struct RouteError {
  int status = 500;
  Error error;
};
template <class T>
using RouteResult = std::variant<T, RouteError>;

// Follows (or follows again, which clears the badge) a ticker from `since` (today when blank):
// downloads its history, stores name and rows, and takes as base the close the source used for
// the date, else the stored close on or before it. Answers the new view.
RouteResult<Json> followTicker(PriceFeed& feed, const std::string& ticker, const std::string& since,
                               const std::optional<std::string>& label);
// Applies a PATCH body (label, letter, color, logo, since) to a followed ticker.
RouteResult<Json> patchFollowed(PriceFeed& feed, const std::string& ticker, const Json& body);

// {ticker, label}: the stored label, else the official name, else the ticker.
Json benchmarkView(const BenchmarkIndex& index, const std::map<std::string, std::string>& names);
// Downloads the index's history, stores its name and rows and adds it (again: to the end).
RouteResult<Json> addBenchmark(PriceFeed& feed, const std::string& ticker);

// The route codes "es", "us", "uk", "fr", "it", "pt", "de", "ea" with their World Bank codes.
struct InflationArea {
  const char* code;
  const char* worldBank;
};
const std::vector<InflationArea>& inflationAreas();
// GET {base}/v2/country/ESP;…;EMU/indicator/FP.CPI.TOTL.ZG?format=json&per_page=1000 and the
// observations of the eight areas that carry a numeric year and value.
Result<std::vector<InflationRate>> downloadInflation(const net::FetchFn& fetch, const std::string& baseUrl);
// The country's rates, year ascending; downloads all areas first when it has none or its last
// year is before the current local year minus one.
RouteResult<std::vector<InflationRate>> inflationFor(const std::string& country, const net::FetchFn& fetch,
                                                     const std::string& baseUrl);

}  // namespace corvena::market
