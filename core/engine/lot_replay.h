// Internal to the lot engine: the shared pieces of the lot and pool replays (replay order,
// transfer pairing and the deferral rule, warning texts, number formatting for them).
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/common/records.h"
#include "core/engine/lots.h"

namespace corvena::engine::lotreplay {

// Distinct warnings in the order first given.
class Warnings {
 public:
  void add(std::string text);
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
  std::unordered_set<std::string> seen_;
};

// Sorted by date; within a day buys and reinvestments, then outgoing, then incoming transfer
// legs, then the rest; stable. Cash-flow kinds left out.
std::vector<const Transaction*> lotOrder(std::span<const Transaction* const> txs);

// The incoming leg of each transferId.
std::map<std::string, const Transaction*> incomingLegs(std::span<const Transaction* const> txs);

struct TransferRule {
  bool defers = false;
  std::optional<std::string> warning;
};
// Whether an outgoing leg keeps cost and age, and the warning it gives.
TransferRule transferRule(const Transaction& out, const Transaction* in, const LotRules& rules);

// A JavaScript-like rendering of a quantity (shortest form) and one with four decimals.
std::string qtyText(double qty);
std::string fixed4(double value);

std::string missingInLegWarning(const Transaction& in);

// The realised figures of one wallet and ticker, before rounding.
using RealizedMap = std::map<std::pair<std::string, std::string>, std::map<std::string, RealizedYear>>;
void roundRealized(std::map<std::string, RealizedYear>& years);

LotGroupResult poolEngine(std::span<const Transaction* const> ordered, const LotRules& rules);

}  // namespace corvena::engine::lotreplay
