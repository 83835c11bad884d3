#include "core/api/route_table.h"

namespace corvena::api {

void addReturnsRoutes(RouteSet& /*set*/) {}

}  // namespace corvena::api
