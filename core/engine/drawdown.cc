/*
 * Chains the returns of dietzReturns into an index starting at 1 and records how far each month
 * lies below the running maximum. The later steps read that line of points alone. They find the
 * trough, walk back to its peak and forward to the recovery, and collect the runs at the peak.
 */
#include "core/engine/drawdown.h"

#include <algorithm>

namespace corvena::engine {

std::optional<Drawdown> drawdown(const std::vector<ValuePoint>& points) {
  std::vector<ValuePoint> pts;
  for (const auto& p : points) {
    if (!p.ym.empty()) pts.push_back(p);
  }
  if (pts.size() < 2) return std::nullopt;
  Drawdown d;
  d.points.push_back(DrawdownPoint{pts.front().ym, 0});
  double index = 1, peak = 1;
  for (const auto& r : dietzReturns(pts)) {
    index *= 1 + r.r;
    // Returns of +10 % and then −20 % give 1.1 and 0.88, a drawdown of −20 %.
    peak = std::max(peak, index);
    d.points.push_back(DrawdownPoint{r.ym, (index / peak - 1) * 100});
  }
  size_t trough = 0;
  for (size_t i = 1; i < d.points.size(); ++i) {
    if (d.points[i].dd < d.points[trough].dd) trough = i;
  }
  d.worst = d.points[trough].dd;
  d.trough = d.points[trough].ym;
  // The first point has drawdown 0, so the walk back ends there at the latest.
  size_t peakAt = trough;
  while (peakAt > 0 && d.points[peakAt].dd < kAtPeak) --peakAt;
  d.peak = d.points[peakAt].ym;
  if (d.worst < kAtPeak) {
    for (size_t i = trough + 1; i < d.points.size() && !d.recoveryMonths; ++i) {
      if (d.points[i].dd >= kAtPeak) d.recoveryMonths = static_cast<int>(i - trough);
    }
    d.pending = !d.recoveryMonths;
  }
  d.current = d.points.back().dd;
  d.atPeakNow = d.current > kNoFall;
  d.noFall = d.worst >= kNoFall;
  for (size_t i = 0; i < d.points.size();) {
    if (d.points[i].dd < kAtPeak) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < d.points.size() && d.points[j + 1].dd >= kAtPeak) ++j;
    int months = static_cast<int>(j - i + 1);
    if (months >= kPeakStretchMonths) d.peakStretches.push_back(PeakStretch{d.points[i].ym, d.points[j].ym, months});
    i = j + 1;
  }
  return d;
}

}  // namespace corvena::engine
