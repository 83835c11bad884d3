// Lengths and cuts of UTF-8 text counted in characters (code points), never splitting one.
// The text is taken as valid UTF-8: a stray continuation byte counts with the character before it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvena {

// True for the bytes that continue a character (10xxxxxx).
inline bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of characters in `text`.
size_t charCount(std::string_view text);

// The first `n` characters of `text` (all of it when it is shorter).
std::string firstChars(std::string_view text, size_t n);

}  // namespace corvena
