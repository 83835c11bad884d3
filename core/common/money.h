// The one rounding rule for money: ×100, to 12 significant digits, nearest integer with
// halves going up (towards +∞), ÷100. A non-finite input gives 0.
//
// And the one bound on stored figures: every amount, quantity and price a writer stores (a
// route, an import, a sync merge), and every product it stores or derives from them (qty × price,
// a total), is a finite number of magnitude at most kAmountLimit. Ten billion million: far above
// any real holding, and low enough that a sum of many such figures stays a number and cents stay
// exact in a double (2^53 cents is about 9 × 10^13). A writer refuses anything else with
// kAmountOutOfRange before it writes.
#pragma once

#include <initializer_list>

namespace corvena {

inline constexpr double kAmountLimit = 1e13;
inline constexpr const char* kAmountOutOfRange =
    "Cantidad, precio o importe fuera de rango: cada cifra y cada producto deben ser números de como mucho "
    "10 billones en valor absoluto";

// True when `value` is finite and |value| <= kAmountLimit.
bool withinAmountLimit(double value);
// True when every value is.
bool withinAmountLimit(std::initializer_list<double> values);

double roundCents(double value);
// Rounds to 12 significant digits, the precision the cents rule works at.
double roundSignificant12(double value);

}  // namespace corvena
