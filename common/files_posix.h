// What the two POSIX files of the file layer share (file_posix.cpp,
// whole_file_posix.cpp); no other file includes it.
#pragma once

#include <cerrno>

namespace common::posix {

// Runs `call` until it succeeds or fails with an error other than EINTR.
template <typename Call>
auto retry(Call call) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace common::posix
