// The account routes: the current user.
#include "core/api/route_table.h"

namespace corvena::api {
namespace {

// GET /api/me → {"username": <the user the request runs for>}
void getMe(Request& req, Answer& ans) { ans.json(Json{{"username", req.userId}}); }

}  // namespace

void addAccountRoutes(RouteSet& set) { set.add("GET", "/api/me", getMe); }

}  // namespace corvena::api
