/*
 * Builds JSON text in one output string. A caller opens containers, names members with Key and
 * adds values. All of these go through beforeValue, which decides from the stack has_members and
 * the flag afterKey whether a comma or a line break is due. Value::WriteTo drives the same calls
 * from a tree of values, and Marshal runs that over a fresh Writer and returns either the text or
 * the first error the Writer met.
 */
#include "httpclient/json/writer.h"

#include <charconv>
#include <cmath>

#include "bytes/hex.h"
#include "bytes/utf8.h"

namespace httpclient::json {
namespace {

using httpclient::internal::AppendHex;
using httpclient::internal::CodePointAt;
using httpclient::internal::IsHiddenControl;
using httpclient::internal::ValidSequenceLength;

}  // namespace

// Runs of plain bytes are not copied one by one: i moves on while start stays, and the run is
// appended when a byte needs an escape or the text ends. <, > and & are escaped too, although JSON
// allows them.
void AppendString(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = ValidSequenceLength(s, i);
      const char32_t cp = n != 0 && n < 4 ? CodePointAt(s, i, n) : 0;
      if (IsHiddenControl(cp)) {
        out->append(s.substr(start, i - start));
        out->append("\\u");
        AppendHex(out, cp, 4);
        i += n;
        start = i;
      } else if (n == 0) {
        out->append(s.substr(start, i - start));
        // Only one byte is skipped, so a valid character right after a bad byte is still read as
        // itself.
        out->append("\\ufffd");
        ++i;
        start = i;
      } else {
        i += n;
      }
      continue;
    }
    out->append(s.substr(start, i - start));
    // The controls JSON names with a letter of their own; every other byte
    // that stops here (a control, <, > or &) as \u00XX.
    static constexpr std::string_view kNamed = "\"\\\b\f\n\r\t";
    // Parallel to kNamed, index for index: a newline is found at 4, where this holds n. A change
    // to one string needs the same change to the other.
    static constexpr std::string_view kLetters = "\"\\bfnrt";
    if (const size_t at = kNamed.find(static_cast<char>(c)); at != std::string_view::npos) {
      out->push_back('\\');
      out->push_back(kLetters[at]);
    } else {
      out->append("\\u");
      AppendHex(out, c, 4);
    }
    ++i;
    start = i;
  }
  out->append(s.substr(start));
  out->push_back('"');
}

void Writer::newline(size_t depth) {
  out.push_back('\n');
  out.append(depth * static_cast<size_t>(indent), ' ');
}

// A value after a key belongs to a member whose comma Key has already placed, so it only clears
// the flag. At the top level there is nothing to separate.
void Writer::beforeValue() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (has_members.empty()) return;
  if (has_members.back() != 0) out.push_back(',');
  has_members.back() = 1;
  if (indent > 0) newline(has_members.size());
}

void Writer::open(char c) {
  // Must run before the push, so that the comma is judged by the enclosing container and not by
  // the new one.
  beforeValue();
  out.push_back(c);
  has_members.push_back(0);
}

void Writer::close(char c) {
  const bool had_members = !has_members.empty() && has_members.back() != 0;
  if (!has_members.empty()) has_members.pop_back();
  // The pop comes first, so the bracket lines up with the line that opened it. An empty container
  // stays on one line, as {} or [].
  if (had_members && indent > 0) newline(has_members.size());
  out.push_back(c);
}

void Writer::Key(std::string_view key) {
  beforeValue();
  AppendString(&out, key);
  out.append(indent > 0 ? ": " : ":");
  afterKey = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendString(&out, s);
}

void Writer::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::Double(double v) {
  if (!std::isfinite(v)) {
    // The first error is kept, and nothing is written for the value, so the text is incomplete
    // from here on.
    if (!err) {
      err = Error::New(std::string("json: unsupported value: ") +
                       (std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
    }
    return;
  }
  beforeValue();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::Number(std::string_view literal) {
  beforeValue();
  out.append(literal);
}

void Writer::Bool(bool v) {
  beforeValue();
  out.append(v ? "true" : "false");
}

void Writer::Null() {
  beforeValue();
  out.append("null");
}

Value Value::FromMap(const std::map<std::string, std::string>& m) {
  Object o;
  o.reserve(m.size());
  for (const auto& [k, v] : m) o.emplace_back(k, Value(v));
  return Value(std::move(o));
}

void Value::WriteTo(Writer* w) const {
  struct Visitor {
    Writer* w;
    void operator()(std::nullptr_t) const { w->Null(); }
    void operator()(bool b) const { w->Bool(b); }
    void operator()(int64_t v) const { w->Int(v); }
    void operator()(double v) const { w->Double(v); }
    void operator()(const std::string& s) const { w->String(s); }
    void operator()(const Array& a) const {
      w->BeginArray();
      for (const auto& e : a) e.WriteTo(w);
      w->EndArray();
    }
    void operator()(const Object& o) const {
      w->BeginObject();
      for (const auto& [k, v] : o) {
        w->Key(k);
        v.WriteTo(w);
      }
      w->EndObject();
    }
  };
  std::visit(Visitor{w}, value);
}

Result<std::string> Marshal(const Value& v, int indent) {
  Writer w(indent);
  v.WriteTo(&w);
  // WriteTo does not stop at an error, so the text is handed out only after this check.
  if (w.error()) return {std::string(), w.error()};
  return {w.Take(), Error()};
}

}  // namespace httpclient::json
