// The user's key-value settings: any JSON value stored as its text under a key; storing null
// is how a screen forgets one (settings are never deleted).
#include <stdexcept>

#include "core/api/account_routes.h"
#include "core/api/request_fields.h"
#include "core/db/db.h"

namespace corvena::api {

void getSetting(Request& req, Answer& ans) {
  const std::string& key = req.params["key"];
  std::optional<std::string> text = db::readUserSetting(req.userId, key);
  if (!text) return ans.json(Json{{"value", nullptr}});
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw std::runtime_error("el ajuste " + key + " guardado no es JSON válido");
  ans.json(Json{{"value", value}});
}

void putSetting(Request& req, Answer& ans) {
  const Json* value = field(req, "value");
  db::writeUserSetting(req.userId, req.params["key"], value ? value->dump() : "null");
  ans.status(204).end();
}

}  // namespace corvena::api
