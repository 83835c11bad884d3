// Regular expressions with the rules of the interface's (JavaScript) patterns: case-insensitive
// over accented letters ("Í" matches "í"), ASCII \b, \d and \s, look-ahead. Compiled once with
// PCRE2; matching text that is not valid UTF-8 never matches.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvena {

class Pattern {
 public:
  // Throws std::logic_error for a source that does not compile (a bug, never outside input).
  explicit Pattern(const char* source, bool caseless = true);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the pattern matches anywhere in the text.
  bool test(std::string_view text) const;
  // The whole match and each group (an unset group is empty) of the first match.
  std::optional<std::vector<std::string>> match(std::string_view text) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace corvena
