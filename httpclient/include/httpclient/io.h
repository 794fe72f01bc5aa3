// Byte streams: request bodies are Readers, response bodies are Bodies
// (a Reader that must be closed).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "httpclient/error.h"

namespace httpclient {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `len` bytes into `buf` and returns how many it read. A return
  // of 0 with `*err` empty means the end of the stream; on failure `*err` is set.
  virtual size_t Read(char* buf, size_t len, Error* err) = 0;
};

class Body : public Reader {
 public:
  // Releases the stream; reading afterwards fails. Closing twice is harmless.
  virtual Error Close() = 0;
};

// An in-memory body over a byte string: the JSON request body, and the
// buffered response body of the API client. Closing it does nothing.
class BytesReader : public Body {
 public:
  explicit BytesReader(std::string data) : data(std::move(data)) {}
  size_t Read(char* buf, size_t len, Error* err) override;
  Error Close() override { return Error(); }
  // Moves the read position back to the start.
  void Rewind() { pos = 0; }
  // The bytes from the read position to the end.
  std::string_view Remaining() const { return std::string_view(data).substr(pos); }
  // The bytes from the read position to the end, which the reader then is
  // at: reading them without a copy. The view lives as long as the reader.
  std::string_view Take() {
    const std::string_view rest = Remaining();
    pos = data.size();
    return rest;
  }
  size_t Size() const { return data.size(); }

 private:
  std::string data;
  size_t pos = 0;
};

// Reads `r` to its end, appending to `*out`. Returns the first read error;
// `*out` then holds what was read before it.
Error ReadAll(Reader& r, std::string* out);

// Hands the bytes of `r`, from its read position on, to `take` in order, a
// piece at a time, until the stream ends (no error), a read fails (that error;
// what came before it was handed over) or `take` returns false (no error;
// nothing is lost: a later Read or ReadEach goes on after that piece). A piece
// is never empty and lives only during its call. A network body hands over its
// bytes in the buffers they arrive in, so none is copied; a BytesReader (the
// class itself) hands over its rest in one piece; any other stream is read in
// 16 KiB pieces.
//
// A network body runs `take` while it drives the exchange: a read or close of
// the same body from inside `take` fails with an error (return false to stop
// instead), and `take` must not wait for another thread that uses the body.
// An exception from `take` propagates out of ReadEach; a network body has then
// failed (later reads report it), and an exchange it cut short loses its
// connection.
Error ReadEach(Reader& r, const std::function<bool(std::string_view)>& take);

}  // namespace httpclient
