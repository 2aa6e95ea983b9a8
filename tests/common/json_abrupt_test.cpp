// common::Json's key asked for out of its object's order, which ends the run
// with its one line: each case run in a forked child, as the tool would end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json.h"
#include "output.h"
#include "signals.h"

namespace {

using common::Json;

// How a child process that ran `body` on an Output of its standard output
// ended: its status (128 + the signal that ended it), and what it wrote.
struct Ended {
  int status;
  std::string out;
  std::string err;
};

std::string readAll(int fd) {
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n > 0) s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

Ended inChild(const std::function<void(common::Output&)>& body) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  std::FILE* err = std::tmpfile();
  if (err == nullptr) throw std::runtime_error("tmpfile");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(out[0]);
    if (::dup2(out[1], 1) < 0 || ::dup2(::fileno(err), 2) < 0) std::_Exit(127);
    common::Output output(1);
    body(output);
    std::_Exit(0);
  }
  ::close(out[1]);
  Ended e{0, readAll(out[0]), {}};
  ::close(out[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  e.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::rewind(err);
  e.err = readAll(::fileno(err));
  std::fclose(err);
  return e;
}

constexpr std::string_view OUTER[] = {"tool", "patch", "error"};
constexpr std::string_view INNER[] = {"exe", "slots", "written"};

// A key out of its object's order ends the run there with status 1 and the
// one line, in every build (this suite also runs on json.cpp built without
// assertions): nothing of the document that was not yet written out, and
// no read past the object's list of keys. Keys in order, to show the child
// ends as it should otherwise.
TEST(JsonWriter, KeyOutOfOrderEndsTheRun) {
  const std::string line = "Internal error: JSON key ";
  const struct {
    const char* what;
    std::function<void(Json&)> build;
    std::string out;
    int status;
  } cases[] = {
      {"every key in order",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("tool").plain("t");
         j.field("patch");
         j.beginObject(INNER);
         j.field("written").boolean(true);
         j.endObject();
         j.finish(std::nullopt);
       },
       "{\"tool\":\"t\",\"patch\":{\"exe\":null,\"slots\":null,\"written\":true},\"error\":null}\n",
       0},
      {"a key already written",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("patch").number(1);
         j.field("patch").number(2);
       },
       line + "patch out of order\n", 1},
      {"a key passed over",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("error").null();
         j.field("tool");
       },
       line + "tool out of order\n", 1},
      {"a key of no list",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("tools");
       },
       line + "tools out of order\n", 1},
      {"the last key's name cut short",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("erro");
       },
       line + "erro out of order\n", 1},
      {"an outer key in the inner object",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("patch");
         j.beginObject(INNER);
         j.field("error");
       },
       line + "error out of order\n", 1},
      {"a key in an array",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("patch");
         j.beginArray();
         j.field("exe");
       },
       line + "exe out of order\n", 1},
      {"no object open", [](Json& j) { j.field("tool"); }, line + "tool out of order\n", 1},
      {"set ahead, passed already",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("patch").null();
         j.setAhead("tool", true);
       },
       line + "tool out of order\n", 1},
      {"a key with a control character in it",
       [](Json& j) {
         j.beginObject(OUTER);
         j.field("a\nb\x1b");
       },
       line + "a\\x0ab\\x1b out of order\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Ended e = inChild([&](common::Output& out) {
      Json json(out);
      c.build(json);
    });
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.out, c.out);
    EXPECT_EQ(e.err, "");
  }
}

// Once a block of the document is out, the line comes on a line of its own
// after it.
TEST(JsonWriter, KeyOutOfOrderAfterABlockIsALineOfItsOwn) {
  const Ended e = inChild([](common::Output& out) {
    Json json(out);
    json.beginObject(OUTER);
    json.field("tool").plain("t");
    (void)json.flush();
    json.field("patch").text(std::string(300000, 'x'));
    json.field("tool");
  });
  EXPECT_EQ(e.status, 1);
  // The blocks that filled up: the head, then the text's first 256 KiB.
  EXPECT_EQ(e.out, "{\"tool\":\"t\",\"patch\":\"" + std::string(256 * 1024, 'x') +
                       "\nInternal error: JSON key tool out of order\n");
  EXPECT_EQ(e.err, "");
}

// The undo of an abrupt end runs first: an EXE in the middle of its write
// is put back before the run ends.
TEST(JsonWriter, KeyOutOfOrderRunsTheUndoFirst) {
  const Ended e = inChild([](common::Output& out) {
    const common::AbruptEndUndo undo(
        [](const void*) { [[maybe_unused]] const ssize_t w = ::write(1, "undo\n", 5); }, nullptr);
    Json json(out);
    json.beginObject(OUTER);
    json.field("error");
    json.field("error");
  });
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "undo\nInternal error: JSON key error out of order\n");
  EXPECT_EQ(e.err, "");
}

}  // namespace
