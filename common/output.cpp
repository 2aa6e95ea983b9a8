#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <streambuf>

namespace common {

bool Output::write(std::string_view bytes) {
  if (lost_) return false;
  if (stream_ != nullptr) {
    std::streambuf* const sink = stream_->rdbuf();
    const auto size = static_cast<std::streamsize>(bytes.size());
    lost_ = !stream_->good() || sink == nullptr || sink->sputn(bytes.data(), size) != size ||
            sink->pubsync() != 0;
    if (lost_) stream_->setstate(std::ios_base::badbit);
    return !lost_;
  }
  // All of it, continuing after a short write and retrying after an
  // interruption.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w == 0 || errno != EINTR) {
      lost_ = true;
      return false;
    }
  }
  return true;
}

}  // namespace common
