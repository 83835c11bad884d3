#include "core/api/answers.h"

#include "core/common/dates.h"

namespace corvena::api {

void sendError(Answer& answer, int status, const std::string& message) {
  answer.status(status).json(Json{{"error", message}});
}

std::optional<std::string> asOfParam(const Request& request) {
  auto it = request.query.find("asOf");
  if (it == request.query.end() || !isIsoDate(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string> bodyText(const Request& request, const std::string& field) {
  if (!request.body || !request.body->is_object()) return std::nullopt;
  auto it = request.body->find(field);
  if (it == request.body->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace corvena::api
