#include "auth/uuid.h"

#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace httpclient::internal {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Status 70 (EX_SOFTWARE) stays clear of the tool's own statuses 1 to 4.
constexpr int kSecureRandomFailedStatus = 70;

// Random bytes drawn from RAND_bytes in batches. Each RAND_bytes call costs
// far more than the 16 bytes of one UUID (locks and DRBG bookkeeping, about
// as much as signing the token), so one call serves many UUIDs. The batch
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
      if (RAND_bytes(out, 16) != 1) SecureRandomFailed();
      return;
    }
    if (page_->left < 16) {
      if (RAND_bytes(page_->bytes, sizeof page_->bytes) != 1) SecureRandomFailed();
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
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0f];
  }
}

}  // namespace httpclient::internal
