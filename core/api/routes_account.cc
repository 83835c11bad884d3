// The routes about the user rather than one wallet: who the user is, the account and its
// password, the cross-wallet lists and the user's settings (handlers in account_routes.h).
#include "core/api/account_routes.h"
#include "core/api/route_table.h"

namespace corvena::api {
namespace {

// GET /api/me → {"username": <the user the request runs for>}
void getMe(Request& req, Answer& ans) { ans.json(Json{{"username", req.userId}}); }

}  // namespace

void addAccountRoutes(RouteSet& set) {
  set.add("GET", "/api/me", getMe);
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
