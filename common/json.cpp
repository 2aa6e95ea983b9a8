/*
 * Builds one JSON document in a buffer and writes it out in blocks, keeping a stack of the open
 * arrays and objects. Each value first passes through beforeValue(), which places the array's
 * comma or settles the key that field() wrote. An object is begun with its full list of keys,
 * which come out in that order, the skipped ones included. finish() closes what is open and
 * flushes the rest.
 */
#include "json.h"

#include <cassert>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "line.h"
#include "message.h"
#include "output.h"
#include "signals.h"
#include "utf8.h"

namespace common {

namespace {

// The document is written out a block of about this size at a time.
constexpr std::size_t BLOCK = 256 * 1024;
// The most one put of the writer adds at once, past which a block is full.
constexpr std::size_t MOST_AT_ONCE = 64;

}  // namespace

// One open array or object: an object's keys and the next one due, the
// values set ahead of their keys, and whether a key waits for its value.
struct Json::Level {
  bool array;
  std::span<const std::string_view> keys;
  std::size_t next = 0;
  std::size_t values = 0;
  bool awaiting = false;
  std::vector<std::pair<std::size_t, bool>> ahead = {};
};

Json::Json(Output& out) : out_(out) {}

// Writes nothing: text still in the buffer is lost unless finish() ran.
Json::~Json() = default;

// Returns where the next `n` bytes go without counting them: the caller adds to size_ what it
// wrote. The pointer holds only until the next flush.
char* Json::room(std::size_t n) {
  if (!buffer_) buffer_.reset(new char[BLOCK + MOST_AT_ONCE]);
  if (size_ + n > BLOCK + MOST_AT_ONCE) {
    (void)flush();
    if (n > BLOCK + MOST_AT_ONCE) return nullptr;
  }
  return buffer_.get() + size_;
}

void Json::put(std::string_view s) {
  while (!s.empty()) {
    // A piece of at most BLOCK fits an emptied buffer, so room() cannot return nullptr here.
    const std::size_t n = s.size() < BLOCK ? s.size() : BLOCK;
    char* p = room(n);
    std::memcpy(p, s.data(), n);
    size_ += n;
    s.remove_prefix(n);
  }
}

void Json::put(char c) {
  *room(1) = c;
  ++size_;
}

bool Json::flush() {
  if (size_ > 0) written_ = true;
  const bool written = out_.write({buffer_.get(), size_});
  size_ = 0;
  return written;
}

void Json::beforeValue() {
  if (levels_.empty()) return;
  Level& top = levels_.back();
  if (top.array) {
    if (top.values++ > 0) put(',');
  } else {
    assert(top.awaiting);
    top.awaiting = false;
  }
  if (size_ >= BLOCK) (void)flush();
}

void Json::keyAt(Level& level, std::size_t index) {
  if (level.values++ > 0) put(',');
  put('"');
  put(level.keys[index]);
  put("\":");
}

// The level keeps the span, not a copy: the key array must outlive the object.
void Json::beginObject(std::span<const std::string_view> keys) {
  beforeValue();
  put('{');
  levels_.push_back({false, keys});
}

std::size_t Json::keyIndex(std::string_view key) {
  if (!levels_.empty()) {
    const Level& level = levels_.back();
    for (std::size_t index = level.next; index < level.keys.size(); ++index) {
      if (level.keys[index] == key) return index;
    }
  }
  // Does not return, as it ends in _Exit. A key given twice lands here too, since the search
  // starts at `next`.
  keyOutOfOrder(key);
}

void Json::keyOutOfOrder(std::string_view key) {
  runAbruptEndUndo();
  Line line;
  // The document is one line: where some of it is out, the failure's line
  // begins on a line of its own.
  if (written_) line.chr('\n');
  formatMessage(line, JSON_KEY_OUT_OF_ORDER, {key});
  (void)out_.emit(line);
  std::_Exit(1);
}

// With keys a, b, c and none written yet, field("c") puts "a":null,"b":null,"c": and leaves `next`
// at 3; field("a") would then end the run.
Json& Json::field(std::string_view key) {
  const std::size_t index = keyIndex(key);
  Level& level = levels_.back();
  assert(!level.awaiting);
  passOver(level, index);
  keyAt(level, index);
  level.next = index + 1;
  level.awaiting = true;
  return *this;
}

void Json::passOver(Level& level, std::size_t upto) {
  // Every key passed over: null, or the value set for it ahead.
  for (std::size_t skipped = level.next; skipped < upto; ++skipped) {
    keyAt(level, skipped);
    bool found = false;
    for (const auto& [at, value] : level.ahead) {
      if (at == skipped) {
        put(value ? "true" : "false");
        found = true;
      }
    }
    if (!found) put("null");
  }
  level.next = upto;
}

// The value counts only if the key is passed over: a later field() for it takes its own value
// instead. A second call replaces the first.
void Json::setAhead(std::string_view key, bool value) {
  const std::size_t index = keyIndex(key);
  Level& level = levels_.back();
  for (auto& [at, set] : level.ahead) {
    if (at == index) {
      set = value;
      return;
    }
  }
  level.ahead.emplace_back(index, value);
}

void Json::endObject() {
  Level& level = levels_.back();
  if (level.awaiting) null();
  passOver(level, level.keys.size());
  levels_.pop_back();
  put('}');
}

void Json::beginArray() {
  beforeValue();
  put('[');
  levels_.push_back({true, {}});
}

void Json::endArray() {
  levels_.pop_back();
  put(']');
}

void Json::null() {
  beforeValue();
  put("null");
}

void Json::boolean(bool value) {
  beforeValue();
  put(value ? "true" : "false");
}

void Json::number(std::uint64_t value) {
  beforeValue();
  // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
  char* p = room(20);
  size_ += static_cast<std::size_t>(std::to_chars(p, p + 20, value).ptr - p);
}

void Json::signedNumber(std::int64_t value) {
  beforeValue();
  char* p = room(20);
  size_ += static_cast<std::size_t>(std::to_chars(p, p + 20, value).ptr - p);
}

void Json::hexNumber(std::uint64_t value) {
  beforeValue();
  // Two quotes, the 0x and the digits: it goes out as a string, since JSON has no hexadecimal
  // numbers.
  char* p = room(2 + 2 + Line::HEX_MOST);
  char* const start = p;
  p = Line::putText(p, "\"0x");
  p = Line::putHex(p, value, 0);
  *p++ = '"';
  size_ += static_cast<std::size_t>(p - start);
}

// Nothing is escaped: the text must hold no quote, backslash, control character or invalid UTF-8.
void Json::plain(std::string_view text) {
  beforeValue();
  put('"');
  put(text);
  put('"');
}

void Json::text(std::string_view text) {
  if (!validUtf8(text)) {
    beforeValue();
    put("{\"hex\":");
    // A temporary array level lets bytes() pass beforeValue() with no comma and no awaited key. It
    // is popped directly because endArray() would write a bracket.
    levels_.push_back({true, {}});
    bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    levels_.pop_back();
    put('}');
    return;
  }
  beforeValue();
  put('"');
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(text.substr(from, i - from));
    if (c == '"' || c == '\\') {
      put('\\');
      put(static_cast<char>(c));
    } else {
      char* p = room(6);
      std::memcpy(p, "\\u00", 4);
      std::memcpy(p + 4, HEX_PAIRS.digits[c], 2);
      size_ += 6;
    }
    from = i + 1;
  }
  put(text.substr(from));
  put('"');
}

void Json::bytes(const std::uint8_t* data, std::size_t n) {
  beforeValue();
  put('"');
  // Two digits a byte, a block's worth of room at a time.
  constexpr std::size_t AT_ONCE = MOST_AT_ONCE / 2;
  // 70 bytes go as 32, 32 and 6, making 64, 64 and 12 digits.
  for (std::size_t at = 0; at < n; at += AT_ONCE) {
    const std::size_t k = n - at < AT_ONCE ? n - at : AT_ONCE;
    char* p = room(2 * k);
    for (std::size_t i = 0; i < k; ++i) std::memcpy(p + 2 * i, HEX_PAIRS.digits[data[at + i]], 2);
    size_ += 2 * k;
  }
  put('"');
}

// The outermost level must be an open object whose "error" key has not been passed.
void Json::finish(std::optional<std::string_view> error) {
  while (levels_.size() > 1) {
    if (levels_.back().array) {
      endArray();
    } else {
      endObject();
    }
  }
  if (levels_.back().awaiting) null();
  field("error");
  if (error) {
    text(*error);
  } else {
    null();
  }
  endObject();
  put('\n');
  (void)flush();
}

}  // namespace common
