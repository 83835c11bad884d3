// The pieces of the import and export routes, each filled in its own file; addImportRoutes
// (routes_import.cc) calls them all.
#pragma once

#include "core/api/route_table.h"

namespace corvena::api {

void addImportMappingRoutes(RouteSet& set);  // routes_import_mapping.cc: the import screens' rules
void addExportRoutes(RouteSet& set);         // routes_export.cc: export files and reports

}  // namespace corvena::api
