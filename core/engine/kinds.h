// The eleven transaction kinds: their stored literals, kind groups and predicates, the rule
// that fills `total` (and the stored `qty` and `withholding`) when a transaction is entered,
// and the entry form's explanation texts and field messages. What a kind does to a holding
// or to cash is the replay's business (core/engine/positions.h), not this module's.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

namespace corvena::engine {

// Stored literals, exactly as written in the database.
inline constexpr std::string_view kCompra = "Compra";
inline constexpr std::string_view kVenta = "Venta";
inline constexpr std::string_view kReinversion = "Reinversión";
inline constexpr std::string_view kDividendo = "Dividendo";
inline constexpr std::string_view kInteres = "Interés";
inline constexpr std::string_view kDevolucionCapital = "Devolución capital";
inline constexpr std::string_view kSplit = "Split";
inline constexpr std::string_view kTraspasoSalida = "Traspaso salida";
inline constexpr std::string_view kTraspasoEntrada = "Traspaso entrada";
inline constexpr std::string_view kIngreso = "Ingreso";
inline constexpr std::string_view kReintegro = "Reintegro";

enum class Kind {
  kCompra,
  kVenta,
  kReinversion,
  kDividendo,
  kInteres,
  kDevolucionCapital,
  kSplit,
  kTraspasoSalida,
  kTraspasoEntrada,
  kIngreso,
  kReintegro,
  kUnknown,  // any other text; the replays treat it as a kind without effect
};

// Every kind in the order the entry form offers them (cash kinds last, transfers apart).
inline constexpr Kind kAllKinds[] = {Kind::kCompra,      Kind::kVenta,          Kind::kDividendo,
                                     Kind::kReinversion, Kind::kSplit,          Kind::kDevolucionCapital,
                                     Kind::kInteres,     Kind::kTraspasoSalida, Kind::kTraspasoEntrada,
                                     Kind::kIngreso,     Kind::kReintegro};

// Called for every transaction of every replay, so it is inline: the length picks the one
// candidate, whose whole literal is then compared (with a length known when compiled).
inline Kind kindOf(std::string_view type) {
  auto is = [&](std::string_view literal, Kind k) {
    return std::memcmp(type.data(), literal.data(), literal.size()) == 0 ? k : Kind::kUnknown;
  };
  switch (type.size()) {
    case kVenta.size():  // also kSplit's
      return type[0] == 'V' ? is(kVenta, Kind::kVenta) : is(kSplit, Kind::kSplit);
    case kCompra.size():
      return is(kCompra, Kind::kCompra);
    case kIngreso.size():
      return is(kIngreso, Kind::kIngreso);
    case kInteres.size():
      return is(kInteres, Kind::kInteres);
    case kDividendo.size():  // also kReintegro's
      return type[0] == 'D' ? is(kDividendo, Kind::kDividendo) : is(kReintegro, Kind::kReintegro);
    case kReinversion.size():
      return is(kReinversion, Kind::kReinversion);
    case kTraspasoSalida.size():
      return is(kTraspasoSalida, Kind::kTraspasoSalida);
    case kTraspasoEntrada.size():
      return is(kTraspasoEntrada, Kind::kTraspasoEntrada);
    case kDevolucionCapital.size():
      return is(kDevolucionCapital, Kind::kDevolucionCapital);
    default:
      return Kind::kUnknown;
  }
}
static_assert(kVenta.size() == kSplit.size() && kDividendo.size() == kReintegro.size());

std::string_view kindName(Kind kind);  // "" for kUnknown
bool isKnownKind(std::string_view type);

// "Dividendo", "Interés".
inline bool isIncomeKind(Kind kind) { return kind == Kind::kDividendo || kind == Kind::kInteres; }
// "Ingreso", "Reintegro" (their ticker is always "EFECTIVO").
inline bool isCashKind(Kind kind) { return kind == Kind::kIngreso || kind == Kind::kReintegro; }
// Income kinds + cash kinds: they never create a position and their tickers are left out of
// every ticker list.
inline bool isCashFlowKind(Kind kind) { return isIncomeKind(kind) || isCashKind(kind); }
// "Traspaso salida", "Traspaso entrada".
inline bool isTransferKind(Kind kind) { return kind == Kind::kTraspasoSalida || kind == Kind::kTraspasoEntrada; }
// Kinds whose amount arrives in the request's `qty`: "Dividendo", "Interés",
// "Devolución capital", "Ingreso", "Reintegro".
bool isMoneyOnlyKind(Kind kind);
// Kinds that may carry a withholding: "Dividendo", "Interés".
bool isWithholdingKind(Kind kind);
inline bool isIncomeKind(std::string_view t) { return isIncomeKind(kindOf(t)); }
inline bool isCashKind(std::string_view t) { return isCashKind(kindOf(t)); }
inline bool isCashFlowKind(std::string_view t) { return isCashFlowKind(kindOf(t)); }
inline bool isTransferKind(std::string_view t) { return isTransferKind(kindOf(t)); }
inline bool isMoneyOnlyKind(std::string_view t) { return isMoneyOnlyKind(kindOf(t)); }
inline bool isWithholdingKind(std::string_view t) { return isWithholdingKind(kindOf(t)); }

// A stored transaction may change its kind only within its group: {"Compra", "Venta",
// "Reinversión"}, {"Dividendo", "Interés"}, {"Ingreso", "Reintegro"}; every other kind is a
// group of its own. Unknown texts share a group with nothing (not even themselves).
bool sameKindGroup(std::string_view from, std::string_view to);

// How the form collects a kind's figures.
enum class EntryMode { kTrade, kAmount, kSplit };
EntryMode entryMode(Kind kind);

// What is stored for an entered transaction. `qty`, `price`, `commission` are the request's
// numbers (for a money-only kind `qty` is the amount).
struct StoredAmounts {
  double qty = 0;                     // 0 for money-only kinds
  double total = 0;                   // rounded to cents
  std::optional<double> withholding;  // only for withholding kinds, only when > 0
};
// `total` is 0 for "Split"; the amount rounded to cents for a money-only kind; otherwise
// qty × price + commission rounded to cents, the commission subtracted for "Venta".
StoredAmounts storedAmounts(std::string_view type, double qty, double price, double commission,
                            std::optional<double> withholding = std::nullopt);
// The net income of a dividend or interest entered as gross and withheld: max(0, gross − withheld).
double netIncome(double gross, double withheld);
// The split factor entered as new units per old unit (0 when old is 0).
double splitFactor(double newUnits, double oldUnits);

// The text shown under the kind picker; "" for an unknown kind.
std::string_view kindExplanation(Kind kind);
// The short label of a kind where the form has one ("Devolución"), else its literal.
std::string_view kindShortLabel(Kind kind);

// Field validation messages of the entry form.
inline constexpr std::string_view kMustBePositive =
    "Debe ser mayor que 0";  // quantity, price, gross, amount, split parts
inline constexpr std::string_view kMustNotBeNegative = "No puede ser negativa";  // commission, withholding

}  // namespace corvena::engine
