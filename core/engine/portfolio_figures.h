// What the home, wallet and analysis screens show of wallets: the wallet summary, the wallet
// detail, the portfolio totals with the global money-weighted return, and the top movers.
// Built from the position lists and flow summaries of the replay (core/engine/positions.h)
// and the one-pass series (core/engine/series.h); every amount in euros at the wallet factor.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/engine/positions.h"
#include "core/engine/price_book.h"
#include "core/engine/recent_returns.h"
#include "core/engine/series.h"

namespace corvena::engine {

// The records every wallet figure is computed from: the shared view of the request's
// transactions (every wallet's, since transfers are followed across wallets; its reference
// date is `asOf` or today) and the asset settings.
struct PortfolioInput {
  PortfolioView* view = nullptr;
  const std::vector<AssetSetting>* settings = nullptr;
  const SpotRates* rates = nullptr;  // none: each wallet in its own currency
  bool recent = true;                // compute the recent returns (the summaries alone do not need them)
  bool positionCagrs = true;         // each position's own money-weighted return (only the detail shows it)
  bool walletCagr = true;            // the wallet's own money-weighted return (the home screen shows none)
  bool series = true;                // the monthly value series (the explorer shows none)
};

// One wallet's figures, computed once and shared by its summary, detail and the totals.
struct WalletFigures {
  const Wallet* wallet = nullptr;
  double factor = 1;
  std::string refDate;
  SortedTxs txs;  // the wallet's, on or before refDate
  std::vector<PositionRecord> positions;
  double value = 0;  // positions only
  double cost = 0;
  double cash = 0;
  std::optional<CashLedger> ledger;  // a wallet with cash: its ledger, built once for every figure
  FlowSummary summary;               // transfers not skipped, the wallet's cash mode
  std::vector<CashFlow> cagrFlows;   // summary flows plus (refDate, value + cash) when > 0
  std::optional<double> cagr;
  std::vector<MonthPoint> series;  // monthly value series
  std::map<std::string, RecentReturns> recentByTicker;
  RecentReturns recent;
};
WalletFigures walletFigures(const Wallet& wallet, const PortfolioInput& in, PriceBook& prices);
// The figures of every wallet, in the given order. REQUIRES: the wallets outlive the figures.
std::vector<WalletFigures> walletFigures(const std::vector<Wallet>& wallets, const PortfolioInput& in,
                                         PriceBook& prices);
// The aggregate position list over the wallets' own position lists (built once for the figures).
std::vector<AggregatePosition> positionAggregateList(const std::vector<WalletFigures>& figures,
                                                     const std::vector<AssetSetting>& settings,
                                                     const std::string& refDate, bool withCagr = true);

// The summary record (the wallet list): `series` is the last 24 monthly gain percentages;
// `holders` the holder list of the owner ("" for the usual holder) and `ownerKey` the key that
// says whether two wallets share a holder.
Json walletSummaryJson(const WalletFigures& w);
// The detail record (the wallet screen) is written as text: writeWalletDetail (answer_text.h).

struct Totals {
  double value = 0, cost = 0, cash = 0, gain = 0, gainPct = 0;
  std::optional<double> cagr;
  double invested = 0, income = 0, realized = 0, gainTotal = 0, gainTotalPct = 0;
  RecentReturns recent;
};
Totals portfolioTotals(const std::vector<WalletFigures>& wallets);
Json toJson(const Totals& t);

// The aggregate positions with the largest |gainTotalPct| first, at most six.
Json topMoversJson(const std::vector<AggregatePosition>& aggregate);

// Month points as JSON: {ym, label, value} (and `cost` when asked).
Json monthPointsJson(const std::vector<MonthPoint>& points, bool withCost = false);

}  // namespace corvena::engine
