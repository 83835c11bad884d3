// The seven national capital-gains regimes (their table, brackets and notes), the cost-basis
// method names, and the calendar rules every tax figure shares: the fiscal year of a date and
// its display label, the long-term test and day counting. No tax arithmetic here
// (core/engine/tax.h) and no lot replay (core/engine/lots.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace corvena::engine {

struct Bracket {
  std::optional<double> upTo;  // none = the last, unbounded band
  double rate = 0;             // fraction: 0.19 = 19 %
};
using Brackets = std::vector<Bracket>;

struct MonthDay {
  int month = 1;
  int day = 1;
};

struct TaxRegime {
  std::string id;
  std::string label;
  std::string flag;
  std::string currency;
  std::string method;  // "fifo", "lifo", "average", "s104"
  MonthDay yearStart;
  std::string poolScope;  // "account" or "taxpayer"; descriptive only
  bool splitTerm = false;
  bool washSale = false;
  int antiWashDays = 0;
  double allowance = 0;
  bool fundSwitchDefers = false;
  Brackets brackets;
  std::optional<Brackets> bracketsShort;
  std::vector<std::string> notes;
};

inline constexpr std::string_view kDefaultRegime = "ES";

// In the order of the table: ES, US, UK, FR, IT, PT, DE.
const std::vector<TaxRegime>& taxRegimes();
// The regime with that id; "ES" for any id not in the table.
const TaxRegime& regimeById(std::string_view id);
Json toJson(const Bracket& b);
Json toJson(const Brackets& b);
Json toJson(const TaxRegime& r);

// "FIFO", "LIFO", "Precio medio (PMP)", "Section 104 pool"; the id itself when unknown.
std::string_view methodLabel(std::string_view method);
// The lot-list sentence of a method ("al vender salen primero los más antiguos", …).
std::string_view methodSentence(std::string_view method);
bool isPoolMethod(std::string_view method);  // "average" and "s104"

// The fiscal-year label of a date: its calendar year, or the previous one when the date falls
// before the regime's start day in its calendar year.
std::string fiscalYear(std::string_view date, const TaxRegime& regime);
// "2024" for 1 January starts, else "2024/25".
std::string fiscalYearLabel(std::string_view year, const TaxRegime& regime);

// Held more than one year: the sale is strictly after the acquisition's first anniversary.
bool isLongTerm(std::string_view acquired, std::string_view sold);
// round((b − a) in days); 0 when either date is unreadable.
int64_t daysBetween(std::string_view a, std::string_view b);

}  // namespace corvena::engine
