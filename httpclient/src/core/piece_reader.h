// The faster form of ReadEach that a stream can offer.
#pragma once

#include <functional>
#include <string_view>

#include "httpclient/error.h"

namespace httpclient::internal {

// A stream that can hand out its bytes in its own buffers. ReadEach then
// gives `take` those pieces rather than copying each into a buffer first:
// for a network body, the buffers libcurl delivers.
class PieceReader {
 public:
  using Take = std::function<bool(std::string_view)>;
  // ReadEach on this stream, with the same contract.
  virtual Error ReadEach(const Take& take) = 0;

 protected:
  ~PieceReader() = default;
};

}  // namespace httpclient::internal
