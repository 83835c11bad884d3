#include "core/common/json.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

namespace corvena {
namespace {

// The length of the well-formed UTF-8 sequence that starts at `at`, or, when it is not one, the
// bytes to drop before reading on: the lead byte alone when it can start no sequence, else the
// bytes up to the first one that cannot continue it (that byte is read again as a new start).
// `valid` tells which of the two it is.
size_t sequenceAt(std::string_view s, size_t at, bool& valid) {
  const auto lead = static_cast<unsigned char>(s[at]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    valid = false;
    return 1;
  }
  for (size_t k = 1; k < length; ++k) {
    if (at + k >= s.size()) {
      valid = false;
      return s.size() - at;
    }
    const auto c = static_cast<unsigned char>(s[at + k]);
    if (c < low || c > high) {
      valid = false;
      return k;
    }
    low = 0x80, high = 0xBF;
  }
  valid = true;
  return length;
}

template <class Integer>
void appendDecimal(std::string& out, Integer number) {
  std::array<char, 24> buffer{};
  auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), done.ptr);
}

}  // namespace

std::string dumpAnswer(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!open_.empty()) {
    assert(!open_.back().object);  // an object's member needs its key first
    if (!open_.back().empty) out_ += ',';
    open_.back().empty = false;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  open_.push_back({true, true});
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  assert(!open_.empty() && open_.back().object && !afterKey_);
  open_.pop_back();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  open_.push_back({false, true});
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  assert(!open_.empty() && !open_.back().object);
  open_.pop_back();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  assert(!open_.empty() && open_.back().object && !afterKey_);
  if (!open_.back().empty) out_ += ',';
  open_.back().empty = false;
  escaped(name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  escaped(text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(std::nullptr_t) {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  beforeValue();
  if (!std::isfinite(number)) {
    out_ += "null";
    return *this;
  }
  // The value type's own shortest round-trip conversion, so that the digits are its digits.
  std::array<char, 64> buffer{};
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out_.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t number) {
  beforeValue();
  appendDecimal(out_, number);
  return *this;
}

JsonWriter& JsonWriter::unsignedInteger(uint64_t number) {
  beforeValue();
  appendDecimal(out_, number);
  return *this;
}

JsonWriter& JsonWriter::num(double number) {
  if (!std::isfinite(number)) return value(nullptr);
  if (number == std::floor(number) && std::fabs(number) < 9007199254740992.0) {
    return integer(static_cast<int64_t>(number));
  }
  return value(number);
}

JsonWriter& JsonWriter::json(const Json& built) {
  beforeValue();
  out_ += dumpAnswer(built);
  return *this;
}

std::string JsonWriter::take() {
  assert(open_.empty() && !afterKey_);
  return std::exchange(out_, std::string());
}

void JsonWriter::escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  size_t plain = 0;  // start of the bytes not yet copied, all of which need no escape
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      bool valid = false;
      const size_t length = sequenceAt(s, i, valid);
      if (valid) {
        i += length;
        continue;
      }
      out_.append(s.data() + plain, i - plain);
      out_ += "\xEF\xBF\xBD";
      i += length;
      plain = i;
      continue;
    }
    out_.append(s.data() + plain, i - plain);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default: {
        const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(code, sizeof code);
      }
    }
    ++i;
    plain = i;
  }
  out_.append(s.data() + plain, s.size() - plain);
  out_ += '"';
}

}  // namespace corvena
