// Price history refresh and lookups over the stored price_history: which tickers are priced,
// the refresh policies (one ticker, missing ranges, everything, one wallet), manual prices and
// the close on or before a date. Downloads go through the active price feed, one ticker after
// another, with the core lock released only around each network wait (waitUnlocked, here). The
// downloads are stored a few at a time, each group in one write batch with no wait inside (one
// image per group), so a write another request makes during a refresh is saved at once.
//
// Every function here REQUIRES the core lock and an open database.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/common/result.h"
#include "core/market/feed.h"

namespace corvena::market {

inline constexpr const char* kNoHistory = "Sin datos de histórico";
inline constexpr const char* kNoHistoryAtSource = "Sin datos de histórico en Yahoo";
inline constexpr const char* kManualTicker = "Activo con precio manual: no se refresca desde Yahoo";
// The code of a failed download whose failure carries none ("network" comes from the HTTP client,
// "unknown-symbol" from a feed told the symbol does not exist).
inline constexpr const char* kSourceError = "source-error";

// One item of a refresh answer's `updated` list.
struct RefreshEntry {
  std::string ticker;
  double price = 0;          // the last downloaded monthly close; 0 on failure
  std::string date;          // its date; "" on failure
  std::optional<int> count;  // number of monthly rows, where the policy reports it
  std::optional<std::string> error;
  std::string code;  // with an error: "network", "unknown-symbol", "source-error", "no-history" or "manual-price"
};
Json toJson(const RefreshEntry& entry);
Json toJson(const std::vector<RefreshEntry>& entries);  // {"updated": [...]}

// Income and cash kinds carry no price.
bool pricedKind(const std::string& type);
// Distinct tickers of priced transactions, in order of first appearance, without the manual
// tickers (compared in upper case) and without empty tickers.
std::vector<std::string> pricedTickers(const std::vector<Transaction>& txs, const std::set<std::string>& manual);

struct RefreshOptions {
  bool recordTypes = false;     // store the deduced asset type
  bool recentDaily = false;     // replace the last months with daily closes
  bool withCount = false;       // entries report the number of monthly rows
  bool countOnFailure = false;  // a failed entry reports a count of 0 as well
};
// The shared download step for each ticker in turn. A failure is recorded in that ticker's entry
// and the loop goes on; a failed ticker keeps its stored rows.
std::vector<RefreshEntry> refreshTickers(PriceFeed& feed, const std::vector<std::string>& tickers,
                                         const RefreshOptions& options);

// The user's priced tickers with a gap between their transactions and their stored rows,
// downloaded one after another and stored a few at a time. Nothing needing it makes no request.
std::vector<RefreshEntry> refreshMissing(const std::string& userId);
// Every priced ticker, stored a few at a time: the rate series first, then each ticker with its
// type and its recent daily closes, then the sector weights not fetched for a day.
std::vector<RefreshEntry> refreshAll(const std::string& userId);
// The priced tickers of one wallet, with types, each write saved as it happens.
std::vector<RefreshEntry> refreshWallet(const std::string& userId, const std::string& walletId);

// The single-ticker refresh: {ticker, count, first, last} over all stored rows. Errors carry the
// code "manual" (the ticker is manual), "no-rows" (the source has nothing) or none (a failure).
struct TickerSpan {
  std::string ticker;
  int count = 0;
  std::string first;
  std::string last;
};
Result<TickerSpan> refreshTicker(const std::string& ticker);

// The close used for a date: the source's close on or before it (not stored), else the stored
// row with the latest date on or before it; a manual ticker uses only its stored rows.
std::optional<Close> closeLookup(const std::string& ticker, const std::string& date);
// The stored row with the latest date on or before the date.
std::optional<Close> storedCloseOnOrBefore(const std::string& ticker, const std::string& date);

// Stores a manual close (adjClose = close), replacing a value of the same date.
void saveManualPrice(const std::string& ticker, const std::string& date, double close);

}  // namespace corvena::market
