// UTF-8 as RFC 3629 defines it, told by one function for both of its uses:
// the JSON document writes text that is valid UTF-8 as a string and any other
// as its bytes (json.h), and a line shows the bytes of a user's text that
// are no part of a valid sequence differently from those that are (line.h).
// The same reader serves WTF-8, which Windows' names are turned into
// (wide.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

// A code point and the bytes it took, as decodeAt() reads them.
struct Decoded {
  std::size_t length;  // 0 where no sequence begins
  char32_t code;
};

// The sequence that begins at `at` in `text`, read as UTF-8 that also takes
// a surrogate (U+D800 to U+DFFF) in its three-byte form, as WTF-8 keeps a
// lone one (wide.h): a byte below 0x80 is itself; a length of 0 where no
// sequence begins there: a continuation byte, a lead byte that no code point
// has (0xc0, 0xc1, 0xf5 to 0xff), a lead byte not followed by all of its
// continuation bytes, an overlong form, or a code point past U+10FFFF.
constexpr Decoded decodeAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {1, c};
  std::size_t n;
  char32_t code;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 1;
    code = c & 0x1fu;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 2;
    code = c & 0x0fu;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 3;
    code = c & 0x07u;
  } else {
    return {0, 0};
  }
  if (text.size() - at <= n) return {0, 0};
  for (std::size_t k = 1; k <= n; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) return {0, 0};
    code = code << 6 | (next & 0x3fu);
  }
  // Two-byte overlong forms have the lead bytes 0xc0 and 0xc1, refused
  // above; the longer ones and code points past U+10FFFF here.
  if ((n == 2 && code < 0x800) || (n == 3 && code < 0x10000) || code > 0x10ffff) {
    return {0, 0};
  }
  return {n + 1, code};
}

// Whether `code` is a surrogate, half of a UTF-16 pair and no character.
constexpr bool isSurrogate(char32_t code) {
  return code >= 0xd800 && code <= 0xdfff;
}

// The length of the valid UTF-8 sequence that begins at `at` in `text`: 1
// for a byte below 0x80, 2 to 4 for an encoded code point, 0 where none
// begins there (decodeAt), a surrogate included.
constexpr std::size_t utf8SequenceAt(std::string_view text, std::size_t at) {
  const Decoded d = decodeAt(text, at);
  return isSurrogate(d.code) ? 0 : d.length;
}

// Whether the whole of `text` is valid UTF-8: a valid sequence at every
// position, one after another.
constexpr bool validUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = utf8SequenceAt(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

}  // namespace common
