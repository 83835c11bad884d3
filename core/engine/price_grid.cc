#include "core/engine/price_grid.h"

#include <map>
#include <set>

#include "core/common/records_json.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"

namespace corvena::engine {

PriceGrid priceGrid(const SortedTxs& txs, double factor, const std::optional<std::string>& asOf, PriceBook& prices) {
  std::vector<std::string> tickers;
  std::set<std::string> seen;
  for (const Transaction* tx : txs) {
    if (isCashFlowKind(tx->type) || !seen.insert(tx->ticker).second) continue;
    tickers.push_back(tx->ticker);
  }
  std::vector<std::map<std::string, double>> closes(tickers.size());
  std::set<std::string> months;
  for (size_t i = 0; i < tickers.size(); ++i) {
    for (const PriceRow& row : prices.rows(tickers[i])) {
      if (asOf && row.date > *asOf) break;
      std::string ym = yearMonth(row.date);
      closes[i][ym] = row.close * factor;  // rows ascend, so the month keeps its last close
      months.insert(ym);
    }
  }
  PriceGrid grid;
  grid.months.assign(months.begin(), months.end());
  for (size_t i = 0; i < tickers.size(); ++i) {
    std::vector<double> list(grid.months.size(), 0);
    const auto& known = closes[i];
    if (!known.empty()) {
      double carry = known.begin()->second;  // backward fill before the first known month
      for (size_t k = 0; k < grid.months.size(); ++k) {
        if (auto it = known.find(grid.months[k]); it != known.end()) carry = it->second;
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
    months.push_back(
        Json{{"m", monthLabelOf(ym)}, {"y", std::stoi(ym.substr(0, 4))}, {"mo", std::stoi(ym.substr(5, 2))}});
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
