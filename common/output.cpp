#include "output.h"

#include <streambuf>

#include "stream.h"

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
  // All of it, waited for where standard output is non-blocking.
  lost_ = !writeWaiting(fd_, bytes.data(), bytes.size());
  return !lost_;
}

}  // namespace common
