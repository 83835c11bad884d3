// Everything the analysis screen shows beyond the analytics answer, for one window and one
// inflation country, computed in one call from the analytics figures: the headline change, the
// period return, the wallets' window figures and shares, monthly and year returns, year gains
// (with the replay fallback), the drawdown, the inflation comparison, the real returns, the gain
// composition and the closed-sales table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/engine/analysis_figures.h"
#include "core/engine/drawdown.h"
#include "core/engine/inflation.h"

namespace corvena::engine {

struct AnalysisInput {
  std::string window = kWindowAll;
  std::string refDate;
  std::vector<MonthPoint> patrimony;  // value
  std::vector<MonthPoint> costs;      // net contributions in `value`
  std::vector<WalletWindowInput> wallets;
  const Totals* totals = nullptr;
  const std::vector<ClosedSale>* closedSales = nullptr;
  std::vector<FactoredTx> txs;  // the scope's transactions, for the year-gain replay
  std::vector<InflationRate> rates;
};

struct AnalysisFigures {
  std::string window;
  int months = 0;
  WindowSlice slice;
  bool windowActive = false;  // not "Todo" and at least two points
  HeadlineChange headline;
  std::optional<PeriodFigures> period;  // with an active window
  std::vector<WalletShare> wallets;
  double totalGain = 0;  // the period's gain with an active window, else totals.gainTotal
  std::vector<MonthlyReturn> monthlyReturns;
  std::vector<YearReturn> yearReturns;
  std::vector<YearGain> yearGains;
  bool yearGainsByReplay = false;
  std::optional<Drawdown> drawdown;
  std::optional<InflationComparison> inflation;
  std::optional<RealReturns> real;
  GainComposition composition;
  ClosedSalesTable closedSales;
};

// REQUIRES: `window` is a window (windowMonths answers one); totals and closedSales set.
AnalysisFigures analysisFigures(const AnalysisInput& in, PriceBook& prices);
Json toJson(const AnalysisFigures& f);

}  // namespace corvena::engine
