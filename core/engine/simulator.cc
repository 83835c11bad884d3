/*
 * Turns a date, a rate and a set of hypothetical prices into the figures of a price simulation. A
 * typed rate goes through parseRate and rateGrowth to become a fraction, which simulate takes as
 * the common growth for tickers without a price of their own. The simulated total then serves as
 * the end point that projection draws towards. The scenario functions work on plain JSON and copy
 * the list they are given instead of changing it. The functions share no state, and the current
 * date comes in as an argument.
 */
#include "core/engine/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/common/dates.h"
#include "core/engine/months.h"

namespace corvena::engine {
namespace {

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

std::string defaultScenarioDate(std::string_view today) { return addMonths(today, 1); }

Duration scenarioDuration(int days) {
  Duration d;
  if (days <= 0) {
    d.text = "hoy mismo";
  } else if (days < 14) {
    d.unit = Duration::Unit::Days, d.count = days;
    d.text = plural(days, "día", "días");
  } else if (days < 60) {
    d.unit = Duration::Unit::Weeks, d.count = static_cast<int>(std::lround(days / 7.0));
    d.text = plural(d.count, "semana", "semanas");
  } else if (days < 365) {
    d.unit = Duration::Unit::Months, d.count = static_cast<int>(std::lround(days / 30.0));
    d.text = plural(d.count, "mes", "meses");
  } else {
    // Whole years come from integer division and the remainder is rounded to months: 400 days is 1
    // year and 35 days, and 35 ÷ 30 rounds to 1, giving "1 año y 1 mes".
    d.unit = Duration::Unit::Years, d.count = days / 365;
    d.extraMonths = static_cast<int>(std::lround((days % 365) / 30.0));
    d.text = plural(d.count, "año", "años");
    if (d.extraMonths > 0) d.text += " y " + plural(d.extraMonths, "mes", "meses");
  }
  return d;
}

std::optional<double> parseRate(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    // The minus sign U+2212 takes three bytes in UTF-8, so the loop skips two more after it;
    // otherwise its trailing bytes would reach the number.
    if (text.substr(i, 3) == "\xE2\x88\x92") {  // "−"
      s += '-';
      i += 2;
    } else if (text[i] == '%' || text[i] == ' ') {
      continue;
    } else {
      s += text[i] == ',' ? '.' : text[i];
    }
  }
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be consumed, so "5x" gives none, and so does "1.234,5", which becomes
  // "1.234.5" and stops at the second point. Above −100 the base 1 + rate ÷ 100 stays positive, as
  // the fractional power in rateGrowth needs.
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v <= -100) return std::nullopt;
  return v;
}

std::optional<RateMode> rateModeOf(std::string_view text) {
  if (text == "ann") return RateMode::Annual;
  if (text == "tot") return RateMode::Total;
  return std::nullopt;
}

double rateGrowth(double rate, RateMode mode, int days) {
  if (mode == RateMode::Total) return rate / 100;
  return std::pow(1 + rate / 100, std::max(1, days) / 365.25) - 1;
}

double rateEquivalent(double growth, RateMode mode, int days) {
  if (mode == RateMode::Annual) return growth * 100;
  // Treating the distance as at least one day avoids dividing by zero. A growth of 0.05 over 100
  // days gives 1.05^3.6525 − 1, about 19.5 % a year.
  return (std::pow(1 + growth, 365.25 / std::max(1, days)) - 1) * 100;
}

Simulation simulate(const std::vector<SimPosition>& positions, const std::map<std::string, double>& prices,
                    const std::optional<double>& common, int days, const Totals& totals) {
  Simulation sim;
  SimSummary& s = sim.summary;
  for (const auto& p : positions) {
    SimAssetRow row{p.ticker, p.last, std::nullopt, std::nullopt, 0};
    // A price given for the ticker wins over the common growth. With neither, the row stays
    // unsimulated and counts at its last price in the totals.
    if (auto it = prices.find(p.ticker); it != prices.end()) {
      row.simulated = it->second;
    } else if (common) {
      row.simulated = p.last * (1 + *common);
    }
    if (row.simulated && p.last != 0) row.variation = (*row.simulated / p.last - 1) * 100;
    s.realValue += p.qty * p.last;
    s.value += p.qty * row.simulated.value_or(p.last);
    s.cost += p.qty * p.avg;
    sim.assets.push_back(row);
  }
  // Weights need the finished total, hence a second pass. The first pass pushed one row per
  // position, so index i names the same asset in both lists.
  for (size_t i = 0; i < positions.size(); ++i) {
    const double price = sim.assets[i].simulated.value_or(positions[i].last);
    sim.assets[i].newWeight = s.value == 0 ? 0 : positions[i].qty * price / s.value * 100;
  }
  s.gain = s.value - s.cost;
  if (s.cost != 0) s.gainPct = s.gain / s.cost * 100;
  // Without elapsed days or a positive starting value there is no yearly pace, so it stays empty.
  // From 1000 to 1050 in 100 days it is about 19.5.
  if (days > 0 && s.realValue > 0) s.pace = (std::pow(s.value / s.realValue, 365.25 / days) - 1) * 100;
  s.totalGain = s.value - s.cost + totals.income + totals.realized;
  if (totals.invested != 0) s.totalGainPct = s.totalGain / totals.invested * 100;
  return sim;
}

std::map<std::string, double> simulationFactors(const std::vector<SimPosition>& positions,
                                                const std::map<std::string, double>& prices) {
  std::map<std::string, double> out;
  for (const auto& p : positions) {
    auto it = prices.find(p.ticker);
    // With qty above 0, a positive value also means last is above 0, so the division below is
    // defined.
    if (it == prices.end() || p.qty <= 0 || p.qty * p.last <= 0) continue;
    out[p.ticker] = it->second / p.last;
  }
  return out;
}

std::vector<ProjectionPoint> projection(std::string_view lastYm, double lastValue, double simValue,
                                        std::string_view today, std::string_view date) {
  std::vector<ProjectionPoint> out;
  auto t0 = dayNumber(today), t1 = dayNumber(date);
  if (!t0 || !t1 || lastYm.size() < 7) return out;
  const double span = static_cast<double>(*t1 - *t0);
  const std::string lastMonth = yearMonth(date);
  // "YYYY-MM" strings sort in date order, so comparing text is enough. The list is empty when the
  // scenario falls in the last real month or earlier.
  for (std::string ym = shiftMonth(lastYm, 1); !ym.empty() && ym <= lastMonth && out.size() < 240;
       ym = shiftMonth(ym, 1)) {
    const std::string at = ym == lastMonth ? std::string(date) : monthEnd(ym);
    // From 2025-03-10 to 2025-05-09 the span is 60 days; the end of April is day 51, so part is
    // 0.85 and 1000 heading for 1100 shows 1085. The clamp holds month ends before today at
    // lastValue, and a zero span goes straight to simValue.
    const double part = span <= 0 ? 1 : std::clamp(static_cast<double>(*dayNumber(at) - *t0) / span, 0.0, 1.0);
    out.push_back(ProjectionPoint{at, ym, lastValue + (simValue - lastValue) * part});
  }
  return out;
}

std::optional<Scenario> scenarioOf(const Json& stored) {
  if (!stored.is_object()) return std::nullopt;
  auto prices = stored.find("prices");
  auto date = stored.find("date");
  if (prices == stored.end() || !prices->is_object() || date == stored.end() || !date->is_string() ||
      !isIsoDate(date->get<std::string>())) {
    return std::nullopt;
  }
  Scenario s;
  s.date = date->get<std::string>();
  if (auto id = stored.find("id"); id != stored.end() && id->is_string()) s.id = id->get<std::string>();
  if (auto name = stored.find("name"); name != stored.end() && name->is_string()) s.name = name->get<std::string>();
  for (const auto& [ticker, price] : prices->items()) {
    // An unreadable price drops that ticker alone; the rest of the scenario is still used.
    if (price.is_number() && std::isfinite(price.get<double>())) s.prices[ticker] = price.get<double>();
  }
  return s;
}

Json toJson(const Scenario& s) {
  Json prices = Json::object();
  for (const auto& [ticker, price] : s.prices) prices[ticker] = price;
  return Json{{"id", s.id}, {"name", s.name}, {"prices", std::move(prices)}, {"date", s.date}};
}

std::optional<Scenario> scenarioInForce(const Json& stored, std::string_view today) {
  auto s = scenarioOf(stored);
  // ISO dates compare as text in date order. A scenario dated today is still in force.
  if (!s || s->date < today) return std::nullopt;
  return s;
}

Json saveNamed(const Json& list, Json entry, const std::string& newId) {
  Json out = list.is_array() ? list : Json::array();
  const Json name = entry.value("name", Json(""));
  // Rebuilds the entry with the given id and ignores any id it brought, so the list decides the
  // identity.
  auto withId = [&entry](const Json& id) {
    Json e{{"id", id}};
    for (auto& [key, value] : entry.items()) {
      if (key != "id") e[key] = value;
    }
    return e;
  };
  for (auto& e : out) {
    // An element without a name yields null, which differs from the "" used for an unnamed entry,
    // so the two don't match. The first match is replaced in its place, taking newId if it had no
    // id.
    if (e.is_object() && e.value("name", Json()) == name) {
      e = withId(e.value("id", Json(newId)));
      return out;
    }
  }
  out.push_back(withId(newId));
  return out;
}

Json removeById(const Json& list, const std::string& id) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    // Elements that aren't objects or have no id are kept, since null does not equal a string id.
    if (!(e.is_object() && e.value("id", Json()) == Json(id))) out.push_back(e);
  }
  return out;
}

}  // namespace corvena::engine
