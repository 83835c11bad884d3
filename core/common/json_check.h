// Checking a JSON text before it is built. Building (and copying) a parsed value recurses once
// per nesting level, so a text of a few hundred thousand brackets would overflow the stack of
// whichever thread handles it; every JSON text from outside is checked first.
#pragma once

#include <string>

namespace corvena {

// Texts nest no deeper than this.
constexpr int kMaxJsonDepth = 256;

enum class JsonCheck { kValid, kInvalid, kTooDeep };

// Reads the text without building it: kValid, kInvalid, or kTooDeep past kMaxJsonDepth.
JsonCheck checkJson(const std::string& text);

// "El cuerpo de la petición anida más de 256 niveles".
std::string tooDeepMessage();

}  // namespace corvena
