/*
 * Lists the selectable indices and replays a portfolio's contributions into one of them. The
 * replay first lines up one index close with each month of the values, then finds the first month
 * with both a value and a close above zero. From there it walks the months once, growing the
 * invested sum and the index units together. Both percentages divide by that same invested sum, so
 * their difference compares like with like.
 */
#include "core/engine/benchmark_replay.h"

#include <algorithm>

#include "core/engine/date_keys.h"

namespace corvena::engine {
namespace {

struct Fixed {
  const char* ticker;
  const char* label;
};
constexpr Fixed kFixed[] = {{"IWDA.AS", "MSCI World"}, {"SXR8.DE", "S&P 500"}, {"^IBEX", "IBEX 35"}};

}  // namespace

std::vector<BenchmarkChoice> benchmarkChoices(const std::vector<BenchmarkIndex>& userIndices,
                                              const std::string& current) {
  std::vector<BenchmarkChoice> out;
  for (const auto& f : kFixed) out.push_back({f.ticker, f.label, false});
  auto listed = [&](const std::string& t) {
    return std::any_of(out.begin(), out.end(), [&](const BenchmarkChoice& c) { return c.ticker == t; });
  };
  for (const auto& b : userIndices) {
    if (!listed(b.ticker)) out.push_back({b.ticker, b.label.value_or(b.ticker), true});
  }
  if (!current.empty() && !listed(current)) out.push_back({current, current, false});
  return out;
}

std::optional<BenchmarkReplay> benchmarkReplay(const std::vector<MonthPoint>& values,
                                               const std::vector<MonthPoint>& costs, const PriceSeries& rows) {
  // The close carried forward to each month's last possible day ("-31" compares after every day).
  std::vector<double> closes(values.size(), 0);
  // The row cursor carries over from month to month, so the rows are read once; this relies on
  // both months and rows ascending.
  size_t r = 0;
  double carried = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string cutoff = values[i].ym + "-31";
    const int32_t cutoffKey = orderedDateKey(cutoff);
    auto onOrBefore = [&](int32_t key) {
      return cutoffKey != kNoDateKey ? key <= cutoffKey : dateOfKey(key) <= cutoff;
    };
    for (; r < rows.size() && onOrBefore(rows.keys[r]); ++r) carried = rows.closes[r];
    closes[i] = carried;
  }
  auto firstValue = std::find_if(values.begin(), values.end(), [](const MonthPoint& p) { return p.value > 0; });
  auto firstClose = std::find_if(closes.begin(), closes.end(), [](double c) { return c > 0; });
  // A search that finds nothing gives the size as its offset, so the check below also covers a
  // missing value or close.
  const size_t start =
      std::max(static_cast<size_t>(firstValue - values.begin()), static_cast<size_t>(firstClose - closes.begin()));
  if (start + 2 > values.size()) return std::nullopt;

  const bool withFlows = costs.size() == values.size();
  BenchmarkReplay out;
  double invested = values[start].value;
  // A start value of 1000 at a close of 50 buys 20 units; 100 more at a close of 40 adds 2.5, so
  // 1100 invested is worth 900 in the index.
  double units = invested / closes[start];
  for (size_t i = start; i < values.size(); ++i) {
    if (i > start && withFlows) {
      const double contribution = costs[i].value - costs[i - 1].value;
      invested += contribution;
      if (closes[i] > 0) units += contribution / closes[i];
    }
    BenchmarkPoint p{values[i].ym, closes[i], invested, std::nullopt, std::nullopt};
    if (invested > 0) {
      p.portfolio = (values[i].value / invested - 1) * 100;
      p.index = (units * closes[i] / invested - 1) * 100;
      out.difference = *p.portfolio - *p.index;
    }
    out.points.push_back(p);
  }
  return out;
}

}  // namespace corvena::engine
