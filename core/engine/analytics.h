// The figures of the home and analysis screens over several wallets: the analysis scope (the
// wallet and ticker filters), the patrimony and net-contribution series, each wallet's
// contributions at its own months and its monthly returns, and the buy contributions. Built on
// the wallet figures (core/engine/portfolio_figures.h); amounts in euros at each wallet's factor
// unless said otherwise.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/engine/portfolio_figures.h"
#include "core/engine/price_book.h"
#include "core/engine/series.h"

namespace corvena::engine {

// What the analysis screen looks at: the listed wallets (all without a list) and the
// transactions of those wallets and of the listed tickers (all without a list), in stored order.
struct AnalyticsScope {
  std::vector<Wallet> wallets;
  std::vector<Transaction> txs;
};
AnalyticsScope analyticsScope(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                              const std::optional<std::set<std::string>>& walletFilter,
                              const std::optional<std::set<std::string>>& tickerFilter);

// The wallets' monthly value series summed by month, ascending.
std::vector<MonthPoint> patrimonySeries(const std::vector<WalletFigures>& figures);
// The wallets' net contributions (transfers at their carried cost) summed at each of `months`;
// `cost` stays 0.
std::vector<MonthPoint> netContributionSeries(const std::vector<WalletFigures>& figures,
                                              const std::vector<MonthPoint>& months, PriceBook& prices);
// One wallet's net contributions at each month of its own value series.
std::vector<double> walletContributions(const WalletFigures& wallet, PriceBook& prices);
// One wallet's last 12 monthly returns in its own currency, transfers at market value.
std::vector<MonthReturn> walletMonthlyReturns(const WalletFigures& wallet, PriceBook& prices);
// The buys of every wallet's transactions, each at its wallet's factor.
BuyContributions buyContributions(const std::vector<WalletFigures>& figures);

}  // namespace corvena::engine
