#include "core/api/route_table.h"

namespace corvena::api {

void addAccountRoutes(RouteSet& /*set*/) {}

}  // namespace corvena::api
