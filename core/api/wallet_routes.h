// The pieces of the /api/wallets sub-router, each filled in its own file; addWalletRoutes
// (routes_wallets.cc) calls them all. Every route here runs after the ownership check of `:id`.
#pragma once

#include <optional>
#include <string>

#include "core/api/route_table.h"
#include "core/common/records.h"

namespace corvena::api {

inline constexpr const char* kNotFound = "Not found";

void addTransactionRoutes(RouteSet& set);  // wallet_transactions.cc
void addPositionRoutes(RouteSet& set);     // wallet_positions.cc: delete, rename, move, transfer
void addTransferRoutes(RouteSet& set);     // wallet_transfers.cc: read and edit a transfer
void addOverrideRoutes(RouteSet& set);     // wallet_overrides.cc: asset settings
void addPriceRoutes(RouteSet& set);        // wallet_prices.cc: the wallet's price refresh

// The request's date field: absent gives "Se requiere <name>", a text that is not a real
// `YYYY-MM-DD` day gives a message naming the form. Nothing on success.
std::optional<std::string> dateProblem(const Json* value, const std::string& name);

}  // namespace corvena::api
