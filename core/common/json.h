// The JSON value type used everywhere: insertion-ordered, so records keep the field order
// they are documented with.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace corvena {
using Json = nlohmann::ordered_json;

// Appends a member to an object (a null value becomes an empty object first) without looking for
// a member of that name among those already set, as `object[key] = value` does by a linear
// search: for answers of thousands of records whose keys are known to be distinct. The JSON is
// the same as that of `object[key] = value` for a key not yet set.
inline void appendMember(Json& object, std::string key, Json value) {
  if (object.is_null()) object = Json::object();
  object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

// An object built member by member in order with appendMember: every key must differ.
class JsonObject {
 public:
  explicit JsonObject(size_t members) : json_(Json::object()) { json_.get_ref<Json::object_t&>().reserve(members); }
  JsonObject& add(std::string key, Json value) {
    appendMember(json_, std::move(key), std::move(value));
    return *this;
  }
  Json take() { return std::move(json_); }

 private:
  Json json_;
};
}  // namespace corvena
