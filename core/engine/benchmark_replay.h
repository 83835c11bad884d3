// "Tu cartera vs el mercado": the user's own monthly contributions replayed into an index bought
// instead. The index close of each month is carried forward from its last row; the replay starts
// at the first month where both the portfolio and the index have a value, buys the start value in
// index units and then every month's net contribution at that month's close.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/engine/price_book.h"
#include "core/engine/series.h"

namespace corvena::engine {

inline constexpr const char* kDefaultBenchmark = "IWDA.AS";

struct BenchmarkChoice {
  std::string ticker;
  std::string label;
  bool user = false;  // one of the user's benchmark indices (removable)
};
// The fixed list ("IWDA.AS" MSCI World, "SXR8.DE" S&P 500, "^IBEX" IBEX 35), then the user's
// indices not already listed, then `current` when it is in neither.
std::vector<BenchmarkChoice> benchmarkChoices(const std::vector<BenchmarkIndex>& userIndices,
                                              const std::string& current);

struct BenchmarkPoint {
  std::string ym;
  double close = 0;
  double invested = 0;
  std::optional<double> portfolio;  // percent over invested; none while invested ≤ 0
  std::optional<double> index;
};
struct BenchmarkReplay {
  std::vector<BenchmarkPoint> points;  // from the start month
  std::optional<double> difference;    // portfolio − index at the last month with both lines
  bool better() const { return difference && *difference >= 0; }
};
// `values` and `costs` are the window's month values and net contributions (in `value`); `rows`
// the index rows ascending by date (records convert). None under two months from the start ("Sin datos del índice
// todavía.").
std::optional<BenchmarkReplay> benchmarkReplay(const std::vector<MonthPoint>& values,
                                               const std::vector<MonthPoint>& costs, const PriceSeries& rows);

}  // namespace corvena::engine
