// A throw-away certificate authority and a server certificate for
// 127.0.0.1 and localhost, made with OpenSSL when a test runs and written as
// PEM files into a fresh temporary directory that is removed again with the
// object. Point the client at ca_file (SSL_CERT_FILE) and the HTTPS test
// server at cert_file and key_file.
#pragma once

#include <string>

namespace testsupport {

class TestCerts {
 public:
  TestCerts();  // throws std::runtime_error when OpenSSL fails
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
