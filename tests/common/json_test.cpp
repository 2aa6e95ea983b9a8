// common::Json called in-process: every kind of value, the keys passed over
// and set ahead, arrays and objects within each other, the escaping of text
// from outside, the document's blocks, lost output, and a key asked for out
// of its object's order, which ends the run with its one line
// (json_abrupt_test.cpp, in a child process, as the tool would end). Each
// document is compared whole, as text written out here by hand.
#include "json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace {

using common::Json;
using namespace std::string_literals;

// A standard output kept in memory, each of the Output's writes apart; it
// takes no more bytes once `room` is spent, as a full disk does.
class Sink : public std::streambuf {
 public:
  std::string bytes;
  std::vector<std::size_t> writes;  // the size of each write
  std::size_t room = std::numeric_limits<std::size_t>::max();

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto take = std::min(static_cast<std::size_t>(n), room);
    bytes.append(s, take);
    room -= take;
    pending_ += take;
    return static_cast<std::streamsize>(take);
  }
  int sync() override {
    writes.push_back(pending_);
    pending_ = 0;
    return 0;
  }

 private:
  std::size_t pending_ = 0;
};

// A document on an Output of its own.
struct Document {
  Sink sink;
  std::ostream stream{&sink};
  common::Output out{stream};
  Json json{out};
};

// What `build` writes, and the document so far written out after it.
std::string written(const std::function<void(Json&)>& build) {
  Document d;
  build(d.json);
  EXPECT_TRUE(d.json.flush());
  return d.sink.bytes;
}

constexpr std::string_view TOP[] = {"a", "b", "c", "d", "error"};

// An object of TOP's keys around what `build` writes after field(`key`),
// finished without an error.
std::string valueAt(std::string_view key, const std::function<void(Json&)>& build) {
  return written([&](Json& json) {
    json.beginObject(TOP);
    json.field(key);
    build(json);
    json.finish(std::nullopt);
  });
}

// The same object as text, `value` at key "a".
std::string withA(const std::string& value) {
  return "{\"a\":" + value + ",\"b\":null,\"c\":null,\"d\":null,\"error\":null}\n";
}

TEST(JsonWriter, EveryKindOfValue) {
  constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
  constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
  const std::uint8_t some[] = {0x00, 0x0a, 0x7f, 0x80, 0xff};
  const struct {
    const char* what;
    std::function<void(Json&)> build;
    std::string value;
  } cases[] = {
      {"null", [](Json& j) { j.null(); }, "null"},
      {"true", [](Json& j) { j.boolean(true); }, "true"},
      {"false", [](Json& j) { j.boolean(false); }, "false"},
      {"0", [](Json& j) { j.number(0); }, "0"},
      {"2^64 - 1", [](Json& j) { j.number(U64_MAX); }, "18446744073709551615"},
      {"negative", [](Json& j) { j.signedNumber(-1); }, "-1"},
      {"least", [](Json& j) { j.signedNumber(I64_MIN); }, "-9223372036854775808"},
      {"hex 0", [](Json& j) { j.hexNumber(0); }, "\"0x0\""},
      {"hex most", [](Json& j) { j.hexNumber(U64_MAX); }, "\"0xffffffffffffffff\""},
      {"hex digits", [](Json& j) { j.hexNumber(0xa0b1c2); }, "\"0xa0b1c2\""},
      {"plain", [](Json& j) { j.plain("farlink"); }, "\"farlink\""},
      {"plain empty", [](Json& j) { j.plain(""); }, "\"\""},
      {"bytes", [&](Json& j) { j.bytes(some, sizeof some); }, "\"000a7f80ff\""},
      {"no bytes", [](Json& j) { j.bytes(nullptr, 0); }, "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(valueAt("a", c.build), withA(c.value));
  }
}

// Keys passed over are null, and so is every key left when the object ends,
// a key that waits for its value included; keys set ahead hold their value
// wherever they are passed over, unless field() writes them first.
TEST(JsonWriter, KeysPassedOverAndSetAhead) {
  EXPECT_EQ(valueAt("c", [](Json& j) { j.number(3); }),
            "{\"a\":null,\"b\":null,\"c\":3,\"d\":null,\"error\":null}\n");
  EXPECT_EQ(written([](Json& j) {
              j.beginObject(TOP);
              j.field("a").number(1);
              j.field("b");  // no value: null when the object ends
              j.endObject();
            }),
            "{\"a\":1,\"b\":null,\"c\":null,\"d\":null,\"error\":null}");
  EXPECT_EQ(written([](Json& j) {
              j.beginObject(TOP);
              j.setAhead("b", true);
              j.setAhead("c", true);
              j.setAhead("c", false);  // the last value set is the one
              j.setAhead("d", true);
              j.field("d").number(4);  // a value given outright wins
              j.endObject();
            }),
            "{\"a\":null,\"b\":true,\"c\":false,\"d\":4,\"error\":null}");
  EXPECT_EQ(written([](Json& j) {
              j.beginObject(TOP);
              j.setAhead("error", true);  // passed over at the object's end
              j.endObject();
            }),
            "{\"a\":null,\"b\":null,\"c\":null,\"d\":null,\"error\":true}");
  // An object without keys, and keys set ahead in an inner object only.
  constexpr std::string_view NONE[] = {"x"};
  EXPECT_EQ(written([&](Json& j) {
              j.beginObject({});
              j.endObject();
              j.beginObject(NONE);
              j.endObject();
            }),
            "{}{\"x\":null}");
}

TEST(JsonWriter, ArraysAndObjectsWithinEachOther) {
  constexpr std::string_view INNER[] = {"k", "v"};
  EXPECT_EQ(valueAt("b",
                    [&](Json& j) {
                      j.beginArray();
                      j.number(1);
                      j.beginArray();
                      j.endArray();
                      j.beginObject(INNER);
                      j.field("v").plain("x");
                      j.endObject();
                      j.text("\xff");
                      j.beginArray();
                      j.null();
                      j.boolean(false);
                      j.endArray();
                      j.text("end");
                      j.endArray();
                    }),
            "{\"a\":null,\"b\":[1,[],{\"k\":null,\"v\":\"x\"},{\"hex\":\"ff\"},[null,false],"
            "\"end\"],\"c\":null,\"d\":null,\"error\":null}\n");
  EXPECT_EQ(valueAt("a",
                    [](Json& j) {
                      j.beginArray();
                      j.endArray();
                    }),
            withA("[]"));
}

// Text from outside: a quote, a backslash and every control character
// escaped, nothing else (0x7f and "/" included); valid UTF-8 as it is; any
// other bytes as {"hex": ...}.
TEST(JsonWriter, TextFromOutside) {
  std::string controls;
  std::string escaped;
  for (int c = 0; c < 0x20; ++c) {
    controls += static_cast<char>(c);
    char u[8];
    std::snprintf(u, sizeof u, "\\u%04x", c);
    escaped += u;
  }
  const struct {
    const char* what;
    std::string text;
    std::string value;
  } cases[] = {
      {"empty", "", "\"\""},
      {"a quote", "a\"b", "\"a\\\"b\""},
      {"quotes only", "\"\"", "\"\\\"\\\"\""},
      {"a backslash", "a\\b", "\"a\\\\b\""},
      {"a path", "dir/\"my\" game\\.exe", "\"dir/\\\"my\\\" game\\\\.exe\""},
      {"every control character", controls, "\"" + escaped + "\""},
      {"a line feed and a tab", "a\nb\tc", "\"a\\u000ab\\u0009c\""},
      {"0x7f and the last of ASCII", "~\x7f", "\"~\x7f\""},
      {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e\""},
      {"not UTF-8", "a\"\xff", "{\"hex\":\"6122ff\"}"},
      {"a lone continuation byte", "\x80", "{\"hex\":\"80\"}"},
      {"cut short", "\xc3", "{\"hex\":\"c3\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(valueAt("a", [&](Json& j) { j.text(c.text); }), withA(c.value));
  }
  // The error's text is escaped alike.
  EXPECT_EQ(written([](Json& j) {
              j.beginObject(TOP);
              j.finish("Unable to open \"x\\y\"\n");
            }),
            "{\"a\":null,\"b\":null,\"c\":null,\"d\":null,\"error\":\"Unable to open "
            "\\\"x\\\\y\\\"\\u000a\"}\n");
}

// finish() ends every open array and object (a key that waits for its value
// is null), writes the error last and ends the line.
TEST(JsonWriter, FinishEndsEverythingOpen) {
  constexpr std::string_view INNER[] = {"k", "v"};
  EXPECT_EQ(written([&](Json& j) {
              j.beginObject(TOP);
              j.field("b");
              j.beginArray();
              j.number(1);
              j.beginObject(INNER);
              j.field("k");
              j.finish("failed");
            }),
            "{\"a\":null,\"b\":[1,{\"k\":null,\"v\":null}],\"c\":null,\"d\":null,\"error\":"
            "\"failed\"}\n");
  EXPECT_EQ(written([](Json& j) {
              j.beginObject(TOP);
              j.field("d");
              j.finish(std::nullopt);
            }),
            "{\"a\":null,\"b\":null,\"c\":null,\"d\":null,\"error\":null}\n");
}

// The document is written out in blocks of 256 KiB (up to 64 bytes more,
// the most one value adds at once), and at each flush(); long texts and
// bytes cross blocks whole.
TEST(JsonWriter, WrittenInBlocks) {
  constexpr std::size_t BLOCK = 256 * 1024;
  Document d;
  d.json.beginObject(TOP);
  d.json.field("a");
  d.json.beginArray();
  std::string expected = "{\"a\":[";
  for (std::uint64_t k = 0; k < 200000; ++k) {
    d.json.number(k * 7919);
    expected += (k > 0 ? "," : "") + std::to_string(k * 7919);
  }
  d.json.endArray();
  EXPECT_TRUE(d.json.flush());
  const std::size_t blocks = d.sink.writes.size();
  ASSERT_GE(blocks, 5u);
  for (std::size_t k = 0; k + 1 < blocks; ++k) {
    EXPECT_GE(d.sink.writes[k], BLOCK) << k;
    EXPECT_LE(d.sink.writes[k], BLOCK + 64) << k;
  }
  // A text and bytes each longer than a block, written on.
  const std::string quotes(300000, '"');
  std::vector<std::uint8_t> many(200000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i * 31);
  d.json.field("b").text(quotes);
  d.json.field("c").bytes(many.data(), many.size());
  d.json.finish(std::nullopt);
  expected += "],\"b\":\"";
  for (std::size_t i = 0; i < quotes.size(); ++i) expected += "\\\"";
  expected += "\",\"c\":\"";
  for (const std::uint8_t b : many) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    expected += pair;
  }
  expected += "\",\"d\":null,\"error\":null}\n";
  EXPECT_EQ(d.sink.bytes.size(), expected.size());
  EXPECT_TRUE(d.sink.bytes == expected);
  for (const std::size_t w : d.sink.writes) EXPECT_LE(w, BLOCK + 64);
}

// A flush that cannot be written whole is lost output, from then on.
TEST(JsonWriter, FlushTellsOfLostOutput) {
  Document d;
  d.sink.room = 10;
  d.json.beginObject(TOP);
  d.json.field("a").plain("more than ten bytes");
  EXPECT_FALSE(d.json.flush());
  EXPECT_TRUE(d.out.lost());
  d.json.field("b").number(1);
  EXPECT_FALSE(d.json.flush());
  EXPECT_EQ(d.sink.bytes, "{\"a\":\"more");
}

}  // namespace
