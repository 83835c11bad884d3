// How each module contributes its routes to the Local API. The registration order is fixed in
// route_table.cc (the route table, which also holds the routes beyond the design's table that
// docs/api.md lists); modules only fill a RouteSet keyed "METHOD /api/full/path". A route of the
// table that no module provides is not registered (its path answers "Sin ruta"); a route a module
// provides that the table does not name fails the router's construction.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/api/router.h"

namespace corvena::api {

struct RouteSet {
  std::map<std::string, Handler> routes;  // "GET /api/wallets/:id" → handler
  // Parameter handlers of a mounted sub-router: mount prefix → parameter name → handler.
  std::map<std::string, std::map<std::string, ParamHandler>> params;
  // Throws std::logic_error when the key is already registered (a second handler never replaces
  // the first unseen).
  void add(const std::string& method, const std::string& fullPath, Handler fn);
};

// Builds the top router: the /api middleware setting userId, the top-level routes in table order,
// then the sub-routers under /api/wallets, /api/import, /api/prices, /api/watchlist,
// /api/benchmarks, /api/inflation, /api/reports, /api/sync. Throws std::logic_error naming every route (and
// every parameter handler's mount) of the set that the table does not place.
std::shared_ptr<Enrutador> buildTopRouter(const std::string& localUser, const RouteSet& routes);
// The table itself: every route as method and full path, in registration order (top level first,
// then each mount's routes).
std::vector<RouteInfo> tableRoutes();
// The table's routes that the design's table does not name (each listed in docs/api.md).
std::vector<RouteInfo> routesBeyondTable();
// Every module's routes (each module has one add…Routes function in its own file).
RouteSet collectRoutes();

// One function per module, each defined in that module's routes file.
void addAccountRoutes(RouteSet& set);   // routes_account.cc: /api/me, account, activity, search, transactions, settings
void addReturnsRoutes(RouteSet& set);   // routes_returns.cc: dashboard, period-returns, analytics
void addAnalysisRoutes(RouteSet& set);  // routes_analysis.cc: analysis, benchmark comparison, simulator
void addExplorerRoutes(RouteSet& set);  // routes_explorer.cc: the pivot table and its saved views
void addWalletRoutes(RouteSet& set);    // routes_wallets.cc: /api/wallets/…
void addWalletReadRoutes(RouteSet& set);  // routes_wallet_reads.cc: GET /api/wallets, GET /api/wallets/:id
void addMarketRoutes(RouteSet& set);      // routes_market.cc: price-source, prices, fx, assets types
void addCatalogRoutes(RouteSet& set);     // routes_catalog.cc: catalogue, symbol search, ISIN, asset types
void addWatchlistRoutes(RouteSet& set);   // routes_watchlist.cc: watchlist, benchmarks, inflation
void addSectorLogoRoutes(RouteSet& set);  // routes_sectors_logos.cc: sector weights and matrix, logos
void addImportRoutes(RouteSet& set);      // routes_import.cc: /api/import/…, /api/export, /api/reports
void addTaxRoutes(RouteSet& set);         // routes_tax.cc: lots, tax regimes, capital-gains page, plans
void addLaterRoutes(RouteSet& set);       // routes_later.cc: modules still to come (lots, tax, import, …)
void addSyncRoutes(RouteSet& set);        // routes_sync.cc: /api/sync/… (sync engine, backup file)

}  // namespace corvena::api
