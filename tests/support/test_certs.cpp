/*
 * Builds a two-certificate chain in memory and writes it out as PEM. WriteTestCertificates makes
 * the self-signed CA first, because the server certificate takes its issuer name and signature
 * from it. Failures go through Check, which throws, and the smart pointers then free the keys and
 * certificates made so far. TestCerts runs the same steps in a fresh temporary directory and keeps
 * the paths until its destructor deletes that directory.
 */
#include "support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// Zero or a negative size selects the P-256 key; 2048, say, gives an RSA key of that many bits.
KeyPtr NewKey(int rsa_bits = 0) {
  KeyPtr k(rsa_bits > 0 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(rsa_bits))
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Check(k != nullptr, "key generation");
  return k;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the subject's public key and "keyid:always" is copied from the
  // issuer's key identifier, so the key must be set, and the CA's own extensions added, before
  // those values are parsed.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
                bool subject_alt_name = true) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates small clock differences; the end lies 7 * 24 * 3600 = 604800
  // seconds ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // Without an issuer the certificate signs itself, so its subject must be filled in before being
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    const std::string names = std::string("DNS:localhost,DNS:") + kTestServerName + ",IP:127.0.0.1";
    if (subject_alt_name) AddExt(cert.get(), signer, NID_subject_alt_name, names.c_str());
    AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, hence the test for > 0.
  Check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

// Writes `cert` when it is non-null, otherwise `key`, unencrypted since no cipher is passed.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open PEM file");
  bool ok = cert != nullptr
                ? PEM_write_X509(f, cert) == 1
                : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closed before the check, so a throw cannot leak the handle.
  std::fclose(f);
  Check(ok, "write PEM");
}

}  // namespace

TestCertFiles WriteTestCertificates(const std::string& dir, const LeafOptions& leaf) {
  TestCertFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  KeyPtr ca_key = NewKey();
  CertPtr ca = NewCert(ca_key.get(), "zorvanta test CA", nullptr, ca_key.get(), 1);
  KeyPtr key = NewKey(leaf.rsa_bits);
  CertPtr cert =
      NewCert(key.get(), leaf.common_name, ca.get(), ca_key.get(), 2, leaf.subject_alt_name);
  WritePem(files.ca_file, ca.get(), nullptr);
  WritePem(files.cert_file, cert.get(), nullptr);
  WritePem(files.key_file, nullptr, key.get());
  return files;
}

TestCerts::TestCerts(const LeafOptions& leaf) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zorvanta-certs-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real path only after this call.
  Check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  dir_ = tmpl;
  const TestCertFiles files = WriteTestCertificates(dir_, leaf);
  ca_file_ = files.ca_file;
  cert_file_ = files.cert_file;
  key_file_ = files.key_file;
}

TestCerts::~TestCerts() {
  // With an error_code, a failed removal is not thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace testsupport
