// Making text fit to show on a terminal or in a log: credentials masked, and
// bytes that another party controls unable to move the cursor, rewrite
// earlier lines or start a line that looks like one of ours.
#pragma once

#include <string>
#include <string_view>

namespace httpclient {

// What is shown in place of a credential.
inline constexpr std::string_view kMask = "********";

// `text` with every occurrence of `secret` replaced by kMask; unchanged when
// `secret` is empty.
std::string MaskAll(std::string_view text, std::string_view secret);

// The credentials of an "Authorization" value: what follows the scheme word
// ("Bearer abc" gives "abc"), or the whole value when it has no scheme.
std::string_view CredentialsOf(std::string_view authorization);

// `text` with \n, \r and \t written as such escapes, the other bytes below
// 0x20, 0x7F and every byte that is not part of valid UTF-8 as \xHH (lower
// case), the C1 and bidirectional controls and U+2028/U+2029 as \uHHHH
// (lower case), and a backslash as \\, so that an escape in the result is
// always one of these; all other valid UTF-8 stays as it is.
std::string EscapeControls(std::string_view text);

}  // namespace httpclient
