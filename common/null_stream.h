// A stream buffer that takes every character and keeps none, for running the
// printers in full where their output is not wanted (fuzz targets, benchmarks).
#pragma once

#include <streambuf>

namespace common {

class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace common
