#include "core/api/route_table.h"

namespace corvena::api {

void addMarketRoutes(RouteSet& /*set*/) {}

}  // namespace corvena::api
