// Standard streams that a parent left non-blocking (O_NONBLOCK on the pipe's
// open file): a full pipe on standard output, or an empty one on standard
// input, makes a read or write fail with EAGAIN where it would wait. Both
// tools wait for the pipe instead and go on, in both modes: the whole output,
// the same as from a file, status as ever. A reader that has gone away is
// still lost output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "overlay/fixture.h"
#include "spawn.h"
#include "support/harness.h"
#include "world/world_fixture.h"

namespace {

using harness::Files;

// An overlay of 20000 slots: a report of about 600 KB.
std::string largeOverlay() {
  fixture::Overlay o;
  o.offsets.resize(20000);
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    o.offsets[k] = static_cast<std::uint16_t>(k * 37 + 1);
  }
  return o.bytes();
}

// A world file of 3000 and 1000 records, each of its own bytes: a dump of
// about 2 MB from a file of about 85 KB.
std::string largeWorld(std::uint8_t salt) {
  fixture::World w;
  w.buf1 = 0x102;
  for (std::size_t i = 0; i < 3000; ++i) {
    std::string r(16, '\0');
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<char>(i * 7 + k + salt);
    w.buf4.push_back(r);
  }
  for (std::size_t i = 0; i < 1000; ++i) {
    std::string r(36, '\0');
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<char>(i * 11 + k * 3 + salt);
    w.buf6.push_back(r);
  }
  return w.bytes();
}

// The large inputs, and for --find a plain overlay and an EXE of 256 KiB
// that holds its stubs.
Files inputs() {
  return {{"game.ovl", largeOverlay()},
          {"a.wld", largeWorld(0)},
          {"b.wld", largeWorld(1)},
          {"find.ovl", fixture::Overlay{}.bytes()},
          {"game.exe", fixture::makeExe(0x40000, fixture::START, 2)}};
}

struct Form {
  const char* what;
  const char* binary;
  std::vector<std::string> args;
  int status = 0;
};

// The pipe's smallest size, one page: the run fills it at once and meets a
// full pipe again and again.
constexpr int PIPE_SIZE = 4096;
// The longest single write of a text line here; a JSON block is written in
// part, as much as the pipe takes.
constexpr int LONGEST_LINE = 100;

// Whether the pipe read at `fd` fills, within 10 seconds, to where the
// next line no longer fits.
bool full(int fd) {
  for (int waited = 0; waited < 10'000; ++waited) {
    if (spawn::waiting(fd) > PIPE_SIZE - LONGEST_LINE) return true;
    spawn::pause(1);
  }
  return false;
}

// Standard output a non-blocking pipe that the test reads slowly, after a
// pause in which the run fills it: every byte comes through, status 0.
TEST(NonBlockingStandardOutput, SlowReaderGetsTheWholeOutput) {
  const Form forms[] = {
      {"farlink report", FARLINK_BIN, {"game.ovl"}},
      {"farlink report, JSON", FARLINK_BIN, {"-j", "game.ovl"}},
      {"mapsift dump", MAPSIFT_BIN, {"-s", "a.wld"}},
      {"mapsift dump, JSON", MAPSIFT_BIN, {"-j", "a.wld"}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    harness::Workspace ws(inputs());
    const harness::Result plain = harness::run(ws.dir.path(), f.binary, f.args);
    harness::expectRun(plain, 0, plain.out);
    ASSERT_GT(plain.out.size(), 500'000u);

    spawn::Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write, F_SETPIPE_SZ, PIPE_SIZE), PIPE_SIZE);
    spawn::setNonBlocking(pipe.write);
    spawn::Tool tool(ws.dir.path(), f.binary, f.args, spawn::Streams{}.withOut(pipe.write));
    spawn::Pipe::close(pipe.write);
    // Full, with more to come: the run's next write met EAGAIN.
    EXPECT_TRUE(full(pipe.read));
    spawn::pause(100);
    std::string out;
    char buffer[1024];
    for (int reads = 1;; ++reads) {
      const ssize_t got = ::read(pipe.read, buffer, sizeof buffer);
      ASSERT_GE(got, 0);
      if (got == 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
      if (reads % 32 == 0) spawn::pause(1);
    }
    std::string err;
    EXPECT_EQ(tool.finish(err), 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(harness::sameBytes(out, plain.out));
    EXPECT_EQ(ws.files(), inputs());
  }
}

// The reader goes away while the run waits on the full pipe: output lost,
// status 1, or the run ended by SIGPIPE where that is at its default; never
// a run left waiting.
TEST(NonBlockingStandardOutput, ReaderGoneIsLostOutput) {
  const Form forms[] = {
      {"farlink report", FARLINK_BIN, {"game.ovl"}, 1},
      {"farlink report, JSON", FARLINK_BIN, {"-j", "game.ovl"}, 1},
      {"mapsift dump", MAPSIFT_BIN, {"-s", "a.wld"}, 1},
      {"mapsift dump, JSON", MAPSIFT_BIN, {"-j", "a.wld"}, 1},
      {"mapsift --diff", MAPSIFT_BIN, {"-d", "a.wld", "b.wld"}, 2},
  };
  for (const Form& f : forms) {
    for (const bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(f.what) + (ignored ? ", SIGPIPE ignored" : ", SIGPIPE default"));
      harness::Workspace ws(inputs());
      spawn::Pipe pipe;
      ASSERT_EQ(::fcntl(pipe.write, F_SETPIPE_SZ, PIPE_SIZE), PIPE_SIZE);
      spawn::setNonBlocking(pipe.write);
      spawn::Tool tool(ws.dir.path(), f.binary, f.args,
                       spawn::Streams{}.withOut(pipe.write).withSigpipeIgnored(ignored));
      spawn::Pipe::close(pipe.write);
      EXPECT_TRUE(full(pipe.read));
      spawn::pause(100);
      spawn::Pipe::close(pipe.read);
      std::string err;
      EXPECT_EQ(tool.finish(err), ignored ? f.status : 128 + SIGPIPE);
      EXPECT_EQ(err, "");
      EXPECT_EQ(ws.files(), inputs());
    }
  }
}

// Standard input a non-blocking pipe, empty at the start and written slowly
// a part at a time, each part read whole before the next: the run waits for
// each and prints what it prints for the same bytes from a file on
// standard input.
void slowWriterReadsAsAFile(const Form& f, const std::string& input_name) {
  harness::Workspace ws(inputs());
  const std::string input = ws.read(input_name);
  // From a file.
  std::string from_file;
  int file_status = -1;
  {
    harness::TempDir capture;
    const auto out_path = capture / "out";
    const int in = ::open((ws.dir / input_name).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    spawn::Tool tool(ws.dir.path(), f.binary, f.args, spawn::Streams{}.withIn(in).withOut(out));
    ::close(in);
    ::close(out);
    std::string err;
    file_status = tool.finish(err);
    EXPECT_EQ(err, "");
    from_file = harness::readFile(out_path);
  }
  EXPECT_EQ(file_status, f.status);
  ASSERT_GT(input.size(), 10'000u);

  harness::TempDir capture;
  const auto out_path = capture / "out";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  spawn::Pipe pipe;
  spawn::setNonBlocking(pipe.read);
  spawn::Tool tool(ws.dir.path(), f.binary, f.args,
                   spawn::Streams{}.withIn(pipe.read).withOut(out));
  ::close(out);
  spawn::Pipe::close(pipe.read);
  // A run that ends early fails its test, not the test program by SIGPIPE.
  const spawn::SigpipeIgnored writes_may_fail;
  // Empty at the start: the run's first read meets EAGAIN.
  spawn::pause(100);
  constexpr std::size_t PARTS = 8;
  const std::size_t part = input.size() / PARTS + 1;
  std::size_t drained = 0;
  for (std::size_t at = 0; at < input.size(); at += part) {
    const std::size_t n = std::min(part, input.size() - at);
    if (::write(pipe.write, input.data() + at, n) != static_cast<ssize_t>(n)) {
      ADD_FAILURE() << "the run stopped reading at " << at;
      break;
    }
    // Read to the last byte, then found empty again: the run's next read
    // met EAGAIN while the next part waited.
    for (int waited = 0; waited < 5000 && spawn::waiting(pipe.write) > 0; ++waited) {
      spawn::pause(1);
    }
    if (spawn::waiting(pipe.write) == 0) ++drained;
    spawn::pause(20);
  }
  spawn::Pipe::close(pipe.write);
  std::string err;
  EXPECT_EQ(tool.finish(err), f.status);
  EXPECT_EQ(err, "");
  EXPECT_EQ(drained, PARTS);
  EXPECT_TRUE(harness::sameBytes(harness::readFile(out_path), from_file));
  EXPECT_EQ(ws.files(), inputs());
}

TEST(NonBlockingStandardInput, SlowWriterReadsAsAFile) {
  const struct {
    Form form;
    const char* input;
  } cases[] = {
      {{"farlink overlay", FARLINK_BIN, {"-"}}, "game.ovl"},
      {{"farlink overlay, JSON", FARLINK_BIN, {"-j", "-"}}, "game.ovl"},
      {{"mapsift world file", MAPSIFT_BIN, {"-s", "-"}}, "a.wld"},
      {{"mapsift world file, JSON", MAPSIFT_BIN, {"-j", "-"}}, "a.wld"},
      {{"mapsift --diff", MAPSIFT_BIN, {"-d", "-", "b.wld"}, 1}, "a.wld"},
      {{"mapsift --diff, JSON", MAPSIFT_BIN, {"-jd", "b.wld", "-"}, 1}, "a.wld"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form.what);
    slowWriterReadsAsAFile(c.form, c.input);
  }
}

// --find's EXE on standard input, read through its fixed buffer.
TEST(NonBlockingStandardInput, FindReadsTheExeAsAFile) {
  for (const Form& f : {Form{"farlink --find", FARLINK_BIN, {"-f", "find.ovl", "-"}},
                        Form{"farlink --find, JSON", FARLINK_BIN, {"-jf", "find.ovl", "-"}}}) {
    SCOPED_TRACE(f.what);
    slowWriterReadsAsAFile(f, "game.exe");
  }
}

}  // namespace
