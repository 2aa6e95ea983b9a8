#include "world.h"

#include <cstring>

#include "dump_printer.h"

namespace mapsift {

namespace {

// The records of `list`, from `at` on, each copied with zeros past the
// file's end.
bool records(const common::Input& in, DumpPrinter& p, List list, std::uint64_t at,
             std::uint16_t count) {
  const std::size_t size = recordList(list).size;
  std::uint8_t record[RECORD_MOST];
  if (!p.beginRecords(list)) return false;
  for (std::uint16_t i = 0; i < count; ++i, at += size) {
    in.copyZeroFilled(record, size, at);
    if (!p.record(list, i, at, record)) return false;
  }
  return p.endRecords();
}

// The five blocks, each read into its buffer: buf7, buf8 and buf9 share one.
bool blocks(const common::Input& in, DumpPrinter& p, const WorldLayout& layout) {
  std::uint8_t storage[BLOCK_STORAGE];
  if (!p.beginBlocks()) return false;
  for (std::size_t k = 0; k < BLOCK_COUNT; ++k) {
    std::uint8_t* buf = storage + blockBufferAt(BLOCKS[k].buffer);
    in.copyZeroFilled(buf, BLOCKS[k].size, layout.blocks[k]);
    if (!p.block(k, layout.blocks[k], buf)) return false;
  }
  return p.endBlocks();
}

}  // namespace

WorldLayout layoutOf(const common::Input& input) {
  const std::uint16_t buf4count = input.le16At(BUF4COUNT_AT);
  return worldLayout(buf4count, input.le16At(worldLayout(buf4count, 0).buf6count_at));
}

bool dumpWorld(const common::Input& in, DumpPrinter& p) {
  // Bytes a short file does not supply read as zeros, and an unread count as 0.
  const WorldLayout layout = layoutOf(in);
  if (!p.sizes(in.size, layout.end)) return false;
  std::uint8_t header[HEADER_BYTES];
  in.copyZeroFilled(header, sizeof header, 0);
  std::uint16_t words[std::size(HEADER_WORDS)];
  for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k) words[k] = in.le16At(headerWordAt(k));
  if (!p.header(header, words) || !records(in, p, List::buf4, layout.buf4, layout.buf4count)) {
    return false;
  }
  std::uint8_t count[sizeof(Le16)];
  in.copyZeroFilled(count, sizeof count, layout.buf6count_at);
  if (!p.buf6count(layout.buf6count_at, count, layout.buf6count) ||
      !records(in, p, List::buf6, layout.buf6, layout.buf6count) || !blocks(in, p, layout)) {
    return false;
  }
  if (in.size < layout.end && !p.endsEarly(in.size, layout.end)) return false;
  // What the run read past the layout: nothing of a file that ends before.
  const std::uint64_t past = in.size > layout.end ? in.size - layout.end : 0;
  return p.after(layout.end, past > 0 ? in.bytes.get() + layout.end : nullptr, past);
}

}  // namespace mapsift
