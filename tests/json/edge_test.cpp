// The edges of --json: every text from outside (a path, an operand, a
// failure's line that holds one) escaped so that the document stays one
// valid JSON value, its quotes, backslashes and control characters above
// all; each field of a patch's slots, "changed" telling of either word of
// the stub's jump; and "--", after which -j and --json are operands and the
// run stays text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_check.h"
#include "overlay/fixture.h"
#include "support/harness.h"
#include "world/world_fixture.h"

namespace {

using fixture::Overlay;
using harness::expectRun;
using json::Value;
using jsoncheck::textOf;

// The document of a run, which must be one that the strict reader takes.
Value documentOf(const harness::Result& r) {
  EXPECT_EQ(r.err, "");
  try {
    return json::parse(r.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\ndocument:\n" << r.out;
    return Value{};
  }
}

// Names with every byte JSON escapes in a string, and the bytes around
// them: what each shows as in a document's text.
const struct {
  const char* what;
  std::string name;
  std::string in_document;  // the name's bytes between the string's quotes
} NAMES[] = {
    {"a quote", "my \"game\".x", "my \\\"game\\\".x"},
    {"a quote alone", "\"", "\\\""},
    {"a backslash", "back\\slash.x", "back\\\\slash.x"},
    {"a backslash before a quote", "a\\\".x", "a\\\\\\\".x"},
    {"control characters", "t\tn\nu\x01\x1f.x", "t\\u0009n\\u000au\\u0001\\u001f.x"},
    {"0x7f, which JSON leaves as it is", "~\x7f.x", "~\x7f.x"},
    {"UTF-8 and a quote", "caf\xc3\xa9\".x", "caf\xc3\xa9\\\".x"},
};

// A path from outside stays a string of its own bytes, wherever the
// document holds one: the overlay, --find's EXE, mapsift's file and both
// files of a comparison.
TEST(JsonEdges, PathsWithQuotesBackslashesAndControlCharacters) {
  for (const auto& n : NAMES) {
    SCOPED_TRACE(n.what);
    const std::string quoted = "\"" + n.in_document + "\"";
    {
      harness::Workspace ws(harness::Files{{n.name, Overlay{}.bytes()}});
      const auto r = ws.farlink({"-j", n.name});
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find(",\"overlay\":" + quoted + ",\"header\":"), std::string::npos) << r.out;
      EXPECT_EQ(textOf(documentOf(r)["overlay"]), n.name);
    }
    {
      harness::Workspace ws({{"game.ovl", Overlay{}.bytes()}, {n.name, fixture::exeBefore()}});
      const auto r = ws.farlink({"-jf", "game.ovl", n.name});
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("\"find\":{\"exe\":" + quoted + ","), std::string::npos) << r.out;
      EXPECT_EQ(textOf(documentOf(r)["find"]["exe"]), n.name);
    }
    {
      const std::string world = fixture::World{}.bytes();
      harness::Workspace ws({{n.name, world}, {"b.wld", world + "x"}});
      const auto dump = ws.mapsift({"-j", n.name});
      EXPECT_EQ(dump.status, 0);
      EXPECT_NE(dump.out.find(",\"path\":" + quoted + ","), std::string::npos) << dump.out;
      EXPECT_EQ(textOf(documentOf(dump)["path"]), n.name);
      const auto diff = ws.mapsift({"-jd", n.name, "b.wld"});
      EXPECT_EQ(diff.status, 1);
      EXPECT_NE(diff.out.find("\"diff\":{\"a\":" + quoted + ",\"b\":\"b.wld\","), std::string::npos)
          << diff.out;
      const Value doc = documentOf(diff);
      EXPECT_EQ(textOf(doc["diff"]["a"]), n.name);
      EXPECT_EQ(textOf(doc["diff"]["b"]), "b.wld");
    }
  }
}

// A failure's line that holds a text from outside (shown there with each
// control character as \x and two hex digits) is the document's "error",
// escaped again: a quote and a backslash of the name and the backslash of
// each \x.
TEST(JsonEdges, FailureLinesThatHoldAName) {
  const std::string name = "no \"such\"\\\n.x";
  const std::string shown = "no \"such\"\\\\x0a.x";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool mapsift;
    int status;
    std::string error;
  } cases[] = {
      {"overlay", {"-j", name}, false, 1, "Unable to open OVL file " + shown},
      {"operand", {"-j", "game.ovl", name}, false, 1, "Unrecognized argument: " + shown},
      {"--find's EXE", {"-jf", "game.ovl", name}, false, 1, "Unable to open EXE file " + shown},
      {"option", {"-j", "--" + name}, false, 1, "Unknown option: --" + shown},
      {"world file", {"-j", name}, true, 1, "Unable to open file: " + shown},
      {"compared file", {"-jd", "game.ovl", name}, true, 2, "Unable to open file: " + shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::OverlayWorkspace ws;
    const auto r = c.mapsift ? ws.mapsift(c.args) : ws.harness::Workspace::farlink(c.args);
    EXPECT_EQ(r.status, c.status);
    std::string in_document;
    for (const char ch : c.error) {
      in_document += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    }
    EXPECT_NE(r.out.find(",\"error\":\"" + in_document + "\"}\n"), std::string::npos) << r.out;
    EXPECT_EQ(textOf(documentOf(r)["error"]), c.error);
  }
}

// Each slot of a patch: its slot, its stub's file offset, the jump it holds
// and the one the patch gives it, and whether the stub changes: it does when
// either word differs, the segment alone (slot 2), the offset alone (slot
// 3) or both (slot 5), and only then (slot 4). The dry run's text says the
// same, and the real run writes every stub.
TEST(JsonEdges, EachFieldOfAPatchsSlots) {
  Overlay o;
  o.offsets = {0x10, 0x20, 0x30, 0x40};
  // exe_offset 0x1a2, slots 2 to 5: the stubs at 0x1ac, 0x1b1, 0x1b6, 0x1bb.
  std::string exe = fixture::makeExe(0x200, 0, 0);
  const struct {
    std::size_t at;
    std::uint16_t offset, segment;
  } stubs[] = {
      {0x1ac, 0x10, 0x1234}, {0x1b1, 0x21, 0xf000}, {0x1b6, 0x30, 0xf000}, {0x1bb, 0x1111, 0x2222}};
  for (const auto& s : stubs) {
    exe.replace(s.at, 5, "\xea" + fixture::le(s.offset, 2) + fixture::le(s.segment, 2));
  }
  const std::string slots =
      "\"slots\":["
      "{\"slot\":2,\"stub_at\":428,\"before\":{\"segment\":4660,\"offset\":16},"
      "\"after\":{\"segment\":61440,\"offset\":16},\"changed\":true},"
      "{\"slot\":3,\"stub_at\":433,\"before\":{\"segment\":61440,\"offset\":33},"
      "\"after\":{\"segment\":61440,\"offset\":32},\"changed\":true},"
      "{\"slot\":4,\"stub_at\":438,\"before\":{\"segment\":61440,\"offset\":48},"
      "\"after\":{\"segment\":61440,\"offset\":48},\"changed\":false},"
      "{\"slot\":5,\"stub_at\":443,\"before\":{\"segment\":8738,\"offset\":4369},"
      "\"after\":{\"segment\":61440,\"offset\":64},\"changed\":true}]";
  const std::string patch =
      "\"patch\":{\"exe\":\"game.exe\",\"exe_offset\":\"0x1a2\",\"start\":\"0x1ac\",\"length\":20,"
      "\"end\":\"0x1c0\",\"segment\":61440,";
  const std::string listing = fixture::reportAndListing(o);
  std::string after = exe;
  for (std::size_t k = 0; k < 4; ++k) {
    after.replace(stubs[k].at + 1, 4, fixture::le(o.offsets[k], 2) + fixture::le(0xf000, 2));
  }
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "patch");
    fixture::OverlayWorkspace text(o, exe), doc(o, exe);
    std::vector<std::string> args{"game.exe,1a2,f000"};
    if (dry) args.insert(args.begin(), "-n");
    const auto t = text.farlink(args);
    args.insert(args.begin(), "-j");
    const auto d = doc.farlink(args);
    EXPECT_EQ(d.status, 0);
    EXPECT_NE(d.out.find(patch + "\"dry_run\":" + (dry ? "true" : "false") +
                         ",\"backup\":null,\"rolled_back\":false," + slots +
                         ",\"written\":" + (dry ? "false" : "true") + "},"),
              std::string::npos)
        << d.out;
    EXPECT_EQ(documentOf(d)["patch"]["slots"].array().size(), 4u);
    if (dry) {
      expectRun(t, 0,
                listing +
                    "Dry run on file game.exe at offset 0x1ac, table len = 0x14 - end at 0x1c0\n"
                    "Slot 0x2 at exe offset 0x1ad: jump location 1234:10 -> f000:10\n"
                    "Slot 0x3 at exe offset 0x1b2: jump location f000:21 -> f000:20\n"
                    "Slot 0x4 at exe offset 0x1b7: jump location f000:30 unchanged\n"
                    "Slot 0x5 at exe offset 0x1bc: jump location 2222:1111 -> f000:40\n"
                    "Dry run: 3 of 4 stubs would change; game.exe not written\n");
    }
    EXPECT_TRUE(harness::sameBytes(text.exe(), dry ? exe : after));
    EXPECT_TRUE(harness::sameBytes(doc.exe(), dry ? exe : after));
  }
}

// After "--" every argument is an operand, -j and --json too, alone or in
// a bundle: the run is told as text, its failure included; before it they
// ask for the document, an unknown option's failure included.
TEST(JsonEdges, JsonAfterTheEndOfTheOptionsIsAnOperand) {
  const std::string head = fixture::REPORT + fixture::LISTING;
  struct Case {
    std::vector<std::string> args;
    bool mapsift;
    int status;
    std::string text;   // the text run's output, or ""
    std::string error;  // else the document's error
  } cases[] = {
      {{"--", "-j"}, false, 1, "Unable to open OVL file -j\n", ""},
      {{"--", "--json"}, false, 1, "Unable to open OVL file --json\n", ""},
      {{"--", "-nj", "game.ovl"}, false, 1, "Unable to open OVL file -nj\n", ""},
      {{"game.ovl", "--", "-j"}, false, 1, head + "Unrecognized argument: -j\n", ""},
      {{"game.ovl", "--", "--", "-j"},
       false,
       1,
       std::string("Syntax: ") + FARLINK_BIN +
           " overlay_file [exe_to_patch,exe_offset,segment_value]\n",
       ""},
      {{"-x", "--", "-j"}, false, 1, "Unknown option: -x\n", ""},
      {{"--", "json.ovl"},
       false,
       0,
       head + "Lowest offset 0x10, highest 0x1f4\nJump offsets end at 0x28\n",
       ""},
      {{"-j", "--", "-j"}, false, 1, "", "Unable to open OVL file -j"},
      {{"--json", "--", "--json"}, false, 1, "", "Unable to open OVL file --json"},
      {{"-jx", "--", "-j"}, false, 1, "", "Unknown option: -jx"},
      {{"--", "-j"}, true, 1, "Unable to open file: -j\n", ""},
      {{"-d", "--", "-j", "--json"}, true, 2, "Unable to open file: -j\n", ""},
      {{"-j", "--", "-j"}, true, 1, "", "Unable to open file: -j"},
      {{"--", "-dj"}, true, 1, "Unable to open file: -dj\n", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE((c.mapsift ? "mapsift " : "farlink ") + line);
    harness::Workspace ws({{"game.ovl", Overlay{}.bytes()}, {"json.ovl", Overlay{}.bytes()}});
    const auto r = c.mapsift ? ws.mapsift(c.args) : ws.farlink(c.args);
    if (c.error.empty()) {
      expectRun(r, c.status, c.text);
    } else {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(textOf(documentOf(r)["error"]), c.error);
    }
  }
}

// The documents of this file's runs are ones the schema accepts.
TEST(JsonEdges, DocumentsMeetTheSchema) {
  REQUIRE_VALIDATOR();
  std::vector<std::string> farlink, mapsift;
  for (const auto& n : NAMES) {
    if (!harness::nameFits(n.name)) continue;  // a name only POSIX can have
    harness::Workspace ws({{n.name, Overlay{}.bytes()}, {"w.wld", fixture::World{}.bytes()}});
    farlink.push_back(ws.farlink({"-j", n.name}).out);
    farlink.push_back(ws.farlink({"-jf", n.name, n.name}).out);
    farlink.push_back(ws.farlink({"-j", "missing" + n.name}).out);
    mapsift.push_back(ws.mapsift({"-j", n.name}).out);
    mapsift.push_back(ws.mapsift({"-jd", n.name, "w.wld"}).out);
  }
  EXPECT_TRUE(jsoncheck::valid("farlink.schema.json", farlink));
  EXPECT_TRUE(jsoncheck::valid("mapsift.schema.json", mapsift));
}

}  // namespace
