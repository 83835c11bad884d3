/*
 * Turns handler failures into the common error body and reads optional inputs leniently: an
 * unusable date or text field comes back as absent, leaving the handler to decide whether that is
 * an error.
 */
#include "core/api/answers.h"

#include <stdexcept>

#include "core/api/error_codes.h"
#include "core/common/dates.h"

namespace corvena::api {

Json errorBody(const std::string& message, const std::string& code) {
  // A code given by the caller is used as it is, without a look at the catalogue.
  std::string known = code.empty() ? errorCode(message) : code;
  if (known.empty()) {
#ifndef NDEBUG
    throw std::logic_error("texto de error sin código en el catálogo: " + message);
#else
    known = "unexpected";
#endif
  }
  return Json{{"error", message}, {"code", known}};
}

void sendError(Answer& answer, int status, const std::string& message) {
  answer.status(status).json(errorBody(message));
}

void sendError(Answer& answer, int status, const Error& error) {
  answer.status(status).json(errorBody(error.message, error.code));
}

std::optional<std::string> asOfParam(const Request& request) {
  auto it = request.query.find("asOf");
  if (it == request.query.end() || !isIsoDate(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string> bodyText(const Request& request, const std::string& field) {
  // The object test comes first because a JSON body may also be an array or a plain value.
  if (!request.body || !request.body->is_object()) return std::nullopt;
  auto it = request.body->find(field);
  if (it == request.body->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace corvena::api
