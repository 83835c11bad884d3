/*
 * Selects the wallets and transactions in scope and adapts per-wallet figures to the series
 * functions, passing each wallet's factor and, where it applies, its cash ledger. Series over
 * several wallets are summed on a shared list of months, while single-wallet results follow the
 * months of that wallet's own series.
 */
#include "core/engine/analytics.h"

namespace corvena::engine {
namespace {

std::vector<std::string> monthKeys(const std::vector<MonthPoint>& points) {
  std::vector<std::string> yms;
  yms.reserve(points.size());
  for (const auto& p : points) yms.push_back(p.ym);
  return yms;
}

}  // namespace

// A filter that is present but empty keeps nothing, while an absent one keeps everything. Wallets
// ignore the ticker filter, so one without a matching transaction stays listed.
AnalyticsScope analyticsScope(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                              const std::optional<std::set<std::string>>& walletFilter,
                              const std::optional<std::set<std::string>>& tickerFilter) {
  AnalyticsScope scope;
  for (const auto& w : wallets) {
    if (!walletFilter || walletFilter->count(w.id)) scope.wallets.push_back(w);
  }
  for (const auto& t : txs) {
    if (walletFilter && !walletFilter->count(t.walletId)) continue;
    if (tickerFilter && !tickerFilter->count(t.ticker)) continue;
    scope.txs.push_back(t);
  }
  return scope;
}

std::vector<MonthPoint> patrimonySeries(const std::vector<WalletFigures>& figures) {
  std::vector<std::vector<MonthPoint>> series;
  series.reserve(figures.size());
  for (const auto& f : figures) series.push_back(f.series);
  return patrimonySeries(series);
}

std::vector<MonthPoint> netContributionSeries(const std::vector<WalletFigures>& figures,
                                              const std::vector<MonthPoint>& months, PriceBook& prices) {
  const std::vector<std::string> yms = monthKeys(months);
  std::vector<MonthPoint> out;
  out.reserve(months.size());
  for (const auto& p : months) out.push_back(MonthPoint{p.ym, p.label, 0, 0});
  for (const auto& f : figures) {
    // Each wallet is evaluated at the same months, so index i means the same month in each result
    // and can be added directly.
    auto values = netContributions(f.txs, f.factor, f.wallet->cash, yms, prices, TransferValue::Carried,
                                   f.ledger ? &*f.ledger : nullptr);
    for (size_t i = 0; i < out.size(); ++i) out[i].value += values[i];
  }
  return out;
}

std::vector<double> walletContributions(const WalletFigures& wallet, PriceBook& prices) {
  return netContributions(wallet.txs, wallet.factor, wallet.wallet->cash, monthKeys(wallet.series), prices,
                          TransferValue::Carried, wallet.ledger ? &*wallet.ledger : nullptr);
}

// Transfers count at market value, so moving in a holding worth 1000 is a flow of 1000 and not a
// gain, whatever it had cost.
std::vector<MonthReturn> walletMonthlyReturns(const WalletFigures& wallet, PriceBook& prices) {
  const bool cash = wallet.wallet->cash;
  // A wallet in the portfolio's currency (factor 1) has its own-currency series already.
  auto native = wallet.factor == 1 ? wallet.series : monthlyValueSeries(wallet.txs, 1, cash, wallet.refDate, prices);
  const CashLedger* ledger = wallet.factor == 1 && wallet.ledger ? &*wallet.ledger : nullptr;  // built at factor 1
  auto flows = netContributions(wallet.txs, 1, cash, monthKeys(native), prices, TransferValue::AtMarket, ledger);
  return monthlyReturns(native, flows);
}

// The list takes in every transaction, whatever its kind, as a pointer paired with its wallet's
// factor.
BuyContributions buyContributions(const std::vector<WalletFigures>& figures) {
  std::vector<std::pair<const Transaction*, double>> buys;
  for (const auto& f : figures) {
    for (const Transaction* t : f.txs) buys.emplace_back(t, f.factor);
  }
  return buyContributions(buys);
}

}  // namespace corvena::engine
