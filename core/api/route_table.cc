/*
 * Turns the handlers contributed by the modules into one router whose matching order is set by two
 * constant tables. collectRoutes fills a RouteSet keyed by method and full path; buildTopRouter
 * then walks kTopLevel and kMounts, looks each entry up in the set and registers what it finds.
 * The order in which modules add their routes therefore has no effect on matching. Keys are noted
 * as they are placed, and a key left over at the end stops the construction, so a route missing
 * from the table cannot go unnoticed. tableRoutes and routesBeyondTable read the tables alone and
 * need no router.
 */
#include "core/api/route_table.h"

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace corvena::api {
namespace {

// Method and path together form the lookup key, so both must equal, character for character, what
// a module passes to RouteSet::add. That includes parameter names: "/api/wallets/:id" and
// "/api/wallets/:walletId" are different keys.
struct Entry {
  const char* method;
  const char* path;  // full path under /api
  // A route the design's table does not name; docs/api.md lists each one (a test holds them equal).
  bool beyondTable = false;
};

// Top-level routes, in registration order.
const std::vector<Entry> kTopLevel = {
    {"GET", "/api/me"},
    {"GET", "/api/status", true},
    {"POST", "/api/account/password"},
    {"GET", "/api/account"},
    {"PUT", "/api/account"},
    {"GET", "/api/activity"},
    {"GET", "/api/search"},
    {"GET", "/api/transactions"},
    {"GET", "/api/dashboard"},
    {"GET", "/api/period-returns"},
    {"GET", "/api/analytics"},
    {"GET", "/api/analysis", true},
    {"POST", "/api/simulator", true},
    {"POST", "/api/simulator/in-force", true},
    {"GET", "/api/simulator/scenarios", true},
    {"POST", "/api/simulator/scenarios", true},
    {"DELETE", "/api/simulator/scenarios/:id", true},
    {"POST", "/api/explorer/pivot", true},
    {"GET", "/api/explorer/views", true},
    {"GET", "/api/explorer/views/:id", true},
    {"POST", "/api/explorer/views", true},
    {"DELETE", "/api/explorer/views/:id", true},
    {"GET", "/api/lots"},
    {"GET", "/api/tax/regimes"},
    {"GET", "/api/tax/page", true},
    {"GET", "/api/tax/plan", true},
    {"GET", "/api/tax/scenarios", true},
    {"GET", "/api/price-source"},
    {"PUT", "/api/price-source"},
    {"POST", "/api/price-source/probe"},
    {"GET", "/api/settings/:key"},
    {"PUT", "/api/settings/:key"},
    {"GET", "/api/assets/types"},
    {"POST", "/api/assets/:ticker/type"},
    {"GET", "/api/assets/type-labels", true},
    {"GET", "/api/catalog/search", true},
    {"POST", "/api/catalog/apply", true},
    {"POST", "/api/catalog/picker", true},
    {"POST", "/api/catalog/sectors", true},
    {"POST", "/api/prices/refresh-missing"},
    {"POST", "/api/prices/sectors/missing"},
    {"POST", "/api/prices/refresh-all"},
    {"GET", "/api/logos"},
    {"DELETE", "/api/logos/:ticker"},
    {"POST", "/api/logos/refresh"},
    {"GET", "/api/logos/data"},
    {"GET", "/api/analysis/sector-matrix", true},
    {"GET", "/api/sectors/labels", true},
    {"GET", "/api/fx"},
};

// Each path in `routes` must begin with `prefix`: buildTopRouter cuts off that many characters
// without comparing them.
struct Mount {
  const char* prefix;
  std::vector<Entry> routes;  // full paths, in registration order
};

// The order inside a mount decides which route wins, because the router stops at the first route
// whose method and pattern match. "/api/prices/sectors" has to stand before "/api/prices/:ticker",
// or a GET for it would run the ticker handler with "sectors" as the ticker.
const std::vector<Mount> kMounts = {
    {"/api/wallets",
     {
         {"GET", "/api/wallets"},
         {"POST", "/api/wallets"},
         {"PATCH", "/api/wallets/:id"},
         {"DELETE", "/api/wallets/:id"},
         {"GET", "/api/wallets/:id"},
         {"GET", "/api/wallets/:id/transactions"},
         {"PUT", "/api/wallets/:id/transactions/:txId"},
         {"DELETE", "/api/wallets/:id/transactions/:txId"},
         {"DELETE", "/api/wallets/:id/positions/:ticker"},
         {"POST", "/api/wallets/:id/positions/:ticker/rename"},
         {"POST", "/api/wallets/:id/positions/:ticker/move"},
         {"POST", "/api/wallets/:id/positions/:ticker/transfer"},
         {"GET", "/api/wallets/:id/transfers/:transferId"},
         {"PUT", "/api/wallets/:id/transfers/:transferId"},
         {"POST", "/api/wallets/:id/transactions"},
         {"GET", "/api/wallets/:id/overrides"},
         {"POST", "/api/wallets/:id/overrides/:ticker"},
         {"POST", "/api/wallets/:id/prices/refresh"},
     }},
    {"/api/import",
     {
         {"POST", "/api/import/upload"},
         {"POST", "/api/import/decode", true},
         {"POST", "/api/import/check", true},
         {"POST", "/api/import/parse", true},
         {"POST", "/api/import/map", true},
         {"POST", "/api/import/trade-csv", true},
         {"POST", "/api/import/assets", true},
         {"POST", "/api/import/suggestions", true},
     }},
    {"/api/export", {{"POST", "/api/export", true}}},
    {"/api/prices",
     {
         {"GET", "/api/prices/sectors"},
         {"GET", "/api/prices/search"},
         {"GET", "/api/prices/resolve/:isin"},
         {"GET", "/api/prices/:ticker/sectors"},
         {"GET", "/api/prices/:ticker/close"},
         {"POST", "/api/prices/:ticker/manual"},
         {"DELETE", "/api/prices/:ticker/rows/:date"},
         {"POST", "/api/prices/:ticker/refresh"},
         {"GET", "/api/prices/:ticker"},
         {"GET", "/api/prices"},
     }},
    {"/api/watchlist",
     {
         {"GET", "/api/watchlist"},
         {"POST", "/api/watchlist"},
         {"PATCH", "/api/watchlist/:ticker"},
         {"DELETE", "/api/watchlist/:ticker"},
     }},
    {"/api/benchmarks",
     {
         {"GET", "/api/benchmarks"},
         {"GET", "/api/benchmarks/compare", true},
         {"POST", "/api/benchmarks"},
         {"DELETE", "/api/benchmarks/:ticker"},
     }},
    {"/api/inflation", {{"GET", "/api/inflation/:country"}}},
    {"/api/reports",
     {
         {"GET", "/api/reports"},
         {"POST", "/api/reports"},
         {"DELETE", "/api/reports/:id"},
     }},
    {"/api/sync",
     {
         {"GET", "/api/sync/status", true},
         {"POST", "/api/sync/now", true},
         {"POST", "/api/sync/sign-in", true},
         {"POST", "/api/sync/vault", true},
         {"POST", "/api/sync/activate", true},
         {"POST", "/api/sync/open", true},
         {"POST", "/api/sync/recovery", true},
         {"POST", "/api/sync/recovery/finish", true},
         {"POST", "/api/sync/conflict", true},
         {"DELETE", "/api/sync/cloud-copy", true},
         {"POST", "/api/sync/passphrase/check", true},
         {"POST", "/api/sync/recovery-code", true},
         {"POST", "/api/sync/passphrase", true},
         {"POST", "/api/sync/stop", true},
         {"DELETE", "/api/sync/account", true},
         {"POST", "/api/sync/signal", true},
         {"POST", "/api/sync/backup", true},
         {"POST", "/api/sync/backup/restore", true},
     }},
};

// Must give the same text as RouteSet::add, with one space between the parts: {"GET", "/api/lots"}
// becomes "GET /api/lots".
std::string keyOf(const Entry& e) { return std::string(e.method) + " " + e.path; }

// Registers the entry's handler when a module provides one, and counts the key as placed.
void registerEntry(Enrutador& router, const Entry& e, const std::string& pattern, const RouteSet& set,
                   std::set<std::string>& placed) {
  // The lookup uses the full path even for a mounted route, while `pattern` is the shorter text
  // its sub-router matches.
  auto it = set.routes.find(keyOf(e));
  if (it == set.routes.end()) return;
  // The handler is copied, so the set stays whole and unplaced can still go through it afterwards.
  router.ruta(e.method, pattern, it->second);
  placed.insert(it->first);
}

// Every key the set holds that the table does not place, joined by ", ".
std::string unplaced(const RouteSet& set, const std::set<std::string>& placed) {
  std::string out;
  for (const auto& [key, fn] : set.routes) {
    if (placed.count(key)) continue;
    out += (out.empty() ? "" : ", ") + key;
  }
  // A parameter handler counts as placed when its mount prefix equals one in kMounts exactly;
  // "/api/wallets/" with a final slash would be reported. Parameter names are not checked against
  // the mount's patterns.
  for (const auto& [prefix, params] : set.params) {
    bool mounted = false;
    for (const auto& m : kMounts) mounted = mounted || prefix == m.prefix;
    if (!mounted) out += (out.empty() ? "" : ", ") + ("parámetros de " + prefix);
  }
  return out;
}

}  // namespace

void RouteSet::add(const std::string& method, const std::string& fullPath, Handler fn) {
  // try_emplace leaves an existing entry untouched, so on a duplicate `it` points at the first
  // registration and the first handler stays in the map.
  auto [it, fresh] = routes.try_emplace(method + " " + fullPath, std::move(fn));
  if (!fresh) throw std::logic_error("ruta registrada dos veces: " + it->first);
}

std::shared_ptr<Enrutador> buildTopRouter(const std::string& localUser, const RouteSet& set) {
  auto top = std::make_shared<Enrutador>();
  std::set<std::string> placed;
  // Registered before the routes because layers run in order: a handler placed ahead of it would
  // run without userId. It does not answer, so the search goes on to the routes. The user name is
  // captured by value because the router outlives this call.
  top->use("/api", [localUser](Request& req, Answer&, const Next&) { req.userId = localUser; });
  for (const auto& e : kTopLevel) registerEntry(*top, e, e.path, set, placed);
  for (const auto& m : kMounts) {
    auto sub = std::make_shared<Enrutador>();
    const std::string prefix = m.prefix;
    if (auto p = set.params.find(prefix); p != set.params.end()) {
      // Parameter handlers belong to one router, so an "id" handler given for /api/wallets does
      // not run for /api/reports/:id.
      for (const auto& [name, fn] : p->second) sub->param(name, fn);
    }
    for (const auto& e : m.routes) {
      // Sub-routers match the path left after the prefix: "/api/wallets/:id" becomes "/:id", and
      // "/api/wallets" becomes an empty text.
      std::string pattern = std::string(e.path).substr(prefix.size());
      // Enrutador::atender also turns an empty remainder into "/", so the two must stay in step
      // for the mount's own path to match.
      if (pattern.empty()) pattern = "/";
      registerEntry(*sub, e, pattern, set, placed);
    }
    // A mount with no provided routes still gets its layer; it answers nothing and the search
    // continues with the next one.
    top->use(prefix, sub);
  }
  // This check has to follow both loops, since `placed` is complete only then.
  if (std::string missing = unplaced(set, placed); !missing.empty()) {
    throw std::logic_error("rutas registradas que la tabla de rutas no nombra: " + missing);
  }
  return top;
}

// Read from the table and not from a built router, so routes that no module provides are listed
// too.
std::vector<RouteInfo> tableRoutes() {
  std::vector<RouteInfo> out;
  for (const auto& e : kTopLevel) out.push_back({e.method, e.path});
  for (const auto& m : kMounts) {
    for (const auto& e : m.routes) out.push_back({e.method, e.path});
  }
  return out;
}

// Keeps the order of tableRoutes, leaving out the entries whose beyondTable is false.
std::vector<RouteInfo> routesBeyondTable() {
  std::vector<RouteInfo> out;
  for (const auto& e : kTopLevel)
    if (e.beyondTable) out.push_back({e.method, e.path});
  for (const auto& m : kMounts) {
    for (const auto& e : m.routes)
      if (e.beyondTable) out.push_back({e.method, e.path});
  }
  return out;
}

// The calls may be reordered freely, but two modules adding the same key make the second add
// throw.
RouteSet collectRoutes() {
  RouteSet set;
  addAccountRoutes(set);
  addReturnsRoutes(set);
  addAnalysisRoutes(set);
  addExplorerRoutes(set);
  addWalletRoutes(set);
  addWalletReadRoutes(set);
  addMarketRoutes(set);
  addCatalogRoutes(set);
  addWatchlistRoutes(set);
  addSectorLogoRoutes(set);
  addImportRoutes(set);
  addTaxRoutes(set);
  addLaterRoutes(set);
  addSyncRoutes(set);
  return set;
}

}  // namespace corvena::api
