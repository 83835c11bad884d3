/*
 * Wraps a compiled PCRE2 pattern that the constructor builds once and the destructor frees. test
 * and match each create their own match data, so calls share only the compiled code, which
 * matching does not change.
 */
#include "core/common/pattern.h"

// Has to come before the include: it makes the plain pcre2_ names mean the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace corvena {

struct Pattern::Code {
  pcre2_code* re = nullptr;
};

Pattern::Pattern(const char* source, bool caseless) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // UTF without UCP: case folding covers accented letters while \d, \s and \b stay ASCII.
  uint32_t options = PCRE2_UTF | (caseless ? PCRE2_CASELESS : 0);
  code_->re =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
  if (!code_->re) throw std::logic_error(std::string("patrón inválido: ") + source);
  pcre2_jit_compile(code_->re, PCRE2_JIT_COMPLETE);  // the interpreter serves where JIT is missing
}

// Defined here because Code is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
Pattern::~Pattern() { pcre2_code_free(code_->re); }

namespace {
using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;
}

bool Pattern::test(std::string_view text) const {
  MatchData md(pcre2_match_data_create_from_pattern(code_->re, nullptr), pcre2_match_data_free);
  // Invalid UTF-8 makes pcre2_match answer an error code: no match.
  return pcre2_match(code_->re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr) >= 0;
}

std::optional<std::vector<std::string>> Pattern::match(std::string_view text) const {
  MatchData md(pcre2_match_data_create_from_pattern(code_->re, nullptr), pcre2_match_data_free);
  int rc = pcre2_match(code_->re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr);
  if (rc < 0) return std::nullopt;
  uint32_t groups = 0;
  pcre2_pattern_info(code_->re, PCRE2_INFO_CAPTURECOUNT, &groups);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  std::vector<std::string> out;
  for (uint32_t i = 0; i <= groups; ++i) {
    // rc is one more than the highest group set. For (a)|(b) on "a", rc is 2 and groups is 2, so
    // index 2 lies past rc and becomes an empty string, keeping the result at three entries.
    if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) {
      out.emplace_back();
    } else {
      out.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  return out;
}

}  // namespace corvena
