// A reader made for the catalogue's one shape, {"built": text, "rows": [[text, …], …]}: it builds
// the rows directly instead of a JSON tree (several times faster on the full catalogue). Any
// other value is skipped by the general JSON grammar; malformed input fails.
#include "core/market/catalog_json.h"

#include <cstdint>

namespace corvena::market::detail {
namespace {

// A single forward pass with one cursor, `i_`, over text it does not own, so the text must outlive
// the reader. The methods advance the cursor and answer false on malformed input without moving it
// back; a false therefore has to travel up to parse() and end the reading.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Keys may come in any order and unknown ones are skipped. A repeated "built" replaces the
  // earlier text, while a repeated "rows" appends to it. On false, `out` may already hold part of
  // the data.
  bool parse(CatalogJson& out) {
    space();
    if (!eat('{')) return false;
    space();
    if (eat('}')) return end();
    while (true) {
      std::string key;
      space();
      if (!string(key)) return false;
      space();
      if (!eat(':')) return false;
      space();
      // A "rows" that is not an array goes to skip() instead, which leaves hasRows false while the
      // document still reads as valid.
      if (key == "rows" && peek() == '[') {
        if (!rows(out.rows)) return false;
        out.hasRows = true;
      } else if (key == "built" && peek() == '"') {
        if (!string(out.built)) return false;
      } else if (!skip(0)) {
        return false;
      }
      space();
      if (eat('}')) return end();
      if (!eat(',')) return false;
    }
  }

 private:
  // Bounds the recursion of skip(), so deeply nested input fails instead of exhausting the stack.
  static constexpr int kMaxDepth = 64;

  // The end of the text reads as '\0', which lets eat() and the comparisons fail there without a
  // bounds check of their own.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Nothing but white space may follow the closing brace.
  bool end() {
    space();
    return i_ == s_.size();
  }

  // Splits the code point into six-bit groups behind a length-marking first byte. U+00E9 takes the
  // two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
  static void utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool hex4(uint32_t& v) {
    // Checked up front so that the four reads below stay inside the text.
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  bool string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      // Plain stretches are appended in one go, and only escapes are handled one by one. The
      // unsigned cast matters: where char is signed, the bytes of accented letters would be
      // negative and be taken for control characters.
      size_t run = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return false;
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\' || i_ >= s_.size()) return false;  // a raw control character or a lone backslash
      char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // Characters above U+FFFF arrive as two escapes, a high half and then a low one. For
          // D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner is
          // refused, since it is no character by itself.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          utf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool literal(std::string_view word) {
    // Compares a prefix only; in "truex" the leftover x is refused by the caller, which expects a
    // comma or a closing bracket next.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool number() {
    size_t start = i_;
    eat('-');
    while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E' ||
                              s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    // Also the place where skip() ends up for an unexpected character or the end of the text: no
    // character is consumed, so the answer is false. The number's value is not computed.
    return i_ > start && !(i_ == start + 1 && s_[start] == '-');
  }

  // Any JSON value, read and dropped.
  bool skip(int depth) {
    if (depth > kMaxDepth) return false;
    space();
    char c = peek();
    if (c == '"') {
      std::string ignored;
      return string(ignored);
    }
    if (c == '{' || c == '[') {
      // One loop serves both containers; an object merely reads a key and a colon before each
      // value. The empty container is handled first, so a comma must be followed by another
      // element.
      char close = c == '{' ? '}' : ']';
      ++i_;
      space();
      if (eat(close)) return true;
      while (true) {
        if (c == '{') {
          std::string ignored;
          space();
          if (!string(ignored)) return false;
          space();
          if (!eat(':')) return false;
        }
        if (!skip(depth + 1)) return false;
        space();
        if (eat(close)) return true;
        if (!eat(',')) return false;
      }
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  // [[text, …], …]: rows of texts are kept; a row holding anything else is read and dropped.
  bool rows(std::vector<std::vector<std::string>>& out) {
    if (!eat('[')) return false;
    space();
    if (eat(']')) return true;
    while (true) {
      space();
      if (peek() == '[') {
        ++i_;
        std::vector<std::string> row;
        // Turns false at the first element that is not a text and stays so. In ["A", 1, "B"] the
        // "A" is stored, 1 clears the flag, "B" is skipped and the row is dropped. An empty row
        // keeps the flag and is kept as an empty vector.
        bool texts = true;
        space();
        if (!eat(']')) {
          while (true) {
            space();
            if (texts && peek() == '"') {
              row.emplace_back();
              if (!string(row.back())) return false;
            } else {
              texts = false;
              // Starts at depth 1 because the value already sits inside the outer array.
              if (!skip(1)) return false;
            }
            space();
            if (eat(']')) break;
            if (!eat(',')) return false;
          }
        }
        if (texts) out.push_back(std::move(row));
      } else if (!skip(1)) {
        return false;
      }
      space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool readCatalogJson(std::string_view text, CatalogJson& out) { return Reader(text).parse(out); }

}  // namespace corvena::market::detail
