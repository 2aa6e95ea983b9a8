// A small JSON reader for the tests: the tools' documents parsed into values
// that the tests walk key by key. Integers only (the documents have no other
// numbers), strings decoded to their UTF-8 bytes, objects keeping their keys
// in order. A key asked for that is not there, or a value of another type
// than asked, throws, naming where: a test catches it and fails with that.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  Value() = default;
  explicit Value(std::string where) : where_(std::move(where)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool isInt() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(v_); }
  bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(v_); }

  bool boolean() const { return get<bool>("a boolean"); }
  std::int64_t integer() const { return get<std::int64_t>("an integer"); }
  std::uint64_t count() const {
    const std::int64_t i = integer();
    if (i < 0) throw std::runtime_error(where_ + ": negative");
    return static_cast<std::uint64_t>(i);
  }
  const std::string& string() const { return get<std::string>("a string"); }
  const Array& array() const { return *get<std::shared_ptr<Array>>("an array"); }
  const Object& object() const { return *get<std::shared_ptr<Object>>("an object"); }

  // The value of `key`, which must be there.
  const Value& operator[](std::string_view key) const {
    for (const auto& [k, v] : object()) {
      if (k == key) return v;
    }
    throw std::runtime_error(where_ + ": no key " + std::string(key));
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> k;
    for (const auto& kv : object()) k.push_back(kv.first);
    return k;
  }
  const std::string& where() const { return where_; }

  friend bool operator==(const Value& a, const Value& b) {
    if (a.v_.index() != b.v_.index()) return false;
    if (a.isArray()) return a.array() == b.array();
    if (a.isObject()) {
      // Key order is no part of a document's meaning.
      const Object& x = a.object();
      const Object& y = b.object();
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        bool found = false;
        for (const auto& [l, w] : y) {
          if (k == l) {
            if (!(v == w)) return false;
            found = true;
          }
        }
        if (!found) return false;
      }
      return true;
    }
    return a.v_ == b.v_;
  }

 private:
  friend class Parser;
  template <typename T>
  const T& get(const char* what) const {
    if (const T* p = std::get_if<T>(&v_)) return *p;
    throw std::runtime_error(where_ + ": not " + what);
  }

  std::variant<std::monostate, bool, std::int64_t, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      v_;
  std::string where_ = "(top)";
};

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // The whole text as one value, white space around it allowed.
  Value document() {
    Value v = value("(top)");
    space();
    if (i_ != s_.size()) fail("text after the document");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON at byte " + std::to_string(i_) + ": " + what);
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
      ++i_;
  }
  char peek() {
    space();
    if (i_ >= s_.size()) fail("unexpected end");
    return s_[i_];
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected ") + c);
    ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  Value value(const std::string& where) {
    Value v(where);
    const char c = peek();
    if (c == '{') {
      ++i_;
      auto o = std::make_shared<Object>();
      if (peek() == '}') {
        ++i_;
      } else {
        for (;;) {
          if (peek() != '"') fail("expected a key");
          std::string key = string();
          expect(':');
          o->emplace_back(key, value(where + "/" + key));
          if (peek() == ',') {
            ++i_;
            continue;
          }
          expect('}');
          break;
        }
      }
      v.v_ = o;
    } else if (c == '[') {
      ++i_;
      auto a = std::make_shared<Array>();
      if (peek() == ']') {
        ++i_;
      } else {
        for (;;) {
          a->push_back(value(where + "/" + std::to_string(a->size())));
          if (peek() == ',') {
            ++i_;
            continue;
          }
          expect(']');
          break;
        }
      }
      v.v_ = a;
    } else if (c == '"') {
      v.v_ = string();
    } else if (literal("null")) {
    } else if (literal("true")) {
      v.v_ = true;
    } else if (literal("false")) {
      v.v_ = false;
    } else {
      v.v_ = integer();
    }
    return v;
  }

  std::int64_t integer() {
    const std::size_t from = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == digits || (s_[digits] == '0' && i_ - digits > 1)) fail("not a value");
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
      fail("a number that is no integer");
    if (i_ - digits > 18) fail("an integer too long to read exactly");
    return std::stoll(std::string(s_.substr(from, i_ - from)));
  }

  unsigned hex4() {
    if (i_ + 4 > s_.size()) fail("short \\u escape");
    unsigned u = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      u <<= 4;
      if (h >= '0' && h <= '9') {
        u |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        u |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        u |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        fail("bad \\u escape");
      }
    }
    return u;
  }

  static void putUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unended string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("a control byte in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("unended escape");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xd800 && cp < 0xdc00) {
            if (!literal("\\u")) fail("a lone high surrogate");
            const unsigned low = hex4();
            if (low < 0xdc00 || low >= 0xe000) fail("a bad low surrogate");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            fail("a lone low surrogate");
          }
          putUtf8(out, cp);
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

inline Value parse(std::string_view text) {
  return Parser(text).document();
}

}  // namespace json
