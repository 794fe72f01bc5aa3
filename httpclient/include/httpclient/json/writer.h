// The JSON writer for everything the library and the tool write: error
// records, the result document, token segments and request bodies.
//
// Strings are escaped the same way everywhere: '"' and '\' get a backslash;
// \b \f \n \r \t by name; other control characters as \u00xx (lower-case hex);
// '<' '>' '&' as \u003c \u003e \u0026; the C1 controls U+0080-U+009F, the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and U+2028, U+2029 as \u and four lower-case hex digits
// (\u009b, \u202e), so that a terminal showing the text is not reordered;
// every byte outside a valid UTF-8 sequence as \ufffd. All other text,
// Chinese included, stays as UTF-8; a reader decodes every escape to the
// character it stands for.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "httpclient/error.h"

namespace httpclient::json {

// Appends `s` as a quoted JSON string to `out`.
void AppendString(std::string* out, std::string_view s);

// A streaming writer. Members come out in the order they are written; with an
// indent of n > 0, each nested member goes on its own line indented by n
// spaces per level, and keys are followed by ": ". Empty containers stay "{}"
// and "[]". A value JSON cannot hold (NaN, infinity) sets error() and writes
// nothing; callers check error() before using the text.
class Writer {
 public:
  explicit Writer(int indent = 0) : indent(indent) { out.reserve(kFirstRoom); }

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  // A number literal already in JSON form, written as it stands.
  void Number(std::string_view literal);
  void Bool(bool v);
  void Null();

  const Error& error() const { return err; }
  const std::string& str() const { return out; }
  std::string Take() { return std::move(out); }

 private:
  void beforeValue();
  void open(char c);
  void close(char c);
  void newline(size_t depth);

  // Room for a small document in one allocation, rather than growing to it.
  static constexpr size_t kFirstRoom = 128;

  int indent;
  std::string out;
  // One byte per open container, 1 once it has a member: a string, whose
  // first 15 levels need no allocation.
  std::string has_members;
  bool afterKey = false;
  Error err;
};

// A JSON document held in memory: the body value of Post, Put and Patch.
// Object members keep the order they were added in (a record in declaration
// order); FromMap gives an object with its keys sorted, as maps are written.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : value(b) {}
  Value(int v) : value(static_cast<int64_t>(v)) {}
  Value(int64_t v) : value(v) {}
  Value(double v) : value(v) {}
  Value(const char* s) : value(std::string(s)) {}
  Value(std::string s) : value(std::move(s)) {}
  Value(Array a) : value(std::move(a)) {}
  Value(Object o) : value(std::move(o)) {}

  static Value FromMap(const std::map<std::string, std::string>& m);

  void WriteTo(Writer* w) const;

 private:
  std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> value;
};

// Writes `v` as JSON text: compact when indent is 0, no trailing line break.
Result<std::string> Marshal(const Value& v, int indent = 0);

}  // namespace httpclient::json
