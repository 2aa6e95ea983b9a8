// mapsift --json run end to end on world files built in code: whole
// documents, written out here from the file's layout, for a dump, a short
// dump and a comparison beside its text lines, and every failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "le16.h"
#include "support/harness.h"
#include "support/hex.h"
#include "world/world_fixture.h"

namespace {

using fixture::World;
using harness::expectRun;
using support::hexBytes;
using namespace std::string_literals;

// Gives the two bytes of w low byte first, as the file stores its words: word(5) is 05 00.
std::string word(std::uint16_t w) {
  std::string s;
  common::appendLe16(s, w);
  return s;
}

// Ends in a comma, so what is appended must begin with a key, and each expected document adds the
// closing brace and line feed itself.
const std::string HEAD =
    "{\"tool\":\"mapsift\",\"version\":\""s + TOOLS_VERSION + "\",\"format\":1,";
// The nine dump keys as a run that dumps nothing prints them: present but null, so that the set of
// keys stays the same. It also ends in a comma, with diff and error to follow.
const std::string NO_DUMP =
    "\"path\":null,\"read\":null,\"needed\":null,\"header\":null,\"buf4\":null,"
    "\"buf6count\":null,\"buf6\":null,\"blocks\":null,\"after\":null,";

// The five blocks' objects, their bytes the 1306 of `b`, from `at` on.
std::string blocksJson(std::uint64_t at, std::string_view b) {
  // names and sizes pair up by index. The sizes add up to 1306, so b must hold that many bytes.
  // With at = 62 the blocks come out at 62, 162, 262, 362 and 618, and the last ends at 1368.
  const char* names[] = {"buf7", "buf8", "buf9", "buf10", "buf11"};
  const std::size_t sizes[] = {100, 100, 100, 256, 750};
  std::string s = "\"blocks\":[";
  std::size_t from = 0;
  for (int k = 0; k < 5; ++k) {
    if (k > 0) s += ",";
    s += "{\"name\":\""s + names[k] + "\",\"at\":" + std::to_string(at + from) +
         ",\"length\":" + std::to_string(sizes[k]) + ",\"bytes\":\"" +
         hexBytes(b.substr(from, sizes[k])) + "\"}";
    from += sizes[k];
  }
  return s + "],";
}

// A 16-byte buf4 record and a 36-byte buf6 record, each field set apart.
const std::string BUF4 =
    "\x10\x00\x20\x80"
    "AB\xee\xee\xfe\xff\x09\x09\x09\x09\x09\x09"s;
// The s suffix keeps the zero bytes, where a plain literal would end at the first. The digits in
// the field names are hex offsets: field_16 is at byte 22, where 38 ff reads as 0xff38, or -200
// signed. The bytes of "unnamed" and the two 2d belong to no field, so they show up in the
// record's "bytes" alone.
const std::string BUF6 =
    "\xfe\xff\x34\x12hiunnamed\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x38\xff\x00\x7f\x2d\x2d~ \x01\x02\x03\x04\x05\x06"s;

// Marks the first bytes of buf7, buf8 and buf10 and the last byte of buf11, and leaves buf9 all
// zeros. Each replacement is as long as what it replaces, so the size stays 1306 and a block read
// from a wrong offset shows.
std::string someBlocks() {
  std::string b(1306, '\0');
  b.replace(0, 4, "buf7");
  b.replace(100, 4, "buf8");
  b.replace(300, 5, "buf10");
  b.replace(1305, 1, "\xff");
  return b;
}

TEST(MapsiftJson, Dump) {
  // World joins records without checking their length. A literal one byte off would shift every
  // later offset, so the test stops here instead of failing on the whole document.
  ASSERT_EQ(BUF4.size(), 16u);
  ASSERT_EQ(BUF6.size(), 36u);
  const std::string blocks = someBlocks();
  // buf1 is stored as 02 01, hence "0201" in the header's bytes beside the value 258. In the same
  // way field_2 of the buf4 record, 20 80, reads as 0x8020, or 32800.
  const std::string file =
      World{.buf1 = 0x0102, .buf4 = {BUF4}, .buf6 = {BUF6}, .blocks = blocks, .tail = "TAIL"}
          .bytes();
  // buf4 at 8, buf6count at 24, buf6 at 26, the blocks from 62, buf11 ends
  // at 1368; the file has 4 bytes more.
  const std::string doc =
      HEAD +
      "\"path\":\"w.wld\",\"read\":1372,\"needed\":1368,"
      "\"header\":{\"at\":0,\"bytes\":\"0201010000000000\",\"buf1\":258,\"buf4count\":1,"
      "\"buf2\":0,\"buf3\":0},"
      "\"buf4\":[{\"index\":0,\"at\":8,\"bytes\":\"" +
      hexBytes(BUF4) +
      "\",\"field_0\":16,\"field_2\":32800,\"field_4\":\"4142\",\"field_8\":\"feff\"}],"
      "\"buf6count\":{\"at\":24,\"bytes\":\"0100\",\"value\":1},"
      "\"buf6\":[{\"index\":0,\"at\":26,\"bytes\":\"" +
      hexBytes(BUF6) +
      "\",\"field_0\":-2,\"field_2\":4660,\"field_4\":\"6869\",\"field_16\":-200,"
      "\"field_18\":\"007f\",\"field_1C\":\"7e20\"}]," +
      blocksJson(62, blocks) +
      "\"after\":{\"at\":1368,\"bytes\":\"5441494c\"},\"diff\":null,\"error\":null}\n";
  harness::Workspace ws({{"w.wld", file}});
  // Every way of asking for it, and --stable changes nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-j", "w.wld"}, {"w.wld", "--json"}, {"-sj", "w.wld"}, {"-js", "w.wld", "--stable"}}) {
    SCOPED_TRACE(args[0]);
    expectRun(ws.mapsift(args), 0, doc);
  }
  // The runs must leave the directory as it was: the input unchanged and no other file beside it.
  EXPECT_EQ(ws.files(), (harness::Files{{"w.wld", file}}));
}

TEST(MapsiftJson, ShortDump) {
  // Two buf4 records claimed, ten bytes of the first there: the rest zeros.
  const std::string file =
      World{.buf1 = 7, .buf4 = {BUF4.substr(0, 10)}, .buf4count = 2}.bytes().substr(0, 18);
  // The file is cut at 18, which is 8 header bytes and 10 of the record, so field_8 at bytes 8 and
  // 9 is the last one with data. Bytes 10 to 15 are expected as zeros.
  const std::string first = BUF4.substr(0, 10) + std::string(6, '\0');
  // Offsets follow the claimed count, not the file's size: records at 8 and 24, buf6count at 8 + 2
  // * 16 = 40, blocks at 42, and the end at 42 + 1306 = 1348. What follows buf11 is then an empty
  // string, not null.
  const std::string doc =
      HEAD +
      "\"path\":\"s.wld\",\"read\":18,\"needed\":1348,"
      "\"header\":{\"at\":0,\"bytes\":\"0700020000000000\",\"buf1\":7,\"buf4count\":2,"
      "\"buf2\":0,\"buf3\":0},"
      "\"buf4\":[{\"index\":0,\"at\":8,\"bytes\":\"" +
      hexBytes(first) +
      "\",\"field_0\":16,\"field_2\":32800,\"field_4\":\"4142\",\"field_8\":\"feff\"},"
      "{\"index\":1,\"at\":24,\"bytes\":\"" +
      std::string(32, '0') +
      "\",\"field_0\":0,\"field_2\":0,\"field_4\":\"0000\",\"field_8\":\"0000\"}],"
      "\"buf6count\":{\"at\":40,\"bytes\":\"0000\",\"value\":0},\"buf6\":[]," +
      blocksJson(42, std::string(1306, '\0')) +
      "\"after\":{\"at\":1348,\"bytes\":\"\"},\"diff\":null,\"error\":null}\n";
  harness::Workspace ws({{"s.wld", file}});
  expectRun(ws.mapsift({"--json", "s.wld"}), 0, doc);
}

// One difference's object: every key, null where `values` gives none.
std::string difference(const std::string& values) {
  // One pass over the keys with a cursor, from, into values, whose pairs are separated by
  // semicolons. A key that does not match at the cursor becomes null and leaves the cursor where
  // it is, so pairs must come in the order of keys.
  std::string s = "{";
  const char* keys[] = {"where", "name", "item", "last_item", "from",     "to",      "at_a",
                        "at_b",  "a",    "b",    "only_in",   "length_a", "length_b"};
  // `values` is a list of "key":value pairs in key order.
  std::size_t from = 0;
  for (const char* key : keys) {
    // Longer than the opening brace means a key is already written, so a comma is due.
    if (s.size() > 1) s += ",";
    // The quotes and the colon are part of the match, so that "a" cannot match the start of
    // "at_a".
    const std::string head = "\""s + key + "\":";
    // The bound comes first because compare throws when its position is past the end, and the
    // cursor is one past the end once the last pair is taken.
    if (from < values.size() && values.compare(from, head.size(), head) == 0) {
      // A value therefore cannot contain a semicolon itself.
      std::size_t end = values.find(';', from);
      if (end == std::string::npos) end = values.size();
      s += values.substr(from, end - from);
      from = end + 1;
    } else {
      s += head + "null";
    }
  }
  // Taking the last pair leaves the cursor at size + 1. A misspelt or misplaced key stops it
  // earlier, and this check reports that instead of letting the pair silently turn into null.
  EXPECT_EQ(from, values.size() + 1) << values;
  return s + "}";
}

TEST(MapsiftJson, DiffBesideTheText) {
  // Against r0a this differs in bytes 2 and 3, in byte 8, and in bytes 10 to 15, which belong to
  // no named field. Added to the record's offset 8, that gives the differences at 0xa, 0x10 and
  // 0x12.
  const std::string r0b =
      "\x10\x00\x06\x80"
      "AB\xee\xee\xfd\xff\x01\x02\x03\x04\x05\x06"s;
  const std::string r0a =
      "\x10\x00\x05\x00"
      "AB\xee\xee\xfe\xff\x00\x00\x00\x00\x00\x00"s;
  // b has one buf4 record, so these two exist in a alone and are reported as one run of items, 1
  // to 2, at 8 + 16 = 24.
  const std::string r1 = std::string(16, '\x11'), r2 = std::string(16, '\x22');
  std::string b6a = BUF6, b6b = BUF6;
  // Changes field_0 from -2 to 5. The record sits at 58 in a but at 26 in b, so the text must give
  // both offsets, 0x3a/0x1a.
  b6b.replace(0, 2, word(5));
  std::string blocks_a(1306, '\0'), blocks_b(1306, '\0');
  // Twenty bytes are more than the 16 a text line shows before its "...", while the JSON must
  // carry all 20.
  blocks_a.replace(0, 20, std::string(20, 'A'));
  blocks_b.replace(0, 20, std::string(20, 'B'));
  const std::string a =
      World{.buf1 = 1, .buf4 = {r0a, r1, r2}, .buf6 = {b6a}, .blocks = blocks_a, .tail = "xyz"}
          .bytes();
  // The tails "xyz" and "xqzzz" differ at index 1 within their common three bytes, and in length.
  // That makes two differences: the byte 79 against 71, and 3 bytes against 5.
  const std::string b =
      World{.buf1 = 2, .buf4 = {r0b}, .buf6 = {b6b}, .blocks = blocks_b, .tail = "xqzzz"}.bytes();
  // a: buf6count at 56, buf6 at 58, buf7 at 94, buf11 ends at 1400;
  // b: buf6count at 24, buf6 at 26, buf7 at 62, buf11 ends at 1368.
  const std::string text =
      "buf1 @ 0x0: 0x1/1 -> 0x2/2\n"
      "buf4count @ 0x2: 0x3/3 -> 0x1/1\n"
      "buf4 item 0x0 field_2 @ 0xa: 0x5/5 -> 0x8006/32774\n"
      "buf4 item 0x0 field_8 @ 0x10: fe ff -> fd ff\n"
      "buf4 item 0x0 +0xa..0xf @ 0x12: 00 00 00 00 00 00 -> 01 02 03 04 05 06\n"
      "buf4 items 0x1 to 0x2 @ 0x18: only in a.wld\n"
      "buf6 item 0x0 field_0 @ 0x3a/0x1a: 0xfffe/-2 -> 0x5/5\n"
      "buf7 +0x0..0x13 @ 0x5e/0x3e: 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 ... -> "
      "42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 ...\n"
      "after buf11 +0x1 @ 0x579/0x559: 79 -> 71\n"
      "after buf11 @ 0x578/0x558: 0x3 -> 0x5 bytes\n";
  // One object for each text line, in the same order. Numeric fields are numbers and byte fields
  // hex strings. A range inside a record is told by its name, a range in a block or after buf11 by
  // from and to, with name null.
  const std::string differences =
      difference("\"where\":\"header\";\"name\":\"buf1\";\"at_a\":0;\"at_b\":0;\"a\":1;\"b\":2") +
      "," +
      difference(
          "\"where\":\"header\";\"name\":\"buf4count\";\"at_a\":2;\"at_b\":2;\"a\":3;\"b\":1") +
      "," +
      difference(
          "\"where\":\"buf4\";\"name\":\"field_2\";\"item\":0;\"last_item\":0;\"at_a\":10;"
          "\"at_b\":10;\"a\":5;\"b\":32774") +
      "," +
      difference(
          "\"where\":\"buf4\";\"name\":\"field_8\";\"item\":0;\"last_item\":0;\"at_a\":16;"
          "\"at_b\":16;\"a\":\"feff\";\"b\":\"fdff\"") +
      "," +
      difference(
          "\"where\":\"buf4\";\"name\":\"+0xa..0xf\";\"item\":0;\"last_item\":0;"
          "\"at_a\":18;\"at_b\":18;\"a\":\"000000000000\";\"b\":\"010203040506\"") +
      "," +
      difference("\"where\":\"buf4\";\"item\":1;\"last_item\":2;\"at_a\":24;\"a\":\"" +
                 hexBytes(r1 + r2) + "\";\"only_in\":\"a\"") +
      "," +
      difference(
          "\"where\":\"buf6\";\"name\":\"field_0\";\"item\":0;\"last_item\":0;\"at_a\":58;"
          "\"at_b\":26;\"a\":-2;\"b\":5") +
      "," +
      difference("\"where\":\"buf7\";\"from\":0;\"to\":19;\"at_a\":94;\"at_b\":62;\"a\":\"" +
                 hexBytes(std::string(20, 'A')) + "\";\"b\":\"" + hexBytes(std::string(20, 'B')) +
                 "\"") +
      "," +
      difference(
          "\"where\":\"after\";\"from\":1;\"to\":1;\"at_a\":1401;\"at_b\":1369;\"a\":\"79\";"
          "\"b\":\"71\"") +
      "," +
      difference("\"where\":\"after\";\"at_a\":1400;\"at_b\":1368;\"length_a\":3;\"length_b\":5");
  harness::Workspace ws({{"a.wld", a}, {"b.wld", b}});
  expectRun(ws.mapsift({"-d", "a.wld", "b.wld"}), 1, text);
  expectRun(ws.mapsift({"-dj", "a.wld", "b.wld"}), 1,
            HEAD + NO_DUMP +
                "\"diff\":{\"a\":\"a.wld\",\"b\":\"b.wld\",\"same\":false,\"ends_early\":[],"
                "\"differences\":[" +
                differences + "]},\"error\":null}\n");

  // The same file twice; a file and its first 1300 bytes, which lack only
  // what follows buf11 (zeros either way): an ending early, and the lengths.
  ws.write("c.wld", a.substr(0, 1300));
  struct Case {
    std::string second;
    int status;
    // Both are the inside of a JSON array, so an empty string stands for an empty list. c.wld gets
    // at_b 1400, the layout's end, although the file stops at 1300.
    std::string ends_early, differences;
  } cases[] = {
      {"a.wld", 0, "", ""},
      {"c.wld", 1, "{\"file\":\"b\",\"size\":1300,\"needed\":1400}",
       difference("\"where\":\"after\";\"at_a\":1400;\"at_b\":1400;\"length_a\":3;\"length_b\":0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // The expected "same" is derived from the status: 0 goes with true, 1 with false.
    expectRun(ws.mapsift({"--json", "--diff", "a.wld", c.second}), c.status,
              HEAD + NO_DUMP + "\"diff\":{\"a\":\"a.wld\",\"b\":\"" + c.second +
                  "\",\"same\":" + (c.status == 0 ? "true" : "false") + ",\"ends_early\":[" +
                  c.ends_early + "],\"differences\":[" + c.differences + "]},\"error\":null}\n");
  }
}

TEST(MapsiftJson, Failures) {
  const std::string version = "mapsift "s + TOOLS_VERSION + "\n";
  // Opens the diff object for the oversized file: both names are given, and the row adds null for
  // the results.
  const std::string nothing_read = "\"diff\":{\"a\":\"a.wld\",\"b\":\"big.wld\",";
  struct Case {
    std::vector<std::string> args;
    // 1 for a failed dump and 2 for a failed comparison. An unknown option does not hide the
    // others: "-xj" with "-d" still yields a document and status 2.
    int status;
    std::string out;  // the document from "path" on, or the text
  } cases[] = {
      // --help and --version stay text.
      {{"-jV"}, 0, version},
      {{"--json", "-h"}, 0, ""},
      {{"-jx"}, 1, NO_DUMP + "\"diff\":null,\"error\":\"Unknown option: -jx\""},
      {{"-xj", "-d"}, 2, NO_DUMP + "\"diff\":null,\"error\":\"Unknown option: -xj\""},
      {{"--json", "--bogus"}, 1, NO_DUMP + "\"diff\":null,\"error\":\"Unknown option: --bogus\""},
      {{"-j"}, 1, NO_DUMP + "\"diff\":null,\"error\":\"Syntax: mapsift path/to/file.wld\""},
      {{"-jd", "a.wld"},
       2,
       NO_DUMP + "\"diff\":null,\"error\":\"Syntax: mapsift --diff a.wld b.wld\""},
      {{"-j", "missing\n.wld"},
       1,
       "\"path\":\"missing\\u000a.wld\",\"read\":null,\"needed\":null,\"header\":null,"
       "\"buf4\":null,\"buf6count\":null,\"buf6\":null,\"blocks\":null,\"after\":null,"
       "\"diff\":null,\"error\":\"Unable to open file: missing\\\\x0a.wld\""},
      {{"-j", "\xff.wld"},
       1,
       "\"path\":{\"hex\":\"ff2e776c64\"},\"read\":null,\"needed\":null,\"header\":null,"
       "\"buf4\":null,\"buf6count\":null,\"buf6\":null,\"blocks\":null,\"after\":null,"
       "\"diff\":null,\"error\":{\"hex\":\"" +
           hexBytes("Unable to open file: \xff.wld") + "\"}"},
      {{"-dj", "missing.wld", "a.wld"},
       2,
       NO_DUMP +
           "\"diff\":{\"a\":\"missing.wld\",\"b\":\"a.wld\",\"same\":null,\"ends_early\":null,"
           "\"differences\":null},\"error\":\"Unable to open file: missing.wld\""},
      {{"-dj", "a.wld", "big.wld"},
       2,
       NO_DUMP + nothing_read +
           "\"same\":null,\"ends_early\":null,\"differences\":null},"
           "\"error\":\"World file too large to compare: big.wld\""},
  };
  harness::Workspace ws({{"a.wld", World{}.bytes()}});
  // One byte past what --diff reads, as a hole, linked to from the
  // workspace so that its snapshot need not read it.
  harness::TempDir elsewhere;
  ASSERT_EQ(
      harness::shellIn(elsewhere.path(), "truncate -s $((64 * 1024 * 1024 + 1)) big.wld").status,
      0);
  harness::fs::create_symlink(elsewhere / "big.wld", ws.dir / "big.wld");
  // Taken once the link is in place, so that each run below is compared with the complete
  // workspace.
  const harness::Files files = ws.files();
  // The help text comes from the program itself. The "-h" row leaves out empty to mean this text.
  const std::string help = ws.mapsift({"--help"}).out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // The rows with status 0 are the help and version ones, so the status also tells text from a
    // document.
    const bool text = c.status == 0;
    expectRun(ws.mapsift(c.args), c.status,
              text ? (c.out.empty() ? help : c.out) : HEAD + c.out + "}\n");
    EXPECT_EQ(ws.files(), files);
  }
}

TEST(MapsiftJson, LostOutput) {
  // Standard output on /dev/full: the document cannot be written, and the
  // run fails as a text run does, with nothing on standard error.
  harness::Workspace ws(
      {{"a.wld", World{.buf4 = {BUF4}, .blocks = someBlocks()}.bytes()},
       {"b.wld", World{.buf1 = 1, .buf4 = {BUF4}, .blocks = someBlocks()}.bytes()}});
  struct Case {
    std::string args;
    int status, lost;
  } cases[] = {
      {"-j a.wld", 0, 1},
      {"-dj a.wld b.wld", 1, 2},
      {"-dj a.wld a.wld", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Each command runs twice, first to /dev/null for its normal status, then to /dev/full. The
    // program's own output is redirected both times, so the shell prints just the two statuses and
    // itself ends with 0.
    const auto r = ws.shell("\"$MAPSIFT\" " + c.args + " >/dev/null; echo $?; \"$MAPSIFT\" " +
                            c.args + " >/dev/full; echo $?");
    // A lost comparison gives 2 even for identical files, so that it cannot be taken for "same"
    // (0) or "different" (1).
    expectRun(r, 0, std::to_string(c.status) + "\n" + std::to_string(c.lost) + "\n");
  }
}

}  // namespace
