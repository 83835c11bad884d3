/*
 * Computes tax on realised gains and prepares the settings and lot rows it is computed from. A
 * stored configuration is read by loadTaxConfig, joined with its regime by taxSetup, and passed to
 * taxOfGains, which nets the terms and hands each amount to bracketTax. taxView builds one
 * holder's share of the rows along with the year's realised gains, which can serve as the base
 * that marginalTax stacks a further gain on. The functions keep no state between calls; band edits
 * and holder shares are made on copies.
 */
#include "core/engine/tax.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/dates.h"
#include "core/engine/holders.h"

namespace corvena::engine {

Gains operator+(const Gains& a, const Gains& b) { return {a.shortTerm + b.shortTerm, a.longTerm + b.longTerm}; }

Json toJson(const Gains& g) { return Json{{"short", g.shortTerm}, {"long", g.longTerm}}; }

double bracketTax(double gain, const Brackets& brackets) {
  // Written as a negated test so that NaN also gives 0, along with losses and gains wholly covered
  // by an allowance.
  if (!(gain > 0)) return 0;
  double lower = 0, tax = 0;
  // Bands must be in ascending order, since each one starts where the previous ended. With 19 % up
  // to 6000 and 21 % beyond, a gain of 10000 pays 1140 + 840 = 1980.
  for (const Bracket& b : brackets) {
    if (gain <= lower) break;
    double upTo = b.upTo.value_or(std::numeric_limits<double>::infinity());
    tax += (std::min(gain, upTo) - lower) * b.rate;
    lower = upTo;
  }
  return tax;
}

double taxOfGains(const Gains& gains, const TaxSetup& setup) {
  if (!setup.splitTerm) return bracketTax(gains.shortTerm + gains.longTerm - setup.allowance, setup.brackets);
  double s = gains.shortTerm, l = gains.longTerm;
  // A loss in one term absorbs gains of the other up to the smaller amount: short −300 and long
  // 1000 become 0 and 700. Two losses or two gains are left as they are.
  if (s < 0 && l > 0) {
    double absorbed = std::min(-s, l);
    s += absorbed;
    l -= absorbed;
  } else if (l < 0 && s > 0) {
    double absorbed = std::min(-l, s);
    l += absorbed;
    s -= absorbed;
  }
  const Brackets& shortBands = setup.bracketsShort ? *setup.bracketsShort : setup.brackets;
  return bracketTax(s - setup.allowance, shortBands) + bracketTax(l, setup.brackets);
}

double marginalTax(const Gains& base, const Gains& extra, const TaxSetup& setup) {
  // Taxing both totals puts the extra in the bands above the base. With 19 % up to 6000 and 21 %
  // beyond, no allowance and no term split, 2000 on top of 5000 costs 1350 − 950 = 400, not the
  // 380 it would cost alone.
  return taxOfGains(base + extra, setup) - taxOfGains(base, setup);
}

// The dates are compared as text, which needs ISO form. A lot locked until today already counts as
// unlocked.
bool isLocked(const Lot& lot, const std::string& today) { return lot.lockedUntil && *lot.lockedUntil > today; }

// ---- Tax configuration ----------------------------------------------------------------------

TaxConfig defaultTaxConfig(const TaxRegime& regime) {
  return TaxConfig{regime.id, regime.brackets, regime.bracketsShort, regime.allowance, true};
}

namespace {

// One malformed band rejects the whole list, so a schedule with a hole in it is not used. A
// missing or null upTo means the band has no upper bound.
std::optional<Brackets> readBrackets(const Json& j) {
  if (!j.is_array()) return std::nullopt;
  Brackets out;
  for (const Json& b : j) {
    if (!b.is_object() || !b.contains("rate") || !b["rate"].is_number()) return std::nullopt;
    Bracket band;
    band.rate = b["rate"].get<double>();
    if (b.contains("upTo") && !b["upTo"].is_null()) {
      if (!b["upTo"].is_number()) return std::nullopt;
      band.upTo = b["upTo"].get<double>();
    }
    if (!std::isfinite(band.rate) || (band.upTo && !std::isfinite(*band.upTo))) return std::nullopt;
    out.push_back(band);
  }
  return out;
}

}  // namespace

TaxConfig loadTaxConfig(const std::optional<Json>& stored) {
  const TaxConfig fallback = defaultTaxConfig(regimeById(kDefaultRegime));
  if (!stored || !stored->is_object() || !stored->contains("brackets")) return fallback;
  const Json& s = *stored;
  auto brackets = readBrackets(s["brackets"]);
  if (!brackets || brackets->empty()) return fallback;
  std::string id = s.contains("regime") && s["regime"].is_string() ? s["regime"].get<std::string>() : "ES";
  // Starts from the regime's defaults, so an optional field that is absent or of the wrong type
  // keeps the regime's value. The main brackets are the one part that must be readable.
  TaxConfig c = defaultTaxConfig(regimeById(id));
  c.brackets = std::move(*brackets);
  if (s.contains("bracketsShort")) {
    if (auto shortBands = readBrackets(s["bracketsShort"]); shortBands && !shortBands->empty())
      c.bracketsShort = *shortBands;
  }
  if (s.contains("allowance") && s["allowance"].is_number()) c.allowance = s["allowance"].get<double>();
  if (s.contains("preferTransfers") && s["preferTransfers"].is_boolean()) c.preferTransfers = s["preferTransfers"];
  return c;
}

Json toJson(const TaxConfig& c) {
  Json j{{"regime", c.regime}, {"brackets", toJson(c.brackets)}};
  // The key is left out when there are no separate short-term bands; taxOfGains then uses the main
  // brackets for both terms.
  if (c.bracketsShort) j["bracketsShort"] = toJson(*c.bracketsShort);
  j["allowance"] = c.allowance;
  j["preferTransfers"] = c.preferTransfers;
  return j;
}

std::string taxConfigKey(const std::string& holder) {
  if (holder.empty()) return "taxConfig";
  return "taxConfig:" + holderKey(holder);
}

TaxSetup taxSetup(const TaxConfig& config, const TaxRegime& regime) {
  return TaxSetup{config.brackets, config.bracketsShort, config.allowance, regime.splitTerm};
}

Brackets addBand(Brackets b) {
  if (b.empty()) return {Bracket{std::nullopt, 0}};
  // With bounds 6000, 50000 and none, the new band ends at 150000 and goes in before the unbounded
  // one. With a single band there is none before it, so the new bound is 100000.
  double before = b.size() >= 2 ? b[b.size() - 2].upTo.value_or(0) : 0;
  b.insert(b.end() - 1, Bracket{before + 100000, b.back().rate});
  return b;
}

Brackets removeBand(Brackets b, size_t index) {
  if (b.size() <= 1 || index >= b.size()) return b;
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(index));
  // When the last band is the one removed, the band before it becomes the last and must lose its
  // bound, or gains above that bound would go untaxed.
  b.back().upTo.reset();
  return b;
}

// ---- Holder view and scope ------------------------------------------------------------------

std::vector<std::string> namedHolders(const std::vector<Wallet>& wallets,
                                      const std::vector<std::string>& displayNames) {
  std::vector<std::string> names;
  for (const auto& w : wallets) {
    for (const auto& h : holderList(w.owner)) {
      if (h.empty()) continue;
      const std::string key = holderKey(h);
      // Spellings with the same holderKey count as one holder. The first one met is kept unless
      // displayNames has its own form.
      bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return holderKey(n) == key; });
      if (seen) continue;
      auto shown = std::find_if(displayNames.begin(), displayNames.end(),
                                [&](const std::string& d) { return holderKey(d) == key; });
      names.push_back(shown == displayNames.end() ? h : *shown);
    }
  }
  // Sorted after the display names are chosen, because the order follows the names shown and not
  // those stored in the wallets.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return collatedLess(a, b); });
  return names;
}

TaxView taxView(const std::vector<LotPosition>& rows, const std::vector<Wallet>& wallets, const std::string& holder,
                const std::set<std::string>& excludedWallets, const std::set<std::string>& excludedTickers) {
  std::map<std::string, double> share;  // wallet → 1/n for wallets of the holder
  const std::string key = holderKey(holder);
  for (const auto& w : wallets) {
    auto holders = holderList(w.owner);
    bool has = std::any_of(holders.begin(), holders.end(), [&](const std::string& h) { return holderKey(h) == key; });
    // A match means the list has at least one holder, so the division is defined. Wallets of other
    // holders get no entry, and their rows are skipped below.
    if (has) share[w.id] = 1.0 / static_cast<double>(holders.size());
  }
  TaxView v;
  for (const LotPosition& r : rows) {
    auto s = share.find(r.walletId);
    if (s == share.end()) continue;
    LotPosition p = r;
    double f = s->second;
    // For two holders f is 0.5, so a lot of 10 counts as 5. The wash deferral shrinks with the
    // quantity so that both describe the same share of the lot.
    if (f != 1) {
      for (Lot& l : p.lots) {
        l.qty *= f;
        if (l.washDeferred) *l.washDeferred *= f;
      }
      p.realizedGainYtd *= f;
      p.realizedShortYtd *= f;
      p.realizedLongYtd *= f;
      p.washDisallowedYtd *= f;
    }
    // Added before the exclusions are looked at: leaving out a wallet or ticker narrows the scope
    // but does not change the gains already realised this year.
    v.base.shortTerm += p.realizedShortYtd;
    v.base.longTerm += p.realizedLongYtd;
    v.washTotal += p.washDisallowedYtd;
    if (!excludedWallets.count(p.walletId)) {
      double value = 0;
      for (const Lot& l : p.lots) value += l.qty * p.last;
      auto chip =
          std::find_if(v.assetChips.begin(), v.assetChips.end(), [&](const auto& c) { return c.first == p.ticker; });
      if (chip == v.assetChips.end())
        v.assetChips.emplace_back(p.ticker, value);
      else
        chip->second += value;
      // The chip is updated before this test, so an excluded ticker still appears in assetChips
      // with its value while its rows stay out of scope.
      if (!excludedTickers.count(p.ticker)) v.scope.push_back(p);
    }
    // The move leaves p unusable, so it has to come after the sums, the chip and the copy into
    // scope.
    v.holderRows.push_back(std::move(p));
  }
  // Tickers of equal value keep the order in which the rows first brought them.
  std::stable_sort(v.assetChips.begin(), v.assetChips.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return v;
}

}  // namespace corvena::engine
