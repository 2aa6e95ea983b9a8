// The JSON document a run prints in place of its text lines (-j, --json):
// one object, then one line feed, written as it is built, in large blocks.
//
// A document's objects have fixed keys, all of them always present: an
// object is begun with its list of keys, in order, and field() moves on to
// one of them; every key passed over, and every key left when the object
// ends, is written as null (or with the value set for it ahead with
// setAhead()). So a run that fails half way still writes a whole document:
// finish() ends every open array and object, then writes "error".
//
// Values: integers; numbers that can pass 2^53 - 1 as "0x" and lower-case
// hex, so that every reader takes them exactly; text that is valid UTF-8 as a
// string, any other as {"hex": "<bytes>"} (validUtf8, utf8.h); bytes as
// lower-case hex digits, two per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace common {

class Output;

class Json {
 public:
  explicit Json(Output& out);
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
  ~Json();

  // An object whose keys are `keys`, in order (a list that outlives it),
  // as the next value.
  void beginObject(std::span<const std::string_view> keys);
  // Moves to the key `key`, at or after the last one written; the next value
  // is its value (json.field("at").number(at)). A key that is not among the
  // innermost object's keys still to come (one passed already, or no key of
  // that object's list, or any key where no object is open) is a bug in the
  // program: it ends the run, in every build, with the one line
  // JSON_KEY_OUT_OF_ORDER (message.h) and status 1, after the undo of an
  // abrupt end (signals.h); what the document holds unwritten is dropped.
  Json& field(std::string_view key);
  // Gives the key `key`, not yet reached, the value true or false, written
  // when the object reaches it, unless field() writes it first. A key out of
  // order ends the run as field() has it.
  void setAhead(std::string_view key, bool value);
  void endObject();
  // An array as the next value.
  void beginArray();
  void endArray();

  // The next value.
  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void signedNumber(std::int64_t value);
  // "0x" and `value` in lower-case hex.
  void hexNumber(std::uint64_t value);
  // A string of plain text this program knows to be printable ASCII.
  void plain(std::string_view text);
  // Text from outside: a string where it is valid UTF-8, else {"hex": ...}.
  void text(std::string_view text);
  // Bytes as hex digits.
  void bytes(const std::uint8_t* data, std::size_t n);

  // Ends every array and object still open (a value a key waits for is
  // null), writes "error" (`error`, or null) to the outermost object, ends it
  // and the line, and writes the document out.
  void finish(std::optional<std::string_view> error);

  // Writes out what the document holds so far. False, and the output lost,
  // when it could not be written.
  [[nodiscard]] bool flush();

 private:
  struct Level;
  // The index of `key` among the innermost object's keys from its next one
  // on; a key that is not there ends the run.
  std::size_t keyIndex(std::string_view key);
  [[noreturn]] void keyOutOfOrder(std::string_view key);
  void beforeValue();
  void keyAt(Level& level, std::size_t index);
  void passOver(Level& level, std::size_t upto);
  void put(std::string_view s);
  void put(char c);
  char* room(std::size_t n);

  Output& out_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  // Whether a block of the document has been written out.
  bool written_ = false;
  std::vector<Level> levels_;
};

}  // namespace common
