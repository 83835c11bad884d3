// Asset types: the eleven identifiers and the deduction of a type from a source's instrument
// class and name. The catalogue, its search and the pickers are not here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace corvena::market {

// stock, etf, index_fund, active_fund, bond, deposit, crypto, commodity, real_estate, cash, other.
const std::vector<std::string>& assetTypeIds();

// The eleven types with their display label, icon name and colour, in the order above.
struct AssetTypeInfo {
  const char* id;
  const char* label;
  const char* icon;
  const char* color;
};
const std::vector<AssetTypeInfo>& assetTypeInfos();
// What the pickers and the asset sheet show: {types: [{id, label, icon, color}], unclassified:
// {label, color}, unknownIcon, classLabels: {EQUITY: "Acción", …}, letterLabels: {E, F, M},
// metals: [{ticker, label, letter, color}]}.
nlohmann::ordered_json assetTypeTable();

// The source class (EQUITY, ETF, MUTUALFUND, …, any case) with the name and, for catalogue rows,
// the category → an asset type, or nothing (INDEX and unknown classes).
std::optional<std::string> classifyInstrument(const std::string& instrumentClass, const std::string& name,
                                              const std::string& extra = "");

}  // namespace corvena::market
