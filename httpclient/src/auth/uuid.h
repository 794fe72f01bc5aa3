// Random (version 4) UUIDs for the "jti" claim.
#pragma once

#include <string>

namespace httpclient::internal {

// Appends a fresh version-4 UUID in canonical lower-case form (36 characters)
// made from 16 bytes drawn for it alone from the kernel's secure random
// source (getrandom(2)). If the source fails, the process stops through
// SecureRandomFailed: a token id must never be predictable.
void AppendUUIDv4(std::string* out);

// Writes "fatal: secure random source failed" to stderr in one write and
// ends the process at once with status 70, running no destructors.
[[noreturn]] void SecureRandomFailed();

}  // namespace httpclient::internal
