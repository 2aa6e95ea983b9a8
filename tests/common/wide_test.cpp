// UTF-16 to WTF-8 and back, on the shapes a Windows name can take.
#include "wide.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* what;
  std::u16string utf16;
  std::string wtf8;
};

TEST(WideTest, ConvertsBothWays) {
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"game.exe", "game.exe"},
      {"two bytes", u"w\u00f6rld.wld", "w\xc3\xb6rld.wld"},
      {"three bytes", u"\u20ac", "\xe2\x82\xac"},
      {"a pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"a lone lead", std::u16string{u'a', char16_t{0xd800}, u'b'},
       "a\xed\xa0\x80"
       "b"},
      {"a lone trail", std::u16string{char16_t{0xdfff}}, "\xed\xbf\xbf"},
      {"a trail before a lead", std::u16string{char16_t{0xdc00}, char16_t{0xd800}},
       "\xed\xb0\x80\xed\xa0\x80"},
      {"a lead at the end", std::u16string{u'x', char16_t{0xdbff}}, "x\xed\xaf\xbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::wtf8FromUtf16(c.utf16), c.wtf8) << c.what;
    EXPECT_EQ(common::utf16FromWtf8(c.wtf8), c.utf16) << c.what;
  }
}

TEST(WideTest, RefusesBytesNoNameHas) {
  const char* const refused[] = {
      "\x80",                      // a stray continuation byte
      "\xc0\xaf",                  // an overlong form
      "\xe0\x80\xaf",              // a three-byte overlong form
      "\xc3",                      // a lead byte at the end
      "\xf4\x90\x80\x80",          // past U+10FFFF
      "\xff",                      // no code point's lead byte
      "\xed\xa0\x80\xed\xb0\x80",  // a pair written as two lone surrogates
  };
  for (const char* bytes : refused) {
    EXPECT_EQ(common::utf16FromWtf8(bytes), std::nullopt) << bytes;
  }
}

}  // namespace
