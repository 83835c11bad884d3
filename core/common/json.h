// The JSON value type used everywhere (insertion-ordered, so records keep the field order they
// are documented with), its member-appending builders, and JsonWriter, which writes large
// answers as text directly, with the bytes the value type's dump would give.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// The text of a value as every answer is sent: compact, UTF-8 kept as it is, a byte that is not
// valid UTF-8 replaced by U+FFFD.
std::string dumpAnswer(const Json& value);

// Writes one JSON value as text, container by container, with the same bytes as dumpAnswer of the
// equal Json value: members in the order written, strings escaped as dumpAnswer escapes them,
// integers as integers, doubles in their shortest round-trip form ("1.0", "1e+21"), a non-finite
// double as null. The caller keeps the structure right: a key before each value in an object,
// none in an array, every container closed (checked only in debug builds).
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The next member's key; its value follows.
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(std::nullptr_t);
  // A JSON float, as a Json holding the double writes it.
  JsonWriter& value(double number);
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) JsonWriter& value(T number) {
    if constexpr (std::is_signed_v<T>) {
      return integer(static_cast<int64_t>(number));
    } else {
      return unsignedInteger(static_cast<uint64_t>(number));
    }
  }
  // A double as num() (records_json.h) gives it: integral values within ±2^53 as integers.
  JsonWriter& num(double number);
  // A value already built as Json, as dumpAnswer writes it.
  JsonWriter& json(const Json& built);

  // key(name) followed by value(v).
  template <class T>
  JsonWriter& member(std::string_view name, T&& v) {
    key(name);
    return value(std::forward<T>(v));
  }

  // Room for about this many bytes of text.
  void reserve(size_t bytes) { out_.reserve(bytes); }
  // The text written; the writer is left empty.
  std::string take();

 private:
  JsonWriter& integer(int64_t number);
  JsonWriter& unsignedInteger(uint64_t number);
  void beforeValue();
  void escaped(std::string_view text);

  std::string out_;
  struct Open {
    bool object;  // else an array
    bool empty;   // nothing written in it yet
  };
  std::vector<Open> open_;
  bool afterKey_ = false;
};

}  // namespace corvena
