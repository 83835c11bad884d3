// The route table is the one list of routes: every route it names is served (or awaits the module
// named below), every route a module registers is in it, the routes beyond the design's table are
// exactly those docs/api.md lists, and the interface's client calls only routes it names.
#include "core/api/route_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/api/source_file.h"

namespace corvena::api {
namespace {

// Routes of the table whose modules are still to come; each leaves this list in the change that
// serves it (the test below fails while a served route is still listed).
const std::set<std::string> kAwaitingTheirModule = {};

std::string key(const RouteInfo& r) { return r.method + " " + r.pattern; }

std::set<std::string> keys(const std::vector<RouteInfo>& routes) {
  std::set<std::string> out;
  for (const auto& r : routes) out.insert(key(r));
  return out;
}

std::set<std::string> registered() {
  std::set<std::string> out;
  for (const auto& [k, fn] : collectRoutes().routes) out.insert(k);
  return out;
}

const char* const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

std::string trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  return a == std::string::npos ? "" : text.substr(a, b - a + 1);
}

// The rows of the Markdown tables that read | METHOD | `/api/…` | …, as "METHOD /api/…".
std::set<std::string> documentedRoutes(const std::string& markdown) {
  std::set<std::string> out;
  std::istringstream lines(markdown);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("|")) continue;
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) cells.push_back(trimmed(cell));
    if (cells.size() < 2 || !cells[1].starts_with("`/api/") || !cells[1].ends_with("`")) continue;
    out.insert(cells[0] + " " + cells[1].substr(1, cells[1].size() - 2));
  }
  return out;
}

// Every quoted "METHOD /api/…" text of a source file.
std::set<std::string> quotedRouteKeys(const std::string& source) {
  std::set<std::string> out;
  for (const char* method : kMethods) {
    const std::string opening = std::string("\"") + method + " /api/";
    for (size_t at = source.find(opening); at != std::string::npos; at = source.find(opening, at + 1)) {
      size_t close = source.find('"', at + 1);
      if (close != std::string::npos) out.insert(source.substr(at + 1, close - at - 1));
    }
  }
  return out;
}

TEST(RouteTable, EveryRouteOfTheTableIsServedUnlessItsModuleIsStillToCome) {
  const auto served = registered();
  for (const auto& k : keys(tableRoutes())) {
    if (kAwaitingTheirModule.count(k)) {
      EXPECT_FALSE(served.count(k)) << k << " is served now: take it off the awaiting list";
    } else {
      EXPECT_TRUE(served.count(k)) << k << " is in the table but no module registers it";
    }
  }
  const auto table = keys(tableRoutes());
  for (const auto& k : kAwaitingTheirModule) EXPECT_TRUE(table.count(k)) << k << " is not a route of the table";
}

TEST(RouteTable, EveryRegistrationIsARouteOfTheTable) {
  const auto table = keys(tableRoutes());
  for (const auto& k : registered()) EXPECT_TRUE(table.count(k)) << k << " is registered but not in the table";
  EXPECT_NO_THROW(buildTopRouter("local", collectRoutes()));
}

TEST(RouteTable, ARegistrationTheTableDoesNotNameFailsTheRouter) {
  struct Case {
    const char* name;
    void (*fill)(RouteSet&);
    const char* named;  // the piece the failure must name
  };
  const Case cases[] = {
      {"UnknownPath", [](RouteSet& s) { s.add("GET", "/api/nowhere", [](Request&, Answer&) {}); }, "GET /api/nowhere"},
      {"KnownPathOtherMethod", [](RouteSet& s) { s.add("PATCH", "/api/me", [](Request&, Answer&) {}); },
       "PATCH /api/me"},
      {"PatternSpelledDifferently",
       [](RouteSet& s) { s.add("GET", "/api/wallets/:walletId", [](Request&, Answer&) {}); },
       "GET /api/wallets/:walletId"},
      {"ParamsOfAnUnmountedPrefix",
       [](RouteSet& s) { s.params["/api/carteras"]["id"] = [](Request&, Answer&, const Next&, const std::string&) {}; },
       "/api/carteras"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouteSet set = collectRoutes();
    c.fill(set);
    try {
      buildTopRouter("local", set);
      ADD_FAILURE() << "the router was built";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

TEST(RouteTable, ARouteRegisteredTwiceIsRefused) {
  RouteSet set;
  set.add("GET", "/api/me", [](Request&, Answer&) {});
  EXPECT_THROW(set.add("GET", "/api/me", [](Request&, Answer&) {}), std::logic_error);
}

TEST(RouteTable, DocsListExactlyTheRoutesBeyondTheTable) {
  const auto documented = documentedRoutes(testing::readSourceFile("docs/api.md"));
  EXPECT_EQ(documented, keys(routesBeyondTable()));
  // A documented route beyond the table is not one of the table's own.
  const auto beyond = keys(routesBeyondTable());
  for (const auto& r : tableRoutes()) {
    if (!beyond.count(key(r))) {
      EXPECT_FALSE(documented.count(key(r))) << key(r);
    }
  }
}

TEST(RouteTable, TheInterfaceCallsOnlyRoutesOfTheTable) {
  // The client's route records are keyed "METHOD /api/…", the same keys as the table.
  const auto called = quotedRouteKeys(testing::readSourceFile("ui/src/api/routes.ts"));
  ASSERT_TRUE(called.count("GET /api/me")) << "the client's route records were not found";
  const auto table = keys(tableRoutes());
  for (const auto& k : called) EXPECT_TRUE(table.count(k)) << "the interface calls " << k << ", which no route names";
}

}  // namespace
}  // namespace corvena::api
