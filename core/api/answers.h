// Small helpers shared by route handlers: error answers and query readers.
#pragma once

#include <optional>
#include <string>

#include "core/api/router.h"
#include "core/common/json.h"

namespace corvena::api {

// Answers {"error": message} with the status.
void sendError(Answer& answer, int status, const std::string& message);
// The query's `asOf` when it is a `YYYY-MM-DD` date; anything else is absent.
std::optional<std::string> asOfParam(const Request& request);
// A text field of the JSON body, absent when missing or not text.
std::optional<std::string> bodyText(const Request& request, const std::string& field);

}  // namespace corvena::api
