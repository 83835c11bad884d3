// The analysis screen's what-if prices: a price factor per ticker reached at a target date,
// with month-end rows interpolated linearly in time from the last known close, and the
// request value that carries it ({"date": …, "f": {ticker: factor}}).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"

namespace corvena::engine {

struct WhatIf {
  std::map<std::string, double> factors;  // finite numbers ≥ 0 only; never empty
  std::optional<std::string> date;        // a `YYYY-MM-DD` date when one was given
};
// None for unreadable JSON or when no usable factor is left.
std::optional<WhatIf> parseWhatIf(const std::string& text);

// The rows of one ticker under a factor k: the rows on or before `today` are kept (none kept:
// unchanged); from the last kept row (a, c0) to the target (e, c0 × k), rows dated on or after
// e are dropped, every month end strictly between a and e gets the close interpolated in time,
// and (e, c0 × k) closes the list.
std::vector<PriceRow> whatIfRows(const std::vector<PriceRow>& rows, double k, const std::string& today,
                                 const std::string& target);

}  // namespace corvena::engine
