// The withdrawal planner: which units of which positions to sell, lot by lot, so that the
// proceeds (gross) or the proceeds after the tax the sales add (net) reach an amount, under one
// of three strategies, and the side-by-side comparison of the three. Pure functions over the
// LotPosition rows of a holder's scope; locked lots are never sold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/engine/lots.h"
#include "core/engine/tax.h"

namespace corvena::engine {

inline constexpr const char* kStrategies[] = {"min-tax", "winners", "proportional"};
bool isStrategy(const std::string& s);

struct PlannerInput {
  const std::vector<LotPosition>* lots = nullptr;  // the scope's rows, in their order
  double target = 0;
  std::string mode = "net";  // "net" or "gross"
  std::string strategy = "min-tax";
  TaxSetup setup;
  Gains base;
  bool preferTransfers = true;
  std::string method = "fifo";  // the regime's: "lifo" sells the newest lot first
  std::string today;            // for the locked test
};

struct SoldLot {
  std::string date;
  double qty = 0;
  double unitCost = 0;
  std::optional<std::string> term;
};

struct SaleRecord {
  std::string walletId;
  std::string walletName;
  std::string ticker;
  std::optional<std::string> alias;
  std::string color;
  std::vector<SoldLot> lots;
  double qty = 0;
  double proceeds = 0;
  double costBasis = 0;
  double gain = 0;
  Gains gains;
  bool transferable = false;
};

struct Plan {
  std::vector<SaleRecord> sells;  // in source order
  double gross = 0;
  double realizedGain = 0;
  Gains realizedGains;
  double tax = 0;
  double net = 0;
  bool achieved = false;
  std::vector<std::string> warnings;
};
Json toJson(const Plan& p);

Plan withdrawalPlan(const PlannerInput& in);

// The plan of each strategy in table order with its label, help texts, "Recomendado" flag,
// difference to the best tax, bar width and the value left in each position afterwards.
Json compareStrategies(const PlannerInput& in);

}  // namespace corvena::engine
