// Where a request's head (request line, header lines, blank line) ends, found
// before the HTTP library reads it. The library reads header lines without a
// limit on their number, so the server checks the head's size and field count
// itself and hands the library only heads within both limits.
#pragma once

#include <cstddef>
#include <string_view>

namespace devserver {

struct HeadLimits {
  size_t max_bytes = 0;   // request line, header lines and the blank line together
  size_t max_fields = 0;  // header lines
};

enum class HeadState { kIncomplete, kComplete, kTooLarge };

// Scans a head as it arrives. Each call continues where the last one stopped,
// so a head that trickles in byte by byte costs linear time in all.
class HeadScanner {
 public:
  explicit HeadScanner(HeadLimits limits) : limits_(limits) {}

  // `received` is everything received for this head so far; it only grows
  // between calls. kTooLarge once either limit is passed before the head ends.
  HeadState Scan(std::string_view received);

  // The head's length in bytes, blank line included, once Scan said kComplete.
  size_t head_size() const { return head_size_; }

 private:
  HeadLimits limits_;
  size_t scanned_ = 0;     // bytes of `received` looked at
  size_t line_start_ = 0;  // where the current line begins
  size_t lines_ = 0;       // complete lines, the request line included
  size_t head_size_ = 0;
};

}  // namespace devserver
