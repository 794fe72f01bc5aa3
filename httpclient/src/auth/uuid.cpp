#include "auth/uuid.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/hex.h"

namespace httpclient::internal {
namespace {

// Status 70 (EX_SOFTWARE) stays clear of the tool's own statuses 1 to 4.
constexpr int kSecureRandomFailedStatus = 70;

// Fills `out` from the kernel's secure random source. getrandom(2) blocks
// only until the kernel's pool is first seeded at boot; a signal can cut a
// large read short, so it is repeated for the rest. Any other failure ends
// the process.
//
// The kernel rather than OpenSSL's DRBG: instantiating the DRBG fetches
// AES-CTR, which builds OpenSSL's algorithm tables and costs a one-shot run
// of the tool more than a millisecond; a batched system call costs about
// 50 ns per UUID.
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

// Random bytes drawn in batches: a system call costs far more than the 16
// bytes of one UUID, so one call serves many UUIDs. The batch
// lives on a page the kernel wipes in a forked child (MADV_WIPEONFORK): the
// child sees no bytes left and draws its own, so parent and child never hand
// out the same UUID. Without that guarantee no batch is kept.
class RandomBatch {
 public:
  RandomBatch() {
    void* p =
        mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    if (madvise(p, sizeof(Page), MADV_WIPEONFORK) != 0) {
      munmap(p, sizeof(Page));
      return;
    }
    page_ = static_cast<Page*>(p);
  }
  ~RandomBatch() {
    if (page_ != nullptr) munmap(page_, sizeof(Page));
  }
  RandomBatch(const RandomBatch&) = delete;
  RandomBatch& operator=(const RandomBatch&) = delete;

  void Take16(unsigned char out[16]) {
    if (page_ == nullptr) {
      FillRandom(out, 16);
      return;
    }
    if (page_->left < 16) {
      FillRandom(page_->bytes, sizeof page_->bytes);
      page_->left = sizeof page_->bytes;
    }
    page_->left -= 16;
    std::memcpy(out, page_->bytes + page_->left, 16);
  }

 private:
  struct Page {
    size_t left;  // unused bytes at the start of `bytes`; zero after a fork
    unsigned char bytes[512];
  };
  Page* page_ = nullptr;
};

}  // namespace

void SecureRandomFailed() {
  static constexpr char kMessage[] = "fatal: secure random source failed\n";
  // One write so the line cannot interleave with other threads' output.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(kSecureRandomFailedStatus);
}

void AppendUUIDv4(std::string* out) {
  // One batch per thread: no lock, and nothing shared between threads.
  thread_local RandomBatch batch;
  unsigned char b[16];
  batch.Take16(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const size_t start = out->size();
  out->resize(start + 36);
  char* p = out->data() + start;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kLowerHexDigits[b[i] >> 4];
    *p++ = kLowerHexDigits[b[i] & 0x0f];
  }
}

}  // namespace httpclient::internal
