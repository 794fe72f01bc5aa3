// A TLS listener on 127.0.0.1 that passes what it decrypts on to a plain
// local port and the answers back: put in front of a ConnectProxy, it makes
// an https:// proxy whose certificate the test chose.
//
//   testsupport::ConnectProxy proxy(routes);
//   testsupport::TlsFront front(proxy.port(), certs.cert_file(), certs.key_file());
//   ... HTTPS_PROXY=front.URL() ...
#pragma once

#include <atomic>
#include <string>

#include "support/raw_server.h"

namespace testsupport {

class TlsFront {
 public:
  // Serves `cert_file` (PEM, its chain) with `key_file`, passing on to
  // 127.0.0.1:`upstream_port`. Throws std::runtime_error when the files do
  // not load.
  TlsFront(int upstream_port, const std::string& cert_file, const std::string& key_file);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // "https://127.0.0.1:<port>"
  std::string URL() const;
  int port() const { return server_.port(); }
  // Handshakes that completed.
  int Handshakes() const { return handshakes_.load(); }

 private:
  void Serve(RawConnection& c);

  const int upstream_port_;
  void* ctx_;  // SSL_CTX, kept out of this header
  std::atomic<int> handshakes_{0};
  RawServer server_;  // last: stopped before the members it uses
};

}  // namespace testsupport
