// How far the portfolio fell from its previous peak, measured on the modified Dietz returns so
// that contributions and withdrawals do not move it: the drawdown line, the worst fall with its
// trough and peak months, the months it took to come back, where it stands now, and the
// stretches spent at the peak.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine/analysis_figures.h"

namespace corvena::engine {

struct DrawdownPoint {
  std::string ym;
  double dd = 0;  // percent, ≤ 0
};

struct PeakStretch {
  std::string from, to;
  int months = 0;  // points at the peak
};

// A month counts as at the peak when its drawdown is ≥ −1e-9; the tiles treat a figure above
// −0.05 % as no fall at all.
inline constexpr double kAtPeak = -1e-9;
inline constexpr double kNoFall = -0.05;
inline constexpr int kPeakStretchMonths = 6;

struct Drawdown {
  std::vector<DrawdownPoint> points;
  double worst = 0;                        // the lowest drawdown (its first occurrence)
  std::string trough;                      // its month
  std::string peak;                        // the last month at the peak before the trough
  std::optional<int> recoveryMonths;       // from the trough back to the peak; none while pending or without a fall
  bool pending = false;                    // fell and has not come back to the peak
  double current = 0;                      // the last drawdown
  bool atPeakNow = true;                   // current > −0.05
  bool noFall = true;                      // worst ≥ −0.05
  std::vector<PeakStretch> peakStretches;  // runs at the peak of at least six months
};

// None under two points.
std::optional<Drawdown> drawdown(const std::vector<ValuePoint>& points);

}  // namespace corvena::engine
