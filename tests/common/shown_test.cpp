// A user's text as a line shows it (common::Line::shown), and the UTF-8
// check that it shares with the JSON document's choice of a string or
// {"hex"} (common::validUtf8), called in-process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "line.h"
#include "utf8.h"

namespace {

using common::Line;

std::string shown(const std::string& s) {
  Line line;
  return std::string(line.text("<").shown(s).text(">").view());
}

// The bytes of a control, C0 or C1, as \x escapes; everything else as it is.
// Each C1 control in UTF-8 is both of its bytes escaped; a byte from 0x80 to
// 0x9f is escaped alone where it is no part of a valid sequence, and kept
// where it is (inside a longer character).
TEST(LineShown, ControlsAreEscapedAndTextIsKept) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ASCII", "game.ovl", "game.ovl"},
      {"C0 controls and DEL", std::string("\x00\x01\t\n\x1b\x1f\x7f", 7),
       "\\x00\\x01\\x09\\x0a\\x1b\\x1f\\x7f"},
      {"blank and tilde, the edges kept", " ~", " ~"},
      {"CSI in UTF-8",
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},
      {"the first and last C1 control in UTF-8", "\xc2\x80-\xc2\x9f", "\\xc2\\x80-\\xc2\\x9f"},
      {"U+00A0 and U+00FF, past C1, kept", "\xc2\xa0\xc3\xbf", "\xc2\xa0\xc3\xbf"},
      {"a lone CSI byte",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"lone bytes 0x80 and 0x9f", "\x80\x9f", "\\x80\\x9f"},
      {"lone bytes from 0xa0 on, kept", "\xa0\xbf\xc3 \xff\xfe", "\xa0\xbf\xc3 \xff\xfe"},
      {"caf\xc3\xa9, kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"a three-byte character holding 0x82, kept", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"a four-byte character holding 0x9f, 0x98 and 0x80, kept", "\xf0\x9f\x98\x80",
       "\xf0\x9f\x98\x80"},
      {"a character cut short: its lead kept, its continuation escaped", "\xe2\x82", "\xe2\\x82"},
      {"a lead byte at the very end, kept", "a\xc2", "a\xc2"},
      {"overlong two-byte CSI", "\xc0\x9b", "\xc0\\x9b"},
      {"overlong three-byte CSI", "\xe0\x82\x9b", "\xe0\\x82\\x9b"},
      {"overlong four-byte CSI", "\xf0\x80\x82\x9b", "\xf0\\x80\\x82\\x9b"},
      {"a lead surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a trail surrogate between letters",
       "a\xed\xbf\xbf"
       "b",
       "a\\xed\\xbf\\xbfb"},
      {"a surrogate cut short, kept", "\xed\xa0", "\xed\xa0"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
      {"U+10FFFF itself, kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a lone continuation before a character", "\x85\xc2\x85", "\\x85\\xc2\\x85"},
      {"controls of both kinds together", "a\n\xc2\x9b\x9b\xc3\xa9",
       "a\\x0a\\xc2\\x9b\\x9b\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(c.in), "<" + c.out + ">");
  }
}

// A code point's UTF-8 bytes, by the encoding's definition.
std::string encoded(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

// The valid sequences are exactly the encodings of U+0000 to U+10FFFF less
// the surrogates, each in its shortest form: every string of one, two and
// three bytes, and every four-byte string from a lead byte of 0xf0 on with
// continuation bytes, is valid just where it is one of them. So is it seen
// by the check that both the lines and the JSON document use.
TEST(Utf8, ValidJustWhereAnEncodedCodePoint) {
  // Marks by length: the one- to three-byte strings by their bytes, the
  // four-byte ones by the lead byte's offset from 0xf0 and the low six bits
  // of each continuation.
  std::vector<bool> valid3(std::size_t{1} << 24), valid2(1 << 16), valid1(1 << 8);
  std::vector<bool> valid4(std::size_t{16} << 18);
  for (std::uint32_t cp = 0; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const std::string e = encoded(cp);
    std::uint32_t bytes = 0;
    for (const char c : e) bytes = bytes << 8 | static_cast<unsigned char>(c);
    if (e.size() == 1) valid1[bytes] = true;
    if (e.size() == 2) valid2[bytes] = true;
    if (e.size() == 3) valid3[bytes] = true;
    if (e.size() == 4) valid4[(bytes >> 24 & 0x0f) << 18 | (cp & 0x3ffff)] = true;
  }
  // `one`: the whole string is one sequence; `valid`: it is valid UTF-8,
  // one sequence or several.
  std::size_t wrong = 0;
  const auto check = [&](const std::string& s, bool one, bool valid) {
    const bool is_one = common::utf8SequenceAt(s, 0) == s.size();
    const bool is_valid = common::validUtf8(s);
    if ((is_one != one || is_valid != valid) && ++wrong <= 5) {
      Line h;
      for (const char c : s) h.hexByte(static_cast<std::uint8_t>(c)).chr(' ');
      ADD_FAILURE() << h.view() << "taken for one sequence " << is_one << ", valid " << is_valid
                    << "; is one sequence " << one << ", valid " << valid;
    }
  };
  const auto valid_pair = [&](std::uint32_t b) {
    return valid2[b] || (valid1[b >> 8] && valid1[b & 0xff]);
  };
  std::string s(1, '\0');
  for (std::uint32_t b = 0; b < 0x100; ++b) {
    s[0] = static_cast<char>(b);
    check(s, valid1[b], valid1[b]);
  }
  s.resize(2);
  for (std::uint32_t b = 0; b < 0x10000; ++b) {
    s[0] = static_cast<char>(b >> 8);
    s[1] = static_cast<char>(b);
    check(s, valid2[b], valid_pair(b));
  }
  s.resize(3);
  for (std::uint32_t b = 0; b < 0x1000000; ++b) {
    s[0] = static_cast<char>(b >> 16);
    s[1] = static_cast<char>(b >> 8);
    s[2] = static_cast<char>(b);
    check(s, valid3[b],
          valid3[b] || (valid1[b >> 16] && valid_pair(b & 0xffff)) ||
              (valid2[b >> 8] && valid1[b & 0xff]));
  }
  // No shorter sequence begins with a lead byte from 0xf0 on, nor with a
  // continuation byte.
  s.resize(4);
  for (std::uint32_t lead = 0xf0; lead <= 0xff; ++lead) {
    for (std::uint32_t low = 0; low < (1u << 18); ++low) {
      s[0] = static_cast<char>(lead);
      s[1] = static_cast<char>(0x80 | (low >> 12 & 0x3f));
      s[2] = static_cast<char>(0x80 | (low >> 6 & 0x3f));
      s[3] = static_cast<char>(0x80 | (low & 0x3f));
      const bool v = valid4[(lead - 0xf0) << 18 | low];
      check(s, v, v);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
