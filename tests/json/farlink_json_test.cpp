// farlink --json: each run made twice, as text and as JSON, in two fresh
// directories holding the same files. The JSON run must give the same
// status, leave the same files and print one document that the schema
// accepts; then the text run's lines are made again from the document alone
// and must be the text run's output byte for byte, and the document's
// numbers must agree with the files they were read from.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/json_check.h"
#include "overlay/fixture.h"
#include "support/harness.h"

namespace {

using fixture::Overlay;
using harness::Files;
using json::Value;
using jsoncheck::hex;
using jsoncheck::hex64;
using jsoncheck::shown;
using jsoncheck::textOf;

// Two bytes of `s` at `at`, little-endian.
unsigned word(const std::string& s, std::uint64_t at) {
  // Each byte goes through unsigned char first, because a plain char may be signed and a byte such
  // as 0xf0 would then widen to a negative number. The bytes 34 12 give 0x1234. at() throws when
  // the position lies outside the file, which runCases reports as a failure of the case.
  return static_cast<unsigned char>(s.at(at)) |
         static_cast<unsigned>(static_cast<unsigned char>(s.at(at + 1))) << 8;
}

// Remakes the header's lines from the document's fields alone. The text run is compared byte for
// byte, so its quirks are kept here: the paragraph count has no 0x before it, and a space stands
// between "bytes" and the line's end.
std::string header(const Value& h) {
  const std::uint64_t paragraphs = h["header_paragraphs"].count();
  return "[0x0] description: '" + textOf(h["description"]) +
         "'\n[0x18] header_paragraphs = " + hex(paragraphs) + " / 0x" + hex(paragraphs * 16) +
         " bytes \n[0x1a] base_segment = 0x" + hex(h["base_segment"].count()) +
         "\n[0x1c] first_slot = 0x" + hex(h["first_slot"].count()) + "\n[0x1e] size1 = 0x" +
         hex(h["size1"].count()) + "\n[0x20] size2 = 0x" + hex(h["size2"].count()) +
         "\n\ttotal size = 0x" + hex(h["total_size"].count()) +
         "\n[0x22] jump_count = " + std::to_string(h["jump_count"].count()) + "\n";
}

// The header as the overlay file holds it.
void checkHeader(const Value& h, const std::string& ovl) {
  // The word at file offset 8 counts 16-byte paragraphs, so a value of 2 puts the overlay's header
  // at file offset 0x20. Everything below is read relative to this place.
  const std::uint64_t at = h["at"].count();
  EXPECT_EQ(at, word(ovl, 8) * 16u);
  const std::string d = ovl.substr(at, 24);
  EXPECT_EQ(jsoncheck::unhex(h["description_bytes"].string()), d);
  // The readable description drops the NULs that pad it to 24 bytes, while description_bytes keeps
  // all of them. When all 24 are NUL, find_last_not_of gives npos, which plus 1 wraps to 0 and
  // leaves an empty string.
  EXPECT_EQ(textOf(h["description"]), d.substr(0, d.find_last_not_of('\0') + 1));
  const char* words[] = {"header_paragraphs", "base_segment", "first_slot", "size1", "size2",
                         "jump_count"};
  // The six words follow the description without a gap, in the order of the names:
  // header_paragraphs at 24 (0x18) and so on to jump_count at 34 (0x22), the offsets that the
  // header's text lines show in brackets.
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_EQ(h[words[k]].count(), word(ovl, at + 24 + 2 * k)) << words[k];
  // The sum is not held in the file and must not be cut to 16 bits: two sizes of 0xffff give
  // 0x1fffe.
  EXPECT_EQ(h["total_size"].count(), h["size1"].count() + h["size2"].count());
}

// The listing from the entries, which must be the overlay's table in order.
std::string listing(const Value& doc, const std::string& ovl) {
  const Value& h = doc["header"];
  const auto& entries = doc["entries"].array();
  // Compared before the walk, so that a table cut short or one entry too long is told of even when
  // each entry that is there is right.
  EXPECT_EQ(entries.size(), h["jump_count"].count());
  std::string s = "--- jump offsets:\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Value& e = entries[i];
    // Slot numbers run on past 16 bits instead of wrapping: a first slot of 0xffff is followed by
    // 0x10000.
    EXPECT_EQ(e["slot"].count(), h["first_slot"].count() + i);
    // The table begins where the header ends: 24 bytes of description and six words make 36.
    // "position" counts from the header's start and "file_offset" from the file's, so the two
    // differ by "at".
    EXPECT_EQ(e["position"].count(), 36 + 2 * i);
    EXPECT_EQ(e["file_offset"].count(), h["at"].count() + 36 + 2 * i);
    EXPECT_EQ(e["offset"].count(), word(ovl, e["file_offset"].count()));
    s += "[0x" + hex(e["position"].count()) + "]: slot 0x" + hex(e["slot"].count()) +
         ", offset 0x" + hex(e["offset"].count()) + "\n";
  }
  // Counted from the header's start, like "position", and just past the last entry: two entries
  // end at 40, shown as 0x28.
  EXPECT_EQ(doc["table_end"].count(), 36 + 2 * entries.size());
  return s;
}

// A jump as the text shows it, segment first and without 0x, such as 1234:10. In the stub itself
// the offset comes first.
std::string jump(const Value& j) {
  return hex(j["segment"].count()) + ":" + hex(j["offset"].count());
}

// The patch form's lines: the progress line, a rollback, the backup, then
// the slots, whose lines the text prints only once every check has passed.
// `exe` is the EXE as it was before the run.
std::string patchLines(const Value& doc, const std::string& exe, std::string& slot_lines) {
  const Value& p = doc["patch"];
  std::string s;
  // A null start means that the run failed before its progress line, so only the error is left for
  // textsOf to add.
  if (p["start"].isNull()) return s;
  const bool dry = p["dry_run"].boolean();
  const std::string name = p["exe"].string();
  const Value& h = doc["header"];
  // exe_offset is where the stub of slot 0 would be, and each stub takes 5 bytes: the opcode 0xEA,
  // an offset word and a segment word. For exe_offset 0x1a2 and first slot 2 the start is 0x1a2 +
  // 10 = 0x1ac.
  EXPECT_EQ(hex64(p["start"]), hex64(p["exe_offset"]) + 5 * h["first_slot"].count());
  EXPECT_EQ(p["length"].count(), 5 * h["jump_count"].count());
  // The end is exclusive: four stubs from 0x1ac take 0x14 bytes and end at 0x1c0. Both addresses
  // are strings in the document that carry their own 0x, so the line below adds none.
  EXPECT_EQ(hex64(p["end"]), hex64(p["start"]) + p["length"].count());
  s += (dry ? "Dry run on file " : "Patching file ") + name + " at offset " + p["start"].string() +
       ", table len = 0x" + hex(p["length"].count()) + " - end at " + p["end"].string() + "\n";
  // The order of these steps is the order of the text's lines: progress, rollback, backup, then
  // slots. Moving one would break the byte-for-byte comparison.
  if (p["rolled_back"].boolean()) s += "Rolled back an interrupted patch of " + name + "\n";
  // A dry run's backup is "checked" where one would be written.
  if (p["backup"].isString() && p["backup"].string() == (dry ? "checked" : "written")) {
    s += (dry ? "Backup would be written to " : "Backup written to ") + name + ".orig\n";
  } else if (p["backup"].isString() && p["backup"].string() == "kept") {
    s += "Backup " + name + ".orig already exists, " + (dry ? "would be kept" : "kept") +
         " as it is\n";
  }
  // Null slots go with a run that stopped before it had read the stubs. The lines made so far
  // still belong to its text.
  if (p["slots"].isNull()) return s;
  const auto& slots = p["slots"].array();
  const auto& entries = doc["entries"].array();
  EXPECT_EQ(slots.size(), entries.size());
  std::uint64_t changes = 0;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Value& slot = slots[k];
    const std::uint64_t at = slot["stub_at"].count();
    EXPECT_EQ(at, hex64(p["start"]) + 5 * k);
    EXPECT_EQ(slot["slot"].count(), entries[k]["slot"].count());
    EXPECT_EQ(slot["after"]["segment"].count(), p["segment"].count());
    EXPECT_EQ(slot["after"]["offset"].count(), entries[k]["offset"].count());
    // Before is the stub as the EXE held it (after a rollback, as put back).
    if (!p["rolled_back"].boolean()) {
      // The stub's opcode is at `at`, its offset word one byte on and its segment word three bytes
      // on. After a rollback this check is left out, since `exe` still holds the bytes from before
      // the stubs were put back.
      EXPECT_EQ(slot["before"]["offset"].count(), word(exe, at + 1));
      EXPECT_EQ(slot["before"]["segment"].count(), word(exe, at + 3));
    }
    // Worked out here from the two jumps as whole values, so a difference in either word counts,
    // and then held against the document's own flag.
    const bool changed = !(slot["before"] == slot["after"]);
    EXPECT_EQ(slot["changed"].boolean(), changed);
    changes += changed;
    // A dry run tells changed and unchanged stubs apart, while a real run prints the same line for
    // both. Both show at + 1, the place of the jump's operand, not of its opcode.
    if (dry) {
      slot_lines += "Slot 0x" + hex(slot["slot"].count()) + " at exe offset 0x" + hex(at + 1) +
                    ": jump location " +
                    (changed ? jump(slot["before"]) + " -> " + jump(slot["after"])
                             : jump(slot["after"]) + " unchanged") +
                    "\n";
    } else {
      slot_lines += "Patching slot 0x" + hex(slot["slot"].count()) + " jump location of " +
                    jump(slot["after"]) + " at exe offset 0x" + hex(at + 1) + "\n";
    }
  }
  // The closing count goes with the slot lines, not into `s`, so that it drops out together with
  // them when textsOf makes the text of a failed run.
  if (dry) {
    slot_lines += "Dry run: " + std::to_string(changes) + " of " + std::to_string(slots.size()) +
                  " stubs would change; " + name + " not written\n";
  }
  return s;
}

// The IDC form's lines; a dry run's script on standard output is the
// script's text, made from the slots.
std::string idcLines(const Value& doc, std::string& script) {
  const Value& idc = doc["idc"];
  if (idc["start"].isNull()) return {};
  const auto& entries = doc["entries"].array();
  // The conditional gives a temporary array whichever side is taken, and binding it to a const
  // reference keeps it alive for the whole function. Null slots thus become an empty array and the
  // loop makes no script.
  const auto& slots = idc["slots"].isNull() ? json::Array{} : idc["slots"].array();
  if (!idc["slots"].isNull()) {
    EXPECT_EQ(slots.size(), entries.size()) << "every slot, or null";
  }
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Value& slot = slots[k];
    EXPECT_EQ(slot["slot"].count(), entries[k]["slot"].count());
    // The patched words lie past each stub's opcode, as in the patch form: for k = 1 the offset
    // word is at start + 6 and the segment word at start + 8.
    EXPECT_EQ(hex64(slot["offset_address"]), hex64(idc["start"]) + 5 * k + 1);
    EXPECT_EQ(hex64(slot["segment_address"]), hex64(idc["start"]) + 5 * k + 3);
    EXPECT_EQ(slot["offset"].count(), entries[k]["offset"].count());
    EXPECT_EQ(slot["segment"].count(), idc["segment"].count());
    // The script is gathered apart from the returned line, because it reaches standard output in a
    // dry run alone. textsOf drops it for a real run.
    script += "\t// slot 0x" + hex(slot["slot"].count()) + "\n\tPatchWord(" +
              slot["offset_address"].string() + ",0x" + hex(slot["offset"].count()) +
              ");\n\tPatchWord(" + slot["segment_address"].string() + ",0x" +
              hex(slot["segment"].count()) + ");\n";
  }
  return idc["dry_run"].boolean()
             ? "Dry run: the script for patch.idc, starting offset " + idc["start"].string() + ":\n"
             : "Outputing patch commands to patch.idc, starting offset " + idc["start"].string() +
                   "\n";
}

// What a candidate of the kind `kind` assumes, as its line ends.
std::string assumption(const std::string& kind, std::uint64_t first) {
  // The kinds that need a slot number or a fixed text are taken one by one. What is left must be
  // table_offsets, and the check before the last return makes an unknown kind fail the test.
  if (kind == "slot0_relocated_chain") return "; slot 0 where the relocated stubs begin";
  if (kind == "slot0_run") return "; slot 0 where the run begins";
  if (kind == "first_slot_relocated_chain") {
    return "; slot 0x" + hex(first) + ", the overlay's first, where the relocated stubs begin";
  }
  if (kind == "first_slot_run") {
    return "; slot 0x" + hex(first) + ", the overlay's first, where the run begins";
  }
  EXPECT_EQ(kind, "table_offsets");
  return "; the stubs already jump to the overlay's offsets";
}

std::string findLines(const Value& doc) {
  const Value& f = doc["find"];
  // Null candidates and an empty array differ: null means that the search did not take place and
  // no line of it was printed, while an empty array means a search that found nothing, whose first
  // lines are still there.
  if (f["candidates"].isNull()) {
    // Not searched: neither is there a warning or a near miss.
    EXPECT_TRUE(f["warning"].isNull());
    EXPECT_TRUE(f["near_misses"].isNull());
    return {};
  }
  const Value& h = doc["header"];
  // The range in the line below is inclusive: a first slot of 2 and a count of 6 give slots 0x2 to
  // 0x7.
  const std::uint64_t first = h["first_slot"].count(), count = h["jump_count"].count();
  std::string s = "Searching " + shown(textOf(f["exe"])) + " for the stubs of slots 0x" +
                  hex(first) + " to 0x" + hex(first + count - 1) + "\n";
  const Value& mz = f["mz"];
  s += mz.isNull() ? "No MZ header: offsets are file offsets, no relocations\n"
                   : "Load image at file 0x" + hex(mz["image_at"].count()) + ", " +
                         std::to_string(mz["relocations"].count()) + " relocations\n";
  const auto& candidates = f["candidates"].array();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Value& c = candidates[i];
    const std::uint64_t at = c["exe_offset"].count();
    EXPECT_EQ(c["stubs"].count(), count);
    // stubs_from is the place of the overlay's first slot, not of slot 0, and stubs_to is the last
    // byte, unlike the patch form's exclusive end. For exe_offset 0x1a2, first slot 2 and two
    // stubs they are 0x1ac and 0x1b5.
    EXPECT_EQ(c["stubs_from"].count(), at + 5 * first);
    EXPECT_EQ(c["stubs_to"].count(), c["stubs_from"].count() + 5 * count - 1);
    // An offset into the load image exists only if there is an MZ header and the place is not
    // below the image's start. Without the second test the unsigned subtraction further down would
    // wrap to a huge number.
    const bool imaged = !mz.isNull() && at >= mz["image_at"].count();
    EXPECT_EQ(c["image_offset"].isNull(), !imaged);
    s += "Candidate " + std::to_string(i + 1) + ": exe_offset 0x" + hex(at);
    if (imaged) {
      EXPECT_EQ(c["image_offset"].count(), at - mz["image_at"].count());
      s += " (image offset 0x" + hex(c["image_offset"].count()) + ")";
    }
    s += ": stubs at file 0x" + hex(c["stubs_from"].count()) + " to 0x" +
         hex(c["stubs_to"].count()) + ", in a run of " + std::to_string(c["run_length"].count()) +
         " from file 0x" + hex(c["run_from"].count()) + "; " +
         std::to_string(c["relocated"].count()) + " of " + std::to_string(count) +
         " segments relocated; ";
    const Value& state = c["state"];
    // The state is an object whose first key names it, and what the key holds depends on that
    // name: a segment for already_patched, a whole jump for all_jump_to, otherwise a count of
    // targets.
    const std::string kind = state.keys().at(0);
    if (kind == "already_patched") {
      s += "already patched for this table, segment 0x" + hex(state[kind]["segment"].count());
    } else if (kind == "all_jump_to") {
      s += "all jump to " + jump(state[kind]);
    } else {
      s += std::to_string(state[kind].count()) + " different targets";
    }
    s += assumption(c["kind"].string(), first) + "\n";
  }
  // The candidates array holds those the text shows, and "more" counts the rest, so the numbering
  // above ends at the array's size.
  if (f["more"].count() > 0)
    s += std::to_string(f["more"].count()) + " more candidates not shown\n";
  // The warning and the near misses, shown where no candidate is of a
  // slot-0 kind.
  bool slot0 = false;
  // These two kinds put slot 0 at the start of a run or of its relocated part. One such candidate
  // is enough to rule out both the warning and the near misses.
  for (const Value& c : candidates) {
    slot0 =
        slot0 || c["kind"].string() == "slot0_relocated_chain" || c["kind"].string() == "slot0_run";
  }
  EXPECT_EQ(f["warning"].isNull(), slot0 || candidates.empty());
  if (!f["warning"].isNull()) s += f["warning"].string() + "\n";
  const auto& misses = f["near_misses"].array();
  // Checked in one direction only: without a slot-0 candidate the near misses may still be empty.
  if (slot0) {
    EXPECT_TRUE(misses.empty());
  }
  // A near miss takes its run's first stub as slot 0, so a run of n stubs holds slots up to n - 1.
  // With exe_offset 0x1a2 and a run of 6, a table starting at slot 2 has slots 2 to 5 there, and
  // the break is at 0x1a2 + 30 = 0x1c0.
  for (const Value& m : misses) {
    const std::uint64_t at = m["exe_offset"].count(), length = m["run_length"].count();
    EXPECT_EQ(m["slots_from"].count(), first);
    EXPECT_EQ(m["slots_to"].count(), length - 1);
    EXPECT_EQ(m["break_at"].count(), at + 5 * length);
    const bool imaged = !mz.isNull() && at >= mz["image_at"].count();
    EXPECT_EQ(m["image_offset"].isNull(), !imaged);
    s += "Near miss: exe_offset 0x" + hex(at);
    if (imaged) {
      EXPECT_EQ(m["image_offset"].count(), at - mz["image_at"].count());
      s += " (image offset 0x" + hex(m["image_offset"].count()) + ")";
    }
    s += ": its run of " + std::to_string(length) + " stubs holds slots 0x" + hex(first) +
         " to 0x" + hex(m["slots_to"].count()) + ", then ";
    // A null byte stands for a file that ends before a whole stub fits, even if a byte or two of
    // it are left. Otherwise the byte found where 0xEA was needed is shown.
    s += m["break_byte"].isNull()
             ? "the EXE's end leaves no room for a stub at file 0x" + hex(m["break_at"].count())
             : "the byte at file 0x" + hex(m["break_at"].count()) + " is 0x" +
                   hex(m["break_byte"].count()) + ", not 0xEA";
    s += "\n";
  }
  return s;
}

// The text outputs the document stands for: one, or for a failed run whose
// slots were read, with or without their lines (the document cannot say
// which check after the read failed). Also checks the document's numbers
// against the files as they were before the run.
std::vector<std::string> textsOf(const Value& doc, const Files& before) {
  const std::string error =
      doc["error"].isNull() ? std::string() : jsoncheck::textOf(doc["error"]) + "\n";
  // Without a header the overlay could not be read or the run failed earlier, so the error line is
  // the whole text.
  if (doc["header"].isNull()) return {error};
  // textOf gives the name back as raw bytes, so that one which is not UTF-8 still matches its key.
  // at() throws if the document names an overlay the case did not supply.
  const std::string ovl = before.at(textOf(doc["overlay"]));
  checkHeader(doc["header"], ovl);
  std::string s = header(doc["header"]);
  // The find form prints no jump listing, so it is settled before the entries are looked at.
  if (!doc["find"].isNull()) return {s + findLines(doc) + error};
  if (doc["entries"].isNull()) return {s + error};
  s += listing(doc, ovl);
  if (!doc["summary"].isNull()) {
    const auto& entries = doc["entries"].array();
    EXPECT_EQ(doc["summary"]["first_offset"].count(), entries.front()["offset"].count());
    EXPECT_EQ(doc["summary"]["last_offset"].count(), entries.back()["offset"].count());
    return {s + "Lowest offset 0x" + hex(doc["summary"]["first_offset"].count()) + ", highest 0x" +
            hex(doc["summary"]["last_offset"].count()) + "\nJump offsets end at 0x" +
            hex(doc["table_end"].count()) + "\n" + error};
  }
  std::string slot_lines;
  if (!doc["patch"].isNull()) {
    // A missing EXE is a case of its own: an empty string stands in for its bytes, and word()
    // would throw if the document claimed slots for it all the same.
    const auto exe = before.find(doc["patch"]["exe"].string());
    s += patchLines(doc, exe == before.end() ? std::string() : exe->second, slot_lines);
  } else if (!doc["idc"].isNull()) {
    s += idcLines(doc, slot_lines);
    // A real run writes the script to patch.idc, so its lines are not part of the output. The
    // script was still made, because its loop also checks the addresses.
    if (!doc["idc"]["dry_run"].boolean()) slot_lines.clear();
  } else if (doc["error"].isNull()) {
    // No summary, patch, script or error is left only for the plain report of an overlay without
    // entries.
    return {s + "Jump table is empty\nJump offsets end at 0x" + hex(doc["table_end"].count()) +
            "\n"};
  }
  if (error.empty()) return {s + slot_lines};
  // runCases accepts either text. The first is a run that failed before it printed its slot lines,
  // the second one that failed after.
  return {s + error, s + slot_lines + error};
}

// A directory's files, a journal (whose name and bytes hold the EXE's inode,
// which differs between the two directories) standing as a mark alone.
Files withJournalsMarked(Files files) {
  Files marked;
  for (auto& [name, bytes] : files) {
    // rfind with position 0 looks at the name's start alone, which makes it a prefix test. The
    // length is tested before compare, whose start would otherwise wrap for a short name.
    const bool journal = name.rfind(".farlink-", 0) == 0 && name.size() > 4 &&
                         name.compare(name.size() - 4, 4, ".jnl") == 0;
    // The mark keeps the journal's presence in the comparison: a journal left by one run and not
    // by the other still makes the two sets of files differ.
    marked[journal ? ".farlink-(inode).jnl" : name] = journal ? "(journal)" : bytes;
  }
  return marked;
}

// One command line and the files it starts from. runCases makes two directories from `files`,
// calls `prepare` on each and then runs the tool once in each.
struct Case {
  const char* name;
  Files files;
  std::vector<std::string> args;
  // The JSON run's arguments; by default "-j" and the text run's.
  std::vector<std::string> json_args = {};
  // Makes what the files cannot hold, in each run's directory.
  std::function<void(const harness::Workspace&)> prepare = {};
  // Set by hand next to a `prepare` that makes a link, since runCases cannot tell from the
  // function itself and must skip the case before calling it.
  bool plants_a_link = false;  // `prepare` makes a symbolic link
};

// Runs each case as text and as JSON and checks them against each other;
// the documents are validated together, once.
// Whether every name of `files` and every one of `args` can be a name here.
bool fits(const Files& files, const std::vector<std::string>& args) {
  for (const auto& [name, bytes] : files) {
    if (!harness::nameFits(name)) return false;
  }
  return std::all_of(args.begin(), args.end(), harness::nameFits);
}

// Carries a case from its files to the comparison. What the text run prints must be among the
// texts that textsOf makes from the JSON run's document, and both runs must agree on status and
// files. A failed check does not end the loop, so the later cases still run.
void runCases(const std::vector<Case>& cases) {
  std::vector<std::string> documents;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What this platform's names cannot be, or a link it cannot make, is a
    // case for the platforms that can.
    if (!fits(c.files, c.args) || (c.plants_a_link && !harness::canPlantSymlinks())) continue;
    // Two directories, because a run may patch the EXE or write a backup, and a second run in the
    // same place would start from other files.
    harness::Workspace text_ws(c.files), json_ws(c.files);
    if (c.prepare) {
      c.prepare(text_ws);
      c.prepare(json_ws);
    }
    std::vector<std::string> json_args = c.json_args;
    // An empty list means the default, so a case cannot ask for a JSON run without arguments. "-j"
    // goes in front, where it is still an option if the text run's arguments hold "--".
    if (json_args.empty()) {
      json_args = c.args;
      json_args.insert(json_args.begin(), "-j");
    }
    const auto text = text_ws.farlink(c.args);
    const auto doc_run = json_ws.farlink(json_args);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(doc_run.err, "");
    EXPECT_EQ(doc_run.status, text.status);
    EXPECT_EQ(withJournalsMarked(json_ws.files()), withJournalsMarked(text_ws.files()))
        << "the same files, written or not";
    // Kept before it is parsed, so that the schema also judges a document which the strict reader
    // refuses.
    documents.push_back(doc_run.out);
    try {
      const Value doc = json::parse(doc_run.out);
      EXPECT_EQ(doc["tool"].string(), "farlink");
      EXPECT_EQ(doc["version"].string(), TOOLS_VERSION);
      EXPECT_EQ(doc["format"].integer(), 1);
      // The error and the exit status must tell the same story: an error exactly when the status
      // is not 0.
      EXPECT_EQ(doc["error"].isNull(), text.status == 0);
      // The numbers are checked against the case's own files, as they were before `prepare` and
      // the run. What `prepare` changes is not seen here.
      const auto texts = textsOf(doc, c.files);
      EXPECT_TRUE(std::find(texts.begin(), texts.end(), text.out) != texts.end())
          << "text run:\n"
          << text.out << "made from the document:\n"
          << texts.back() << "document:\n"
          << doc_run.out;
    } catch (const std::exception& e) {
      // A missing field, a value of the wrong type or a position outside a file can end up here as
      // an exception. It fails this case with its document shown, and the loop goes on.
      ADD_FAILURE() << e.what() << "\ndocument:\n" << doc_run.out;
    }
  }
  EXPECT_TRUE(jsoncheck::valid("farlink.schema.json", documents));
}

// An empty `exe` means no game.exe at all, which is how the cases with a missing EXE are made.
Files overlayAnd(const Overlay& o, const std::string& exe = {}) {
  Files f{{"game.ovl", o.bytes()}};
  if (!exe.empty()) f["game.exe"] = exe;
  return f;
}

Files examples() {
  return {{"game.ovl", harness::readFile(EXAMPLES_DIR "/game.ovl")},
          {"game.exe", harness::readFile(EXAMPLES_DIR "/game.exe")}};
}

// The EXE, the exe_offset and the segment, both numbers in hex without 0x. With a first slot of 2
// the stubs begin at 0x1ac.
const std::string PATCH = "game.exe,1a2,f000";

TEST(FarlinkJsonSchema, ReportForms) {
  REQUIRE_VALIDATOR();
  Overlay empty;
  empty.offsets = {};
  Overlay odd;
  odd.description =
      "\xff"
      "AB\x01\x00"
      "C\x1b";
  // The extremes of the 16-bit fields: three slots from 0xffff reach 0x10001, and the two sizes
  // add up to 0x1fffe, so a document or a text that cut either to 16 bits would show it.
  odd.first_slot = 0xffff;
  odd.offsets = {0xffff, 0, 0x8000};
  odd.size1 = 0xffff;
  odd.size2 = 0xffff;
  Overlay utf8;
  utf8.description = "caf\xc3\xa9 \xe2\x82\xac";
  const std::string full = Overlay{}.bytes();
  runCases({
      {"default", overlayAnd(Overlay{}), {"game.ovl"}},
      {"long option last", overlayAnd(Overlay{}), {"game.ovl"}, {"game.ovl", "--json"}},
      {"empty table", overlayAnd(empty), {"game.ovl"}},
      {"bytes that are not UTF-8, slots past 16 bits", overlayAnd(odd), {"game.ovl"}},
      {"UTF-8 description", overlayAnd(utf8), {"game.ovl"}},
      {"the overlay named in bytes that are not UTF-8", {{"\xff.ovl", full}}, {"\xff.ovl"}},
      {"short header", {{"game.ovl", full.substr(0, 0x30)}}, {"game.ovl"}},
      {"short table", {{"game.ovl", full.substr(0, full.size() - 1)}}, {"game.ovl", PATCH}},
      {"missing overlay, a line feed in its name", {}, {"a\nb.ovl"}},
      {"missing overlay, not UTF-8", {}, {"\xfe.ovl"}},
      {"no operands", {}, {}},
      {"too many operands", overlayAnd(Overlay{}), {"game.ovl", PATCH, "x"}},
      {"unknown option", overlayAnd(Overlay{}), {"--bogus", "game.ovl"}},
      {"backup without the patch form",
       overlayAnd(Overlay{}),
       {"-b", "game.ovl"},
       {"-bj", "game.ovl"}},
      {"unrecognized operand", overlayAnd(Overlay{}), {"game.ovl", "game.exe"}},
  });
}

TEST(FarlinkJsonSchema, PatchForm) {
  REQUIRE_VALIDATOR();
  using fixture::exeAfter;
  using fixture::exeBefore;
  Files with_backup = overlayAnd(Overlay{}, exeBefore());
  // The backup's name is taken before the run, which leads to the "kept" lines. Its bytes differ
  // from the EXE's, so the two files cannot be mistaken for each other.
  with_backup["game.exe.orig"] = "old";
  runCases({
      {"patch",
       overlayAnd(Overlay{}, exeBefore()),
       {"game.ovl", PATCH},
       {"game.ovl", "--json", PATCH}},
      {"dry run",
       overlayAnd(Overlay{}, exeBefore()),
       {"-n", "game.ovl", PATCH},
       {"-nj", "game.ovl", PATCH}},
      {"backup written",
       overlayAnd(Overlay{}, exeBefore()),
       {"-b", "game.ovl", PATCH},
       {"game.ovl", PATCH, "-jb"}},
      {"backup kept", with_backup, {"-b", "game.ovl", PATCH}},
      {"dry run with backup",
       overlayAnd(Overlay{}, exeBefore()),
       {"-nb", "game.ovl", PATCH},
       {"-bnj", "game.ovl", PATCH}},
      {"dry run with backup kept", with_backup, {"-nb", "game.ovl", PATCH}},
      {"backup name a dangling link",
       overlayAnd(Overlay{}, exeBefore()),
       {"-b", "game.ovl", PATCH},
       {},
       [](const harness::Workspace& ws) {
         // The link's target does not exist, so a test that follows links finds nothing there
         // although the name is taken. The `true` after this function lets runCases skip the case
         // where links cannot be made.
         harness::fs::create_symlink("nowhere", ws.dir / "game.exe.orig");
       },
       true},
      {"dry run, backup name a dangling link",
       overlayAnd(Overlay{}, exeBefore()),
       {"-nb", "game.ovl", PATCH},
       {},
       [](const harness::Workspace& ws) {
         // The same link for a dry run, whose document says what would be done with the backup.
         harness::fs::create_symlink("nowhere", ws.dir / "game.exe.orig");
       },
       true},
      {"already patched", overlayAnd(Overlay{}, exeAfter()), {"game.ovl", PATCH}},
      {"dry run, already patched", overlayAnd(Overlay{}, exeAfter()), {"-n", "game.ovl", PATCH}},
      {"examples", examples(), {"game.ovl", "game.exe,1a2,200"}},
      {"64-bit offset",
       overlayAnd(Overlay{}, exeBefore()),
       {"game.ovl", "game.exe,fffffffffffffff0,1"}},
      {"offset out of range",
       overlayAnd(Overlay{}, exeBefore()),
       {"game.ovl", "game.exe,fffffffffffffffe,1"}},
      {"invalid hex", overlayAnd(Overlay{}, exeBefore()), {"game.ovl", "game.exe,1x2,f000"}},
      {"segment out of range",
       overlayAnd(Overlay{}, exeBefore()),
       {"game.ovl", "game.exe,1a2,10000"}},
      {"missing EXE", overlayAnd(Overlay{}), {"game.ovl", PATCH}},
      {"EXE too small", overlayAnd(Overlay{}, exeBefore().substr(0, 0x1b0)), {"game.ovl", PATCH}},
      {"no stub", overlayAnd(Overlay{}, fixture::makeExe(0x200, 0, 0)), {"game.ovl", PATCH}},
      {"dry run, no stub",
       overlayAnd(Overlay{}, fixture::makeExe(0x200, 0, 0)),
       {"-n", "game.ovl", PATCH}},
  });
}

TEST(FarlinkJsonSchema, InterruptedPatchRolledBack) {
  REQUIRE_VALIDATOR();
  // The journal's name and bytes hold the EXE's inode: made in each directory.
  const auto journal = [](const harness::Workspace& ws) {
    // The EXE must be in place first, since the journal is made from it. runCases calls this after
    // it has written the case's files.
    ws.write(fixture::journalName(fixture::identityOf(ws.dir / "game.exe")),
             fixture::journalOf(ws.dir / "game.exe"));
  };
  runCases({
      {"rolled back, then patched",
       overlayAnd(Overlay{}, fixture::tornExe()),
       {"game.ovl", PATCH},
       {},
       journal},
      {"dry run refused",
       overlayAnd(Overlay{}, fixture::tornExe()),
       {"-n", "game.ovl", PATCH},
       {},
       journal},
  });
}

// Besides the printed lines, the comparison of the two directories covers patch.idc itself: the
// text run and the JSON run must leave the same script, or neither of them one.
TEST(FarlinkJsonSchema, IdcForm) {
  REQUIRE_VALIDATOR();
  Files dir_in_the_way = overlayAnd(Overlay{});
  runCases({
      {"script", overlayAnd(Overlay{}), {"game.ovl", "idc,1a2,f000"}},
      {"dry run",
       overlayAnd(Overlay{}),
       {"-n", "game.ovl", "idc,1a2,f000"},
       {"-jn", "game.ovl", "idc,1a2,f000"}},
      {"64-bit addresses", overlayAnd(Overlay{}), {"game.ovl", "IDC,0xfffffffffffffff0,1"}},
      {"segment out of range", overlayAnd(Overlay{}), {"game.ovl", "idc,1a2,10000"}},
      {"backup refused", overlayAnd(Overlay{}), {"-b", "game.ovl", "idc,1a2,f000"}},
      {"no room for the script",
       overlayAnd(Overlay{}),
       {"game.ovl", "idc,1a2,f000"},
       {},
       [](const harness::Workspace& ws) { harness::fs::create_directory(ws.dir / "patch.idc"); }},
  });
}

TEST(FarlinkJsonSchema, FindForm) {
  REQUIRE_VALIDATOR();
  Overlay empty;
  empty.offsets = {};
  // A table of one stub at slot 0, so that any single 0xEA with room for a stub behind it can fit.
  Overlay one;
  one.first_slot = 0;
  one.offsets = {0x10};
  // Twelve stubs 7 bytes apart: twelve runs of one, each a candidate.
  std::string apart(0x100, '\0');
  // The two bytes between one stub and the next keep them from forming a run, as the stubs of a
  // run are 5 bytes apart. The last begins at 0x10 + 77 = 0x5d, well inside the file.
  for (std::size_t k = 0; k < 12; ++k) apart[0x10 + 7 * k] = '\xea';
  // The examples' EXE with slot 6's opcode gone, patched one slot off, and
  // cut 2 bytes into slot 5's stub.
  Files damaged = examples(), off_by_one = examples(), cut = examples();
  // Slot 6 is at 0x1a2 + 5 * 6 = 0x1c0.
  damaged["game.exe"][0x1c0] = '\x90';
  // Slot 5 is at 0x1a2 + 5 * 5 = 0x1bb, and 0x1bd leaves 2 of its 5 bytes.
  cut["game.exe"].resize(0x1bd);
  Overlay later;
  // Slot 0x16 is the 23rd counted from 0. With slot 0 at 0x100 the twenty stubs hold slots up to
  // 0x13, so the run breaks off inside the overlay's range, at 0x100 + 100 = 0x164.
  later.first_slot = 0x12;
  later.offsets = {1, 2, 3, 4, 5};
  // Twenty stubs from 0x100 against slots 0x12 to 0x16; six from 0x100 and
  // nine from 0x200 against the examples' slots 2 to 7.
  std::string twenty(0x200, '\x90'), six_and_nine(0x300, '\x90');
  for (std::size_t k = 0; k < 20; ++k) twenty[0x100 + 5 * k] = '\xea';
  // Six stubs reach slot 5 when the first is slot 0, too few for slots 2 to 7. The nine below
  // reach slot 8 and hold them all.
  for (std::size_t k = 0; k < 6; ++k) six_and_nine[0x100 + 5 * k] = '\xea';
  for (std::size_t k = 0; k < 9; ++k) six_and_nine[0x200 + 5 * k] = '\xea';
  Files six_nine = examples();
  // The overlay stays the examples' own, and only the EXE is replaced.
  six_nine["game.exe"] = six_and_nine;
  runCases({
      {"examples", examples(), {"-f", "game.ovl", "game.exe"}, {"-fj", "game.ovl", "game.exe"}},
      {"no MZ header, more than shown", overlayAnd(one, apart), {"--find", "game.ovl", "game.exe"}},
      {"one stub damaged", damaged, {"-f", "game.ovl", "game.exe"}},
      {"patched one slot off",
       off_by_one,
       {"-f", "game.ovl", "game.exe"},
       {},
       [](const harness::Workspace& ws) {
         // 0x1a7 is 0x1a2 + 5, so every jump lands one slot too far on. The patch runs in both
         // directories before the search, and ASSERT leaves only this function if it fails.
         ASSERT_EQ(ws.farlink({"game.ovl", "game.exe,1a7,200"}).status, 0);
       }},
      {"cut by the EXE's end", cut, {"-f", "game.ovl", "game.exe"}},
      {"a table of 20 for slots 0x12 to 0x16",
       overlayAnd(later, twenty),
       {"-f", "game.ovl", "game.exe"}},
      {"a slot-0 candidate below a near miss", six_nine, {"-f", "game.ovl", "game.exe"}},
      {"already patched",
       overlayAnd(Overlay{}, fixture::exeAfter()),
       {"-f", "game.ovl", "game.exe"}},
      {"no stub table",
       overlayAnd(Overlay{}, fixture::makeExe(0x100, 0, 0)),
       {"-f", "game.ovl", "game.exe"}},
      {"empty table", overlayAnd(empty, fixture::exeBefore()), {"-f", "game.ovl", "game.exe"}},
      {"missing EXE", overlayAnd(Overlay{}), {"-f", "game.ovl", "game.exe"}},
      {"one operand", overlayAnd(Overlay{}), {"-f", "game.ovl"}},
  });
}

// -j or --json anywhere, alone or in a bundle, makes even the option
// failures JSON; --help and --version stay text.
TEST(FarlinkJsonSchema, OptionRules) {
  REQUIRE_VALIDATOR();
  // The directory is empty: a bad option must be told of before a missing game.ovl is.
  harness::Workspace ws;
  for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-jx", "game.ovl"}, "Unknown option: -jx"},
           {{"--bogus", "--json"}, "Unknown option: --bogus"},
       }) {
    const auto r = ws.farlink(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(jsoncheck::valid("farlink.schema.json", {r.out}));
    try {
      const Value doc = json::parse(r.out);
      EXPECT_EQ(doc["error"].string(), error);
      for (const char* key :
           {"overlay", "header", "entries", "table_end", "summary", "patch", "idc", "find"}) {
        // An unknown option stops the run before it has looked at its operands, so even the
        // overlay's name is null.
        EXPECT_TRUE(doc[key].isNull()) << key;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << r.out;
    }
  }
  for (const char* option : {"--help", "--version"}) {
    // The plain run's output is the measure for the two below, which ask for JSON before and after
    // the option and must get the same text.
    const auto text = ws.farlink({option});
    ASSERT_EQ(text.status, 0);
    harness::expectRun(ws.farlink({"-j", option}), 0, text.out);
    harness::expectRun(ws.farlink({option, "--json"}), 0, text.out);
  }
}

}  // namespace
