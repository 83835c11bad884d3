// Strict readers of the fields of a JSON request body, shared by the route handlers. A field is
// "present" when its key exists (null included); numbers are read only from JSON numbers or
// from text that is wholly a decimal number, never loosely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/api/router.h"
#include "core/common/json.h"

namespace corvena::api {

// The body's field, nullptr when the body is not an object or lacks the key.
const Json* field(const Request& request, const std::string& name);
bool present(const Request& request, const std::string& name);
// A JSON number, or a text that is wholly a finite decimal number; NaN for anything else
// (absent, null, booleans, other text, objects, arrays).
double numberOf(const Json* value);
// Like numberOf, but an absent or null field gives `fallback`.
double numberOr(const Json* value, double fallback);
// The field's text, absent when missing or not text.
std::optional<std::string> textOf(const Json* value);
// JavaScript truthiness of a JSON value (absent is false).
bool truthy(const Json* value);

std::string trim(std::string_view text);
// Upper case over the whole Unicode range (tickers are compared upper-cased).
std::string upper(std::string_view text);
std::string lower(std::string_view text);

}  // namespace corvena::api
