// Small helpers shared by route handlers: error answers and query readers. Every error answer is
// {"error": <Spanish text>, "code": <its code in the catalogue of error_codes.h>}.
#pragma once

#include <optional>
#include <string>

#include "core/api/router.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace corvena::api {

// The body of an error answer. The code is `code` when given, else the catalogue's code of the
// text. A text the catalogue lacks is a bug: it throws std::logic_error where assertions are on,
// and is answered with the code "unexpected" otherwise.
Json errorBody(const std::string& message, const std::string& code = {});
// Answers errorBody(message) with the status.
void sendError(Answer& answer, int status, const std::string& message);
// Answers the error's text with its own code (the catalogue's when it carries none).
void sendError(Answer& answer, int status, const Error& error);
// The query's `asOf` when it is a `YYYY-MM-DD` date; anything else is absent.
std::optional<std::string> asOfParam(const Request& request);
// A text field of the JSON body, absent when missing or not text.
std::optional<std::string> bodyText(const Request& request, const std::string& field);

}  // namespace corvena::api
