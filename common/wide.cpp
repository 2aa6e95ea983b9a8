#include "wide.h"

#include <cstdint>

#include "utf8.h"

namespace common {

namespace {

bool isLead(char32_t u) {
  return u >= 0xd800 && u <= 0xdbff;
}
bool isTrail(char32_t u) {
  return u >= 0xdc00 && u <= 0xdfff;
}

// Appends the UTF-8 bytes of `code` (any value up to U+10FFFF, surrogates
// included) to `out`.
void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace

std::string wtf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (isLead(unit) && i + 1 < text.size() && isTrail(text[i + 1])) {
      unit = 0x10000 + ((unit - 0xd800) << 10) + (text[i + 1] - 0xdc00u);
      ++i;
    }
    appendUtf8(out, unit);
  }
  return out;
}

std::optional<std::u16string> utf16FromWtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool lastWasLead = false;  // the last unit out was a lone lead surrogate
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decodeAt(text, at);
    if (d.length == 0) return std::nullopt;
    char32_t code = d.code;
    // A lead surrogate followed by a trail one, each as its own three bytes,
    // would come back as one code point: WTF-8 never holds that pair.
    if (lastWasLead && isTrail(code)) return std::nullopt;
    lastWasLead = isLead(code);
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (code >> 10));
      out += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
    } else {
      out += static_cast<char16_t>(code);
    }
    at += d.length;
  }
  return out;
}

}  // namespace common
