// The figures of the capital-gains page over a holder's scope: the summary tiles, one row per
// position with the tax of selling it (and of each of its lots) today, the notices and the list
// of losses that could be realised with the tax they would save.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/common/dates.h"
#include "core/engine/tax.h"

namespace corvena::engine {
namespace {

// Puts a lot's whole gain in one slot of the pair: short when its term is exactly "short", long
// otherwise, so a lot with no term counts as long. Ten units bought at 8 give 30 at a price of 11
// and -20 at a price of 6; the sign is kept for the loss list.
Gains lotGain(const Lot& lot, double last) {
  double g = lot.qty * (last - lot.unitCost);
  return lot.term == std::optional<std::string>("short") ? Gains{g, 0} : Gains{0, g};
}

Json nullable(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// A zero base would divide by zero, so the percentage is null instead; a gain of 30 over a cost of
// 80 gives 37.5.
Json pct(double part, double whole) { return whole != 0 ? Json(part / whole * 100) : Json(nullptr); }

// Picks the column heading and explanation of the regime's repurchase rule. The wash-sale flag is
// tested first and wins over a day window; a regime with neither gets a neutral heading and null
// texts.
Json repurchaseRule(const TaxRegime& r) {
  if (r.washSale)
    return Json{{"column", "Wash sale"},
                {"title", "Wash sale (±30 días):"},
                {"body",
                 "si vendes con pérdida y compras el mismo valor (o uno \"substantially identical\") en los 30 días "
                 "anteriores o posteriores, la pérdida no se deduce este año: se suma al coste de lo recomprado y se "
                 "recupera al vender aquello. Cuenta sumando todas tus cuentas, también las IRA y las de tu "
                 "cónyuge."}};
  if (r.antiWashDays > 0) {
    // The window is stored in days but worded in months of 30: 60 days give 2, hence "Regla 2
    // meses".
    std::string m = std::to_string(static_cast<int>(std::llround(r.antiWashDays / 30.0)));
    return Json{{"column", "Regla " + m + " meses"},
                {"title", "Regla de los " + m + " meses (norma antiaplicación):"},
                {"body", "si vendes con pérdida y compras el mismo valor (u homogéneo) en los " + m +
                             " meses anteriores o posteriores, la pérdida no se puede computar hasta que vendas "
                             "definitivamente. Tras vender, espera " +
                             m + " meses antes de recomprar."}};
  }
  return Json{{"column", "Recompra"}, {"title", nullptr}, {"body", nullptr}};
}

}  // namespace

Json toJson(const LossRow& r) {
  return Json{{"walletId", r.walletId},
              {"walletName", r.walletName},
              {"ticker", r.ticker},
              {"alias", nullable(r.alias)},
              {"color", r.color},
              {"lossQty", r.lossQty},
              {"loss", r.loss},
              {"taxSaved", r.taxSaved},
              {"transferable", r.transferable},
              {"repurchaseRisk", r.repurchaseRisk},
              {"lastBuyDate", nullable(r.lastBuyDate)}};
}

// Makes at most one row per position, adding up just the lots that are below cost and free to
// sell. A position in overall profit can therefore still appear: at a price of 10, ten units
// bought at 12 and ten at 5 gain 30 together, yet the row lists a loss of 20.
std::vector<LossRow> lossHarvestList(const std::vector<LotPosition>& rows, const Gains& base, const TaxSetup& setup,
                                     int windowDays, const std::string& today) {
  std::vector<LossRow> out;
  std::string since = addDays(today, -windowDays);
  for (const LotPosition& p : rows) {
    LossRow r;
    Gains lossPair;
    bool any = false;
    for (const Lot& l : p.lots) {
      // The negated less-than also skips a price equal to cost or one that is not a number. Locked
      // lots are left out because they cannot be sold today.
      if (!(p.last < l.unitCost) || isLocked(l, today)) continue;
      any = true;
      r.lossQty += l.qty;
      lossPair = lossPair + lotGain(l, p.last);
    }
    if (!any) continue;
    r.walletId = p.walletId;
    r.walletName = p.walletName;
    r.ticker = p.ticker;
    r.alias = p.alias;
    r.color = p.color;
    r.loss = lossPair.sum();
    // The marginal tax of a loss is a fall in tax, so the sign is turned to read as a saving. Each
    // row is measured against the same realised base, not against what the rows before it would
    // leave.
    r.taxSaved = -marginalTax(base, lossPair, setup);
    r.transferable = p.transferable;
    // Dates are compared as text, and the first day of the window counts: with 60 days and today
    // 2025-03-31 the limit is 2025-01-30, and a purchase on that day raises the flag. A window of
    // 0 or no known purchase leaves it false.
    r.repurchaseRisk = windowDays > 0 && p.lastBuyDate && *p.lastBuyDate >= since;
    r.lastBuyDate = p.lastBuyDate;
    out.push_back(std::move(r));
  }
  // Losses are negative, so ascending order puts the largest first; equal losses keep the order of
  // the scope.
  std::stable_sort(out.begin(), out.end(), [](const LossRow& a, const LossRow& b) { return a.loss < b.loss; });
  return out;
}

// One pass over the scope fills the rows and the running totals, from which the tiles and notices
// are then built. `view` and `regime` are dereferenced unchecked and must be set. Locked lots stay
// in the value, gain and tax figures but not in the loss list.
Json capitalGainsPage(const PageInput& in) {
  const TaxView& v = *in.view;
  const TaxRegime& regime = *in.regime;
  const TaxSetup& setup = in.setup;
  Json rows = Json::array();
  double value = 0, cost = 0;
  Gains latent;
  std::vector<std::string> warnings;
  int lockedRows = 0;
  std::optional<std::string> nextUnlock;
  for (const LotPosition& p : v.scope) {
    double qty = 0, rowCost = 0;
    Gains rowLatent;
    Json lots = Json::array();
    bool locked = false;
    for (const Lot& l : p.lots) {
      Gains g = lotGain(l, p.last);
      qty += l.qty;
      rowCost += l.qty * l.unitCost;
      rowLatent = rowLatent + g;
      Json lj = toJson(l);
      lj["value"] = l.qty * p.last;
      lj["gain"] = g.sum();
      // A losing lot shows 0 tax, not a negative figure. The row's `taxToday` has no such floor
      // and is worked out on the netted pair, so it can fall below zero and need not equal the sum
      // of its lots.
      lj["tax"] = std::max(0.0, marginalTax(v.base, g, setup));
      lj["locked"] = isLocked(l, in.today);
      lots.push_back(std::move(lj));
      if (isLocked(l, in.today)) {
        locked = true;
        // Keeps the earliest unlock date over the whole scope. The dereference relies on isLocked
        // being true just for lots that carry a date.
        if (!nextUnlock || *l.lockedUntil < *nextUnlock) nextUnlock = l.lockedUntil;
      }
    }
    if (locked) ++lockedRows;
    for (const auto& w : p.warnings)
      if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
    double rowValue = qty * p.last;
    value += rowValue;
    cost += rowCost;
    latent = latent + rowLatent;
    rows.push_back(Json{{"walletId", p.walletId},
                        {"walletName", p.walletName},
                        {"ticker", p.ticker},
                        {"alias", nullable(p.alias)},
                        {"name", nullable(p.name)},
                        {"color", p.color},
                        {"qty", qty},
                        {"cost", rowCost},
                        {"value", rowValue},
                        {"latentGain", rowValue - rowCost},
                        {"latentGainPct", pct(rowValue - rowCost, rowCost)},
                        {"taxToday", marginalTax(v.base, rowLatent, setup)},
                        {"transferable", p.transferable},
                        {"hasPrice", p.hasPrice},
                        {"lots", std::move(lots)}});
  }

  std::string year = fiscalYear(in.today, regime);
  // Figures by term are null, not 0, when the regime does not split them. `taxIfSellAll` taxes the
  // summed pair at once, so losses in one position net against gains in another and it can differ
  // from adding up the rows' `taxToday`.
  Json tiles{{"scopeValue", value},
             {"latentGain", value - cost},
             {"latentGainPct", pct(value - cost, cost)},
             {"latentShort", regime.splitTerm ? Json(latent.shortTerm) : Json(nullptr)},
             {"latentLong", regime.splitTerm ? Json(latent.longTerm) : Json(nullptr)},
             {"fiscalYear", year},
             {"fiscalYearLabel", fiscalYearLabel(year, regime)},
             {"realized", v.base.sum()},
             {"realizedShort", regime.splitTerm ? Json(v.base.shortTerm) : Json(nullptr)},
             {"realizedLong", regime.splitTerm ? Json(v.base.longTerm) : Json(nullptr)},
             {"realizedNote", regime.splitTerm     ? Json(nullptr)
                              : in.hasNamedHolders ? Json("base del año fiscal de este titular")
                                                   : Json("base global del año fiscal")},
             {"taxIfSellAll", marginalTax(v.base, latent, setup)}};

  Json notices = Json::array();
  if (!warnings.empty()) {
    std::string text = "Avisos del cálculo de lotes:";
    for (size_t i = 0; i < warnings.size(); ++i) text += (i ? " · " : " ") + warnings[i];
    notices.push_back(Json{{"kind", "lots"}, {"text", text}});
  }
  // A position counts once however many of its lots are locked. A count above 0 means a locked lot
  // was met, so `nextUnlock` holds a date here.
  if (lockedRows > 0) {
    std::string head = lockedRows == 1
                           ? "1 activo tiene participaciones bloqueadas para vender"
                           : std::to_string(lockedRows) + " activos tienen participaciones bloqueadas para vender";
    notices.push_back(Json{{"kind", "locked"},
                           {"count", lockedRows},
                           {"nextUnlock", *nextUnlock},
                           {"text", head + " · próximo desbloqueo " + *nextUnlock +
                                        ". El simulador, los escenarios y las pérdidas aflorables no las incluyen."}});
  }
  // The text keeps the literal {amount} and the number travels in its own field, so whoever shows
  // the notice must put it in.
  if (regime.washSale && v.washTotal > 0)
    notices.push_back(
        Json{{"kind", "washSale"},
             {"amount", v.washTotal},
             {"text",
              "Wash sale: se han anulado {amount} de pérdidas por recompras en ±30 días. El importe se ha "
              "sumado al coste de las participaciones recompradas, así que no se pierde: se recupera "
              "cuando las vendas."}});
  // The country is compared in lower case while the table's ids are upper case: "de" becomes "DE"
  // and finds "Alemania". Without the conversion regimeById would fall back to Spain.
  if (in.country && *in.country != "es" && *in.country != "pt") {
    std::string upper = *in.country;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string pais = *in.country == "other" ? "tu país" : regimeById(upper).label;
    notices.push_back(Json{{"kind", "country"},
                           {"text", "Aún no calculamos los impuestos de " + pais +
                                        ": estos cálculos usan las reglas de " + regime.label + " como referencia."}});
  }

  std::optional<std::string> empty;
  if (v.scope.empty())
    empty = v.holderRows.empty() ? "No hay posiciones vivas en este ámbito."
                                 : "No queda nada en el ámbito: vuelve a incluir alguna cartera o algún activo.";

  auto losses = lossHarvestList(v.scope, v.base, setup, regime.antiWashDays, in.today);
  Json lossRows = Json::array();
  double lossTotal = 0, saved = 0;
  for (const auto& l : losses) {
    lossTotal += l.loss;
    saved += l.taxSaved;
    lossRows.push_back(toJson(l));
  }
  Json chips = Json::array();
  for (const auto& [ticker, chipValue] : v.assetChips) chips.push_back(Json{{"ticker", ticker}, {"value", chipValue}});

  // The message about having nothing to offset needs both conditions: no saving from the loss rows
  // and no net realised gain.
  return Json{{"regime",
               {{"id", regime.id},
                {"label", regime.label},
                {"currency", regime.currency},
                {"method", regime.method},
                {"methodLabel", methodLabel(regime.method)},
                {"methodSentence", methodSentence(regime.method)},
                {"splitTerm", regime.splitTerm}}},
              {"base", toJson(v.base)},
              {"tiles", std::move(tiles)},
              {"rows", std::move(rows)},
              {"assetChips", std::move(chips)},
              {"notices", std::move(notices)},
              {"empty", empty ? Json(*empty) : Json(nullptr)},
              {"losses",
               {{"rows", std::move(lossRows)},
                {"total", lossTotal},
                {"taxSaved", saved},
                {"realized", v.base.sum()},
                {"nothingToOffset",
                 saved == 0 && v.base.sum() <= 0
                     ? Json("Sin plusvalías realizadas este año no hay nada que compensar ahora mismo; las pérdidas "
                            "afloradas se podrían compensar con ganancias de los 4 años siguientes.")
                     : Json(nullptr)},
                {"repurchaseRule", repurchaseRule(regime)}}}};
}

}  // namespace corvena::engine
