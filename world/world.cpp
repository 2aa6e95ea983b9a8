#include "world.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hex.h"

namespace mapsift {

WorldReader::~WorldReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool WorldReader::open(const std::string& path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return false;
  const ssize_t got = readChunk();
  if (got < 0) return false;
  size_ = static_cast<std::size_t>(got);
  ended_ = got == 0;
  return true;
}

ssize_t WorldReader::readChunk() {
  ssize_t got;
  do {
    got = ::read(fd_, buf_, sizeof buf_);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Refills the buffer once it is used up. A failed read counts as the end
// of the file: the report then shows where the bytes stopped.
bool WorldReader::fill() {
  if (ended_) return false;
  const ssize_t got = readChunk();
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  size_ = static_cast<std::size_t>(got);
  return true;
}

std::size_t WorldReader::read(void* dst, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    // Like a stream's failbit: once a read comes up short, later reads
    // store nothing, even if the file has grown since.
    if (pos_ == size_ && !fill()) break;
    const std::size_t take = std::min(n - done, size_ - pos_);
    std::memcpy(out + done, buf_ + pos_, take);
    pos_ += take;
    done += take;
  }
  consumed_ += done;
  return done;
}

namespace {

void line(std::ostream& out, const char* label, const std::string& text) {
  out << label << text << std::endl;
}

// A two-byte field shown as a dump on the rest of its label's line.
void fieldDump(std::ostream& out, const char* label, const std::uint8_t (&bytes)[2]) {
  out << label;
  hexDump(out, bytes, sizeof bytes, 0, false);
}

// Reads one 16-bit header word and prints it under `label`.
std::uint16_t headerWord(WorldReader& in, std::ostream& out, const char* label) {
  Le16 word{};
  in.read(&word, sizeof word);
  line(out, label, hexStr(word.value()));
  return word.value();
}

// Reads one block into `buf` and dumps it with a header line.
template <std::size_t N>
void block(WorldReader& in, std::ostream& out, const char* label, std::uint8_t (&buf)[N]) {
  in.read(buf, N);
  out << label << std::endl;
  hexDump(out, buf, N, 0, true);
}

}  // namespace

void parseWorld(WorldReader& in, std::ostream& out) {
  // Every destination starts zero-filled, so bytes a short file does not
  // supply show as zeros (and an unread count as 0).
  headerWord(in, out, "--- buf1 = ");
  const std::uint16_t buf4count = headerWord(in, out, "--- buf4count = ");
  headerWord(in, out, "--- buf2 = ");
  headerWord(in, out, "--- buf3 = ");

  // A record read that stores nothing keeps the previous record's bytes.
  // The indexes take whatever base the stream is in: hex once a dump ran.
  Buf4Item item4{};
  for (std::uint16_t i = 0; i < buf4count; ++i) {
    out << "--- buf4 item " << i << ":" << std::endl;
    in.read(&item4, sizeof item4);
    line(out, "field_0 = ", hexStr(item4.field_0.value()));
    line(out, "field_2 = ", hexStr(item4.field_2.value()));
    fieldDump(out, "field_4 = ", item4.field_4);
    fieldDump(out, "field_8 = ", item4.field_8);
  }

  const std::uint16_t buf6count = headerWord(in, out, "--- buf6count = ");
  Buf6Item item6{};
  for (std::uint16_t j = 0; j < buf6count; ++j) {
    out << "--- buf6 item " << j << ":" << std::endl;
    in.read(&item6, sizeof item6);
    line(out, "field_0 = ", hexStr(item6.field_0.signedValue()));
    line(out, "field_2 = ", hexStr(item6.field_2.value()));
    fieldDump(out, "field_4 = ", item6.field_4);
    line(out, "field_16 =", hexStr(item6.field_16.signedValue()));
    fieldDump(out, "field_18 =", item6.field_18);
    fieldDump(out, "field_1C =", item6.field_1C);
  }

  // buf7, buf8 and buf9 share one buffer, so their header lines show one
  // address; buf10 and buf11 have one each.
  std::uint8_t small[100] = {};
  std::uint8_t buf10[256] = {};
  std::uint8_t buf11[750] = {};
  block(in, out, "--- buf7:", small);
  block(in, out, "--- buf8:", small);
  block(in, out, "--- buf9:", small);
  block(in, out, "--- buf10:", buf10);
  block(in, out, "--- buf11:", buf11);

  const std::uint64_t needed =
      FIXED_BYTES + 16 * std::uint64_t{buf4count} + 36 * std::uint64_t{buf6count};
  if (in.consumed() < needed) {
    out << "--- file ends early: 0x" << std::hex << in.consumed() << " of 0x" << needed << " bytes"
        << std::endl;
  }
}

}  // namespace mapsift
