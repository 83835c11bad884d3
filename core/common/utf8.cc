/*
 * Counts and cuts UTF-8 text by looking for the bytes that start a character.
 */
#include "core/common/utf8.h"

namespace corvena {

size_t charCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += !isContinuationByte(c);
  return n;
}

std::string firstChars(std::string_view text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // With n = 2, "año" is cut before its third starting byte, giving "añ".
    if (!isContinuationByte(text[i]) && chars++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace corvena
