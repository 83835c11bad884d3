// The routes about the user rather than one wallet: who the user is, the account and its
// password, the cross-wallet lists and the user's settings (handlers in account_routes.h).
#include "core/api/account_routes.h"
#include "core/api/route_table.h"
#include "core/db/db.h"

namespace corvena::api {
namespace {

// GET /api/me → {"username": <the user the request runs for>}
void getMe(Request& req, Answer& ans) { ans.json(Json{{"username", req.userId}}); }

// GET /api/status → {"saved": bool, "saveError": <the failed write's text> or null}: whether
// every change is in the database file. A page opened after a failed background save
// reads it at once; the host events "corvena:save-error" and "corvena:saved" tell it what
// happens afterwards.
void getStatus(Request&, Answer& ans) {
  std::shared_ptr<ByteStore> store = db::currentStore();
  std::optional<Error> failure = store ? store->saveFailure() : std::nullopt;
  ans.json(Json{{"saved", !failure}, {"saveError", failure ? Json(failure->message) : Json(nullptr)}});
}

}  // namespace

void addAccountRoutes(RouteSet& set) {
  set.add("GET", "/api/me", getMe);
  set.add("GET", "/api/status", getStatus);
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
