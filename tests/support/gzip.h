// Gzip bodies for tests: plain ones, and bombs that are small on the wire and
// huge once decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// `data` as one gzip member.
std::string Gzip(std::string_view data);

// One gzip member decoding to `text` followed by `spaces` spaces: with a JSON
// document as `text`, the whole decoded body is that same valid document.
// About a thousandth of the decoded size on the wire.
std::string GzipBomb(std::string_view text, size_t spaces);

// A gzip stream that never ends: `start` once, then `segment` over and over,
// decodes to `text` followed by spaces without end.
struct EndlessGzip {
  std::string start;
  std::string segment;
};
EndlessGzip MakeEndlessGzip(std::string_view text);

}  // namespace testsupport
