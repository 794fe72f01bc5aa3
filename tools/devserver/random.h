// Identifiers and secrets drawn from OpenSSL's secure random source. Access
// secrets, issued API keys and project IDs all come from here; when the source
// fails the process stops instead of handing out something guessable.
#pragma once

#include <cstddef>
#include <string>

namespace devserver {

// `bytes` random bytes as 2 * `bytes` lower-case hexadecimal digits.
std::string RandomHex(size_t bytes);

// A version-4 UUID in canonical lower-case form.
std::string NewUuid();

}  // namespace devserver
