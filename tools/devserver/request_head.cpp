#include "request_head.h"

#include <algorithm>

namespace devserver {

HeadState HeadScanner::Scan(std::string_view received) {
  if (head_size_ > 0) return HeadState::kComplete;
  const size_t end = std::min(received.size(), limits_.max_bytes);
  for (; scanned_ < end; ++scanned_) {
    if (received[scanned_] != '\n') continue;
    // The HTTP library ends a head only at a line that is exactly CR LF; a
    // bare LF line is a line like any other to it, and so it is here.
    const bool blank = scanned_ == line_start_ + 1 && received[line_start_] == '\r';
    if (blank && lines_ > 0) {
      head_size_ = scanned_ + 1;
      return HeadState::kComplete;
    }
    ++lines_;
    line_start_ = scanned_ + 1;
    if (lines_ - 1 > limits_.max_fields) return HeadState::kTooLarge;
  }
  return received.size() >= limits_.max_bytes ? HeadState::kTooLarge : HeadState::kIncomplete;
}

}  // namespace devserver
