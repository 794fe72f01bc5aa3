#include "auth/uuid.h"

#include <openssl/rand.h>
#include <unistd.h>

namespace httpclient::internal {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Status 70 (EX_SOFTWARE) stays clear of the tool's own statuses 1 to 4.
constexpr int kSecureRandomFailedStatus = 70;

}  // namespace

void SecureRandomFailed() {
  static constexpr char kMessage[] = "fatal: secure random source failed\n";
  // One write so the line cannot interleave with other threads' output.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(kSecureRandomFailedStatus);
}

void AppendUUIDv4(std::string* out) {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) SecureRandomFailed();
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const size_t start = out->size();
  out->resize(start + 36);
  char* p = out->data() + start;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0f];
  }
}

}  // namespace httpclient::internal
