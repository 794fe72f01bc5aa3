/*
 * Rewrites text for display from front to back, copying what may stay and replacing the rest.
 * Masking and escaping build new strings, while CredentialsOf returns a view into its argument.
 * Escaping relies on the UTF-8 helpers to tell whole characters from stray bytes.
 */
#include "core/safe_text.h"

#include "bytes/hex.h"
#include "bytes/utf8.h"

namespace httpclient {

std::string MaskAll(std::string_view text, std::string_view secret) {
  // find would match an empty secret at 0 and consume nothing, so the loop below would never end.
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t at; (at = text.find(secret)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(kMask);
    text.remove_prefix(at + secret.size());
  }
  return out.append(text);
}

std::string_view CredentialsOf(std::string_view authorization) {
  const size_t space = authorization.find(' ');
  if (space == std::string_view::npos) return authorization;
  std::string_view rest = authorization.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = internal::ValidSequenceLength(text, i);
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\\') {
      // Doubled, so that no text from outside reads like one of the escapes.
      out.append("\\\\");
    } else if (n == 0 || c < 0x20 || c == 0x7f) {
      out.append("\\x");
      internal::AppendHex(&out, c, 2);
    } else {
      if (const char32_t cp = internal::CodePointAt(text, i, n); internal::IsHiddenControl(cp)) {
        out.append("\\u");
        internal::AppendHex(&out, cp, 4);
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    }
    // An escaped byte is passed alone: E2 41 gives \xe2, then A.
    ++i;
  }
  return out;
}

}  // namespace httpclient
