#include "core/engine/price_grid.h"

#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "core/common/dates.h"
#include "core/common/records_json.h"
#include "core/engine/date_keys.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"

namespace corvena::engine {

namespace {

// One ticker's last close of each month it has rows in, ascending by month.
using MonthCloseList = std::vector<std::pair<std::string, double>>;

// Rows ascend, so the rows of one month are one run and the month keeps the run's last close.
// Rows out of order (no reader gives them) are taken one by one, the later row of a month
// winning wherever it stands.
MonthCloseList monthCloses(const std::vector<PriceRow>& rows, double factor, const std::optional<std::string>& asOf) {
  MonthCloseList out;
  bool ascending = true;
  // The "YYYY-MM-" of the last row taken and its month's length: a row that starts the same way
  // needs only its day checked, and belongs to out.back().
  const std::string* last = nullptr;
  int lastMonthDays = 0;
  for (const PriceRow& row : rows) {
    if (asOf && textLess(*asOf, row.date)) break;
    const std::string& d = row.date;
    if (last && d.size() == 10 && std::memcmp(d.data(), last->data(), 8) == 0) {
      const int day = (d[8] - '0') * 10 + (d[9] - '0');
      const bool digits = d[8] >= '0' && d[8] <= '9' && d[9] >= '0' && d[9] <= '9';
      if (!digits || day < 1 || day > lastMonthDays) continue;
      out.back().second = row.close * factor;
      last = &d;
      continue;
    }
    if (!isCalendarDate(d)) continue;  // a synchronised row may carry any text as its date
    last = &d;
    lastMonthDays = daysInMonth(orderedDateKey(d) / 10000, orderedDateKey(d) / 100 % 100);
    std::string_view ym = std::string_view(d).substr(0, 7);
    if (!out.empty() && out.back().first == ym) {
      out.back().second = row.close * factor;
      continue;
    }
    if (!out.empty() && std::string_view(out.back().first) > ym) ascending = false;
    out.emplace_back(std::string(ym), row.close * factor);
  }
  if (ascending) return out;
  std::map<std::string, double> byMonth;
  for (auto& [ym, close] : out) byMonth[ym] = close;
  return MonthCloseList(byMonth.begin(), byMonth.end());
}

}  // namespace

PriceGrid priceGrid(const SortedTxs& txs, double factor, const std::optional<std::string>& asOf, PriceBook& prices) {
  std::vector<std::string> tickers;
  std::set<std::string> seen;
  for (const Transaction* tx : txs) {
    if (isCashFlowKind(tx->type) || !seen.insert(tx->ticker).second) continue;
    tickers.push_back(tx->ticker);
  }
  std::vector<MonthCloseList> closes(tickers.size());
  std::set<std::string> months;
  for (size_t i = 0; i < tickers.size(); ++i) {
    closes[i] = monthCloses(prices.rows(tickers[i]), factor, asOf);
    for (const auto& known : closes[i]) months.insert(months.end(), known.first);
  }
  PriceGrid grid;
  grid.months.assign(months.begin(), months.end());
  for (size_t i = 0; i < tickers.size(); ++i) {
    std::vector<double> list(grid.months.size(), 0);
    const auto& known = closes[i];
    if (!known.empty()) {
      // Every known month is one of the grid's, both ascending: one walk fills the list.
      double carry = known.front().second;  // backward fill before the first known month
      size_t next = 0;
      for (size_t k = 0; k < grid.months.size(); ++k) {
        if (next < known.size() && known[next].first == grid.months[k]) carry = known[next++].second;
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
