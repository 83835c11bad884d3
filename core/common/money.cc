/*
 * Rounds through decimal text first, so that binary noise just under a half does not turn a cent
 * the wrong way.
 */
#include "core/common/money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvena {

double roundSignificant12(double value) {
  if (!std::isfinite(value) || value == 0) return value;
  char buf[40];
  // One digit before the point and eleven after make 12.
  std::snprintf(buf, sizeof buf, "%.11e", value);
  return std::strtod(buf, nullptr);
}

bool withinAmountLimit(double value) { return std::isfinite(value) && std::fabs(value) <= kAmountLimit; }

bool withinAmountLimit(std::initializer_list<double> values) {
  for (double v : values) {
    if (!withinAmountLimit(v)) return false;
  }
  return true;
}

double roundCents(double value) {
  if (!std::isfinite(value)) return 0;
  // 1.005 * 100 is 100.49999999999999 in binary; this makes it 100.5, which gives 1.01.
  double scaled = roundSignificant12(value * 100);
  double r = std::floor(scaled + 0.5);
  double out = r / 100;
  return out == 0 ? 0.0 : out;  // never a negative zero
}

}  // namespace corvena
