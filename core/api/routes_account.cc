#include "core/api/account_routes.h"
#include "core/api/route_table.h"

namespace corvena::api {

void addAccountRoutes(RouteSet& set) {
  set.add("POST", "/api/account/password", changePassword);
  set.add("GET", "/api/account", getAccount);
  set.add("PUT", "/api/account", putAccount);
  set.add("GET", "/api/activity", listActivity);
  set.add("GET", "/api/search", searchIndex);
  set.add("GET", "/api/transactions", listAllTransactions);
  set.add("GET", "/api/settings/:key", getSetting);
  set.add("PUT", "/api/settings/:key", putSetting);
}

}  // namespace corvena::api
