// Writes the example files into the folder named on the command line:
//   game.ovl  an overlay file: MZ header, overlay header, a jump table of six slots
//   game.exe  a DOS EXE whose load image holds a far-jump stub table at file
//             offset 0x1a2 (slots 0 to 9), its segment words relocated
//   world.wld a world file with three buf4 and two buf6 records
// They are made up from scratch to show the formats; none is real program data.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "le16.h"

namespace {

using common::appendLe16;

// Pads or cuts `s` to exactly `n` bytes, padding with zero bytes.
std::string fixed(std::string s, std::size_t n) {
  s.resize(n, '\0');
  return s;
}

std::string overlay() {
  std::string f;
  appendLe16(f, 0x5a4d);  // "MZ"
  appendLe16(f, 0x0058);  // bytes on the last page
  appendLe16(f, 0x0001);  // pages
  appendLe16(f, 0x0000);  // relocations
  appendLe16(f, 0x0002);  // header size in paragraphs: the overlay header lies at 0x20
  for (int i = 0; i < 9; ++i) appendLe16(f, 0);
  f = fixed(f, 0x20);
  f += fixed("EXAMPLE OVERLAY 1.0", 24);
  appendLe16(f, 0x0020);  // header_paragraphs
  appendLe16(f, 0x1000);  // base_segment
  appendLe16(f, 0x0002);  // first_slot
  appendLe16(f, 0x1a00);  // size1
  appendLe16(f, 0x0240);  // size2
  const std::vector<std::uint16_t> offsets = {0x0010, 0x01f4, 0x0388, 0x0412, 0x0a00, 0x0c5e};
  appendLe16(f, static_cast<std::uint16_t>(offsets.size()));
  for (auto o : offsets) appendLe16(f, o);
  return f;
}

// A DOS EXE: a 6-paragraph header, then the load image. The image holds
// NOPs and the stub table, slots 0 to 9 at image offset 0x142 (file offset
// 0x1a2), each stub a jmp far 0:0 whose segment word is listed in the
// relocation table, as a linker lists it.
std::string exe() {
  constexpr std::size_t header = 0x60;
  constexpr std::size_t size = 0x300;
  constexpr std::size_t stubs = 0x142;  // in the image
  constexpr std::size_t slots = 10;
  std::string f;
  appendLe16(f, 0x5a4d);                                            // "MZ"
  appendLe16(f, static_cast<std::uint16_t>(size % 512));            // bytes in the last page
  appendLe16(f, static_cast<std::uint16_t>((size + 511) / 512));    // 512-byte pages
  appendLe16(f, static_cast<std::uint16_t>(slots));                 // relocations
  appendLe16(f, static_cast<std::uint16_t>(header / 16));           // header paragraphs
  appendLe16(f, 0x0010);                                            // minimum extra paragraphs
  appendLe16(f, 0xffff);                                            // maximum extra paragraphs
  appendLe16(f, static_cast<std::uint16_t>((size - header) / 16));  // SS, behind the image
  appendLe16(f, 0x0100);                                            // SP
  appendLe16(f, 0);                                                 // checksum
  appendLe16(f, 0);                                                 // IP
  appendLe16(f, 0);                                                 // CS
  appendLe16(f, 0x001c);                                            // the relocation table's offset
  appendLe16(f, 0);                                                 // overlay number
  for (std::size_t s = 0; s < slots; ++s) {
    appendLe16(f, static_cast<std::uint16_t>(stubs + 5 * s + 3));  // the stub's segment word
    appendLe16(f, 0);
  }
  f = fixed(f, header);
  std::string image(size - header, static_cast<char>(0x90));  // NOPs
  for (std::size_t s = 0; s < slots; ++s) {
    const std::size_t at = stubs + 5 * s;
    image[at] = static_cast<char>(0xea);
    for (std::size_t k = 1; k < 5; ++k) image[at + k] = 0;
  }
  return f + image;
}

std::string world() {
  std::string f;
  appendLe16(f, 0x0102);  // buf1
  appendLe16(f, 3);       // buf4count
  appendLe16(f, 0xffff);  // buf2
  appendLe16(f, 0x0010);  // buf3
  for (int i = 0; i < 3; ++i) {
    std::string r;
    appendLe16(r, static_cast<std::uint16_t>(0x10 * (i + 1)));
    appendLe16(r, static_cast<std::uint16_t>(0x8020 + i));
    r += "AB";
    r += "\xee\xee";
    appendLe16(r, static_cast<std::uint16_t>(-2 - i));
    r += std::string(6, '\x09');
    f += r;
  }
  appendLe16(f, 2);  // buf6count
  for (int j = 0; j < 2; ++j) {
    std::string r;
    appendLe16(r, static_cast<std::uint16_t>(-2 + j));
    appendLe16(r, 0x1234);
    r += "hi";
    r += fixed("unnamed", 16);
    appendLe16(r, static_cast<std::uint16_t>(300 * (j + 1)));
    r += std::string("\x00\x7f", 2);
    r += "--";
    r += "~ ";
    r += std::string(6, '\0');
    f += r;
  }
  f += fixed("buf7: the first hundred-byte block", 100);
  f += fixed("buf8: the second", 100);
  f += fixed("buf9: the third", 100);
  std::string b10;
  for (int i = 0; i < 256; ++i) b10 += static_cast<char>(i);
  f += b10;
  std::string b11;
  while (b11.size() < 750) b11 += "The quick brown fox jumps over the lazy dog. ";
  f += fixed(b11, 750);
  return f;
}

bool save(const std::string& dir, const char* name, const std::string& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cout << "Unable to write " << dir << "/" << name << std::endl;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cout << "Syntax: make_examples output_dir" << std::endl;
    return 1;
  }
  const bool ok = save(argv[1], "game.ovl", overlay()) && save(argv[1], "game.exe", exe()) &&
                  save(argv[1], "world.wld", world());
  return ok ? 0 : 1;
}
