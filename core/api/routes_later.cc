#include "core/api/route_table.h"

namespace corvena::api {

void addLaterRoutes(RouteSet& /*set*/) {}

}  // namespace corvena::api
