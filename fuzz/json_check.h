// A small, strict JSON reader for the fuzz targets, apart from the tools'
// own writer (common/json.h) so that it checks the writer rather than
// agreeing with it. It reads a tool's whole --json output: one object, then
// one line feed, nothing before or after. Everything else is refused: any
// text RFC 8259 does not allow (a trailing comma, a lone surrogate, a raw
// control character or a byte that is not UTF-8 in a string, a leading zero,
// "+1", NaN), a key given twice in one object, and nesting deeper than the
// documents go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzzjson {

struct Member;

struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool truth = false;
  // A number as written, or a string's text decoded to UTF-8.
  std::string text;
  std::vector<Value> items;
  std::vector<Member> members;  // in document order

  bool is(Kind k) const { return kind == k; }
  // The member `key` of an object, or nullptr.
  const Value* find(std::string_view key) const;
  // An integer without fraction or exponent that fits in 64 bits.
  std::optional<std::int64_t> integer() const {
    if (kind != Kind::number || text.empty()) return std::nullopt;
    const bool negative = text[0] == '-';
    std::uint64_t n = 0;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      if (n > (std::uint64_t{1} << 62) / 5) return std::nullopt;
      n = n * 10 + digit;
    }
    if (n > (std::uint64_t{1} << 63) - 1) return std::nullopt;
    const auto value = static_cast<std::int64_t>(n);
    return negative ? -value : value;
  }
};

struct Member {
  std::string first;  // the key
  Value second;
};

inline const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// Lower-case hex digits, two a byte, as bytes; nullopt for anything else.
inline std::optional<std::string> hexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  return bytes;
}

namespace detail {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<Value> document() {
    if (at_ >= s_.size() || s_[at_] != '{') return std::nullopt;
    Value v;
    if (!value(v, 0) || s_.substr(at_) != "\n") return std::nullopt;
    return v;
  }

 private:
  static constexpr int DEEPEST = 32;

  void blanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool value(Value& v, int depth) {
    if (depth > DEEPEST || at_ >= s_.size()) return false;
    switch (s_[at_]) {
      case '{':
        v.kind = Value::Kind::object;
        return object(v, depth);
      case '[':
        v.kind = Value::Kind::array;
        return array(v, depth);
      case '"':
        v.kind = Value::Kind::string;
        return string(v.text);
      case 't':
        v.kind = Value::Kind::boolean;
        v.truth = true;
        return word("true");
      case 'f':
        v.kind = Value::Kind::boolean;
        return word("false");
      case 'n':
        v.kind = Value::Kind::null;
        return word("null");
      default:
        v.kind = Value::Kind::number;
        return number(v.text);
    }
  }

  bool object(Value& v, int depth) {
    ++at_;
    blanks();
    if (take('}')) return true;
    for (;;) {
      blanks();
      std::string key;
      if (at_ >= s_.size() || s_[at_] != '"' || !string(key)) return false;
      if (v.find(key) != nullptr) return false;
      blanks();
      if (!take(':')) return false;
      blanks();
      v.members.push_back({std::move(key), Value{}});
      if (!value(v.members.back().second, depth + 1)) return false;
      blanks();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool array(Value& v, int depth) {
    ++at_;
    blanks();
    if (take(']')) return true;
    for (;;) {
      blanks();
      v.items.emplace_back();
      if (!value(v.items.back(), depth + 1)) return false;
      blanks();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool number(std::string& out) {
    const std::size_t from = at_;
    take('-');
    if (take('0')) {
      if (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') return false;
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    out.assign(s_.substr(from, at_ - from));
    return true;
  }

  static void putUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xc0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  bool hex4(std::uint32_t& code) {
    if (s_.size() - at_ < 4) return false;
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[at_++];
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      code = code << 4 | d;
    }
    return true;
  }

  // One UTF-8 sequence of raw text at at_, its lead byte at or above 0x80.
  bool utf8(std::string& out) {
    const auto c = static_cast<unsigned char>(s_[at_]);
    std::size_t n;
    std::uint32_t code;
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
      return false;
    }
    if (s_.size() - at_ <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cont = static_cast<unsigned char>(s_[at_ + k]);
      if ((cont & 0xc0) != 0x80) return false;
      code = code << 6 | (cont & 0x3fu);
    }
    if ((n == 2 && code < 0x800) || (n == 3 && code < 0x10000) ||
        (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
      return false;
    }
    out.append(s_.substr(at_, n + 1));
    at_ += n + 1;
    return true;
  }

  bool string(std::string& out) {
    ++at_;
    for (;;) {
      if (at_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      ++at_;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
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
          std::uint32_t code;
          if (!hex4(code)) return false;
          if (code >= 0xdc00 && code <= 0xdfff) return false;
          if (code >= 0xd800 && code <= 0xdbff) {
            std::uint32_t low;
            if (!word("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          putUtf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

}  // namespace detail

// Reads a tool's whole --json output: one JSON object and then one line
// feed. nullopt when it is anything else.
inline std::optional<Value> parseDocument(std::string_view output) {
  return detail::Reader(output).document();
}

}  // namespace fuzzjson
