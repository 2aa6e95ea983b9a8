// The failure lines that each manual's EXIT STATUS lists (docs/farlink.1,
// docs/mapsift.1), against each tool's table of failure lines: every line of
// the table is listed once, and every line listed is one of the table's.
// A manual shows a line as the tag of a .TP paragraph, its literal text bold
// and each hole an italic word, which may have literal text joined to it
// (name.orig, where the line's hole holds the whole backup's name).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "failure.h"
#include "idc.h"
#include "mapsift.h"
#include "message.h"
#include "output.h"
#include "support/harness.h"

namespace {

// Where a line shows a hole.
constexpr char HOLE = '\x01';

// The words of a request line of roff, after its macro: split at blanks,
// a double-quoted word kept whole; escapes made the characters they print.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::string word;
  bool quoted = false, in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      if (e == '-') {
        word += '-';
      } else if (e == 'e') {
        word += '\\';
      } else if (e == ' ') {
        word += ' ';
      } else if (e == '(' && text.compare(i + 1, 2, "aq") == 0) {
        word += '\'';
        i += 2;
      } else if (e != '&') {
        throw std::runtime_error("an escape this test does not read: \\" + std::string(1, e));
      }
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) found.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) found.push_back(word);
  return found;
}

// A tag line as the page shows it, each italic word one HOLE.
std::string shownTag(const std::string& line) {
  if (line.empty() || line[0] != '.') return line;
  const std::size_t blank = line.find(' ');
  const std::string macro = line.substr(1, blank == std::string::npos ? 0 : blank - 1);
  const std::vector<std::string> args =
      words(blank == std::string::npos ? std::string() : line.substr(blank + 1));
  std::string s;
  if (macro == "B" || macro == "I") {
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (macro == "I") {
        s += HOLE;
      } else {
        s += (k > 0 ? " " : "") + args[k];
      }
    }
    return s;
  }
  // Two fonts in turn, the words joined without blanks.
  if (macro.size() != 2 || macro.find_first_not_of("BIR") != std::string::npos) {
    throw std::runtime_error("a tag this test does not read: " + line);
  }
  for (std::size_t k = 0; k < args.size(); ++k) {
    s += macro[k % 2] == 'I' ? std::string(1, HOLE) : args[k];
  }
  return s;
}

// The tags of the .TP paragraphs of a page's EXIT STATUS.
std::vector<std::string> listedFailures(const std::string& page) {
  std::istringstream in(harness::readFile(page));
  std::vector<std::string> tags;
  bool in_section = false, tag_next = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      in_section = line == ".SH EXIT STATUS";
      continue;
    }
    if (!in_section) continue;
    if (tag_next) tags.push_back(shownTag(line));
    tag_next = line == ".TP";
  }
  return tags;
}

// A line of a table as a pattern that a listed line meets when it shows
// the line: its text as it is, and at each hole one italic word, with
// perhaps some text joined to it (no blank).
struct Pattern {
  struct Part {
    bool hole;
    std::string text;
  };
  std::vector<Part> parts;

  // `line` with its holes, which are the texts `holes` where it holds them.
  Pattern(const std::string& line, const std::vector<std::string>& holes) {
    for (std::size_t i = 0; i < line.size();) {
      bool hole = false;
      for (const std::string& h : holes) {
        if (line.compare(i, h.size(), h) == 0) {
          parts.push_back({true, {}});
          i += h.size();
          hole = true;
          break;
        }
      }
      if (hole) continue;
      if (parts.empty() || parts.back().hole) parts.push_back({false, {}});
      parts.back().text += line[i++];
    }
  }

  bool met(const std::string& listed, std::size_t part = 0, std::size_t at = 0) const {
    if (part == parts.size()) return at == listed.size();
    const Part& p = parts[part];
    if (!p.hole) {
      return listed.compare(at, p.text.size(), p.text) == 0 &&
             met(listed, part + 1, at + p.text.size());
    }
    bool italic = false;
    for (std::size_t end = at; end < listed.size() && listed[end] != ' '; ++end) {
      italic = italic || listed[end] == HOLE;
      if (italic && met(listed, part + 1, end + 1)) return true;
    }
    return false;
  }
};

struct Line {
  std::string text;  // the table's line, its holes marked
  Pattern pattern;
};

// farlink's table, each line printed with its holes filled with marks. A
// line whose hole only ever holds one name (patch.idc) is printed with it,
// as the manual shows it.
std::vector<Line> farlinkLines() {
  const std::string text = "@TEXT@", other = "@OTHER@";
  const std::uint64_t a = 0xa1a2a3a4a5, b = 0xb1b2b3b4b5;
  std::vector<Line> lines;
  for (int k = 0; k < 256; ++k) {
    const auto kind = static_cast<farlink::Failure::Kind>(k);
    const bool idc = kind == farlink::Failure::Kind::idc_write;
    const std::string_view format = farlink::failureLine(kind);
    if (format.empty()) continue;
    common::Line built;
    common::formatMessage(
        built, format, farlink::Failure{kind, idc ? farlink::IDC_FILE : text, a, b, other}.args());
    const std::string line(built.view());
    lines.push_back({line, Pattern(line, {text, other, "a1a2a3a4a5", "b1b2b3b4b5"})});
  }
  return lines;
}

std::vector<Line> mapsiftLines() {
  std::vector<Line> lines;
  for (const std::string_view format : mapsift::failureLines()) {
    const std::string line(format);
    lines.push_back({line, Pattern(line, {"{t}", "{u}", "{a}", "{b}"})});
  }
  return lines;
}

// The lines both tools print that no tool's table holds: when memory runs
// out (written without a table, since the one thing it may not do is
// allocate: common/startup.cpp), and when a JSON key comes out of order, a
// bug (common/json.cpp).
std::vector<Line> sharedLines() {
  std::vector<Line> lines;
  for (const std::string_view format :
       {std::string_view("Out of memory"), common::JSON_KEY_OUT_OF_ORDER}) {
    const std::string line(format);
    lines.push_back({line, Pattern(line, {"{t}", "{u}", "{a}", "{b}"})});
  }
  return lines;
}

// Each line of the table listed once; each line listed one of the table's,
// or the shared one.
void expectListed(const std::vector<Line>& table, const std::string& page) {
  const std::vector<std::string> listed = listedFailures(page);
  ASSERT_GT(listed.size(), table.size() / 2) << "no EXIT STATUS in " << page;
  std::map<std::string, int> meets;  // how many of the table's lines each listed line meets
  for (const Line& line : table) {
    std::vector<std::string> found;
    for (const std::string& l : listed) {
      if (line.pattern.met(l)) found.push_back(l);
    }
    EXPECT_EQ(found.size(), 1u) << page << ": " << line.text << " is listed " << found.size()
                                << " times";
    for (const std::string& l : found) ++meets[l];
  }
  for (const Line& shared : sharedLines()) {
    const auto count = std::count_if(listed.begin(), listed.end(),
                                     [&](const std::string& l) { return shared.pattern.met(l); });
    EXPECT_EQ(count, 1) << page << ": " << shared.text << " is listed " << count << " times";
  }
  for (const std::string& l : listed) {
    std::string shown = l;
    std::replace(shown.begin(), shown.end(), HOLE, '_');
    const std::vector<Line> shared = sharedLines();
    if (std::any_of(shared.begin(), shared.end(),
                    [&](const Line& s) { return s.pattern.met(l); })) {
      EXPECT_EQ(meets.count(l), 0u);
      continue;
    }
    EXPECT_EQ(meets[l], 1) << page << ": \"" << shown << "\" is no failure line of the table";
  }
}

TEST(ManualTables, FarlinkFailureLines) {
  expectListed(farlinkLines(), MAN_DIR "/farlink.1");
}

TEST(ManualTables, MapsiftFailureLines) {
  expectListed(mapsiftLines(), MAN_DIR "/mapsift.1");
}

// The reading of a tag, on tags made here.
TEST(ManualTables, TagsAsThePageShowsThem) {
  const std::string h(1, HOLE);
  EXPECT_EQ(shownTag(".BI \"Unable to write backup \" name .orig"),
            "Unable to write backup " + h + ".orig");
  EXPECT_EQ(shownTag(".IB first \" to \" last"), h + " to " + h);
  EXPECT_EQ(shownTag(".B Unable to write patch.idc"), "Unable to write patch.idc");
  EXPECT_EQ(shownTag(".B \"Option \\-\\-backup\""), "Option --backup");
  EXPECT_EQ(shownTag(".BR \\-n \", \" \\-\\-dry\\-run"), "-n, --dry-run");
  const Pattern backup("Unable to write backup {t}", {"{t}"});
  EXPECT_TRUE(backup.met("Unable to write backup " + h + ".orig"));
  EXPECT_TRUE(backup.met("Unable to write backup x" + h + h));
  EXPECT_FALSE(backup.met("Unable to write backup game.exe.orig"));
  EXPECT_FALSE(backup.met("Unable to write backup " + h + " and more"));
  const Pattern kept("Error writing file for patching: {t}", {"{t}"});
  EXPECT_TRUE(kept.met("Error writing file for patching: " + h));
  EXPECT_FALSE(kept.met("Error writing file for patching: " + h + "; its journal " + h +
                        " is kept to put it back"));
  const Pattern two("File size {a} too small for patching up to 0x{b}", {"{a}", "{b}"});
  EXPECT_TRUE(two.met("File size " + h + " too small for patching up to 0x" + h));
  EXPECT_FALSE(two.met("File size " + h + " too small for patching up to " + h));
}

}  // namespace
