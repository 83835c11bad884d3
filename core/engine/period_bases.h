// The data behind the period-return explorer: for every ticker of every wallet, the close and
// the held quantity at the reference date minus 1, 2, … 30 calendar years; and the same price
// walk for the followed assets of the watchlist, which are not held.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/engine/price_book.h"
#include "core/engine/series.h"

namespace corvena::engine {

// Element 0 is (null, 0); element k is the year k back. The walk ends with the first year at
// which nothing is left (no close and no quantity, or no close and not yet followed).
struct YearBack {
  std::vector<std::optional<double>> p;
  std::vector<double> q;
};
Json toJson(const YearBack& y);

// The dates 1, 2, … 30 calendar years before a reference date and each ticker's close at them,
// read from the price book once however many wallets hold the ticker.
class YearBackCloses {
 public:
  // One ticker's closes at the dates back, each read on first use (element k: k years back).
  using Walk = std::vector<std::optional<std::optional<double>>>;

  YearBackCloses(const std::string& refDate, PriceBook& prices);
  const std::string& refDate() const { return refDate_; }
  const std::string& date(size_t k) const { return dates_[k]; }  // 1 ≤ k ≤ 30
  Walk& walk(const std::string& ticker);                         // stays where it is
  std::optional<double> close(const std::string& ticker, Walk& walk, size_t k);

 private:
  std::string refDate_;
  PriceBook& prices_;
  std::vector<std::string> dates_;
  std::unordered_map<std::string, Walk> walks_;
};

// ticker → walk, for one wallet's transactions on or before `refDate` (sorted, all kinds).
std::map<std::string, YearBack> periodBases(const SortedTxs& txs, double factor, const std::string& refDate,
                                            PriceBook& prices);
// The same over the request's shared closes (their reference date).
std::map<std::string, YearBack> periodBases(const SortedTxs& txs, double factor, YearBackCloses& closes);
// The walks of every wallet, in the given order, each over its own transactions (taken from
// `txs`, every wallet's) at its factor from `rates` (none: its own currency).
struct WalletBases {
  std::string walletId;
  std::map<std::string, YearBack> byTicker;
};
std::vector<WalletBases> periodBases(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                     const SpotRates* rates, const std::string& refDate, PriceBook& prices);

struct FollowedAsset {
  std::string ticker;
  std::optional<std::string> name;
  std::optional<std::string> label;
  std::optional<std::string> assetType;
  std::string color;
  std::string since;
  double basePrice = 0;
  double last = 0;
  YearBack series;
};
Json toJson(const FollowedAsset& f);

struct FollowedContext {
  std::string refDate;
  const SpotRates* rates = nullptr;      // none: no conversion
  std::vector<std::string> heldTickers;  // the user's asset tickers (any order)
  const std::map<std::string, std::string>* names = nullptr;
  const std::map<std::string, std::string>* types = nullptr;
};
std::vector<FollowedAsset> followedAssets(const std::vector<WatchlistItem>& items, const FollowedContext& ctx,
                                          PriceBook& prices);

}  // namespace corvena::engine
