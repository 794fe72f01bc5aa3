#include "transport/ca_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "message/failure.h"

namespace httpclient {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "<8 lower-case hex digits>.<decimal>": a certificate under its subject
// hash, as c_rehash and update-ca-certificates write them ("r" marks CRLs).
bool IsHashedName(const char* name) {
  for (int i = 0; i < 8; ++i) {
    if (!IsHex(name[i])) return false;
  }
  if (name[8] != '.' || name[9] == '\0') return false;
  for (const char* p = name + 9; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

}  // namespace

CaLocations CaLocations::System() {
  return CaLocations{
      {
          "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Alpine
          "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
          "/etc/ssl/ca-bundle.pem",                             // openSUSE
          "/etc/pki/tls/cacert.pem",                            // OpenELEC
          "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7+
          "/etc/ssl/cert.pem",                                  // Alpine
      },
      {"/etc/ssl/certs", "/etc/pki/tls/certs"},
  };
}

bool HoldsHashedCertificates(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return false;
  while (const dirent* entry = readdir(d.get())) {
    if (IsHashedName(entry->d_name)) return true;
  }
  return false;
}

CaStore SelectCaStore(const std::string& file, const std::string& dir,
                      const CaLocations& defaults) {
  CaStore store;
  store.file = file;
  store.dir = dir;
  if (store.dir.empty()) {
    for (const std::string& d : defaults.dirs) {
      if (HoldsHashedCertificates(d)) {
        store.dir = d;
        break;
      }
    }
  }
  // A default directory stands in for the default bundle; a directory the
  // caller named holds what the caller chose and does not.
  const bool dir_stands_in = dir.empty() && !store.dir.empty();
  if (store.file.empty() && !dir_stands_in) {
    for (const std::string& b : defaults.bundles) {
      if (IsRegularFile(b)) {
        store.file = b;
        break;
      }
    }
  }
  if (store.file.empty() && store.dir.empty()) {
    store.err = NewTransportFailure(
        FailureKind::kTLS,
        "tls: no CA certificates found (no system CA bundle or certificate directory; set "
        "SSL_CERT_FILE to a CA bundle)");
  }
  return store;
}

}  // namespace httpclient
