/*
 * Answers questions about the kinds of wallet operation, such as name, explanation, entry mode and
 * which kinds may replace one another, and works out the amounts to store for an entry. Most
 * answers come from a single constant table reached through info(), and each caller supplies its
 * own fallback when a kind has no row. Type names given as text pass through kindOf first.
 * storedAmounts combines the kind predicates with the arithmetic for quantity, total and
 * withholding.
 */
#include "core/engine/kinds.h"

#include <algorithm>

#include "core/common/money.h"

namespace corvena::engine {

namespace {

// Groups 1, 2 and 3 hold trades, income and cash movements. The kinds in groups 4 to 7 stand
// alone, so each can be exchanged only with itself.
struct KindInfo {
  Kind kind;
  std::string_view name;
  int group;  // kinds with the same group number may be exchanged
  EntryMode mode;
  std::string_view explanation;
};

// Indexed by Kind.
constexpr KindInfo kInfo[] = {
    {Kind::kCompra, kCompra, 1, EntryMode::kTrade,
     "Compras acciones o participaciones: pagas dinero y aumentas tu posición."},
    {Kind::kVenta, kVenta, 1, EntryMode::kTrade,
     "Vendes parte o toda tu posición: recibes dinero y reduces el nº de acciones."},
    {Kind::kReinversion, kReinversion, 1, EntryMode::kTrade,
     "Usas un dividendo (u otro ingreso) para comprar más acciones del mismo activo."},
    {Kind::kDividendo, kDividendo, 2, EntryMode::kAmount,
     "Cobras en efectivo el reparto de beneficios del activo. No cambia tu nº de acciones."},
    {Kind::kInteres, kInteres, 2, EntryMode::kAmount,
     "Cobras intereses en efectivo (p. ej. de un bono o depósito). No cambia tu nº de acciones."},
    {Kind::kDevolucionCapital, kDevolucionCapital, 4, EntryMode::kAmount,
     "El activo te devuelve parte del dinero que invertiste, no es un beneficio."},
    {Kind::kSplit, kSplit, 5, EntryMode::kSplit,
     "La empresa divide cada acción en varias. Tienes más acciones, pero el valor total no cambia."},
    {Kind::kTraspasoSalida, kTraspasoSalida, 6, EntryMode::kTrade,
     "Salen participaciones hacia otro fondo u otra cartera. No es una venta: no realizas plusvalía donde la "
     "ley lo permite."},
    {Kind::kTraspasoEntrada, kTraspasoEntrada, 7, EntryMode::kTrade,
     "Llegan participaciones de otro fondo u otra cartera, con el coste y la antigüedad que traían."},
    {Kind::kIngreso, kIngreso, 3, EntryMode::kAmount,
     "Metes dinero en la cartera. Se queda como saldo hasta que compres algo con él."},
    {Kind::kReintegro, kReintegro, 3, EntryMode::kAmount,
     "Sacas dinero de la cartera y vuelve a tu bolsillo. Baja el saldo, no tus posiciones."},
};

// The lookup goes by position and doesn't compare the row's own kind, so rows must stay in the
// enum's order and a new kind needs its row at the matching place. A value past the last row gives
// null.
const KindInfo* info(Kind kind) {
  auto i = static_cast<size_t>(kind);
  return i < std::size(kInfo) ? &kInfo[i] : nullptr;
}

}  // namespace

std::string_view kindName(Kind kind) {
  const KindInfo* k = info(kind);
  return k ? k->name : std::string_view();
}

bool isKnownKind(std::string_view type) { return kindOf(type) != Kind::kUnknown; }

bool isMoneyOnlyKind(Kind kind) { return isCashFlowKind(kind) || kind == Kind::kDevolucionCapital; }
bool isWithholdingKind(Kind kind) { return isIncomeKind(kind); }

// A type without a row matches nothing, not even itself.
bool sameKindGroup(std::string_view from, std::string_view to) {
  const KindInfo* a = info(kindOf(from));
  const KindInfo* b = info(kindOf(to));
  return a && b && a->group == b->group;
}

// A kind without a row is entered as a trade.
EntryMode entryMode(Kind kind) {
  const KindInfo* k = info(kind);
  return k ? k->mode : EntryMode::kTrade;
}

// What qty means depends on the kind: units for trades and splits, but the money amount itself for
// money-only kinds, where price and commission are ignored.
StoredAmounts storedAmounts(std::string_view type, double qty, double price, double commission,
                            std::optional<double> withholding) {
  Kind kind = kindOf(type);
  StoredAmounts out;
  // A split changes the number of units and moves no money, hence the zero total.
  if (kind == Kind::kSplit) {
    out.qty = qty;
    out.total = 0;
  } else if (isMoneyOnlyKind(kind)) {
    out.qty = 0;
    out.total = roundCents(qty);
  } else {
    out.qty = qty;
    // Commission lowers what a sale brings in and raises the cost of everything else here. With 10
    // units at 5.25 and a commission of 1.50, a sale stores 51.00 and a purchase 54.00.
    out.total = roundCents(kind == Kind::kVenta ? qty * price - commission : qty * price + commission);
  }
  // A zero or negative withholding is treated as none given, and a positive one is stored
  // unrounded.
  if (isWithholdingKind(kind) && withholding && *withholding > 0) out.withholding = *withholding;
  return out;
}

// Withholding above the gross gives 0, never a negative income.
double netIncome(double gross, double withheld) { return std::max(0.0, gross - withheld); }

// Four new units for one old give 4, and one for ten gives 0.1. Zero old units give 0 instead of a
// division by zero.
double splitFactor(double newUnits, double oldUnits) { return oldUnits == 0 ? 0 : newUnits / oldUnits; }

std::string_view kindExplanation(Kind kind) {
  const KindInfo* k = info(kind);
  return k ? k->explanation : std::string_view();
}

std::string_view kindShortLabel(Kind kind) {
  return kind == Kind::kDevolucionCapital ? std::string_view("Devolución") : kindName(kind);
}

}  // namespace corvena::engine
