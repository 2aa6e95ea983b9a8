// Two world files from one input, compared by mapsift --diff through its
// real command line and reads. The output is empty, and the status 0,
// exactly when the two files' bytes are equal; otherwise the status is 1.
//
// The same runs with --json: the comparison's document, read by a parser of
// its own (json_check.h), has the text run's status, an "error" exactly when
// the text run failed, and one difference for each line of the text run, in
// its order, that prints as that very line, its bytes and numbers those of
// the files at its offsets. The first file's dump document holds the file's
// bytes piece after piece, zeros where it ends early, each piece at the
// offset it names.
//
// Input: a mode byte, the first file's length (LE16), the first file, then
// by the mode: 0, the second file is the rest; 1, it is the first file; 2,
// it is the first file with the rest applied as (LE16 position, byte)
// patches, which may leave it equal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_file.h"
#include "json_check.h"
#include "mapsift.h"
#include "output.h"
#include "world.h"

namespace {

using fuzzjson::Value;
using Kind = fuzzjson::Value::Kind;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Keeps both record counts below 8, so that a run stays short: the code
// paths are the same with a few records as with 65535.
void capCounts(std::vector<std::uint8_t>& f) {
  if (f.size() >= 4) {
    f[2] &= 7;
    f[3] = 0;
    const std::size_t at = 8 + 16 * std::size_t{f[2]};
    if (at + 2 <= f.size()) {
      f[at] &= 7;
      f[at + 1] = 0;
    }
  }
}

struct Run {
  int status;
  std::string out;
};

Run mapsiftRun(const std::vector<std::string>& args) {
  std::ostringstream out;
  common::Output output(out);
  const int status = mapsift::run(args, output);
  return {status, out.str()};
}

// A file's `n` bytes at `at`, zeros past its end.
std::string fileBytes(const std::vector<std::uint8_t>& f, std::uint64_t at, std::uint64_t n) {
  std::string bytes;
  for (std::uint64_t i = 0; i < n; ++i) {
    bytes.push_back(at + i < f.size() ? static_cast<char>(f[at + i]) : '\0');
  }
  return bytes;
}

// The bytes the layout of `f` needs, by its counts.
std::uint64_t mapsiftNeeded(const std::vector<std::uint8_t>& f);

std::uint16_t le16(const std::vector<std::uint8_t>& f, std::uint64_t at) {
  const std::string b = fileBytes(f, at, 2);
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[0]) |
                                    static_cast<unsigned char>(b[1]) << 8);
}

std::uint64_t mapsiftNeeded(const std::vector<std::uint8_t>& f) {
  const std::uint16_t buf4count = le16(f, mapsift::BUF4COUNT_AT);
  const std::uint64_t buf6count_at = mapsift::worldLayout(buf4count, 0).buf6count_at;
  return mapsift::worldLayout(buf4count, le16(f, buf6count_at)).end;
}

std::string hex(std::uint64_t n) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(n));
  return text;
}

std::int64_t integer(const Value* v) {
  check(v != nullptr && v->integer().has_value());
  return *v->integer();
}

std::string bytesOf(const Value* v) {
  check(v != nullptr && v->is(Kind::string));
  const auto bytes = fuzzjson::hexBytes(v->text);
  check(bytes.has_value());
  return *bytes;
}

// Whether `v` is an object with exactly `keys`, in that order.
bool hasKeys(const Value& v, std::initializer_list<std::string_view> keys) {
  if (!v.is(Kind::object) || v.members.size() != keys.size()) return false;
  std::size_t k = 0;
  for (const std::string_view key : keys) {
    if (v.members[k++].first != key) return false;
  }
  return true;
}

// The common keys of both forms: tool, version, format, and "error" null
// exactly when `failed` is false.
Value documentOf(const Run& run, bool failed) {
  std::optional<Value> doc = fuzzjson::parseDocument(run.out);
  check(doc.has_value());
  check(hasKeys(*doc, {"tool", "version", "format", "path", "read", "needed", "header", "buf4",
                       "buf6count", "buf6", "blocks", "after", "diff", "error"}));
  check(doc->find("tool")->text == "mapsift" && doc->find("version")->text == TOOLS_VERSION);
  check(integer(doc->find("format")) == 1);
  check(doc->find("error")->is(Kind::null) != failed);
  return std::move(*doc);
}

// A value shown as the text shows it: a number as 0x<16-bit hex>/<decimal>,
// bytes as blank-separated pairs, 16 at the most and " ..." after them.
std::string shown(const Value* v) {
  check(v != nullptr);
  if (v->is(Kind::number)) {
    const std::int64_t n = integer(v);
    check(n >= -32768 && n <= 65535);
    return "0x" + hex(static_cast<std::uint16_t>(n)) + "/" + std::to_string(n);
  }
  const std::string bytes = bytesOf(v);
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02x", i > 0 ? " " : "",
                  static_cast<unsigned char>(bytes[i]));
    text += pair;
  }
  if (bytes.size() > 16) text += " ...";
  return text;
}

// The side `key` ("a" or "b") of a difference agrees with its file at its
// offset: a number is the word there, bytes are the bytes there.
void sideAgrees(const Value& d, const char* key, const char* at_key,
                const std::vector<std::uint8_t>& f) {
  const Value* v = d.find(key);
  const Value* at = d.find(at_key);
  if (v->is(Kind::null)) return;
  check(!at->is(Kind::null));
  const auto p = static_cast<std::uint64_t>(integer(at));
  if (v->is(Kind::number)) {
    const std::int64_t n = integer(v);
    check(static_cast<std::uint16_t>(n) == le16(f, p));
  } else {
    const std::string bytes = bytesOf(v);
    check(!bytes.empty() && bytes == fileBytes(f, p, bytes.size()));
  }
}

// A difference printed as the text run prints its line.
std::string lineOf(const Value& d, const std::string& path_a, const std::string& path_b) {
  check(hasKeys(d, {"where", "name", "item", "last_item", "from", "to", "at_a", "at_b", "a", "b",
                    "only_in", "length_a", "length_b"}));
  const auto isNull = [&d](const char* key) { return d.find(key)->is(Kind::null); };
  const std::string where = d.find("where")->text;
  std::string at;
  if (!isNull("at_a")) at = "0x" + hex(static_cast<std::uint64_t>(integer(d.find("at_a"))));
  if (!isNull("at_b")) {
    const std::string b = "0x" + hex(static_cast<std::uint64_t>(integer(d.find("at_b"))));
    if (at.empty()) {
      at = b;
    } else if (b != at) {
      at += "/" + b;
    }
  }
  if (!isNull("length_a")) {
    check(where == "after" && isNull("a") && isNull("b") && isNull("from") && isNull("name"));
    return "after buf11 @ " + at + ": 0x" +
           hex(static_cast<std::uint64_t>(integer(d.find("length_a")))) + " -> 0x" +
           hex(static_cast<std::uint64_t>(integer(d.find("length_b")))) + " bytes";
  }
  if (!isNull("only_in")) {
    const std::string side = d.find("only_in")->text;
    check(side == "a" || side == "b");
    const std::int64_t item = integer(d.find("item")), last = integer(d.find("last_item"));
    check(last >= item);
    const std::size_t size =
        where == "buf4" ? sizeof(mapsift::Buf4Item) : sizeof(mapsift::Buf6Item);
    check(bytesOf(d.find(side.c_str())).size() == static_cast<std::size_t>(last - item + 1) * size);
    check(isNull(side == "a" ? "b" : "a") && isNull(side == "a" ? "at_b" : "at_a"));
    const std::string items = item == last ? " item 0x" + hex(static_cast<std::uint64_t>(item))
                                           : " items 0x" + hex(static_cast<std::uint64_t>(item)) +
                                                 " to 0x" + hex(static_cast<std::uint64_t>(last));
    return where + items + " @ " + at + ": only in " + (side == "a" ? path_a : path_b);
  }
  const std::string values = shown(d.find("a")) + " -> " + shown(d.find("b"));
  if (!isNull("from")) {
    check(isNull("name") && isNull("item"));
    const auto from = static_cast<std::uint64_t>(integer(d.find("from")));
    const auto to = static_cast<std::uint64_t>(integer(d.find("to")));
    check(to >= from && bytesOf(d.find("a")).size() == to - from + 1);
    std::string run = "+0x" + hex(from);
    if (to != from) run += "..0x" + hex(to);
    return (where == "after" ? std::string("after buf11") : where) + " " + run + " @ " + at + ": " +
           values;
  }
  const std::string name = d.find("name")->text;
  if (isNull("item")) {
    check(where == "header" || (where == "buf6count" && name == "buf6count"));
    return name + " @ " + at + ": " + values;
  }
  check(integer(d.find("item")) == integer(d.find("last_item")));
  return where + " item 0x" + hex(static_cast<std::uint64_t>(integer(d.find("item")))) + " " +
         name + " @ " + at + ": " + values;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    check(nl != std::string::npos);
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

void checkDiffJson(const Run& text, const std::string& pa, const std::string& pb,
                   const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const Run json = mapsiftRun({"mapsift", "-dj", pa, pb});
  check(json.status == text.status);
  const Value doc = documentOf(json, text.status == 2);
  for (const char* key : {"path", "read", "needed", "header", "buf4", "blocks", "after"}) {
    check(doc.find(key)->is(Kind::null));
  }
  const Value& diff = *doc.find("diff");
  check(hasKeys(diff, {"a", "b", "same", "ends_early", "differences"}));
  check(diff.find("a")->text == pa && diff.find("b")->text == pb);
  check(diff.find("same")->is(Kind::boolean) && diff.find("same")->truth == (text.status == 0));
  const std::vector<std::string> lines = linesOf(text.out);
  std::size_t k = 0;
  for (const Value& e : diff.find("ends_early")->items) {
    check(hasKeys(e, {"file", "size", "needed"}) && k < lines.size());
    const std::string& path = e.find("file")->text == "a" ? pa : pb;
    check(e.find("file")->text == (k == 0 && a.size() < mapsiftNeeded(a) ? "a" : "b"));
    check(lines[k++] == path + " ends early: 0x" +
                            hex(static_cast<std::uint64_t>(integer(e.find("size")))) + " of 0x" +
                            hex(static_cast<std::uint64_t>(integer(e.find("needed")))) + " bytes");
  }
  const auto& differences = diff.find("differences")->items;
  check(lines.size() == k + differences.size());
  for (const Value& d : differences) {
    check(lines[k++] == lineOf(d, pa, pb));
    sideAgrees(d, "a", "at_a", a);
    sideAgrees(d, "b", "at_b", b);
  }
}

// The dump's document of `f`: its pieces, in order, at the offsets they
// name, are the file's bytes, and each field is its record's word.
void checkDumpJson(const std::string& path, const std::vector<std::uint8_t>& f) {
  const Run json = mapsiftRun({"mapsift", "--json", path});
  check(json.status == 0);
  const Value doc = documentOf(json, false);
  check(doc.find("path")->text == path && doc.find("diff")->is(Kind::null));
  check(integer(doc.find("read")) == static_cast<std::int64_t>(f.size()));
  const auto needed = static_cast<std::uint64_t>(integer(doc.find("needed")));
  std::string whole;
  const auto piece = [&](const Value* v) {
    check(v != nullptr && v->is(Kind::object));
    check(integer(v->find("at")) == static_cast<std::int64_t>(whole.size()));
    whole += bytesOf(v->find("bytes"));
  };
  const auto records = [&](const Value* list, std::span<const mapsift::Field> fields) {
    check(list->is(Kind::array));
    std::int64_t index = 0;
    for (const Value& r : list->items) {
      check(integer(r.find("index")) == index++);
      const std::uint64_t at = whole.size();
      piece(&r);
      check(r.members.size() == 3 + fields.size());
      for (const mapsift::Field& field : fields) {
        const Value* v = r.find(field.name);
        check(v != nullptr);
        const std::uint16_t word = le16(f, at + field.offset);
        if (field.show == mapsift::Field::Show::dump) {
          check(bytesOf(v) == fileBytes(f, at + field.offset, 2));
        } else if (field.show == mapsift::Field::Show::signed_value) {
          check(integer(v) == static_cast<std::int16_t>(word));
        } else {
          check(integer(v) == word);
        }
      }
    }
  };
  const Value* header = doc.find("header");
  piece(header);
  check(integer(header->find("buf4count")) == le16(f, 2));
  records(doc.find("buf4"), mapsift::BUF4_FIELDS);
  piece(doc.find("buf6count"));
  records(doc.find("buf6"), mapsift::BUF6_FIELDS);
  check(doc.find("blocks")->items.size() == mapsift::BLOCK_COUNT);
  for (const Value& block : doc.find("blocks")->items) piece(&block);
  check(whole.size() == needed);
  piece(doc.find("after"));
  check(whole == fileBytes(f, 0, std::max<std::uint64_t>(needed, f.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned mode = data[0] % 3;
  std::size_t len = data[1] | std::size_t{data[2]} << 8;
  data += 3;
  size -= 3;
  if (len > size) len = size;
  std::vector<std::uint8_t> a(data, data + len);
  capCounts(a);
  const std::uint8_t* rest = data + len;
  const std::size_t rest_size = size - len;
  std::vector<std::uint8_t> b;
  if (mode == 0) {
    b.assign(rest, rest + rest_size);
    capCounts(b);
  } else {
    b = a;
    for (std::size_t i = 0; mode == 2 && i + 3 <= rest_size && !b.empty(); i += 3) {
      b[(rest[i] | std::size_t{rest[i + 1]} << 8) % b.size()] = rest[i + 2];
    }
  }
  MemFile fa(a.data(), a.size()), fb(b.data(), b.size());
  const Run text = mapsiftRun({"mapsift", "-d", fa.path(), fb.path()});
  const bool equal = a == b;
  check(text.status == (equal ? 0 : 1) && text.out.empty() == equal);
  checkDiffJson(text, fa.path(), fb.path(), a, b);
  checkDumpJson(fa.path(), a);
  return 0;
}
