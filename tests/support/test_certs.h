// A throw-away certificate authority and a server certificate for
// 127.0.0.1, localhost and kTestServerName, made with OpenSSL when a test runs and written as
// PEM files, into a directory of the caller's or into a fresh temporary one
// removed again with a TestCerts. Point the client at ca_file
// (SSL_CERT_FILE) and the HTTPS test server at cert_file and key_file.
#pragma once

#include <string>

namespace testsupport {

// A name the server certificate also holds that resolves nowhere (".test" is
// reserved): an address that only a proxy of the test's can reach.
inline constexpr char kTestServerName[] = "inner-api.test";

// How the server certificate is made: by default an EC P-256 key and every
// name above in subjectAltName.
struct LeafOptions {
  int rsa_bits = 0;                       // an RSA key of this size instead
  bool subject_alt_name = true;           // false: the names only in the subject,
  const char* common_name = "127.0.0.1";  // as its common name
};

struct TestCertFiles {
  std::string ca_file;    // the CA certificate
  std::string cert_file;  // the server certificate, for 127.0.0.1, localhost, kTestServerName
  std::string key_file;   // the server's private key
};

// Makes a fresh CA and a server certificate it signs, and writes them and
// the server's key as ca.pem, server.pem and server-key.pem into `dir`.
// Throws std::runtime_error when OpenSSL or the file system fails.
TestCertFiles WriteTestCertificates(const std::string& dir, const LeafOptions& leaf = {});

// The same in a temporary directory of its own, removed with the object.
class TestCerts {
 public:
  TestCerts() : TestCerts(LeafOptions{}) {}
  explicit TestCerts(const LeafOptions& leaf);  // throws std::runtime_error when OpenSSL fails
  ~TestCerts();
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& ca_file() const { return ca_file_; }      // the CA certificate
  const std::string& cert_file() const { return cert_file_; }  // server certificate
  const std::string& key_file() const { return key_file_; }    // server private key

 private:
  std::string dir_, ca_file_, cert_file_, key_file_;
};

}  // namespace testsupport
