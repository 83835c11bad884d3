// The analysis screen's what-if prices: a price factor per ticker reached at a target date,
// with month-end rows interpolated linearly in time from the last known close, the request
// value that carries it ({"date": …, "f": {ticker: factor}}) and the reference date it moves.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/engine/price_source.h"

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

// The rewrite of every ticker's rows under a simulation: a ticker with a factor reaches it at
// the simulation date (at `today` without one), any other ticker keeps its rows.
RowTransformer whatIfTransformer(const WhatIf& whatIf, const std::string& today);
// The reference date of a simulated answer: the simulation date when it lies after `today`,
// else `asOf` (none: today).
std::optional<std::string> whatIfRefDate(const WhatIf& whatIf, const std::optional<std::string>& asOf,
                                         const std::string& today);

}  // namespace corvena::engine
