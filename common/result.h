// Failures as values, for both tools: the code that finds a failure returns
// it, and the tool's shell prints its one line (shell.h) from the tool's own
// table of lines, one per kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "message.h"

namespace common {

// One failure of a tool whose kinds are the enum `Kind`, and what fills its
// line's holes (message.h).
template <typename Kind>
struct Failure {
  Kind kind;
  std::string text = {};   // the line's text hole: a path, name or operand
  std::uint64_t a = 0;     // its first number
  std::uint64_t b = 0;     // its second number
  std::string other = {};  // its second text

  // The holes, for the line's template.
  MessageArgs args() const { return {text, a, b, other}; }
};

// What a step that succeeded with nothing to hand back gives.
struct Done {};

// What a step gives: its value, or the tool's `Fail` that stopped it.
template <typename Fail, typename T = Done>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Fail failure) : value_(std::move(failure)) {}

  bool ok() const { return std::holds_alternative<T>(value_); }
  const Fail& failure() const { return std::get<Fail>(value_); }
  T& operator*() { return std::get<T>(value_); }
  const T& operator*() const { return std::get<T>(value_); }
  T* operator->() { return &std::get<T>(value_); }
  const T* operator->() const { return &std::get<T>(value_); }

 private:
  std::variant<T, Fail> value_;
};

}  // namespace common
