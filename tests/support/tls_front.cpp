/*
 * Ends TLS on each connection that server_ hands to Serve and relays the bytes over a new plain
 * connection to the upstream port. One context, loaded in the constructor, serves all connections
 * until the destructor has stopped the server.
 */
#include "support/tls_front.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string_view>

#include "support/loopback_socket.h"

namespace testsupport {
namespace {

SSL_CTX* MakeContext(const std::string& cert_file, const std::string& key_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // Freeing null does nothing, so this also covers a failed SSL_CTX_new.
    SSL_CTX_free(ctx);
    throw std::runtime_error("TlsFront: cannot load " + cert_file + " and " + key_file);
  }
  return ctx;
}

}  // namespace

TlsFront::TlsFront(int upstream_port, const std::string& cert_file, const std::string& key_file)
    : upstream_port_(upstream_port),
      ctx_(MakeContext(cert_file, key_file)),
      server_([this](RawConnection& c) { Serve(c); }) {}

TlsFront::~TlsFront() {
  // Serve creates its SSL objects from ctx_, so the server must stop before the context is freed;
  // server_'s own destructor would run too late.
  server_.Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsFront::URL() const { return "https://127.0.0.1:" + std::to_string(port()); }

void TlsFront::Serve(RawConnection& c) {
  std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(static_cast<SSL_CTX*>(ctx_)), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), c.fd()) != 1 || SSL_accept(ssl.get()) != 1) return;
  // Counted before the upstream connection, so a handshake counts even if that fails.
  ++handshakes_;
  const int upstream = ConnectLoopback(upstream_port_);
  if (upstream < 0) return;
  // Decrypted bytes to the upstream, its answers back through TLS, until
  // either side is done.
  pollfd fds[2] = {{c.fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
  char buf[16384];
  for (bool open = true; open;) {
    // Bytes already decrypted inside OpenSSL no longer make the socket readable, so polling while
    // some are pending could wait forever.
    if (SSL_pending(ssl.get()) == 0 && ::poll(fds, 2, -1) <= 0) break;
    if (SSL_pending(ssl.get()) > 0 || fds[0].revents != 0) {
      const int n = SSL_read(ssl.get(), buf, sizeof buf);
      open = n > 0 && SendAll(upstream, std::string_view(buf, static_cast<size_t>(n)));
    }
    if (open && fds[1].revents != 0) {
      const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
      open = n > 0 && SSL_write(ssl.get(), buf, static_cast<int>(n)) == n;
    }
    // The next round may skip poll, and a stale upstream flag would then lead to a blocking recv.
    fds[0].revents = fds[1].revents = 0;
  }
  ::close(upstream);
}

}  // namespace testsupport
