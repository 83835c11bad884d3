// Tax lots: the second replay of a history under the cost-basis method of a tax regime (FIFO and
// LIFO lots per wallet and ticker, average and "s104" pools per holder and ticker with the UK
// same-day and 30-day matching), transfers that keep or lose cost and age, the US wash-sale
// rule, realised gains per fiscal year, and the LotPosition rows built from them. Amounts come
// in already converted to the regime currency (or are converted here through a function the
// caller gives); nothing is fetched and nothing is stored.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/engine/price_source.h"
#include "core/engine/tax_regimes.h"

namespace corvena::engine {

// Quantities at or below this are empty.
inline constexpr double kLotEpsilon = 1e-9;

struct Lot {
  std::string date;  // acquisition date that counts for age; "—" for an emptied pool
  double qty = 0;
  double unitCost = 0;
  std::optional<std::string> term;         // "long"/"short", only when the regime splits terms
  std::optional<double> washDeferred;      // only when > 1e-9, rounded to cents
  std::optional<std::string> lockedUntil;  // only when set
};
Json toJson(const Lot& lot);

struct RealizedYear {
  double total = 0;
  double shortTerm = 0;
  double longTerm = 0;
  double washDisallowed = 0;
};

struct WalletLots {
  std::string walletId;
  std::string ticker;
  std::vector<Lot> lots;                               // oldest first
  std::map<std::string, RealizedYear> realizedByYear;  // by fiscal-year label, rounded to cents
};

struct LotGroupResult {
  std::vector<WalletLots> byWallet;
  std::vector<std::string> warnings;  // distinct, in the order first given
};

// What the replay needs beyond the transactions.
struct LotRules {
  const TaxRegime* regime = nullptr;
  std::function<std::string(const std::string& walletId)> ownerKey;
  std::function<bool(const std::string& ticker)> isFund;
  std::string today;  // the date open lots' terms are judged at
};

// A ticker counts as a fund unless its type is stock, etf, crypto, commodity, real_estate or
// cash; no type at all is a fund.
bool isFundType(const std::optional<std::string>& assetType);

// The transactions of one asset group (tickers joined by transfer legs), amounts already in
// the regime currency, in any order; cash-flow kinds are ignored.
LotGroupResult lotEngine(std::span<const Transaction* const> groupTxs, const LotRules& rules);

// The asset groups of a set of transactions (cash-flow kinds left out): tickers joined by the
// two legs of one transferId form one group. Each group keeps the given order.
std::vector<std::vector<const Transaction*>> assetGroups(std::span<const Transaction* const> txs);

// ---- LotPosition rows ---------------------------------------------------------------------
struct LotPosition {
  std::string walletId;
  std::string walletName;
  std::string walletColor;
  std::string walletIcon;
  std::string ticker;
  std::optional<std::string> name;
  std::optional<std::string> alias;
  std::string color;
  double last = 0;
  bool hasPrice = false;
  bool transferable = false;
  std::vector<Lot> lots;
  double realizedGainYtd = 0;
  double realizedShortYtd = 0;
  double realizedLongYtd = 0;
  double washDisallowedYtd = 0;
  std::optional<std::string> lastBuyDate;
  std::vector<std::string> warnings;
};
Json toJson(const LotPosition& p);

// Converts an amount of a currency into the regime currency at a date.
using ConvertAt = std::function<double(double amount, const std::string& currency, const std::string& date)>;

struct LotInputs {
  const std::vector<Wallet>* wallets = nullptr;
  const std::vector<Transaction>* txs = nullptr;
  const std::vector<AssetSetting>* settings = nullptr;
  const TickerMap* names = nullptr;
  const TickerMap* types = nullptr;
  // The latest close of a ticker (taken as in the wallet's currency), none without prices.
  std::function<std::optional<PriceRow>(const std::string& ticker)> lastPrice;
  ConvertAt convertAt;  // empty: every amount is already in the regime currency
  // Read after every conversion: the warning each row carries when a rate series was missing.
  std::function<std::optional<std::string>()> missingRatesWarning;
  const TaxRegime* regime = nullptr;
  std::string today;
};

// Every wallet and ticker with open lots or a realised gain in the current fiscal year (dust
// left out), sorted by wallet name (Spanish collation) and then ticker.
std::vector<LotPosition> lotPositions(const LotInputs& in);

}  // namespace corvena::engine
