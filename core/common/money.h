// The one rounding rule for money: ×100, to 12 significant digits, nearest integer with
// halves going up (towards +∞), ÷100. A non-finite input gives 0.
#pragma once

namespace corvena {

double roundCents(double value);
// Rounds to 12 significant digits, the precision the cents rule works at.
double roundSignificant12(double value);

}  // namespace corvena
