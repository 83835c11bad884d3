/*
 * Builds year-by-year walks of converted closes and quantities, going back from a reference date,
 * for held and for followed tickers. For holdings, the transactions are replayed once to fill a
 * table of quantities, which is then paired with closes from a YearBackCloses cache that several
 * wallets can share. Followed assets read the price book directly and use a quantity of 1 or 0
 * instead of a replay. Closes are multiplied by a currency factor, quantities are not.
 */
#include "core/engine/period_bases.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/common/records_json.h"
#include "core/engine/months.h"
#include "core/engine/positions.h"

namespace corvena::engine {
namespace {

constexpr int kYearsBack = 30;

}  // namespace

Json toJson(const YearBack& y) {
  Json p = Json::array(), q = Json::array();
  for (const auto& v : y.p) p.push_back(optNum(v));
  for (double v : y.q) q.push_back(num(v));
  return Json{{"p", std::move(p)}, {"q", std::move(q)}};
}

// Index 0 of the dates stays empty so that an index equals the number of years back.
YearBackCloses::YearBackCloses(const std::string& refDate, PriceBook& prices)
    : refDate_(refDate), prices_(prices), dates_(kYearsBack + 1) {
  for (int k = 1; k <= kYearsBack; ++k) dates_[static_cast<size_t>(k)] = shiftYearsRolling(refDate, -k);
}

// Callers may keep the returned reference while adding other tickers, because an unordered_map
// does not move its elements when it grows. The walk must be sized on creation, as close() indexes
// it without a check.
YearBackCloses::Walk& YearBackCloses::walk(const std::string& ticker) {
  auto [it, fresh] = walks_.try_emplace(ticker);
  if (fresh) it->second.resize(dates_.size());
  return it->second;
}

std::optional<double> YearBackCloses::close(const std::string& ticker, Walk& walk, size_t k) {
  // The outer optional tells whether the price was asked for, the inner one whether there was a
  // close. A missing close is therefore remembered too and not looked up again.
  if (!walk[k]) walk[k] = prices_.closeAt(ticker, dates_[k]);
  return *walk[k];
}

std::map<std::string, YearBack> periodBases(const SortedTxs& txs, double factor, const std::string& refDate,
                                            PriceBook& prices) {
  YearBackCloses closes(refDate, prices);
  return periodBases(txs, factor, closes);
}

std::map<std::string, YearBack> periodBases(const SortedTxs& txs, double factor, YearBackCloses& closes) {
  const std::string& refDate = closes.refDate();
  std::map<std::string, YearBack> out;
  std::vector<const std::string*> tickers;  // in the order first met
  std::unordered_set<std::string_view> seen;
  for (const Transaction* tx : txs) {
    // The date is tested before the insert, so a ticker traded only after the reference date gets
    // no walk.
    if (tx->date > refDate || !seen.insert(tx->ticker).second) continue;
    tickers.push_back(&tx->ticker);
  }
  if (tickers.empty()) return out;
  std::vector<YearBack*> walks;
  std::vector<YearBackCloses::Walk*> closed;
  for (const std::string* t : tickers) {
    // Pointers into the map stay valid as later tickers are added, so the loops below can append
    // without looking each ticker up again.
    walks.push_back(&(out[*t] = YearBack{{std::nullopt}, {0}}));
    closed.push_back(&closes.walk(*t));
  }

  // Quantities at each year back (row k, one column per ticker), replayed oldest first.
  const size_t n = tickers.size();
  std::vector<double> qtyAt((kYearsBack + 1) * n, 0);
  HoldingReplay replay(factor);
  size_t next = 0;
  // Runs from the oldest date to the newest so that one replay serves all rows; `next` never moves
  // back, which requires transactions in date order. A transaction dated exactly on the row's date
  // is included.
  for (size_t k = kYearsBack; k >= 1; --k) {
    const std::string& at = closes.date(k);
    while (next < txs.size() && txs[next]->date <= at) replay.apply(*txs[next++]);
    for (size_t i = 0; i < n; ++i) {
      const HoldingState* h = replay.holdings().find(*tickers[i]);
      qtyAt[k * n + i] = h ? h->qty : 0;
    }
  }

  for (size_t k = 1; k <= kYearsBack; ++k) {
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      auto close = closes.close(*tickers[i], *closed[i], k);
      double q = qtyAt[k * n + i];
      walks[i]->p.push_back(close ? std::optional<double>(*close * factor) : std::nullopt);
      walks[i]->q.push_back(q);
      // One ticker with a close or a quantity above 1e-10 keeps the walk going for the whole
      // wallet, so its tickers end with arrays of equal length.
      if (close || q > 1e-10) any = true;
    }
    // The empty year has already been appended when the loop stops: with data up to year 3 and
    // none at year 4, the arrays hold elements 0 to 4.
    if (!any) break;
  }
  return out;
}

std::vector<WalletBases> periodBases(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                     const SpotRates* rates, const std::string& refDate, PriceBook& prices) {
  // Keys and pointers refer into `txs`, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, std::vector<const Transaction*>> byWallet;
  for (const auto& t : txs) byWallet[t.walletId].push_back(&t);
  YearBackCloses closes(refDate, prices);
  std::vector<WalletBases> out;
  out.reserve(wallets.size());
  for (const auto& wallet : wallets) {
    auto it = byWallet.find(wallet.id);
    // A wallet without transactions still gets its entry, with an empty map.
    SortedTxs mine = it == byWallet.end() ? SortedTxs{} : replayOrder(it->second, refDate);
    out.push_back(WalletBases{wallet.id, periodBases(mine, walletFactor(wallet.currency, rates), closes)});
  }
  return out;
}

Json toJson(const FollowedAsset& f) {
  Json j = toJson(f.series);
  return Json{{"ticker", f.ticker},
              {"name", optText(f.name)},
              {"label", optText(f.label)},
              {"assetType", optText(f.assetType)},
              {"color", f.color},
              {"since", f.since},
              {"basePrice", num(f.basePrice)},
              {"last", num(f.last)},
              {"p", j["p"]},
              {"q", j["q"]}};
}

std::vector<FollowedAsset> followedAssets(const std::vector<WatchlistItem>& items, const FollowedContext& ctx,
                                          PriceBook& prices) {
  // Colours follow position in this order: held tickers sorted, then followed-only ones sorted.
  // With B and A held and C followed, A takes 0, B 1 and C 2, so following another asset never
  // shifts a held ticker's colour. From the 21st ticker on, the palette repeats.
  std::set<std::string> held(ctx.heldTickers.begin(), ctx.heldTickers.end());
  std::vector<std::string> order(held.begin(), held.end());
  std::set<std::string> followedOnly;
  for (const auto& item : items) {
    if (!held.count(item.ticker)) followedOnly.insert(item.ticker);
  }
  order.insert(order.end(), followedOnly.begin(), followedOnly.end());
  auto colorOf = [&](const std::string& ticker) {
    auto it = std::find(order.begin(), order.end(), ticker);
    return std::string(kAssetPalette[(it == order.end() ? 0 : static_cast<size_t>(it - order.begin())) % 20]);
  };

  std::vector<FollowedAsset> out;
  for (const auto& item : items) {
    if (!item.since || item.since->empty() || *item.since > ctx.refDate) continue;
    const double factor = walletFactor(item.currency ? *item.currency : "EUR", ctx.rates);
    auto last = prices.closeAt(item.ticker, ctx.refDate);
    // A stored base price wins over the close at the start of following. Without a latest close or
    // a nonzero base the item is left out.
    std::optional<double> base = item.basePrice ? item.basePrice : prices.closeAt(item.ticker, *item.since);
    if (!last || !base || *base == 0) continue;

    FollowedAsset f;
    f.ticker = item.ticker;
    if (ctx.names) {
      if (auto it = ctx.names->find(item.ticker); it != ctx.names->end()) f.name = it->second;
    }
    if (ctx.types) {
      if (auto it = ctx.types->find(item.ticker); it != ctx.types->end()) f.assetType = it->second;
    }
    f.label = item.label;
    f.color = colorOf(item.ticker);
    f.since = *item.since;
    // Base and latest price share one factor, so their ratio stays that of the unconverted prices.
    f.basePrice = *base * factor;
    f.last = *last * factor;
    f.series = YearBack{{std::nullopt}, {0}};
    for (int k = 1; k <= kYearsBack; ++k) {
      std::string at = shiftYearsRolling(ctx.refDate, -k);
      auto close = prices.closeAt(item.ticker, at);
      // Counts as one unit from the start date on: followed since 2021-06-01 with reference
      // 2024-05-10, years 1 and 2 give 1 and year 3 gives 0.
      bool following = *item.since <= at;
      f.series.p.push_back(close ? std::optional<double>(*close * factor) : std::nullopt);
      f.series.q.push_back(following ? 1 : 0);
      // Closes older than the start date still extend the walk; it ends, after appending that
      // year, once both are missing.
      if (!close && !following) break;
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace corvena::engine
