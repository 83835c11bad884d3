/*
 * Simulates prices that move by a factor towards a date. parseWhatIf turns the request text into a
 * WhatIf, and whatIfTransformer wraps that in a RowTransformer whose rewrite step passes a
 * ticker's rows to whatIfRows. whatIfRefDate separately decides which date the answer refers to.
 * Dates are compared as text, which gives calendar order only because they are YYYY-MM-DD.
 */
#include "core/engine/what_if_prices.h"

#include <cmath>

#include "core/common/dates.h"
#include "core/common/json.h"
#include "core/engine/months.h"

namespace corvena::engine {

std::optional<WhatIf> parseWhatIf(const std::string& text) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line tests.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  WhatIf w;
  if (auto f = j.find("f"); f != j.end() && f->is_object()) {
    for (const auto& [ticker, v] : f->items()) {
      // An unusable factor is dropped on its own and the other tickers still count. Zero is
      // accepted and means the price falls to nothing.
      if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0) w.factors[ticker] = v.get<double>();
    }
  }
  if (w.factors.empty()) return std::nullopt;
  if (auto d = j.find("date"); d != j.end() && d->is_string() && isIsoDate(d->get<std::string>())) {
    w.date = d->get<std::string>();
  }
  return w;
}

std::vector<PriceRow> whatIfRows(const std::vector<PriceRow>& rows, double k, const std::string& today,
                                 const std::string& target) {
  std::vector<PriceRow> kept;
  for (const auto& r : rows) {
    // A row whose date is not `YYYY-MM-DD` (a synchronised row may carry any text) is no base.
    if (r.date <= today && isIsoDate(r.date)) kept.push_back(r);
  }
  if (kept.empty()) return rows;
  // Taking the last kept row as the base relies on the rows arriving oldest first.
  const std::string a = kept.back().date;
  const double c0 = kept.back().close, c1 = c0 * k;
  std::vector<PriceRow> out;
  for (const auto& r : kept) {
    if (r.date < target) out.push_back(r);
  }
  const double ta = static_cast<double>(*dayNumber(a)), te = static_cast<double>(*dayNumber(target));
  for (const std::string& ym : monthRange(a, target)) {
    std::string end = monthEnd(ym);
    // A month end that passes both tests proves that target lies after a, so the division below
    // never has a zero divisor. With a target on or before a, no month end is added.
    if (end <= a || end >= target) continue;
    double t = static_cast<double>(*dayNumber(end));
    // For example, a close of 100 on 2024-01-15 with k 1.2 and target 2024-03-15 spans 60 days:
    // January's end is day 16 and gets 105.33, February's end is day 45 and gets 115.
    out.push_back(PriceRow{end, c0 + (c1 - c0) * (t - ta) / (te - ta), std::nullopt});
  }
  out.push_back(PriceRow{target, c1, std::nullopt});
  return out;
}

RowTransformer whatIfTransformer(const WhatIf& whatIf, const std::string& today) {
  const std::string target = whatIf.date ? *whatIf.date : today;
  // Both lambdas hold their own copies of the factors, so the transformer does not depend on
  // whatIf staying alive.
  auto keeps = [factors = whatIf.factors](const std::string& ticker) { return !factors.count(ticker); };
  auto rewrite = [factors = whatIf.factors, today, target](const std::string& ticker, const PriceRows& rows) {
    auto it = factors.find(ticker);
    if (it == factors.end()) return rows;
    return whatIfRows(rows, it->second, today, target);
  };
  return RowTransformer(rewrite, keeps);
}

std::optional<std::string> whatIfRefDate(const WhatIf& whatIf, const std::optional<std::string>& asOf,
                                         const std::string& today) {
  if (whatIf.date && *whatIf.date > today) return whatIf.date;
  return asOf;
}

}  // namespace corvena::engine
