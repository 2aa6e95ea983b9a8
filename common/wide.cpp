#include "wide.h"

#include <cstdint>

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
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t n;
    char32_t code;
    if (c < 0x80) {
      n = 0;
      code = c;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
      code = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      code = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      code = c & 0x07u;
    } else {
      return std::nullopt;
    }
    if (text.size() - at <= n) return std::nullopt;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3fu);
    }
    if ((n == 2 && code < 0x800) || (n == 3 && code < 0x10000) || code > 0x10ffff) {
      return std::nullopt;
    }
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
    at += n + 1;
  }
  return out;
}

}  // namespace common
