// The JSON documents for the tests: the tools' documents read into values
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

#include "fuzz/json_check.h"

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
  friend Value convert(const fuzzjson::Value& v, const std::string& where);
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

// A document as the fuzz targets' strict reader reads it (fuzz/json_check.h:
// one object and a line feed, no key twice, valid UTF-8), turned into
// values; `where` names the value's place in the document.
inline Value convert(const fuzzjson::Value& v, const std::string& where) {
  using Kind = fuzzjson::Value::Kind;
  Value out(where);
  switch (v.kind) {
    case Kind::null:
      break;
    case Kind::boolean:
      out.v_ = v.truth;
      break;
    case Kind::number: {
      const auto integer = v.integer();
      if (!integer) throw std::runtime_error(where + ": a number that is no integer");
      out.v_ = *integer;
      break;
    }
    case Kind::string:
      out.v_ = v.text;
      break;
    case Kind::array: {
      auto items = std::make_shared<Array>();
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        items->push_back(convert(v.items[i], where + "[" + std::to_string(i) + "]"));
      }
      out.v_ = items;
      break;
    }
    case Kind::object: {
      auto members = std::make_shared<Object>();
      for (const auto& m : v.members)
        members->emplace_back(m.first, convert(m.second, where + "." + m.first));
      out.v_ = members;
      break;
    }
  }
  return out;
}

// A tool's whole --json output as one value; throws where it is not one
// JSON object and a line feed.
inline Value parse(std::string_view text) {
  const auto document = fuzzjson::parseDocument(text);
  if (!document) throw std::runtime_error("(top): not one JSON object and a line feed");
  return convert(*document, "(top)");
}

}  // namespace json
