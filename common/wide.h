// Text as Windows hands it over and takes it: UTF-16, in which a surrogate
// may stand alone (a name on NTFS is any run of 16-bit units). The tools keep
// text as bytes, so each such unit is kept as the three bytes UTF-8 would
// give its code point (WTF-8): a name read from the command line converts
// back to the very units it came from, and a lone surrogate's bytes are no
// valid UTF-8, so a line shows them as \x escapes (line.h) and JSON as bytes.
// The code is the same on every platform; only Windows uses it to run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// The WTF-8 form of the UTF-16 `text`: paired surrogates become the code
// point they encode, a lone one its own three bytes. Never fails.
std::string wtf8FromUtf16(std::u16string_view text);

// The UTF-16 form of the WTF-8 `text`, the inverse of wtf8FromUtf16: valid
// UTF-8 and the three-byte forms of lone surrogates convert; nullopt for any
// other byte sequence (a stray continuation byte, an overlong form, a pair of
// surrogates written as two three-byte forms, which UTF-16 would read as
// one code point), since no name on Windows has such bytes.
std::optional<std::u16string> utf16FromWtf8(std::string_view text);

}  // namespace common
