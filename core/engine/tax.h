// The tax arithmetic (bracket tax, split-term netting, marginal tax on top of the year's base),
// the user's tax configuration per holder (its defaults, stored form and band editing), the
// holder view and scope of the lot rows, and every figure of the capital-gains page: tiles,
// position rows with each lot's tax, notices and the loss list. Pure functions over LotPosition
// rows; the lot replay is core/engine/lots.h.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/engine/lots.h"
#include "core/engine/tax_regimes.h"

namespace corvena::engine {

struct Gains {
  double shortTerm = 0;
  double longTerm = 0;
  double sum() const { return shortTerm + longTerm; }
};
Gains operator+(const Gains& a, const Gains& b);
Json toJson(const Gains& g);

struct TaxSetup {
  Brackets brackets;
  std::optional<Brackets> bracketsShort;
  double allowance = 0;
  bool splitTerm = false;
};

// 0 for g ≤ 0; else the sum over the bands below g of the band's part × its rate.
double bracketTax(double gain, const Brackets& brackets);
// Never negative. Split-term regimes net a loss of one term against gains of the other first.
double taxOfGains(const Gains& gains, const TaxSetup& setup);
// tax(base + extra) − tax(base): negative when the extra is a loss that lowers the tax.
double marginalTax(const Gains& base, const Gains& extra, const TaxSetup& setup);

// A lot whose lockedUntil is later than today.
bool isLocked(const Lot& lot, const std::string& today);

// ---- Tax configuration ----------------------------------------------------------------------
struct TaxConfig {
  std::string regime = "ES";
  Brackets brackets;
  std::optional<Brackets> bracketsShort;
  double allowance = 0;
  bool preferTransfers = true;
};
TaxConfig defaultTaxConfig(const TaxRegime& regime);
// A stored value with a non-empty, readable `brackets` list merged over its regime's defaults;
// the "ES" defaults for anything else (absent, unreadable, empty brackets).
TaxConfig loadTaxConfig(const std::optional<Json>& stored);
Json toJson(const TaxConfig& c);
// "taxConfig" for the usual holder (empty name), else "taxConfig:" + the lower-cased name.
std::string taxConfigKey(const std::string& holder);
TaxSetup taxSetup(const TaxConfig& config, const TaxRegime& regime);
// A band before the last: bound = (bound of the band before the last, or 0) + 100,000, with the
// last band's rate.
Brackets addBand(Brackets brackets);
// Removes band `index` unless only one is left; the last band stays unbounded.
Brackets removeBand(Brackets brackets, size_t index);

// ---- Holder view and scope ------------------------------------------------------------------
// Every named holder of the wallets (the usual holder left out), each under its display name (the
// form of `displayNames`, the "holders" setting, that matches it ignoring case, else its own),
// in collation order of those names.
std::vector<std::string> namedHolders(const std::vector<Wallet>& wallets,
                                      const std::vector<std::string>& displayNames = {});

struct TaxView {
  std::vector<LotPosition> holderRows;  // the holder's share of every row
  std::vector<LotPosition> scope;       // minus excluded wallets and tickers
  Gains base;                           // the year's realised gains over holderRows
  double washTotal = 0;
  // Each ticker once with Σ qty × last over the holder's non-excluded wallets, largest first.
  std::vector<std::pair<std::string, double>> assetChips;
};
// The rows of wallets whose holder list holds `holder` (empty = the usual holder); a wallet of n
// holders gives each 1/n of every lot quantity, wash deferral and realised figure.
TaxView taxView(const std::vector<LotPosition>& rows, const std::vector<Wallet>& wallets, const std::string& holder,
                const std::set<std::string>& excludedWallets, const std::set<std::string>& excludedTickers);

// ---- Capital-gains page ---------------------------------------------------------------------
struct LossRow {
  std::string walletId;
  std::string walletName;
  std::string ticker;
  std::optional<std::string> alias;
  std::string color;
  double lossQty = 0;
  double loss = 0;      // negative
  double taxSaved = 0;  // the tax that realising the loss would save
  bool transferable = false;
  bool repurchaseRisk = false;
  std::optional<std::string> lastBuyDate;
};
Json toJson(const LossRow& r);
// Unlocked lots in loss of each row, most negative loss first; a row is flagged when its last
// buy is within `windowDays` before today (never for a zero window).
std::vector<LossRow> lossHarvestList(const std::vector<LotPosition>& rows, const Gains& base, const TaxSetup& setup,
                                     int windowDays, const std::string& today);

struct PageInput {
  const TaxView* view = nullptr;
  const TaxRegime* regime = nullptr;
  TaxSetup setup;
  std::string today;
  std::optional<std::string> country;  // the preferences country ("es", "pt", "other", …)
  bool hasNamedHolders = false;
};
// Tiles, rows (each with its lots and their tax), notices, losses and the loss tiles.
Json capitalGainsPage(const PageInput& in);

}  // namespace corvena::engine
