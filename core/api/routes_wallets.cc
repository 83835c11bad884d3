#include "core/api/route_table.h"

namespace corvena::api {

void addWalletRoutes(RouteSet& /*set*/) {}

}  // namespace corvena::api
