#include "core/engine/price_grid.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/common/dates.h"
#include "core/common/records_json.h"
#include "core/engine/date_keys.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"

namespace corvena::engine {

namespace {

// One ticker's last close of each month it has rows in, ascending by month (yyyymm).
using MonthCloseList = std::vector<std::pair<int32_t, double>>;

// Rows ascend, so the rows of one month are one run and the month keeps the run's last close.
// Rows out of order (no reader gives them) are taken one by one, the later row of a month
// winning wherever it stands; the walk ends at the first row dated after `asOf`.
MonthCloseList monthCloses(const PriceSeries& series, double factor, const std::optional<std::string>& asOf) {
  MonthCloseList out;
  const auto& keys = series.keys;
  if (series.ascending) {
    // Each month's run ends where the next month's first key would go: one search per month.
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(asOf ? series.endOnOrBefore(*asOf) : keys.size());
    for (auto it = keys.begin(); it != end;) {
      const int32_t ym = *it / 100;
      it = std::upper_bound(it, end, ym * 100 + 99);
      out.emplace_back(ym, series.closes[static_cast<size_t>(it - keys.begin()) - 1] * factor);
    }
    return out;
  }
  bool ascending = true;
  const int32_t asOfKey = asOf ? orderedDateKey(*asOf) : kNoDateKey;
  auto after = [&](int32_t key) {
    if (!asOf) return false;
    if (asOfKey != kNoDateKey) return asOfKey < key;
    return textLess(*asOf, dateOfKey(key));
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    if (after(keys[i])) break;
    const int32_t ym = keys[i] / 100;
    const double close = series.closes[i] * factor;
    if (!out.empty() && out.back().first == ym) {
      out.back().second = close;
      continue;
    }
    if (!out.empty() && out.back().first > ym) ascending = false;
    out.emplace_back(ym, close);
  }
  if (ascending) return out;
  std::map<int32_t, double> byMonth;
  for (auto& [ym, close] : out) byMonth[ym] = close;
  return MonthCloseList(byMonth.begin(), byMonth.end());
}

// "YYYY-MM" of a yyyymm month.
std::string monthText(int32_t ym) { return dateOfKey(ym * 100 + 1).substr(0, 7); }

}  // namespace

PriceGrid priceGrid(const SortedTxs& txs, double factor, const std::optional<std::string>& asOf, PriceBook& prices) {
  std::vector<std::string> tickers;
  std::set<std::string> seen;
  for (const Transaction* tx : txs) {
    if (isCashFlowKind(tx->type) || !seen.insert(tx->ticker).second) continue;
    tickers.push_back(tx->ticker);
  }
  std::vector<MonthCloseList> closes(tickers.size());
  std::set<int32_t> months;
  for (size_t i = 0; i < tickers.size(); ++i) {
    closes[i] = monthCloses(prices.rows(tickers[i]), factor, asOf);
    for (const auto& known : closes[i]) months.insert(months.end(), known.first);
  }
  const std::vector<int32_t> gridMonths(months.begin(), months.end());
  PriceGrid grid;
  grid.months.reserve(gridMonths.size());
  for (int32_t ym : gridMonths) grid.months.push_back(monthText(ym));
  for (size_t i = 0; i < tickers.size(); ++i) {
    std::vector<double> list(gridMonths.size(), 0);
    const auto& known = closes[i];
    if (!known.empty()) {
      // Every known month is one of the grid's, both ascending: one walk fills the list.
      double carry = known.front().second;  // backward fill before the first known month
      size_t next = 0;
      for (size_t k = 0; k < gridMonths.size(); ++k) {
        if (next < known.size() && known[next].first == gridMonths[k]) carry = known[next++].second;
        list[k] = carry;
      }
    }
    grid.prices.emplace_back(tickers[i], std::move(list));
  }
  return grid;
}

void addPriceGrid(Json& out, const PriceGrid& grid) {
  Json months = Json::array();
  for (const auto& ym : grid.months) {
    months.push_back(JsonObject(3)
                         .add("m", monthLabelOf(ym))
                         .add("y", std::stoi(ym.substr(0, 4)))
                         .add("mo", std::stoi(ym.substr(5, 2)))
                         .take());
  }
  Json prices = Json::object();
  for (const auto& [ticker, list] : grid.prices) {
    Json values = Json::array();
    for (double v : list) values.push_back(num(v));
    prices[ticker] = std::move(values);
  }
  out["priceMonths"] = std::move(months);
  out["prices"] = std::move(prices);
}

}  // namespace corvena::engine
