// The printers' base (printer.h) called in-process, on a form of one event:
// a text line is one write; the JSON document waits for its block, or for
// beforeFileWrite(), which writes out what it holds in one write; lost output
// is told by every event and by beforeFileWrite() from the write that lost
// it on; the base carries from one printer to the next.
#include "printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "line.h"
#include "output.h"

namespace {

// Standard output in memory, each write apart; no more bytes once `room`
// is spent, as a full disk.
class Sink : public std::streambuf {
 public:
  std::string bytes;
  std::vector<std::string> writes;
  std::size_t room = std::numeric_limits<std::size_t>::max();

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto take = std::min(static_cast<std::size_t>(n), room);
    bytes.append(s, take);
    pending_.append(s, take);
    room -= take;
    return static_cast<std::streamsize>(take);
  }
  int sync() override {
    writes.push_back(pending_);
    pending_.clear();
    return 0;
  }

 private:
  std::string pending_;
};

// A form of one event: a number was found.
class FoundPrinter : public common::Printer {
 public:
  using Printer::Printer;
  [[nodiscard]] virtual bool found(std::uint64_t n) = 0;
};

class FoundText final : public common::TextPrinter<FoundPrinter> {
 public:
  explicit FoundText(common::Output& out) : TextPrinter(out) {}
  bool found(std::uint64_t n) override {
    line_.clear().text("found ").num(n, base());
    return emit(line_);
  }

 private:
  common::Line line_;
};

constexpr std::string_view KEYS[] = {"found", "error"};

class FoundJson final : public common::JsonPrinter<FoundPrinter> {
 public:
  FoundJson(common::Output& out, common::Json& json) : JsonPrinter(out, json) {}
  bool found(std::uint64_t n) override {
    json().field("found").number(n);
    return stands();
  }
};

struct Stdout {
  Sink sink;
  std::ostream stream{&sink};
  common::Output out{stream};
};

TEST(Printer, TextLineIsOneWriteAndBaseCarriesOver) {
  Stdout run;
  {
    FoundText first(run.out);
    EXPECT_TRUE(first.found(26));
    first.setBase(common::Base::hex);
  }
  FoundText second(run.out);
  EXPECT_EQ(second.base(), common::Base::hex);
  EXPECT_TRUE(second.found(26));
  // Nothing of its own to write out before a file changes.
  EXPECT_TRUE(second.beforeFileWrite());
  EXPECT_EQ(run.sink.writes, (std::vector<std::string>{"found 26\n", "found 1a\n"}));
}

TEST(Printer, JsonIsWrittenOutBeforeAFileWrite) {
  Stdout run;
  common::Json json(run.out);
  FoundJson printer(run.out, json);
  json.beginObject(KEYS);
  EXPECT_TRUE(printer.found(7));
  EXPECT_TRUE(run.sink.writes.empty());
  EXPECT_TRUE(printer.beforeFileWrite());
  EXPECT_EQ(run.sink.writes, (std::vector<std::string>{"{\"found\":7"}));
  json.finish(std::nullopt);
  EXPECT_EQ(run.sink.bytes, "{\"found\":7,\"error\":null}\n");
}

TEST(Printer, LostOutputIsToldFromTheWriteThatLostIt) {
  {
    Stdout run;
    run.sink.room = 4;
    FoundText printer(run.out);
    EXPECT_TRUE(printer.stands());
    EXPECT_FALSE(printer.found(1));
    EXPECT_FALSE(printer.stands());
    EXPECT_FALSE(printer.beforeFileWrite());
    EXPECT_FALSE(printer.found(2));
    EXPECT_EQ(run.sink.bytes, "foun");
  }
  {
    Stdout run;
    run.sink.room = 4;
    common::Json json(run.out);
    FoundJson printer(run.out, json);
    json.beginObject(KEYS);
    // Held in the document, not yet written: the output still stands.
    EXPECT_TRUE(printer.found(1));
    EXPECT_FALSE(printer.beforeFileWrite());
    EXPECT_FALSE(printer.stands());
    EXPECT_EQ(run.sink.bytes, "{\"fo");
  }
}

}  // namespace
