// The text nlohmann's parser reads in place of a JSON document, so that it
// accepts what mainstream readers (Go's encoding/json, Python's json) accept
// and reads it as they do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace httpclient::json::internal {

struct ParserText {
  // The document with three rewrites, none of which makes an invalid document
  // valid or changes its structure:
  // - inside strings, every byte outside a valid UTF-8 sequence becomes U+FFFD;
  // - a \u escape of a lone surrogate (one not paired as high then low)
  //   becomes \ufffd;
  // - a number beyond the range of a double becomes 0 (nlohmann refuses the
  //   whole document for it; no field takes a number's value).
  std::string text;
  // When the document is an object: the value of each of its members, in
  // order, exactly as written in the original (surrounding white space left
  // out). Meaningful only for a document that parses.
  std::vector<std::string_view> members;
};

ParserText PrepareForParser(std::string_view document);

}  // namespace httpclient::json::internal
