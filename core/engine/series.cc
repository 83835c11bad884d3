#include "core/engine/series.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/common/dates.h"
#include "core/engine/date_keys.h"
#include "core/engine/kinds.h"
#include "core/engine/months.h"
#include "core/engine/positions.h"
#include "core/engine/replay_table.h"

namespace corvena::engine {
namespace {

// MonthCloses::at, inline here: the month walk asks it once per month per holding.
inline std::optional<double> closeOfMonth(const MonthCloses& m, int month) {
  if (m.closes.empty() || month < m.first) return std::nullopt;
  const size_t i = static_cast<size_t>(month - m.first);
  return i < m.closes.size() ? m.closes[i] : m.closes.back();
}

}  // namespace

std::vector<MonthPoint> monthlyValueSeries(const SortedTxs& txs, double factor, bool cash, const std::string& refDate,
                                           PriceBook& prices, const CashLedger* ledger) {
  const ReplayTable table(txs);
  std::vector<uint32_t> rows(txs.size());
  for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
  return monthlyValueSeries(table, rows, factor, cash, refDate, prices, ledger);
}

std::vector<MonthPoint> monthlyValueSeries(const ReplayTable& table, std::span<const uint32_t> rows, double factor,
                                           bool cash, const std::string& refDate, PriceBook& prices,
                                           const CashLedger* ledger) {
  std::vector<MonthPoint> out;
  if (rows.empty()) return out;
  std::optional<CashLedger> built;
  if (cash && !ledger) {
    TxRefs txs;
    txs.reserve(rows.size());
    for (uint32_t i : rows) txs.push_back(table.row(i).tx);
    ledger = &built.emplace(cashLedger(txs, factor));
  }
  // From the first transaction with a readable date: a row of a synchronised database may
  // carry any text, which the month walk cannot place.
  auto first = std::find_if(rows.begin(), rows.end(), [&](uint32_t i) { return isIsoDate(table.row(i).tx->date); });
  if (first == rows.end()) return out;
  // The holding replay by ticker place: the holdings in the order first met (cash kinds make
  // none), their quantities and average costs also side by side for the walk over every
  // holding at every month end.
  std::vector<uint32_t> placeOf(table.tickerCount(), kNoPlace);
  std::vector<HoldingState> held;
  std::vector<double> qty, avg;
  std::vector<const std::string*> tickers;
  std::vector<const PriceBook::MonthCloses*> closes;  // aligned with the holdings, which only grow
  size_t next = 0;
  for (const std::string& ym : monthRange(table.row(*first).tx->date, refDate)) {
    std::string end = monthEnd(ym);
    const int32_t endKey = table.keyed() ? orderedDateKey(end) : kNoDateKey;
    for (; next < rows.size(); ++next) {
      const ReplayRow& r = table.row(rows[next]);
      if (endKey != kNoDateKey ? r.day > endKey : !textLessEq(r.tx->date, end)) break;
      if (isCashKind(r.kind)) continue;
      uint32_t& place = placeOf[r.ticker];
      if (place == kNoPlace) {
        place = static_cast<uint32_t>(held.size());
        held.emplace_back();
        qty.push_back(0);
        avg.push_back(0);
        tickers.push_back(&r.tx->ticker);
      }
      HoldingState& h = held[place];
      applyToHolding(h, r.kind, r.qty, r.price, r.total, r.tx->date, factor);
      qty[place] = h.qty;
      avg[place] = h.avgCost;
    }
    const bool wholeMonth = textLessEq(end, refDate);
    const int month = monthNumber(ym);
    MonthPoint p{ym, monthLabelOf(ym)};
    for (size_t i = 0; i < held.size(); ++i) {
      if (closes.size() <= i) closes.push_back(&prices.monthCloses(*tickers[i]));
      if (qty[i] <= 0) continue;
      auto close = wholeMonth ? closeOfMonth(*closes[i], month) : prices.closeAt(*tickers[i], refDate);
      p.value += qty[i] * (close ? *close * factor : avg[i]);
      p.cost += qty[i] * avg[i];
    }
    if (cash) p.value += ledger->balanceAt(end);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<double> netContributions(const SortedTxs& txs, double factor, bool cash,
                                     const std::vector<std::string>& yms, PriceBook& prices, TransferValue transfers,
                                     const CashLedger* ledger) {
  std::vector<double> out;
  out.reserve(yms.size());
  if (cash) {
    MovedValue atMarket;
    if (transfers == TransferValue::AtMarket) {
      // Units moved from or to another wallet count at their value on the day they moved.
      atMarket = [&prices](const Transaction& t, double carried) {
        auto close = prices.closeAt(t.ticker, t.date);
        return close ? t.qty * *close : carried;
      };
    }
    const std::vector<CashFlow> flows = cashModeFlows(txs, factor, atMarket, ledger);
    size_t next = 0;
    double sum = 0;
    for (const std::string& ym : yms) {
      std::string cutoff = ym + "-31";
      while (next < flows.size() && textLessEq(flows[next].date, cutoff)) sum += flows[next++].amount;
      out.push_back(-sum);
    }
    return out;
  }
  size_t next = 0;
  double sum = 0;
  for (const std::string& ym : yms) {
    std::string cutoff = ym + "-31";
    for (; next < txs.size() && textLessEq(txs[next]->date, cutoff); ++next) {
      const Transaction& tx = *txs[next];
      const Kind kind = kindOf(tx.type);
      if (kind == Kind::kSplit || kind == Kind::kReinversion) continue;
      // Without a cash account a deposit or withdrawal moves nothing the wallet values (as in
      // its flow list).
      if (isCashKind(kind)) continue;
      double amount = tx.total * factor;
      if (transfers == TransferValue::AtMarket && isTransferKind(kind)) {
        if (auto close = prices.closeAt(tx.ticker, tx.date)) amount = tx.qty * *close * factor;
      }
      sum += (kind == Kind::kCompra || kind == Kind::kTraspasoEntrada) ? amount : -amount;
    }
    out.push_back(sum);
  }
  return out;
}

std::vector<MonthPoint> patrimonySeries(const std::vector<std::vector<MonthPoint>>& perWallet) {
  std::map<std::string, double> byYm;
  for (const auto& series : perWallet) {
    for (const auto& p : series) byYm[p.ym] += p.value;
  }
  std::vector<MonthPoint> out;
  out.reserve(byYm.size());
  for (const auto& [ym, value] : byYm) out.push_back(MonthPoint{ym, monthLabelOf(ym), value, 0});
  return out;
}

std::vector<MonthReturn> monthlyReturns(const std::vector<MonthPoint>& values,
                                        const std::vector<double>& contributions) {
  std::vector<MonthReturn> out;
  if (values.size() < 2) return out;
  for (size_t i = 1; i < values.size(); ++i) {
    double flow = contributions[i] - contributions[i - 1];
    double prev = values[i - 1].value;
    double pct = prev <= 0 ? 0 : ((values[i].value - flow) / prev - 1) * 100;
    out.push_back(MonthReturn{values[i].ym, values[i].label, pct});
  }
  if (out.size() > 12) out.erase(out.begin(), out.end() - 12);
  return out;
}

BuyContributions buyContributions(const std::vector<std::pair<const Transaction*, double>>& txs) {
  BuyContributions out;
  out.byCalendarMonth.fill(0);
  // By "YYYY-MM", each month's buys summed in the given order; one wallet's come in date
  // order, so the month of the last buy is tried first.
  std::unordered_map<std::string_view, double> byYm;
  std::string_view lastYm;
  double* lastSum = nullptr;
  for (const auto& [tx, factor] : txs) {
    if (kindOf(tx->type) != Kind::kCompra) continue;
    double amount = tx->total * factor;
    out.total += amount;
    // A date no month can be read from (a synchronised row may carry any text) counts in the
    // total only.
    auto date = parseDate(tx->date);
    if (!date) continue;
    const std::string_view ym = std::string_view(tx->date).substr(0, 7);
    if (!lastSum || ym != lastYm) lastSum = &byYm[ym], lastYm = ym;
    *lastSum += amount;
    out.byCalendarMonth[static_cast<size_t>(date->m - 1)] += amount;
  }
  for (double& v : out.byCalendarMonth) v = std::floor(v + 0.5);
  std::vector<std::pair<std::string_view, double>> months(byYm.begin(), byYm.end());
  std::sort(months.begin(), months.end());
  if (months.size() > 12) months.erase(months.begin(), months.end() - 12);
  for (const auto& [ym, value] : months) {
    const std::string key(ym);
    out.byMonth.push_back(MonthPoint{key, monthLabelOf(key), value, 0});
  }
  return out;
}

}  // namespace corvena::engine
