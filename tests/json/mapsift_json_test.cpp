// mapsift --json: each run made twice, as text (with --stable, whose block
// headers name file offsets as the document does) and as JSON, in two fresh
// directories holding the same files. The JSON run must give the same
// status, leave the files as they were and print one document that the
// schema accepts; the text run's lines are then made again from the document
// alone, and a dump's pieces put together must be the file's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_check.h"
#include "le16.h"
#include "support/harness.h"
#include "world/world_fixture.h"

namespace {

using harness::Files;
using json::Value;
using jsoncheck::hex;
using jsoncheck::shown;
using jsoncheck::textOf;
using jsoncheck::unhex;

// "0x<16-bit pattern>/<decimal>", as the dump shows a value.
std::string hexStr(std::int64_t v) {
  // The mask keeps the low 16 bits, so a negative value shows its two's complement pattern beside
  // its signed decimal: -1 gives "0xffff/-1".
  return "0x" + hex(static_cast<std::uint64_t>(v) & 0xffff) + "/" + std::to_string(v);
}

// One dump line of up to 16 bytes at position `pos`.
std::string dumpLine(std::uint64_t pos, std::string_view bytes) {
  // Room enough for any position: "0x", up to 16 digits for a 64-bit value, ": " and the
  // terminating zero make 21 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llx: ", static_cast<unsigned long long>(pos));
  std::string s = text;
  for (unsigned char b : bytes)
    s += jsoncheck::hexBytes(std::string(1, static_cast<char>(b))) + " ";
  // Each byte takes three columns, so a short line is padded to put its characters where a full
  // line has them: two bytes get 42 spaces. `bytes` must not be longer than 16, or the unsigned
  // subtraction wraps.
  s += std::string(3 * (16 - bytes.size()), ' ');
  for (unsigned char b : bytes) s += b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
  return s + "\n";
}

// A record's named fields in dump order: their names, offsets and how the
// dump shows them (u unsigned, s signed, d a dump line).
struct FieldShown {
  const char* name;
  // Where the field's two-byte word starts, counted from the start of the record.
  std::size_t offset;
  char show;
};
// Offsets into a 16-byte record. The words between these have no line of their own in the dump;
// they are checked through the record's "bytes".
const std::vector<FieldShown> BUF4 = {
    {"field_0", 0, 'u'}, {"field_2", 2, 'u'}, {"field_4", 4, 'd'}, {"field_8", 8, 'd'}};
// Offsets into a 36-byte record. The numbers in the names are hexadecimal: field_16 is at 0x16,
// which is 22.
const std::vector<FieldShown> BUF6 = {{"field_0", 0, 's'},     {"field_2", 2, 'u'},
                                      {"field_4", 4, 'd'},     {"field_16", 0x16, 's'},
                                      {"field_18", 0x18, 'd'}, {"field_1C", 0x1c, 'd'}};

// The ten-character label: the name and " = ", cut.
std::string label(const std::string& name) {
  // "field_0 = " is ten characters and stays whole; "field_16 = " is eleven and loses its last
  // space.
  return (name + " = ").substr(0, 10);
}

// A list's records, each checked against its own bytes; `at` moves past them.
std::string records(const Value& list, const char* heading, const std::vector<FieldShown>& fields,
                    std::size_t size, std::uint64_t& at, std::string& bytes) {
  std::string s;
  const auto& items = list.array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value& r = items[i];
    // `index` and `at` are checked against a count kept here, so a record left out, repeated or
    // out of order fails.
    EXPECT_EQ(r["index"].count(), i);
    EXPECT_EQ(r["at"].count(), at);
    const std::string record = unhex(r["bytes"].string());
    EXPECT_EQ(record.size(), size);
    // The 3 are index, at and bytes. With the lookups below, this makes an unexpected extra key in
    // a record a failure.
    EXPECT_EQ(r.keys().size(), 3 + fields.size());
    s += std::string(heading) + hex(i) + ":\n";
    for (const FieldShown& f : fields) {
      // A failed EXPECT does not stop the test, so a record cut short can still get here; substr
      // then throws if the offset is past its end, and runCases turns that into a failure.
      const std::string two = record.substr(f.offset, 2);
      // Little-endian: bytes 01 02 make 0x0201. The casts to unsigned char keep a byte of 0x80 or
      // more from being sign-extended into the high half.
      const auto w = static_cast<std::uint16_t>(static_cast<unsigned char>(two[0]) |
                                                static_cast<unsigned char>(two[1]) << 8);
      s += label(f.name);
      // A 'd' field is a hex string of its two bytes in the document, and in the text a dump line
      // of its own that starts again from position 0.
      if (f.show == 'd') {
        EXPECT_EQ(unhex(r[f.name].string()), two) << f.name;
        s += dumpLine(0, two);
      } else {
        // The same word reads differently by kind: 0xffff is -1 for 's' and 65535 for 'u'.
        const std::int64_t v =
            f.show == 's' ? std::int64_t{static_cast<std::int16_t>(w)} : std::int64_t{w};
        EXPECT_EQ(r[f.name].integer(), v) << f.name;
        s += hexStr(r[f.name].integer()) + "\n";
      }
    }
    // Both go back to dumpText: `bytes` grows by what the document holds, `at` by the size the
    // layout demands, so a record of the wrong length shows up in the checks that follow.
    bytes += record;
    at += size;
  }
  return s;
}

// In file order; dumpText compares the document's blocks with these by position.
const char* const BLOCK_NAMES[] = {"buf7", "buf8", "buf9", "buf10", "buf11"};

// The dump's lines, as --stable prints them, from the document; `file` is
// the dumped file's bytes.
std::string dumpText(const Value& doc, const std::string& file) {
  std::string bytes;  // the pieces put together
  const Value& h = doc["header"];
  EXPECT_EQ(h["at"].count(), 0u);
  bytes += unhex(h["bytes"].string());
  std::string s;
  // In file order, since word k is read from bytes 2k and 2k + 1 of the header: buf4count is bytes
  // 2 and 3.
  const char* words[] = {"buf1", "buf4count", "buf2", "buf3"};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(h[words[k]].count(),
              static_cast<unsigned char>(bytes.at(2 * k)) |
                  static_cast<unsigned>(static_cast<unsigned char>(bytes.at(2 * k + 1))) << 8)
        << words[k];
    s += std::string("--- ") + words[k] + " = " + hexStr(h[words[k]].integer()) + "\n";
  }
  // The four header words take 8 bytes. From here `at` is where the next piece must start: with
  // two buf4 records, buf6count is at 8 + 2 * 16 = 40.
  std::uint64_t at = 8;
  EXPECT_EQ(doc["buf4"].array().size(), h["buf4count"].count());
  s += records(doc["buf4"], "--- buf4 item ", BUF4, 16, at, bytes);
  const Value& c = doc["buf6count"];
  EXPECT_EQ(c["at"].count(), at);
  const std::string cw = unhex(c["bytes"].string());
  bytes += cw;
  at += 2;
  EXPECT_EQ(c["value"].count(),
            static_cast<unsigned char>(cw.at(0)) | static_cast<unsigned char>(cw.at(1)) << 8);
  s += "--- buf6count = " + hexStr(c["value"].integer()) + "\n";
  EXPECT_EQ(doc["buf6"].array().size(), c["value"].count());
  s += records(doc["buf6"], "--- buf6 item ", BUF6, 36, at, bytes);
  const auto& blocks = doc["blocks"].array();
  EXPECT_EQ(blocks.size(), 5u);
  // The second bound keeps the index inside BLOCK_NAMES, because the EXPECT above reports a wrong
  // count but lets the loop run.
  for (std::size_t k = 0; k < blocks.size() && k < 5; ++k) {
    const Value& b = blocks[k];
    EXPECT_EQ(b["name"].string(), BLOCK_NAMES[k]);
    EXPECT_EQ(b["at"].count(), at);
    const std::string block = unhex(b["bytes"].string());
    EXPECT_EQ(block.size(), b["length"].count());
    s += "--- " + b["name"].string() + ":\nbuf[0x" + hex(block.size()) + "] @ file 0x" + hex(at) +
         " + 0x0: \n";
    // Positions count from the block's start, not the file's; the heading gives the file offset.
    // The last line may hold fewer than 16 bytes, and an empty block has no lines.
    for (std::size_t i = 0; i < block.size(); i += 16)
      s += dumpLine(i, std::string_view(block).substr(i, 16));
    bytes += block;
    at += block.size();
  }
  EXPECT_EQ(doc["needed"].count(), at);
  EXPECT_EQ(doc["after"]["at"].count(), at);
  // Bytes after the last block have no line in the dump's text, so they are checked just by the
  // comparison of the joined pieces.
  bytes += unhex(doc["after"]["bytes"].string());
  EXPECT_EQ(doc["read"].count(), file.size());
  // Every byte read, and zeros where the file ended early.
  std::string expected = file;
  // A longer file is left as it is: its extra bytes must have come from the document's "after".
  if (expected.size() < at) expected.resize(at, '\0');
  EXPECT_TRUE(harness::sameBytes(bytes, expected)) << "the pieces put together";
  if (doc["read"].count() < at) {
    s += "--- file ends early: 0x" + hex(doc["read"].count()) + " of 0x" + hex(at) + " bytes\n";
  }
  return s;
}

// A side's value: a number as the dump shows it, bytes as the comparison
// shows them, at most 16 and " ..." for more.
std::string shownValue(const Value& v) {
  if (v.isInt()) return hexStr(v.integer());
  const std::string b = unhex(v.string());
  std::string s;
  // A space goes between bytes, not after the last. 16 bytes are shown whole; 17 become the first
  // 16 and " ...".
  for (std::size_t i = 0; i < b.size() && i < 16; ++i) {
    if (i > 0) s += ' ';
    s += jsoncheck::hexBytes(b.substr(i, 1));
  }
  return b.size() > 16 ? s + " ..." : s;
}

std::string offsets(const Value& d) {
  std::string s = "0x" + hex(d["at_a"].count());
  // The second offset appears just where the sides differ, as when one file has more records
  // before this place: "0x28/0x48" against "0x28".
  if (d["at_b"].count() != d["at_a"].count()) s += "/0x" + hex(d["at_b"].count());
  return s;
}

std::string runName(std::uint64_t from, std::uint64_t to) {
  // `to` is the last byte of the run, not one past it: 6 and 9 give "+0x6..0x9", 6 and 6 give
  // "+0x6".
  return "+0x" + hex(from) + (to != from ? "..0x" + hex(to) : "");
}

std::string diffText(const Value& diff) {
  std::string s;
  for (const Value& e : diff["ends_early"].array()) {
    // "file" holds a key of `diff`, under which the path itself is found.
    const std::string path = textOf(diff[e["file"].string()]);
    s += shown(path) + " ends early: 0x" + hex(e["size"].count()) + " of 0x" +
         hex(e["needed"].count()) + " bytes\n";
  }
  for (const Value& d : diff["differences"].array()) {
    const std::string where = d["where"].string();
    // The kind of a difference is told by which keys are not null. The order matters: an only_in
    // entry has an item too, so it must be caught before the test for item. A key that is absent
    // throws, so an entry must carry the keys tested on its way, null where they do not apply.
    if (!d["length_a"].isNull()) {
      s += "after buf11 @ " + offsets(d) + ": 0x" + hex(d["length_a"].count()) + " -> 0x" +
           hex(d["length_b"].count()) + " bytes\n";
    } else if (!d["only_in"].isNull()) {
      // The side's name does two jobs: it picks the offset, as "at_" and the name, and the path to
      // show.
      const std::string side = d["only_in"].string();
      const std::uint64_t first = d["item"].count(), last = d["last_item"].count();
      s += where +
           (first == last ? " item 0x" + hex(first)
                          : " items 0x" + hex(first) + " to 0x" + hex(last)) +
           " @ 0x" + hex(d["at_" + side].count()) + ": only in " + shown(textOf(diff[side])) + "\n";
    } else if (!d["from"].isNull()) {
      // Both ends count, hence the + 1. The document must hold the whole run even though the text
      // cuts it: a run of 40 bytes is 40 here and 16 with " ..." in the line.
      const std::uint64_t n = d["to"].count() - d["from"].count() + 1;
      EXPECT_EQ(unhex(d["a"].string()).size(), n) << "a run whole";
      EXPECT_EQ(unhex(d["b"].string()).size(), n) << "a run whole";
      s += (where == "after" ? std::string("after buf11") : where) + " " +
           runName(d["from"].count(), d["to"].count()) + " @ " + offsets(d) + ": " +
           shownValue(d["a"]) + " -> " + shownValue(d["b"]) + "\n";
    } else if (!d["item"].isNull()) {
      EXPECT_EQ(d["item"].count(), d["last_item"].count());
      s += where + " item 0x" + hex(d["item"].count()) + " " + d["name"].string() + " @ " +
           offsets(d) + ": " + shownValue(d["a"]) + " -> " + shownValue(d["b"]) + "\n";
    } else {
      s += d["name"].string() + " @ " + offsets(d) + ": " + shownValue(d["a"]) + " -> " +
           shownValue(d["b"]) + "\n";
    }
  }
  return s;
}

// The text the document stands for.
std::string textOfDocument(const Value& doc, const Files& files) {
  const std::string error = doc["error"].isNull() ? std::string() : textOf(doc["error"]) + "\n";
  // A comparison that could not be made has no differences, and then the error line is all the
  // text there is.
  if (!doc["diff"].isNull() && !doc["diff"]["differences"].isNull()) {
    return diffText(doc["diff"]) + error;
  }
  // The path in the document finds the file's bytes in the case; a path that the case does not
  // hold makes at() throw.
  if (!doc["header"].isNull()) return dumpText(doc, files.at(textOf(doc["path"]))) + error;
  return error;
}

struct Case {
  const char* name;
  Files files;
  std::vector<std::string> args;  // the text run's, without --stable
  int status;
};

// Whether every name of `files` and every one of `args` can be a name here.
bool fits(const harness::Files& files, const std::vector<std::string>& args) {
  for (const auto& [name, bytes] : files) {
    if (!harness::nameFits(name)) return false;
  }
  // The arguments are checked too, since a case may name a file that it does not create.
  return std::all_of(args.begin(), args.end(), harness::nameFits);
}

void runCases(const std::vector<Case>& cases) {
  std::vector<std::string> documents;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name that this platform's names cannot be makes a case for the
    // platforms that can.
    if (!fits(c.files, c.args)) continue;
    harness::Workspace text_ws(c.files), json_ws(c.files);
    std::vector<std::string> text_args = c.args;
    text_args.insert(text_args.begin(), "--stable");
    const auto text = text_ws.mapsift(text_args);
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    const auto doc_run = json_ws.mapsift(json_args);
    // --stable changes nothing in a document.
    json_args.insert(json_args.begin(), "-sj");
    const auto stable_run = json_ws.mapsift(json_args);
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(doc_run.err, "");
    EXPECT_EQ(doc_run.status, text.status);
    EXPECT_EQ(stable_run.out, doc_run.out);
    EXPECT_EQ(json_ws.files(), text_ws.files());
    EXPECT_EQ(json_ws.files(), harness::Workspace(c.files).files()) << "files as they were";
    // Kept before it is parsed, so that a document the reader rejects still goes to the schema
    // check at the end.
    documents.push_back(doc_run.out);
    try {
      const Value doc = json::parse(doc_run.out);
      EXPECT_EQ(doc["tool"].string(), "mapsift");
      EXPECT_EQ(doc["version"].string(), TOOLS_VERSION);
      EXPECT_EQ(doc["format"].integer(), 1);
      // Status 1 has two meanings: for a dump it is a failure, so an error is due; for a
      // comparison it means the files differ, and there is none. Status 2 needs an error either
      // way.
      EXPECT_EQ(doc["error"].isNull(),
                text.status < 2 && (text.status == 0 || !doc["diff"].isNull()));
      if (!doc["diff"].isNull() && doc["error"].isNull()) {
        EXPECT_EQ(doc["diff"]["same"].boolean(), text.status == 0);
      }
      EXPECT_TRUE(harness::sameBytes(textOfDocument(doc, c.files), text.out))
          << "made from the document, against the text run:\n"
          << text.out << "document:\n"
          << doc_run.out;
    } catch (const std::exception& e) {
      // Catching here fails this case and lets the ones after it run.
      ADD_FAILURE() << e.what() << "\ndocument:\n" << doc_run.out;
    }
  }
  EXPECT_TRUE(jsoncheck::valid("mapsift.schema.json", documents));
}

using fixture::World;

// `n` bytes counting up from `first`, modulo 256.
std::string counting(unsigned first, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((first + i) & 0xff);
  return s;
}

TEST(MapsiftJsonSchema, Dump) {
  // This comes first because it may skip the test, which returns from the test body.
  REQUIRE_VALIDATOR();
  // buf2 and buf3 the greatest and the least as signed words.
  const std::string full = World{.buf1 = 0x102,
                                 .buf2 = 0xfffe,
                                 .buf3 = 0x8000,
                                 .buf4 = {counting(0x80, 16), counting(0xf0, 16)},
                                 .buf6 = {counting(0x7e, 36), counting(0xfe, 36)},
                                 .blocks = counting(0, 1306)}
                               .bytes();
  // The buf6 records give each signed field both signs: field_0 is 0x7f7e, then 0xfffe, which is
  // -2; field_16 is 0x9594, a negative word, then 0x1514.
  runCases({
      {"example file",
       {{"world.wld", harness::readFile(EXAMPLES_DIR "/world.wld")}},
       {"world.wld"},
       0},
      {"signed and unsigned fields", {{"w.wld", full}}, {"w.wld"}, 0},
      {"bytes after buf11", {{"w.wld", full + "tail"}}, {"w.wld"}, 0},
      {"ends early inside buf4", {{"w.wld", full.substr(0, 20)}}, {"w.wld"}, 0},
      {"empty file", {{"w.wld", ""}}, {"w.wld"}, 0},
      {"a path that is not UTF-8", {{"\xff\x01.wld", full}}, {"\xff\x01.wld"}, 0},
      {"missing", {}, {"missing.wld"}, 1},
      {"no operand", {}, {}, 1},
      {"two operands", {{"w.wld", full}}, {"w.wld", "w.wld"}, 1},
      {"unknown option", {{"w.wld", full}}, {"-x", "w.wld"}, 1},
  });
}

TEST(MapsiftJsonSchema, Diff) {
  REQUIRE_VALIDATOR();
  const std::string a = World{.buf1 = 0x102,
                              .buf2 = 0xfffe,
                              .buf3 = 0x8000,
                              .buf4 = {counting(0, 16), std::string(16, '\0')},
                              .buf6 = {std::string(36, '\0')},
                              .blocks = counting(0, 1306)}
                            .bytes();
  // The offsets below follow from `a`: 8 header bytes, two buf4 records of 16, the two bytes of
  // buf6count, then the buf6 record. Changing the number of records moves them.
  std::string b = a;
  b[0] = 0x03;             // buf1
  b[8 + 6] = '\x99';       // buf4 item 0, +0x6
  b[8 + 16 + 2] = '!';     // buf4 item 1 field_2
  b[8 + 32 + 2] = '\xff';  // buf6 item 0 field_0, signed
  b[8 + 32 + 2 + 1] = '\xff';
  // The complement differs from the old value in each byte, so the run is not broken, and 40 is
  // more than the 16 bytes that a line shows.
  for (std::size_t i = 0; i < 40; ++i)
    b[0x3e8 + i] = static_cast<char>(~b[0x3e8 + i]);  // a run of 40 in buf11
  // Two more buf4 records and no buf6 record move what follows: the blocks start at 8 + 64 + 2 =
  // 74 here and at 78 in `a`, so the lines must give both offsets.
  const std::string more_records =
      World{.buf1 = 0x102,
            .buf2 = 0xfffe,
            .buf3 = 0x8000,
            .buf4 = {counting(0, 16), std::string(16, '\0'), counting(5, 16), counting(9, 16)},
            .blocks = counting(0, 1306)}
          .bytes();
  // Expected statuses: 0 for the same, 1 for a difference, 2 for a comparison that failed.
  runCases({
      {"example", {{"a.wld", a}, {"b.wld", b + "12345"}}, {"-d", "a.wld", "b.wld"}, 1},
      {"same bytes", {{"a.wld", a}, {"b.wld", a}}, {"--diff", "a.wld", "b.wld"}, 0},
      {"records only in b, counts differ",
       {{"a.wld", a}, {"b.wld", more_records}},
       {"-d", "a.wld", "b.wld"},
       1},
      {"records only in a",
       {{"a.wld", more_records}, {"b\n.wld", a}},
       {"-d", "a.wld", "b\n.wld"},
       1},
      {"both after buf11, a run there",
       {{"a.wld", a + "abcd"}, {"b.wld", a + "abXY"}},
       {"-d", "a.wld", "b.wld"},
       1},
      {"one ends early", {{"a.wld", a.substr(0, 100)}, {"b.wld", a}}, {"-d", "a.wld", "b.wld"}, 1},
      {"short, and zeros the same",
       {{"a.wld", a.substr(0, 4)}, {"b.wld", a.substr(0, 4) + std::string(4, '\0')}},
       {"-d", "a.wld", "b.wld"},
       1},
      {"a path that is not UTF-8", {{"a.wld", a}, {"\xfe.wld", b}}, {"-d", "a.wld", "\xfe.wld"}, 1},
      {"missing", {{"a.wld", a}}, {"-d", "a.wld", "b.wld"}, 2},
      {"one operand", {{"a.wld", a}}, {"-d", "a.wld"}, 2},
      {"unknown option", {{"a.wld", a}}, {"-d", "--bogus", "a.wld", "a.wld"}, 2},
  });
}

TEST(MapsiftJsonSchema, OptionRules) {
  REQUIRE_VALIDATOR();
  harness::Workspace ws;
  // These two win over -j, alone or with -d: the output is the plain text, not a document.
  for (const char* option : {"--help", "--version"}) {
    const auto text = ws.mapsift({option});
    ASSERT_EQ(text.status, 0);
    harness::expectRun(ws.mapsift({"-j", option}), 0, text.out);
    harness::expectRun(ws.mapsift({"-dj", option}), 0, text.out);
  }
  // The j before the unknown letter already counts, so the error comes as a document, and its
  // message names the whole argument.
  const auto r = ws.mapsift({"-jq", "x.wld"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(jsoncheck::valid("mapsift.schema.json", {r.out}));
  try {
    EXPECT_EQ(json::parse(r.out)["error"].string(), "Unknown option: -jq");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << r.out;
  }
}

}  // namespace
