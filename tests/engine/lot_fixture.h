// Small builders for lot, tax and planner tests: transactions by kind and the rules of a
// regime over a fixed set of wallets and their holders.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/money.h"
#include "core/common/records.h"
#include "core/engine/holders.h"
#include "core/engine/lots.h"
#include "core/engine/positions.h"

namespace corvena::engine::testing_lots {

inline Transaction trade(const char* wallet, const char* date, const char* type, const char* ticker, double qty,
                         double price, double commission = 0) {
  Transaction t;
  // One counter serves the whole test program, so ids do not repeat but depend on which tests ran
  // before.
  static int seq = 0;
  t.id = "t" + std::to_string(++seq);
  t.walletId = wallet;
  t.date = date;
  t.type = type;
  t.ticker = ticker;
  t.qty = qty;
  t.price = price;
  t.commission = commission;
  // A sale's total is net of commission and the other kinds' total includes it: 10 at 30 with a
  // commission of 4 gives 296 for a sale and 304 for a buy.
  t.total = roundCents(qty * price + (t.type == "Venta" ? -commission : commission));
  return t;
}

inline Transaction leg(const char* wallet, const char* date, const char* type, const char* ticker, double qty,
                       double price, const char* transferId, double commission = 0) {
  Transaction t = trade(wallet, date, type, ticker, qty, price, commission);
  t.transferId = transferId;
  return t;
}

// Wallets by id with their owner texts; types of tickers that are not funds.
struct Book {
  std::map<std::string, std::optional<std::string>> owners = {{"A", std::nullopt}, {"B", std::nullopt}};
  std::map<std::string, std::string> types;
  std::string today = "2024-12-01";

  // The lambdas capture this, so the Book must outlive the rules it returns.
  LotRules rules(const char* regime) const {
    LotRules r;
    r.regime = &regimeById(regime);
    r.today = today;
    // A wallet not listed is read like one without an owner, so it belongs to the default holder.
    r.ownerKey = [this](const std::string& w) {
      auto it = owners.find(w);
      return ownerKey(it == owners.end() ? std::nullopt : it->second);
    };
    r.isFund = [this](const std::string& ticker) {
      // A ticker without a type is passed as nullopt and has to count as a fund.
      auto it = types.find(ticker);
      return isFundType(it == types.end() ? std::nullopt : std::optional<std::string>(it->second));
    };
    return r;
  }

  // Replays the whole list as one group, without going through assetGroups.
  LotGroupResult run(const char* regime, const std::vector<Transaction>& txs) const {
    TxRefs refs = refsOf(txs);
    return lotEngine(refs, rules(regime));
  }
};

inline Lot lot(const char* date, double qty, double unitCost, std::optional<std::string> term = std::nullopt) {
  Lot l;
  l.date = date;
  l.qty = qty;
  l.unitCost = unitCost;
  l.term = std::move(term);
  return l;
}

// The pointer leads into r and is valid only as long as r; nullptr means there is no such row.
inline const WalletLots* rowOf(const LotGroupResult& r, const char* wallet, const char* ticker) {
  for (const auto& w : r.byWallet)
    if (w.walletId == wallet && w.ticker == ticker) return &w;
  return nullptr;
}

// A missing row or year gives a default RealizedYear, so callers need not check for either.
inline RealizedYear yearOf(const WalletLots* w, const char* year) {
  if (!w) return {};
  auto it = w->realizedByYear.find(year);
  return it == w->realizedByYear.end() ? RealizedYear{} : it->second;
}

}  // namespace corvena::engine::testing_lots
