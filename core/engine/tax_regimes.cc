/*
 * Holds the tax rules of several countries as one constant table, with the lookups, JSON output
 * and calendar tests that go with it. The table is built on first use and then shared, so the
 * references handed out by taxRegimes and regimeById stay valid while the program runs. A caller
 * looks up a regime and passes it to the fiscal-year functions, which read its start day, or to
 * toJson, which writes it out. The fiscal-year and long-term tests compare dates as text, so they
 * need year-month-day with leading zeros; another format gives a wrong answer without an error.
 */
#include "core/engine/tax_regimes.h"

#include <cmath>
#include <cstdio>

#include "core/common/dates.h"

namespace corvena::engine {
namespace {

Brackets flat(double rate) { return {Bracket{std::nullopt, rate}}; }

// Each entry is filled by position, in the order in which TaxRegime declares its fields. Swapping
// neighbours of like type, such as the two flags after the pool scope, compiles without complaint
// and changes the rules. Bracket bounds rise through a list and the last band has none.
std::vector<TaxRegime> buildRegimes() {
  std::vector<TaxRegime> r;
  // Spain must stay first, because regimeById returns the front entry for an unknown id. The 60 is
  // the repurchase window in days, from which the capital-gains page makes both its "2 meses" text
  // and the risk flag of the loss list.
  r.push_back(TaxRegime{
      "ES",
      "España",
      "🇪🇸",
      "EUR",
      "fifo",
      {1, 1},
      "account",
      false,
      false,
      60,
      0,
      true,
      {{6000, 0.19}, {50000, 0.21}, {200000, 0.23}, {300000, 0.27}, {std::nullopt, 0.30}},
      std::nullopt,
      {"FIFO obligatorio por valor homogéneo (art. 37.2 LIRPF).",
       "Regla de los 2 meses: recomprar el mismo valor cotizado en ±2 meses anula la pérdida hasta que se vendan "
       "las recompradas (1 año en no cotizados).",
       "Los fondos de inversión traspasables no tributan al traspasar; márcalos en la pestaña Plusvalías.",
       "Pérdidas del ahorro: compensables al 25% con rendimientos del capital mobiliario y arrastrables 4 años."}});
  // The one entry that splits gains by term, so it carries two scales: `brackets` for long-term
  // gains and `bracketsShort` for short-term ones. Its wash-sale flag, not a day window, selects
  // the repurchase text.
  r.push_back(TaxRegime{
      "US",
      "Estados Unidos",
      "🇺🇸",
      "USD",
      "fifo",
      {1, 1},
      "account",
      true,
      true,
      0,
      0,
      false,
      {{48350, 0}, {533400, 0.15}, {std::nullopt, 0.20}},
      Brackets{{11925, 0.10},
               {48475, 0.12},
               {103350, 0.22},
               {197300, 0.24},
               {250525, 0.32},
               {626350, 0.35},
               {std::nullopt, 0.37}},
      {"FIFO por cuenta salvo que identifiques el lote al vender (Specific ID). HIFO y LIFO son variantes de "
       "Specific ID, no métodos aparte.",
       "Largo plazo = más de 1 año desde el día siguiente a la compra. Corto plazo tributa como renta ordinaria.",
       "Los tramos se apilan sobre el RESTO de tu renta, no sobre la plusvalía sola: si tienes otros ingresos, sube "
       "el suelo de los tramos a mano.",
       "Wash sale: pérdida anulada si recompras el mismo valor en ±30 días; se traslada al coste de lo recomprado. "
       "Aplica sumando TODAS tus cuentas (también IRA y las del cónyuge).",
       "No incluye el NIIT del 3,8% ni el impuesto estatal — añádelos como tramo si te aplican.",
       "Las carteras en euros se convierten a dólares al cambio del MES de cada operación (serie mensual de Yahoo), "
       "no al del día exacto."}});
  // The one start day other than 1 January, so this entry takes the longer path in fiscalYear and
  // fiscalYearLabel. The 3000 is the yearly allowance.
  r.push_back(TaxRegime{
      "UK",
      "Reino Unido",
      "🇬🇧",
      "GBP",
      "s104",
      {4, 6},
      "taxpayer",
      false,
      false,
      0,
      3000,
      false,
      {{37700, 0.18}, {std::nullopt, 0.24}},
      std::nullopt,
      {"No hay FIFO. Orden obligatorio: compras del MISMO día → compras en los 30 días SIGUIENTES a la venta (anti "
       "bed & breakfasting) → Section 104 pool a coste medio.",
       "El pool es por contribuyente y por valor, sumando todas tus cuentas.",
       "Año fiscal del 6 de abril al 5 de abril.", "Annual Exempt Amount de £3.000 ya descontado del cálculo.",
       "El tipo depende de tu renta total: la ganancia se apila sobre ella y lo que caiga en el basic rate band "
       "tributa al 18%.",
       "Lo que esté en ISA o SIPP no tributa — sácalo del ámbito descartando esa cartera.",
       "Las carteras en otra divisa se convierten a libras al cambio del MES de cada operación, que es el mismo "
       "criterio de los tipos mensuales que publica HMRC."}});
  r.push_back(TaxRegime{
      "FR",
      "Francia",
      "🇫🇷",
      "EUR",
      "average",
      {1, 1},
      "taxpayer",
      false,
      false,
      0,
      0,
      false,
      flat(0.30),
      std::nullopt,
      {"Prix moyen pondéré d'acquisition (PMP): coste medio ponderado por valor, no FIFO (art. 150-0 D CGI).",
       "PFU o \"flat tax\" del 30% = 12,8% de IR + 17,2% de prélèvements sociaux.",
       "Alternativa: optar por el barème progresivo del IR (decisión global para todo el año). Si lo haces, cambia "
       "los tramos a mano.",
       "El abattement por duración de tenencia solo sigue vivo para títulos adquiridos antes de 2018 y solo con el "
       "barème.",
       "Minusvalías compensables con plusvalías de la misma naturaleza y arrastrables 10 años.",
       "Un PEA tiene reglas propias (exención de IR a partir de 5 años): no lo mezcles en el mismo ámbito."}});
  r.push_back(TaxRegime{
      "IT",
      "Italia",
      "🇮🇹",
      "EUR",
      "lifo",
      {1, 1},
      "account",
      false,
      false,
      0,
      0,
      false,
      flat(0.26),
      std::nullopt,
      {"LIFO: se venden primero las participaciones adquiridas MÁS RECIENTEMENTE (art. 67 TUIR).",
       "Imposta sostitutiva del 26%. Deuda pública italiana y de países en lista blanca: 12,5%.",
       "Asimetría de ETF y fondos: sus plusvalías son \"redditi di capitale\" y sus minusvalías \"redditi "
       "diversi\", así que una pérdida en un ETF NO compensa una ganancia en otro ETF. Solo compensa con acciones, "
       "bonos, derivados y certificados.",
       "Minusvalías arrastrables 4 años.",
       "En \"regime amministrato\" retiene el bróker y esto es solo comprobación; en \"regime dichiarativo\" lo "
       "declaras tú (cuadro RT)."}});
  r.push_back(TaxRegime{
      "PT",
      "Portugal",
      "🇵🇹",
      "EUR",
      "fifo",
      {1, 1},
      "account",
      false,
      false,
      0,
      0,
      false,
      flat(0.28),
      std::nullopt,
      {"FIFO obligatorio (art. 43.º CIRS). Mais-valias de categoria G.",
       "Tipo autónomo del 28%, o englobamento opcional en la escala progresiva del IRS.",
       "Englobamento OBLIGATORIO si estás en el escalón más alto del IRS y los activos se tuvieron menos de 365 "
       "días.",
       "Las menos-valias solo se arrastran (5 años) si optas por el englobamento.",
       "Criptoactivos: exentos si se mantienen más de 365 días; 28% por debajo."}});
  r.push_back(TaxRegime{
      "DE",
      "Alemania",
      "🇩🇪",
      "EUR",
      "fifo",
      {1, 1},
      "account",
      false,
      false,
      0,
      1000,
      false,
      flat(0.26375),
      std::nullopt,
      {"FIFO por depósito (§ 20 Abs. 4 Satz 7 EStG): cada cartera es un Depot distinto.",
       "Abgeltungsteuer del 25% + 5,5% de Solidaritätszuschlag = 26,375%. Con Kirchensteuer (8% o 9%) sube a "
       "~27,8-28,0%: súbelo a mano si te aplica.",
       "Sparer-Pauschbetrag de 1.000 € por persona (2.000 € en tributación conjunta) ya descontado.",
       "Teilfreistellung: en fondos de acciones (≥51% en renta variable) solo tributa el 70% de la ganancia; 85% en "
       "mixtos. El cálculo NO lo aplica — reduce el tipo a mano si tu cartera es de fondos.",
       "Las pérdidas en ACCIONES sueltas solo compensan ganancias en acciones (Verlustverrechnungstopf separado); "
       "las de fondos y derivados van a otro cubo.",
       "Vorabpauschale: los fondos de acumulación tributan un mínimo anual aunque no vendas. No está modelado."}});
  return r;
}

}  // namespace

// C++ guarantees that concurrent first calls build the static just once. It is const afterwards,
// which keeps references into it valid.
const std::vector<TaxRegime>& taxRegimes() {
  static const std::vector<TaxRegime> regimes = buildRegimes();
  return regimes;
}

// Ids match exactly, case included: "US" finds the United States, while "us" matches nothing and
// gets Spain with no sign of failure. Callers holding lower-case codes must convert them first.
const TaxRegime& regimeById(std::string_view id) {
  for (const auto& r : taxRegimes())
    if (r.id == id) return r;
  return taxRegimes().front();
}

Json toJson(const Bracket& b) { return Json{{"upTo", b.upTo ? Json(*b.upTo) : Json(nullptr)}, {"rate", b.rate}}; }

Json toJson(const Brackets& list) {
  Json out = Json::array();
  for (const auto& b : list) out.push_back(toJson(b));
  return out;
}

Json toJson(const TaxRegime& r) {
  Json j{{"id", r.id},
         {"label", r.label},
         {"flag", r.flag},
         {"currency", r.currency},
         {"method", r.method},
         {"yearStart", {{"month", r.yearStart.month}, {"day", r.yearStart.day}}},
         {"poolScope", r.poolScope},
         {"splitTerm", r.splitTerm},
         {"washSale", r.washSale},
         {"antiWashDays", r.antiWashDays},
         {"allowance", r.allowance},
         {"fundSwitchDefers", r.fundSwitchDefers},
         {"brackets", toJson(r.brackets)}};
  // With no short-term brackets the key is left out, not written as null, so a reader has to test
  // for its presence.
  if (r.bracketsShort) j["bracketsShort"] = toJson(*r.bracketsShort);
  j["notes"] = r.notes;
  return j;
}

// An unknown id comes back as the same view, so that result lives only as long as the caller's
// text; the known ones point at literals.
std::string_view methodLabel(std::string_view method) {
  if (method == "fifo") return "FIFO";
  if (method == "lifo") return "LIFO";
  if (method == "average") return "Precio medio (PMP)";
  if (method == "s104") return "Section 104 pool";
  return method;
}

std::string_view methodSentence(std::string_view method) {
  if (method == "fifo") return "al vender salen primero los más antiguos";
  if (method == "lifo") return "al vender salen primero los más recientes";
  if (method == "average") return "no hay lotes: todas las participaciones comparten un coste medio";
  if (method == "s104") return "no hay lotes: todas comparten el coste medio del pool";
  return "";
}

bool isPoolMethod(std::string_view method) { return method == "average" || method == "s104"; }

// Compares the date with the start day in its own calendar year. With a 6 April start, 2025-04-05
// sorts before "2025-04-06" and gives "2024", while 2025-04-06 itself gives "2025".
std::string fiscalYear(std::string_view date, const TaxRegime& regime) {
  std::string year(date.substr(0, 4));
  if (regime.yearStart.month == 1 && regime.yearStart.day == 1) return year;
  char start[16];
  // Zero padding makes text order equal date order; without it "2025-4-6" would sort after
  // "2025-10-01".
  std::snprintf(start, sizeof start, "%s-%02d-%02d", year.c_str(), regime.yearStart.month, regime.yearStart.day);
  if (date >= std::string_view(start)) return year;
  return std::to_string(std::atoi(year.c_str()) - 1);
}

std::string fiscalYearLabel(std::string_view year, const TaxRegime& regime) {
  if (regime.yearStart.month == 1 && regime.yearStart.day == 1) return std::string(year);
  // The modulo keeps two digits across a century: "1999" becomes "1999/00".
  int next = (std::atoi(std::string(year).c_str()) + 1) % 100;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s/%02d", std::string(year).c_str(), next);
  return buf;
}

// Builds the anniversary as text by raising the year and keeping month and day. Bought on
// 2023-05-10, a sale on 2024-05-10 is still short term and one on 2024-05-11 is long. A purchase
// on 2024-02-29 gives "2025-02-29", not a real day, but it still sorts between 28 February and 1
// March.
bool isLongTerm(std::string_view acquired, std::string_view sold) {
  if (acquired.size() < 4) return false;
  // The conversion to a number drops leading zeros, so the loop after it restores four digits;
  // otherwise the text comparison with `sold` would break.
  std::string anniversary = std::to_string(std::atoi(std::string(acquired.substr(0, 4)).c_str()) + 1);
  while (anniversary.size() < 4) anniversary.insert(anniversary.begin(), '0');
  anniversary += acquired.substr(4);
  return sold > std::string_view(anniversary);
}

// The result is signed, negative when `b` comes before `a`. The 0 for an unreadable date cannot be
// told apart from two equal dates.
int64_t daysBetween(std::string_view a, std::string_view b) {
  auto ma = msFromDate(a), mb = msFromDate(b);
  if (!ma || !mb) return 0;
  return static_cast<int64_t>(std::llround(static_cast<double>(*mb - *ma) / 86400000.0));
}

}  // namespace corvena::engine
