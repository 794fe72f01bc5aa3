// Putting outside text into a request path.
#pragma once

#include <string>
#include <string_view>

namespace zorvanta::cmd::mem0_setup {

// `text` as exactly one path segment: every byte other than A-Z, a-z, 0-9,
// "-", ".", "_" and "~" as %XX (upper case), and a segment that is exactly
// "." or ".." with each dot as %2E, so that it can neither add segments nor
// climb out of the path it is put into.
std::string EscapePathSegment(std::string_view text);

}  // namespace zorvanta::cmd::mem0_setup
