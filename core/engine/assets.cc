// Wallet currency factor, asset colours and letters, and the normalised month series.
#include <algorithm>
#include <cmath>

#include "core/common/utf8.h"
#include "core/engine/positions.h"
#include "core/engine/replay_table.h"

namespace corvena::engine {

double walletFactor(std::string_view currency, const SpotRates* rates) {
  if (!rates) return 1;
  // A rate that is not a usable number would turn every amount into infinity.
  auto usable = [](double rate, double fallback) { return std::isfinite(rate) && rate > 0 ? rate : fallback; };
  if (currency == "USD") return 1 / usable(rates->usd, kFallbackUsd);
  if (currency == "GBP") return 1 / usable(rates->gbp, kFallbackGbp);
  return 1;
}

TickerOrder tickerOrder(std::span<const Transaction* const> txs) {
  // Few distinct tickers among many transactions: dedupe before sorting.
  TextPlaces seen;
  const std::string* last = nullptr;
  for (const Transaction* t : txs) {
    if (isCashFlowKind(t->type) || (last && *last == t->ticker)) continue;
    seen.add(t->ticker);
    last = &t->ticker;
  }
  TickerOrder order;
  order.reserve(seen.size());
  for (uint32_t place = 0; place < seen.size(); ++place) order.push_back(seen.at(place));
  std::sort(order.begin(), order.end());
  return order;
}

TickerOrder tickerOrder(const std::vector<Transaction>& txs) {
  TxRefs refs = refsOf(txs);
  return tickerOrder(refs);
}

std::string assetColor(const std::string& ticker, const AssetSetting* setting, const TickerOrder& order) {
  if (setting && setting->color && !setting->color->empty()) return *setting->color;
  auto it = std::lower_bound(order.begin(), order.end(), ticker);
  size_t i = (it != order.end() && *it == ticker) ? static_cast<size_t>(it - order.begin()) : 0;
  return kAssetPalette[i % 20];
}

std::string assetLetter(const std::string& ticker, const AssetSetting* setting) {
  if (setting && setting->letter && !setting->letter->empty()) return *setting->letter;
  if (ticker.empty()) return {};
  return firstChars(ticker, 1);
}

const AssetSetting* findSetting(const std::vector<AssetSetting>& settings, const std::string& walletId,
                                const std::string& ticker) {
  for (const auto& s : settings) {
    if (s.walletId == walletId && s.ticker == ticker) return &s;
  }
  return nullptr;
}

std::vector<double> normalisedMonthSeries(const PriceSeries& series, const std::optional<std::string>& asOf) {
  // Only the last 14 months count: walk back from the last row on or before `asOf`, taking
  // the first row met of each month (its last close), and stop at the 15th month.
  const size_t end = asOf ? series.endOnOrBefore(*asOf) : series.size();
  std::vector<double> closes;  // last close of each month, newest first
  int32_t month = 0;
  for (size_t i = end; i > 0;) {
    --i;
    const int32_t ym = series.keys[i] / 100;
    if (!closes.empty() && ym == month) continue;
    if (closes.size() == 14) break;
    closes.push_back(series.closes[i]);
    month = ym;
  }
  std::reverse(closes.begin(), closes.end());
  if (closes.size() < 2) return {};
  auto [lo, hi] = std::minmax_element(closes.begin(), closes.end());
  double min = *lo, max = *hi;
  for (double& c : closes) c = max == min ? 0.5 : (c - min) / (max - min);
  return closes;
}

}  // namespace corvena::engine
