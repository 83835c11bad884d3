#include "core/engine/period_bases.h"

#include <algorithm>
#include <set>

#include "core/common/records_json.h"
#include "core/engine/months.h"
#include "core/engine/positions.h"

namespace corvena::engine {
namespace {

constexpr int kYearsBack = 30;

Json optNum(const std::optional<double>& v) { return v ? num(*v) : Json(nullptr); }
Json optText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json toJson(const YearBack& y) {
  Json p = Json::array(), q = Json::array();
  for (const auto& v : y.p) p.push_back(optNum(v));
  for (double v : y.q) q.push_back(num(v));
  return Json{{"p", std::move(p)}, {"q", std::move(q)}};
}

std::map<std::string, YearBack> periodBases(const SortedTxs& txs, double factor, const std::string& refDate,
                                            PriceBook& prices) {
  std::map<std::string, YearBack> out;
  std::vector<std::string> tickers;
  for (const Transaction* tx : txs) {
    if (tx->date <= refDate && !out.count(tx->ticker)) {
      out[tx->ticker] = YearBack{{std::nullopt}, {0}};
      tickers.push_back(tx->ticker);
    }
  }
  if (tickers.empty()) return out;

  // Quantities at each year back, replayed oldest first.
  std::vector<std::string> dates(kYearsBack + 1);
  for (int k = 1; k <= kYearsBack; ++k) dates[static_cast<size_t>(k)] = shiftYearsRolling(refDate, -k);
  std::vector<std::map<std::string, double>> qtyAt(kYearsBack + 1);
  HoldingReplay replay(factor);
  size_t next = 0;
  for (int k = kYearsBack; k >= 1; --k) {
    const std::string& at = dates[static_cast<size_t>(k)];
    while (next < txs.size() && txs[next]->date <= at) replay.apply(*txs[next++]);
    for (const auto& t : tickers) {
      const HoldingState* h = replay.holdings().find(t);
      qtyAt[static_cast<size_t>(k)][t] = h ? h->qty : 0;
    }
  }

  for (int k = 1; k <= kYearsBack; ++k) {
    const std::string& at = dates[static_cast<size_t>(k)];
    bool any = false;
    for (const auto& t : tickers) {
      auto close = prices.closeAt(t, at);
      double q = qtyAt[static_cast<size_t>(k)][t];
      YearBack& y = out[t];
      y.p.push_back(close ? std::optional<double>(*close * factor) : std::nullopt);
      y.q.push_back(q);
      if (close || q > 1e-10) any = true;
    }
    if (!any) break;
  }
  return out;
}

std::vector<WalletBases> periodBases(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                     const SpotRates* rates, const std::string& refDate, PriceBook& prices) {
  std::vector<WalletBases> out;
  out.reserve(wallets.size());
  for (const auto& wallet : wallets) {
    std::vector<const Transaction*> mine;
    for (const auto& t : txs) {
      if (t.walletId == wallet.id) mine.push_back(&t);
    }
    out.push_back(WalletBases{
        wallet.id, periodBases(replayOrder(mine, refDate), walletFactor(wallet.currency, rates), refDate, prices)});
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
    f.basePrice = *base * factor;
    f.last = *last * factor;
    f.series = YearBack{{std::nullopt}, {0}};
    for (int k = 1; k <= kYearsBack; ++k) {
      std::string at = shiftYearsRolling(ctx.refDate, -k);
      auto close = prices.closeAt(item.ticker, at);
      bool following = *item.since <= at;
      f.series.p.push_back(close ? std::optional<double>(*close * factor) : std::nullopt);
      f.series.q.push_back(following ? 1 : 0);
      if (!close && !following) break;
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace corvena::engine
