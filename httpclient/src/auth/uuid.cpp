#include "auth/uuid.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "bytes/hex.h"

namespace httpclient::internal {
namespace {

// Status 70 (EX_SOFTWARE) stays clear of the tool's own statuses 1 to 4.
constexpr int kSecureRandomFailedStatus = 70;

// Fills `out` from the kernel's secure random source. getrandom(2) blocks
// only until the kernel's pool is first seeded at boot; a signal can cut a
// read short, so it is repeated for the rest. Any other failure ends the
// process.
//
// The kernel rather than OpenSSL's DRBG: instantiating the DRBG fetches
// AES-CTR, which builds OpenSSL's algorithm tables and costs a one-shot run
// of the tool more than a millisecond.
void FillRandom(unsigned char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      SecureRandomFailed();
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace

void SecureRandomFailed() {
  static constexpr char kMessage[] = "fatal: secure random source failed\n";
  // One write so the line cannot interleave with other threads' output.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(kSecureRandomFailedStatus);
}

void AppendUUIDv4(std::string* out) {
  unsigned char b[16];
  FillRandom(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  out->reserve(out->size() + 36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out->push_back('-');
    AppendHex(out, b[i], 2);
  }
}

}  // namespace httpclient::internal
