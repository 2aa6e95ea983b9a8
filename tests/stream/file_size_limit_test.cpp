// Standard output a file under a file-size limit (RLIMIT_FSIZE), SIGXFSZ at
// its default: the write that reaches the limit fails with EFBIG, and the run
// goes on as one whose output is lost, with that status (1; 2 for mapsift
// --diff), never ended by the signal. Every form of both tools, as text and
// as JSON, with the limit a byte or a few short of its whole output, and at
// the whole of it.
#include <fcntl.h>
#include <gtest/gtest.h>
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

enum class Tool { farlink, mapsift };

// What a run cut short leaves of the files: all as they were, all as the
// whole run leaves them (the table written before the document's last block
// was lost), or the backup made and the EXE as it was (the slot line lost
// after the backup's line).
enum class Left { as_before, as_done, backup_only };

struct Form {
  const char* what;
  Tool tool;
  std::vector<std::string> args;
  Left cut;         // what a cut short of the end leaves
  bool whole_fits;  // whether the tool's own files fit under a limit of the whole output
  int whole_status = 0;
  int lost_status = 1;
};

// 24 slots, so that every form's output passes the largest file the tool
// writes (the EXE's table ends at 0x224, the backup is 0x300 bytes, the
// journal 298, the script about 1.5 KiB, which only the JSON document
// passes).
fixture::Overlay overlay() {
  fixture::Overlay o;
  o.offsets.resize(24);
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    o.offsets[k] = static_cast<std::uint16_t>(0x111 * k + 5);
  }
  return o;
}

// Two world files that differ in every record: a long dump, a long --diff.
std::string world(char fill) {
  fixture::World w;
  w.buf1 = 0x102;
  w.buf4.assign(40, std::string(16, fill));
  w.buf6.assign(20, std::string(36, static_cast<char>(fill + 1)));
  return w.bytes();
}

Files files() {
  return {{"game.ovl", overlay().bytes()},
          {"game.exe", fixture::makeExe(0x300, fixture::START, 24)},
          {"a.wld", world('\x11')},
          {"b.wld", world('\x22')}};
}

harness::Result plainRun(const harness::Workspace& ws, const Form& f) {
  return f.tool == Tool::farlink ? ws.farlink(f.args) : ws.mapsift(f.args);
}

TEST(FileSizeLimitOnStandardOutput, IsLostOutputNeverTheSignal) {
  const std::string patch = "game.exe,1a2,f000";
  const Form forms[] = {
      {"patch", Tool::farlink, {"game.ovl", patch}, Left::as_before, true},
      {"patch, JSON", Tool::farlink, {"-j", "game.ovl", patch}, Left::as_done, true},
      {"-b", Tool::farlink, {"-b", "game.ovl", patch}, Left::backup_only, true},
      {"-b, JSON", Tool::farlink, {"-jb", "game.ovl", patch}, Left::as_done, true},
      {"-n -b", Tool::farlink, {"-n", "-b", "game.ovl", patch}, Left::as_before, true},
      {"-j -n -b", Tool::farlink, {"-j", "-n", "-b", "game.ovl", patch}, Left::as_before, true},
      {"IDC", Tool::farlink, {"game.ovl", "idc,1a2,f000"}, Left::as_before, false},
      {"IDC, JSON", Tool::farlink, {"-j", "game.ovl", "idc,1a2,f000"}, Left::as_done, true},
      {"--find", Tool::farlink, {"--find", "game.ovl", "game.exe"}, Left::as_before, true},
      {"--find, JSON", Tool::farlink, {"-jf", "game.ovl", "game.exe"}, Left::as_before, true},
      {"dump", Tool::mapsift, {"-s", "a.wld"}, Left::as_before, true},
      {"dump, JSON", Tool::mapsift, {"-j", "a.wld"}, Left::as_before, true},
      // The files differ: status 1 for the whole run, 2 for lost output.
      {"--diff", Tool::mapsift, {"-d", "a.wld", "b.wld"}, Left::as_before, true, 1, 2},
      {"--diff, JSON", Tool::mapsift, {"-jd", "a.wld", "b.wld"}, Left::as_before, true, 1, 2},
  };
  for (const Form& f : forms) {
    // The whole output, and the files as the whole run leaves them, from a
    // run with no limit.
    harness::Workspace reference(files());
    const harness::Result whole = plainRun(reference, f);
    SCOPED_TRACE(std::string(f.what) + ", " + std::to_string(whole.out.size()) + " bytes");
    harness::expectRun(whole, f.whole_status, whole.out);
    // A form that writes files prints more than the EXE's 0x300 bytes: the
    // limits below stop standard output, not the EXE's table or its backup.
    if (f.args.back().find(',') != std::string::npos) {
      ASSERT_GT(whole.out.size(), 0x300u);
    }
    const Files done = reference.files();
    std::vector<std::size_t> limits{whole.out.size() - 1, whole.out.size() - 8};
    if (f.whole_fits) limits.push_back(whole.out.size());
    for (const std::size_t limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      harness::Workspace ws(files());
      Files after = f.cut == Left::as_done ? done : ws.files();
      if (f.cut == Left::backup_only) after["game.exe.orig"] = ws.read("game.exe");
      if (limit == whole.out.size()) after = done;
      harness::TempDir capture;
      const auto out_path = capture / "out";
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(out, 0);
      spawn::Tool tool(ws.dir.path(), f.tool == Tool::farlink ? FARLINK_BIN : MAPSIFT_BIN, f.args,
                       spawn::Streams{}.withOut(out).withFileSizeLimit(limit));
      ::close(out);
      std::string err;
      const int status = tool.finish(err);
      EXPECT_EQ(status, limit == whole.out.size() ? f.whole_status : f.lost_status);
      EXPECT_EQ(err, "");
      // The limit cut the output where it was set: the fault fired there.
      EXPECT_EQ(harness::readFile(out_path), whole.out.substr(0, limit));
      EXPECT_EQ(ws.files(), after);
    }
  }
}

}  // namespace
