// What the JSON tests share: the schema check through Debian's
// python3-jsonschema (validate.py), jq's reading of a document, and the
// small conversions that turn a document's values back into the text run's
// words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "support/harness.h"
#include "support/hex.h"

namespace jsoncheck {

// Debian's Python, not whatever python3 comes first on PATH: the one that
// python3-jsonschema installs into.
inline const std::string PYTHON = "/usr/bin/python3";
inline const std::string JQ = "/usr/bin/jq";

#ifdef JSON_DOCUMENTS_DIR
// A build whose tools the host cannot run itself (the Windows build under
// wine, which cannot wait for a host program) keeps each document in
// JSON_DOCUMENTS_DIR, in a directory named for its schema, and the test
// json_documents_valid runs the same check on all of them afterwards: the
// validator is the host's, so it is not required here.
#define REQUIRE_VALIDATOR() \
  do {                      \
  } while (0)

inline ::testing::AssertionResult valid(const std::string& schema,
                                        const std::vector<std::string>& documents) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const harness::fs::path dir = harness::fs::path(JSON_DOCUMENTS_DIR) / schema;
  harness::fs::create_directories(dir);
  // Numbered on from the documents this test already kept.
  static std::string last_test;
  static int kept = 0;
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  if (name != last_test) kept = 0;
  last_test = name;
  for (const auto& d : documents) {
    harness::writeFile(dir / (name + "-" + std::to_string(kept++) + ".json"), d);
  }
  return ::testing::AssertionSuccess();
}
#else
// Skips the test where the validator or jq is missing, or fails it in CI.
#define REQUIRE_VALIDATOR()                                                                      \
  do {                                                                                           \
    REQUIRE_TOOL(jsoncheck::PYTHON);                                                             \
    REQUIRE_TOOL(jsoncheck::JQ);                                                                 \
    harness::TempDir probe_dir;                                                                  \
    if (harness::run(probe_dir.path(), jsoncheck::PYTHON, {"-c", "import jsonschema"}).status != \
        0) {                                                                                     \
      if (harness::inCi()) FAIL() << "python3-jsonschema is missing";                            \
      GTEST_SKIP() << "python3-jsonschema is not installed";                                     \
    }                                                                                            \
  } while (0)

// Whether each of `documents` (a run's whole standard output each) is one
// JSON object and a line feed that the schema `schema` (its file name in
// docs/formats) accepts, and that jq reads.
inline ::testing::AssertionResult valid(const std::string& schema,
                                        const std::vector<std::string>& documents) {
  harness::TempDir dir;
  std::vector<std::string> args{JSON_TEST_DIR "/validate.py", SCHEMA_DIR "/" + schema};
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::string name = "doc" + std::to_string(i) + ".json";
    harness::writeFile(dir / name, documents[i]);
    args.push_back(name);
  }
  const auto r = harness::run(dir.path(), PYTHON, args);
  if (r.status != 0 || !r.err.empty()) {
    return ::testing::AssertionFailure() << "schema " << schema << ":\n" << r.out << r.err;
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto q = harness::run(
        dir.path(), "/bin/sh",
        {"-c", JQ + " -e 'type == \"object\"' doc" + std::to_string(i) + ".json >/dev/null"});
    if (q.status != 0) return ::testing::AssertionFailure() << "jq cannot read doc" << i << q.err;
  }
  return ::testing::AssertionSuccess();
}
#endif

using support::hex;
using support::hexBytes;

// The bytes that a string of hex digits, two per byte, stands for.
inline std::string unhex(const std::string& digits) {
  if (digits.size() % 2 != 0) throw std::runtime_error("odd hex digits: " + digits);
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A text value's bytes: a string as it is, {"hex": ...} as its bytes.
inline std::string textOf(const json::Value& v) {
  if (v.isString()) return v.string();
  if (v.keys() != std::vector<std::string>{"hex"})
    throw std::runtime_error(v.where() + ": no text");
  return unhex(v["hex"].string());
}

// A user's text as the tools show it in a line: every byte below 0x20, and
// 0x7f, as \x and two lower-case hex digits.
inline std::string shown(const std::string& bytes) {
  std::string s;
  for (unsigned char b : bytes) {
    if (b < 0x20 || b == 0x7f) {
      s += "\\x";
      if (b < 0x10) s += '0';
      s += hex(b);
    } else {
      s += static_cast<char>(b);
    }
  }
  return s;
}

// A 0x-and-hex string value as its number.
inline std::uint64_t hex64(const json::Value& v) {
  const std::string& s = v.string();
  if (s.rfind("0x", 0) != 0) throw std::runtime_error(v.where() + ": no 0x");
  return std::stoull(s.substr(2), nullptr, 16);
}

// A run's output split into its lines, each without its line feed.
inline std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> l;
  std::size_t from = 0;
  while (from < out.size()) {
    std::size_t nl = out.find('\n', from);
    if (nl == std::string::npos) nl = out.size();
    l.push_back(out.substr(from, nl - from));
    from = nl + 1;
  }
  return l;
}

}  // namespace jsoncheck
