/*
 * Turns a withdrawal amount into lots to sell and works out the tax those sales add. sourcesOf
 * copies the sellable lots of each row into a queue, sell consumes a queue from its front while
 * filling the sale record, and planOf adds the records up once selling is over. The proportional
 * path settles a gross amount first and then sells it in one go; the greedy path sells lot by lot
 * and splits the last one. compareStrategies runs withdrawalPlan once per strategy on the same
 * input and ranks the results. The queues are working copies, so the caller's rows stay as they
 * were.
 */
#include "core/engine/planner.h"

#include <algorithm>
#include <cmath>

namespace corvena::engine {
namespace {

// Working state of one row while a plan is built. sell advances front, lowers the lot quantities
// and keeps both running sums in step with them.
struct Source {
  // Borrowed from the caller's rows, which must outlive the source.
  const LotPosition* row = nullptr;
  std::vector<Lot> queue;  // front first
  size_t front = 0;
  SaleRecord sale;
  double queueValue = 0;  // Σ qty × last and Σ qty × unitCost of the lots still queued
  double queueCost = 0;
  bool empty() const { return front >= queue.size(); }
  double queueUnits() const {
    double q = 0;
    for (size_t i = front; i < queue.size(); ++i) q += queue[i].qty;
    return q;
  }
};

// A lot without a term, or with any term other than "short", counts as long-term.
Gains inTerm(const std::optional<std::string>& term, double g) {
  return term == std::optional<std::string>("short") ? Gains{g, 0} : Gains{0, g};
}

std::vector<Source> sourcesOf(const PlannerInput& in) {
  std::vector<Source> out;
  for (const LotPosition& row : *in.lots) {
    Source s;
    s.row = &row;
    // Locked lots and dust are dropped here, so the later steps can treat whatever is queued as
    // sellable.
    for (const Lot& l : row.lots)
      if (!isLocked(l, in.today) && l.qty > kLotEpsilon) s.queue.push_back(l);
    // The queue follows the row's own lot order, so "lifo" sells the newest first only if the row
    // lists its lots oldest first.
    if (in.method == "lifo") std::reverse(s.queue.begin(), s.queue.end());
    for (const Lot& l : s.queue) s.queueValue += l.qty * row.last, s.queueCost += l.qty * l.unitCost;
    s.sale.walletId = row.walletId;
    s.sale.walletName = row.walletName;
    s.sale.ticker = row.ticker;
    s.sale.alias = row.alias;
    s.sale.color = row.color;
    s.sale.transferable = row.transferable;
    out.push_back(std::move(s));
  }
  return out;
}

// Sells up to q units from the front and stops early if the queue runs out. With lots of 3 at cost
// 10 and 5 at cost 12, a price of 20 and q = 4, it takes 3 and then 1: proceeds 80, cost 42, gain
// 38, and 4 units stay in the second lot.
void sell(Source& s, double q) {
  double last = s.row->last;
  while (q > kLotEpsilon && !s.empty()) {
    Lot& lot = s.queue[s.front];
    double take = std::min(lot.qty, q);
    s.sale.lots.push_back({lot.date, take, lot.unitCost, lot.term});
    s.sale.qty += take;
    s.sale.proceeds += take * last;
    s.sale.costBasis += take * lot.unitCost;
    s.sale.gains = s.sale.gains + inTerm(lot.term, take * (last - lot.unitCost));
    s.queueValue -= take * last;
    s.queueCost -= take * lot.unitCost;
    lot.qty -= take;
    q -= take;
    // A remainder within the epsilon counts as sold out; otherwise rounding dust would stay at the
    // front and be picked again.
    if (lot.qty <= kLotEpsilon) ++s.front;
  }
  s.sale.gain = s.sale.proceeds - s.sale.costBasis;
}

Plan planOf(const std::vector<Source>& sources, const PlannerInput& in) {
  Plan p;
  for (const Source& s : sources) {
    // Warnings are gathered before the check for sold units, so a row that sells nothing still
    // reports its own; repeated texts appear once.
    for (const auto& w : s.row->warnings)
      if (std::find(p.warnings.begin(), p.warnings.end(), w) == p.warnings.end()) p.warnings.push_back(w);
    if (s.sale.qty <= kLotEpsilon) continue;
    p.sells.push_back(s.sale);
    p.gross += s.sale.proceeds;
    p.realizedGain += s.sale.gain;
    p.realizedGains = p.realizedGains + s.sale.gains;
  }
  // The tax is taken once on the summed gains, so losses in one sale can offset gains in another.
  p.tax = marginalTax(in.base, p.realizedGains, in.setup);
  p.net = p.gross - p.tax;
  return p;
}

// One cent of slack keeps rounding in the sums from making a met target look missed.
bool reached(const PlannerInput& in, double gross, const Gains& gains) {
  if (in.mode == "gross") return gross >= in.target - 0.01;
  return gross - marginalTax(in.base, gains, in.setup) >= in.target - 0.01;
}

// Here amount is the gross to raise, whatever the mode; proportional converts a net target before
// calling.
Plan proportionalPlan(const PlannerInput& in, double amount) {
  std::vector<Source> sources = sourcesOf(in);
  double total = 0;
  for (const Source& s : sources) total += s.queueUnits() * s.row->last;
  if (total <= 0) {
    Plan p = planOf(sources, in);
    p.achieved = false;
    return p;
  }
  // The amount is capped at what the unlocked lots are worth, and achieved below tells whether the
  // cap cut it short.
  double e = std::min(amount, total);
  for (Source& s : sources) {
    // A row without a positive price raises nothing, and the next lines would divide by it.
    if (s.row->last <= 0) continue;
    double units = s.queueUnits();
    // Each row gives its share of the value, turned back into units. For rows worth 300 at price
    // 30 and 100 at price 10, an amount of 200 asks for 150 and 50, which is 5 units of each.
    double q = std::min(e * (units * s.row->last / total) / s.row->last, units);
    if (q > kLotEpsilon) sell(s, q);
  }
  Plan p = planOf(sources, in);
  p.achieved = e >= amount - 0.01;
  return p;
}

// The net of proportionalPlan(in, amount), computed over the fresh sources without building it.
double proportionalNet(const PlannerInput& in, const std::vector<Source>& sources, double total, double amount) {
  // This arithmetic has to stay the same as in proportionalPlan and sell, or the amount found by
  // the search would yield another net once the plan is built. The queues are only read, so one
  // set of sources serves all probes.
  double e = std::min(amount, total), gross = 0;
  Gains gains;
  for (const Source& s : sources) {
    double last = s.row->last;
    if (last <= 0) continue;
    double units = s.queueUnits();
    double q = std::min(e * (units * last / total) / last, units);
    if (q <= kLotEpsilon) continue;
    for (const Lot& lot : s.queue) {
      if (q <= kLotEpsilon) break;
      double take = std::min(lot.qty, q);
      gross += take * last;
      gains = gains + inTerm(lot.term, take * (last - lot.unitCost));
      q -= take;
    }
  }
  return gross - marginalTax(in.base, gains, in.setup);
}

Plan proportional(const PlannerInput& in) {
  if (in.mode == "gross") return proportionalPlan(in, in.target);
  // A net target needs a search, because the tax depends on which lots the gross amount reaches.
  std::vector<Source> fresh = sourcesOf(in);
  double total = 0;
  for (const Source& s : fresh) total += s.queueUnits() * s.row->last;
  if (total <= 0) return proportionalPlan(in, in.target);
  auto reaches = [&](double amount) { return proportionalNet(in, fresh, total, amount) >= in.target - 0.01; };
  // The search starts at 0, not at the target: when the sales realise losses the tax is negative
  // and a gross below the target already nets it.
  double lo = 0, hi = 2 * in.target;
  // If twice the target is not enough after tax, five times is tried before the search is given
  // up.
  if (!reaches(hi)) {
    hi = 5 * in.target;
    if (!reaches(hi)) return proportionalPlan(in, hi);
  }
  // Each halving keeps hi at an amount that reaches the target, which is why hi is used at the
  // end. For a target of 1000 the bracket shrinks from 2000 to about 2e-9. This relies on the net
  // not falling as the amount grows.
  for (int i = 0; i < 40; ++i) {
    double mid = (lo + hi) / 2;
    if (reaches(mid))
      hi = mid;
    else
      lo = mid;
  }
  return proportionalPlan(in, hi);
}

// (value − cost) ÷ cost of the whole remaining queue.
double queueGainPct(const Source& s) { return s.queueCost != 0 ? (s.queueValue - s.queueCost) / s.queueCost : 0; }

// Gain contained in each unit of money raised by the front lot; the queue must not be empty. At
// price 20 a cost of 15 gives 0.25 and a cost of 25 gives -0.25.
double frontGainPerMoney(const Source& s, bool preferTransfers) {
  const Lot& lot = s.queue[s.front];
  double last = s.row->last;
  double f = last > 0 ? (last - lot.unitCost) / last : 0;
  // The surcharge pushes transferable lots with a gain behind the others, whose score cannot
  // exceed 1 at a non-negative cost. Lots at a loss keep their low score and still go early.
  if (preferTransfers && s.row->transferable && last > lot.unitCost) f += 1000;
  return f;
}

Plan greedy(const PlannerInput& in) {
  std::vector<Source> sources = sourcesOf(in);
  bool winners = in.strategy == "winners";
  double c = 0;
  Gains u;
  bool done = false;
  // c and u hold the gross and the gains sold so far. Scores are taken afresh on each round, since
  // a sale changes the front lot and the remaining sums.
  while (!(done = reached(in, c, u))) {
    Source* pick = nullptr;
    double best = 0;
    for (Source& s : sources) {
      if (s.empty()) continue;
      double score = winners ? queueGainPct(s) : frontGainPerMoney(s, in.preferTransfers);
      // Strict comparisons leave a tie with the earlier row.
      if (!pick || (winners ? score > best : score < best)) pick = &s, best = score;
    }
    // Nothing is left to sell, so done stays false and the plan is reported as not achieved.
    if (!pick) break;
    const Lot& lot = pick->queue[pick->front];
    double w = lot.qty * pick->row->last;
    Gains g = inTerm(lot.term, lot.qty * (pick->row->last - lot.unitCost));
    // The whole lot is taken only if the total stays at or under the target; otherwise the lot is
    // split below.
    bool fits = in.mode == "gross" ? c + w <= in.target : c + w - marginalTax(in.base, u + g, in.setup) <= in.target;
    if (fits) {
      c += w;
      u = u + g;
      sell(*pick, lot.qty);
      continue;
    }
    // Searches the fraction of the lot that just reaches the target, scaling its gains alike. With
    // 80 raised of a gross target of 100 and a lot worth 50, hi settles near 0.3998, because 99.99
    // already counts as reached.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
      double k = (lo + hi) / 2;
      Gains part{u.shortTerm + k * g.shortTerm, u.longTerm + k * g.longTerm};
      if (reached(in, c + k * w, part))
        hi = k;
      else
        lo = k;
    }
    c += hi * w;
    u = Gains{u.shortTerm + hi * g.shortTerm, u.longTerm + hi * g.longTerm};
    sell(*pick, hi * lot.qty);
    // The break skips the loop condition, so the outcome has to be evaluated here.
    done = reached(in, c, u);
    break;
  }
  Plan p = planOf(sources, in);
  p.achieved = done;
  return p;
}

struct StrategyText {
  const char* id;
  const char* label;
  const char* what;
  const char* read;
};
// The order of the rows is the order of the cards. Each id is passed on as the strategy, and an id
// that is neither "winners" nor "proportional" is scored as min-tax.
constexpr StrategyText kTexts[] = {
    {"min-tax", "Mínimo impuesto",
     "Vende primero lo que menos plusvalía genera por euro retirado (lo que está en pérdidas o cerca de su coste), "
     "para que el impuesto sea el menor posible.",
     "Suele ser la que menos impuestos paga, pero desequilibra la cartera: reduce los activos que peor se han "
     "comportado."},
    {"winners", "Vender ganadores",
     "Vende primero lo que más se ha revalorizado en porcentaje: materializa beneficios de los activos con mayor "
     "plusvalía.",
     "Es la que más impuestos paga hoy, a cambio de reducir el peso de lo que más ha subido y dejar menos plusvalía "
     "pendiente."},
    {"proportional", "Proporcional al peso",
     "Vende una parte de cada activo, en proporción a su peso actual en la cartera.",
     "El impuesto queda en un punto intermedio, pero los pesos de la cartera se mantienen: conservas la misma "
     "diversificación."},
};

}  // namespace

// Exact, case-sensitive match; withdrawalPlan does not call it, so an unknown name there runs the
// min-tax scoring.
bool isStrategy(const std::string& s) {
  return std::any_of(std::begin(kStrategies), std::end(kStrategies), [&](const char* k) { return s == k; });
}

Plan withdrawalPlan(const PlannerInput& in) {
  // Written as a negation so that NaN is caught along with zero and negative targets; the empty
  // plan counts as achieved.
  if (!(in.target > 0)) {
    Plan p;
    p.achieved = true;
    return p;
  }
  if (in.strategy == "proportional") return proportional(in);
  return greedy(in);
}

Json toJson(const Plan& p) {
  Json sells = Json::array();
  for (const SaleRecord& s : p.sells) {
    Json lots = Json::array();
    for (const SoldLot& l : s.lots)
      lots.push_back(Json{{"date", l.date},
                          {"qty", l.qty},
                          {"unitCost", l.unitCost},
                          {"term", l.term ? Json(*l.term) : Json(nullptr)}});
    sells.push_back(Json{{"walletId", s.walletId},
                         {"walletName", s.walletName},
                         {"ticker", s.ticker},
                         {"alias", s.alias ? Json(*s.alias) : Json(nullptr)},
                         {"color", s.color},
                         {"lots", std::move(lots)},
                         {"qty", s.qty},
                         {"proceeds", s.proceeds},
                         {"costBasis", s.costBasis},
                         {"gain", s.gain},
                         {"gains", toJson(s.gains)},
                         {"transferable", s.transferable}});
  }
  return Json{{"sells", std::move(sells)},
              {"gross", p.gross},
              {"realizedGain", p.realizedGain},
              {"realizedGains", toJson(p.realizedGains)},
              {"tax", p.tax},
              {"net", p.net},
              {"achieved", p.achieved},
              {"warnings", p.warnings}};
}

Json compareStrategies(const PlannerInput& base) {
  std::vector<Plan> plans;
  for (const auto& t : kTexts) {
    // The copy keeps the other settings equal across strategies; whatever strategy the caller set
    // is overwritten.
    PlannerInput in = base;
    in.strategy = t.id;
    plans.push_back(withdrawalPlan(in));
  }
  double minTax = plans[0].tax, maxTax = plans[0].tax;
  for (const Plan& p : plans) minTax = std::min(minTax, p.tax), maxTax = std::max(maxTax, p.tax);
  Json cards = Json::array();
  for (size_t i = 0; i < plans.size(); ++i) {
    const Plan& p = plans[i];
    // Taxes within half a cent of the lowest count as equal, so several cards can be recommended.
    // A plan that falls short of its target is not.
    bool recommended = p.tax <= minTax + 0.005 && p.achieved;
    // What each position is still worth afterwards, largest first, parts under a cent left out.
    std::vector<std::pair<std::string, double>> after;
    // Counts all lots, locked ones included, because those remain in the position after the sale.
    for (const LotPosition& row : *base.lots) {
      double units = 0;
      for (const Lot& l : row.lots) units += l.qty;
      for (const SaleRecord& s : p.sells)
        if (s.walletId == row.walletId && s.ticker == row.ticker) units -= s.qty;
      // Clamped at zero, since subtracting the sold units can leave a tiny negative remainder.
      double value = std::max(0.0, units) * row.last;
      if (value >= 0.01) after.emplace_back(row.alias.value_or(row.ticker), value);
    }
    std::stable_sort(after.begin(), after.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json largest = Json::array();
    // With 7 positions left, 4 are listed here and "others" in the card says 3.
    for (size_t k = 0; k < after.size() && k < 4; ++k)
      largest.push_back(Json{{"label", after[k].first}, {"value", after[k].second}});
    Json card{{"strategy", kTexts[i].id},
              {"label", kTexts[i].label},
              {"help", kTexts[i].what},
              {"helpRead", kTexts[i].read},
              {"plan", toJson(p)},
              {"recommended", recommended},
              {"diffVsBest", !recommended && p.tax > minTax ? Json(p.tax - minTax) : Json(nullptr)},
              {"barPct", maxTax > 0 ? std::max(2.0, p.tax / maxTax * 100) : 2.0},
              {"assetsSold", p.sells.size()},
              {"after", {{"largest", std::move(largest)}, {"others", after.size() > 4 ? after.size() - 4 : 0}}}};
    cards.push_back(std::move(card));
  }
  return Json{{"minTax", minTax}, {"maxTax", maxTax}, {"strategies", std::move(cards)}};
}

}  // namespace corvena::engine
