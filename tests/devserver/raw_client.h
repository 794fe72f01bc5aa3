// A client that speaks bytes, not HTTP, to a server on 127.0.0.1: for heads
// that no HTTP library would send (too large, too slow, never finished).
// Every wait is bounded by a time the caller gives.
#pragma once

#include <chrono>
#include <string>

namespace devservertest {

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`; ok() says whether it did.
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends all of `bytes` unless the connection fails first, or no byte can be
  // sent for 30 s; false then.
  bool Send(const std::string& bytes);

  // Reads what has arrived without waiting. False once the server has closed
  // the connection (the end of the stream, or a reset).
  bool Poll();

  // Reads until the server closes the connection or `limit` passes. True when
  // it closed.
  bool ReadUntilClosed(std::chrono::milliseconds limit);

  // Everything received so far.
  const std::string& received() const { return received_; }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

// Reads the peak resident set size of process `pid` (VmHWM in
// /proc/PID/status) in KiB; -1 when it cannot be read.
long PeakRssKib(int pid);

}  // namespace devservertest
