/*
 * Runs the JSON library's event parser over a text with a handler that keeps only a nesting depth.
 * Opening an object or array adds one and closing it takes one off, so siblings do not add up; no
 * value is kept.
 */
#include "core/common/json_check.h"

#include "core/common/json.h"

namespace corvena {

JsonCheck checkJson(const std::string& text) {
  struct DepthSax : nlohmann::json_sax<Json> {
    int depth = 0;
    bool tooDeep = false;
    bool enter() {
      // Depth 256 passes and 257 does not; returning false makes sax_parse stop at that bracket.
      if (++depth <= kMaxJsonDepth) return true;
      tooDeep = true;
      return false;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } sax;
  const bool ok = Json::sax_parse(text, &sax);
  // Tested before ok, because a stop for depth also makes sax_parse return false and would read as
  // kInvalid.
  if (sax.tooDeep) return JsonCheck::kTooDeep;
  return ok ? JsonCheck::kValid : JsonCheck::kInvalid;
}

std::string tooDeepMessage() {
  return "El cuerpo de la petición anida más de " + std::to_string(kMaxJsonDepth) + " niveles";
}

}  // namespace corvena
