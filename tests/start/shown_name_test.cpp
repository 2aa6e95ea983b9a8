// A path or operand the user gave, shown in one of the tools' lines: each byte
// of a control comes out as "\x" and two lower-case hex digits, every other
// byte as it is. The controls are C0's (below 0x20), 0x7f, and C1's: U+0080
// to U+009F in UTF-8, and the bytes 0x80 to 0x9f that are no part of a
// valid UTF-8 sequence. A line feed in a file name can then neither split a
// failure into two lines nor forge a line of its own, and an escape sequence
// in it never reaches the terminal; valid UTF-8 text shows as it is. The
// overlay's description is the file's text, not the user's: it prints as it
// always has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/fixture.h"
#include "support/harness.h"

namespace {

using fixture::Overlay;
using harness::expectRun;
using harness::Files;

enum class Tool { farlink, mapsift };

struct Case {
  const char* name;
  Tool tool;
  Files files;  // what the workspace holds before the run
  std::vector<std::string> args;
  int status;
  std::string out;
};

// An overlay named with a line feed and one whose name holds an ANSI escape
// sequence, each present or missing, in both tools' failure lines.
TEST(ShownName, FailureLinesShowControlBytesAsEscapes) {
  const std::string ovl = Overlay{}.bytes();
  const std::string world(1316, '\0');  // both counts 0: the layout's fixed bytes alone
  const Case cases[] = {
      {"missing overlay named with a line feed",
       Tool::farlink,
       {},
       {"no\nsuch.ovl"},
       1,
       "Unable to open OVL file no\\x0asuch.ovl\n"},
      {"missing overlay named with an escape sequence",
       Tool::farlink,
       {},
       {"\x1b[31mred.ovl"},
       1,
       "Unable to open OVL file \\x1b[31mred.ovl\n"},
      // 0x1f and 0x7f are the last C0 bytes escaped on either side, a lone
      // 0x80 the first C1 one; a blank, "~", a lone 0xff and UTF-8 text stay
      // as they are.
      {"each byte at the edges",
       Tool::farlink,
       {},
       {"\x01\t\x1f ~\x7f\x80\xff caf\xc3\xa9.ovl"},
       1,
       "Unable to open OVL file \\x01\\x09\\x1f ~\\x7f\\x80\xff caf\xc3\xa9.ovl\n"},
      {"overlay too short, named with a carriage return",
       Tool::farlink,
       {{"short\r.ovl", ovl.substr(0, 0x30)}},
       {"short\r.ovl"},
       1,
       "OVL file too short for its header: short\\x0d.ovl\n"},
      // Shown verbatim, this one would forge the version line.
      {"unknown option forging a line",
       Tool::farlink,
       {},
       {"--x\nfarlink 1.2.0"},
       1,
       "Unknown option: --x\\x0afarlink 1.2.0\n"},
      {"unknown short option that is a line feed",
       Tool::farlink,
       {},
       {"game.ovl", "-\n"},
       1,
       "Unknown option: -\\x0a\n"},
      {"action operand with a line feed",
       Tool::farlink,
       {{"game.ovl", ovl}},
       {"game.ovl", "GAME.EXE\n,1a2,f000"},
       1,
       fixture::REPORT + fixture::LISTING + "Unrecognized argument: GAME.EXE\\x0a,1a2,f000\n"},
      {"missing EXE to search, named with a line feed",
       Tool::farlink,
       {{"game.ovl", ovl}},
       {"--find", "game.ovl", "no\nsuch.exe"},
       1,
       fixture::REPORT + "Unable to open EXE file no\\x0asuch.exe\n"},
      {"missing EXE to search, named with an escape sequence",
       Tool::farlink,
       {{"game.ovl", ovl}},
       {"-f", "game.ovl", "\x1b]0;title\x07.exe"},
       1,
       fixture::REPORT + "Unable to open EXE file \\x1b]0;title\\x07.exe\n"},
      {"missing world file named with a line feed",
       Tool::mapsift,
       {},
       {"no\nsuch.wld"},
       1,
       "Unable to open file: no\\x0asuch.wld\n"},
      {"missing world file named with an escape sequence",
       Tool::mapsift,
       {},
       {"\x1b[2J.wld"},
       1,
       "Unable to open file: \\x1b[2J.wld\n"},
      {"missing second world file to compare",
       Tool::mapsift,
       {{"a.wld", world}},
       {"-d", "a.wld", "no\nsuch.wld"},
       2,
       "Unable to open file: no\\x0asuch.wld\n"},
      {"unknown option of mapsift",
       Tool::mapsift,
       {},
       {"--stable\x1b[2J"},
       1,
       "Unknown option: --stable\\x1b[2J\n"},
      {"unknown option of mapsift --diff",
       Tool::mapsift,
       {},
       {"-d", "-s\x7f"},
       2,
       "Unknown option: -s\\x7f\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Workspace ws(c.files);
    expectRun(c.tool == Tool::farlink ? ws.farlink(c.args) : ws.mapsift(c.args), c.status, c.out);
    EXPECT_EQ(ws.files(), c.files);
  }
}

// The program name as invoked is shown the same way in farlink's syntax line.
TEST(ShownName, ProgramNameInTheSyntaxLine) {
  harness::TempDir dir;
  expectRun(harness::run(dir.path(), FARLINK_BIN, {}, "./far\nlink"), 1,
            "Syntax: ./far\\x0alink overlay_file [exe_to_patch,exe_offset,segment_value]\n");
}

// mapsift --diff names a file in two of its lines, both shown so: a file that
// ends early, and the records only one file holds. The run is a success that
// found differences, status 1.
TEST(ShownName, DiffLinesNamingAFile) {
  std::string more(1316, '\0');
  more[2] = 1;               // buf4count
  more.insert(8, 16, '\0');  // the one buf4 record, behind the four header words
  harness::Workspace ws({{"a\n.wld", ""}, {"b\x1b[2J.wld", more}});
  const Files before = ws.files();
  expectRun(ws.mapsift({"-d", "a\n.wld", "b\x1b[2J.wld"}), 1,
            "a\\x0a.wld ends early: 0x0 of 0x524 bytes\n"
            "buf4count @ 0x2: 0x0/0 -> 0x1/1\n"
            "buf4 item 0x0 @ 0x8: only in b\\x1b[2J.wld\n");
  EXPECT_EQ(ws.files(), before);
}

// The description comes from the overlay, between quotes, byte for byte: a
// line feed in it is the file's, not a name the user typed.
TEST(ShownName, DescriptionKeepsItsBytes) {
  Overlay o;
  o.description = "TWO\nLINES\x1b";
  harness::Workspace ws({{"game.ovl", o.bytes()}});
  expectRun(ws.farlink({"game.ovl"}), 0,
            "[0x0] description: 'TWO\nLINES\x1b'\n"
            "[0x18] header_paragraphs = 20 / 0x200 bytes \n"
            "[0x1a] base_segment = 0x1000\n"
            "[0x1c] first_slot = 0x2\n"
            "[0x1e] size1 = 0x100\n"
            "[0x20] size2 = 0x80\n"
            "\ttotal size = 0x180\n"
            "[0x22] jump_count = 2\n"
            "--- jump offsets:\n"
            "[0x24]: slot 0x2, offset 0x10\n"
            "[0x26]: slot 0x3, offset 0x1f4\n"
            "Lowest offset 0x10, highest 0x1f4\n"
            "Jump offsets end at 0x28\n");
}

// farlink --find names the EXE it searches in its first line, and again in the
// failure when no stub table is there.
TEST(ShownName, FindLinesNamingTheExe) {
  const Files files = {{"game.ovl", Overlay{}.bytes()}, {"no\nstubs.exe", std::string(64, 'A')}};
  harness::Workspace ws(files);
  expectRun(ws.farlink({"--find", "game.ovl", "no\nstubs.exe"}), 1,
            fixture::REPORT +
                "Searching no\\x0astubs.exe for the stubs of slots 0x2 to 0x3\n"
                "No MZ header: offsets are file offsets, no relocations\n"
                "No stub table for slots 0x2 to 0x3 in no\\x0astubs.exe\n");
  EXPECT_EQ(ws.files(), files);
}

// The three names that matter for C1: U+009B (CSI) in UTF-8, the lone byte
// 0x9b (CSI to an 8-bit terminal), and plain UTF-8 text. Each tool's lines
// show the first two escaped and the third as it is, the program's name
// included; in --json, "error" is the line's text with its escapes, while the
// path keys keep the name's bytes (a string where it is valid UTF-8, the
// bytes' hex otherwise).
TEST(ShownName, C1ControlsEscapedAndUtf8TextKept) {
  const std::string world(1316, '\0');
  std::string more = world;  // one buf4 record more, as in DiffLinesNamingAFile
  more[2] = 1;
  more.insert(8, 16, '\0');
  const std::string doc = std::string("{\"tool\":\"farlink\",\"version\":\"") + TOOLS_VERSION +
                          "\",\"format\":1,\"overlay\":";
  const std::string none =
      ",\"header\":null,\"entries\":null,\"table_end\":null,\"summary\":null,\"patch\":null,"
      "\"idc\":null,\"find\":null,\"error\":";
  const std::string mdoc = std::string("{\"tool\":\"mapsift\",\"version\":\"") + TOOLS_VERSION +
                           "\",\"format\":1,\"path\":";
  const std::string mnone =
      ",\"read\":null,\"needed\":null,\"header\":null,\"buf4\":null,\"buf6count\":null,"
      "\"buf6\":null,\"blocks\":null,\"after\":null,\"diff\":null,\"error\":";
  const Case cases[] = {
      {"farlink, CSI in UTF-8",
       Tool::farlink,
       {},
       {"\xc2\x9b"
        "31mred.ovl"},
       1,
       "Unable to open OVL file \\xc2\\x9b31mred.ovl\n"},
      {"farlink, a lone CSI byte",
       Tool::farlink,
       {},
       {"\x9b"
        "2J.ovl"},
       1,
       "Unable to open OVL file \\x9b2J.ovl\n"},
      {"farlink, UTF-8 text",
       Tool::farlink,
       {},
       {"caf\xc3\xa9.ovl"},
       1,
       "Unable to open OVL file caf\xc3\xa9.ovl\n"},
      {"farlink --json, CSI in UTF-8",
       Tool::farlink,
       {},
       {"-j", "\xc2\x9b.ovl"},
       1,
       doc + "\"\xc2\x9b.ovl\"" + none + "\"Unable to open OVL file \\\\xc2\\\\x9b.ovl\"}\n"},
      {"farlink --json, a lone CSI byte",
       Tool::farlink,
       {},
       {"-j", "\x9b.ovl"},
       1,
       doc + "{\"hex\":\"9b2e6f766c\"}" + none + "\"Unable to open OVL file \\\\x9b.ovl\"}\n"},
      {"farlink --json, UTF-8 text",
       Tool::farlink,
       {},
       {"-j", "caf\xc3\xa9.ovl"},
       1,
       doc + "\"caf\xc3\xa9.ovl\"" + none + "\"Unable to open OVL file caf\xc3\xa9.ovl\"}\n"},
      {"farlink --find, CSI in UTF-8",
       Tool::farlink,
       {{"game.ovl", Overlay{}.bytes()}, {"\xc2\x9b.exe", std::string(64, 'A')}},
       {"-f", "game.ovl", "\xc2\x9b.exe"},
       1,
       fixture::REPORT + "Searching \\xc2\\x9b.exe for the stubs of slots 0x2 to 0x3\n"
                         "No MZ header: offsets are file offsets, no relocations\n"
                         "No stub table for slots 0x2 to 0x3 in \\xc2\\x9b.exe\n"},
      {"farlink --find, a lone CSI byte",
       Tool::farlink,
       {{"game.ovl", Overlay{}.bytes()}, {"\x9b.exe", std::string(64, 'A')}},
       {"-f", "game.ovl", "\x9b.exe"},
       1,
       fixture::REPORT + "Searching \\x9b.exe for the stubs of slots 0x2 to 0x3\n"
                         "No MZ header: offsets are file offsets, no relocations\n"
                         "No stub table for slots 0x2 to 0x3 in \\x9b.exe\n"},
      {"farlink --find, UTF-8 text",
       Tool::farlink,
       {{"game.ovl", Overlay{}.bytes()}, {"caf\xc3\xa9.exe", std::string(64, 'A')}},
       {"-f", "game.ovl", "caf\xc3\xa9.exe"},
       1,
       fixture::REPORT + "Searching caf\xc3\xa9.exe for the stubs of slots 0x2 to 0x3\n"
                         "No MZ header: offsets are file offsets, no relocations\n"
                         "No stub table for slots 0x2 to 0x3 in caf\xc3\xa9.exe\n"},
      {"mapsift, CSI in UTF-8",
       Tool::mapsift,
       {},
       {"\xc2\x9b"
        "2J.wld"},
       1,
       "Unable to open file: \\xc2\\x9b2J.wld\n"},
      {"mapsift, a lone CSI byte",
       Tool::mapsift,
       {},
       {"\x9b.wld"},
       1,
       "Unable to open file: \\x9b.wld\n"},
      {"mapsift, UTF-8 text",
       Tool::mapsift,
       {},
       {"caf\xc3\xa9.wld"},
       1,
       "Unable to open file: caf\xc3\xa9.wld\n"},
      {"mapsift --json, CSI in UTF-8",
       Tool::mapsift,
       {},
       {"-j", "\xc2\x9b.wld"},
       1,
       mdoc + "\"\xc2\x9b.wld\"" + mnone + "\"Unable to open file: \\\\xc2\\\\x9b.wld\"}\n"},
      {"mapsift --json, a lone CSI byte",
       Tool::mapsift,
       {},
       {"-j", "\x9b.wld"},
       1,
       mdoc + "{\"hex\":\"9b2e776c64\"}" + mnone + "\"Unable to open file: \\\\x9b.wld\"}\n"},
      {"mapsift --json, UTF-8 text",
       Tool::mapsift,
       {},
       {"-j", "caf\xc3\xa9.wld"},
       1,
       mdoc + "\"caf\xc3\xa9.wld\"" + mnone + "\"Unable to open file: caf\xc3\xa9.wld\"}\n"},
      {"mapsift --diff, both C1 forms in its two lines that name a file",
       Tool::mapsift,
       {{"a\xc2\x9b.wld", ""}, {"b\x9b.wld", more}},
       {"-d", "a\xc2\x9b.wld", "b\x9b.wld"},
       1,
       "a\\xc2\\x9b.wld ends early: 0x0 of 0x524 bytes\n"
       "buf4count @ 0x2: 0x0/0 -> 0x1/1\n"
       "buf4 item 0x0 @ 0x8: only in b\\x9b.wld\n"},
      {"mapsift --diff, UTF-8 text",
       Tool::mapsift,
       {{"caf\xc3\xa9.wld", ""}, {"b.wld", more}},
       {"-d", "caf\xc3\xa9.wld", "b.wld"},
       1,
       "caf\xc3\xa9.wld ends early: 0x0 of 0x524 bytes\n"
       "buf4count @ 0x2: 0x0/0 -> 0x1/1\n"
       "buf4 item 0x0 @ 0x8: only in b.wld\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Workspace ws(c.files);
    expectRun(c.tool == Tool::farlink ? ws.farlink(c.args) : ws.mapsift(c.args), c.status, c.out);
    EXPECT_EQ(ws.files(), c.files);
  }
  // The program's name as invoked, in the syntax and usage lines.
  harness::TempDir dir;
  for (const auto& [name, shown] :
       {std::pair<std::string, std::string>{"./far\xc2\x9blink", "./far\\xc2\\x9blink"},
        {"./\x9b"
         "farlink",
         "./\\x9bfarlink"},
        {"./caf\xc3\xa9", "./caf\xc3\xa9"}}) {
    SCOPED_TRACE(shown);
    expectRun(harness::run(dir.path(), FARLINK_BIN, {}, name), 1,
              "Syntax: " + shown + " overlay_file [exe_to_patch,exe_offset,segment_value]\n");
    expectRun(harness::run(dir.path(), FARLINK_BIN, {"-f", "game.ovl"}, name), 1,
              "Syntax: " + shown + " --find overlay_file exe_file\n");
  }
}

}  // namespace
