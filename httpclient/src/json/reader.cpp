#include "httpclient/json/reader.h"

#include <nlohmann/json.hpp>

#include "json/parser_text.h"

namespace httpclient::json {
namespace {

using nlohmann::json;

// Nesting deeper than this is refused rather than walked.
constexpr size_t kMaxDepth = 10000;

// Folds a member name for matching the way Go's encoding/json does: each
// character becomes the smallest of the characters that Unicode's simple case
// folding takes to one another. For the ASCII keys of a record that leaves
// ASCII letters in upper case and two more characters that fold onto ASCII
// letters, the Kelvin sign (K) and the long s (S); a dotless i folds to
// nothing but itself.
std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      out.push_back('K');
      i += 2;
    } else if (name.substr(i, 2) == "\xC5\xBF") {  // U+017F
      out.push_back('S');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Walks the parser's events. Assignments are collected and applied only when
// the whole text has parsed, so invalid JSON fills nothing.
class Decoder : public nlohmann::json_sax<json> {
 public:
  Decoder(const std::vector<Field>& fields, const std::vector<std::string_view>& members)
      : fields_(fields), members_(members) {
    folded_.reserve(fields.size());
    for (const auto& f : fields) folded_.push_back(Fold(f.key));
  }

  bool null() override { return Value(nullptr, true); }
  bool boolean(bool) override { return Value(nullptr); }
  bool number_integer(number_integer_t) override { return Value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Value(nullptr); }
  bool string(string_t& v) override { return Value(&v); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    ++member_;
    current_ = Match(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  struct Assignment {
    size_t field;
    std::string value;
  };
  const std::vector<Assignment>& pending() const { return pending_; }
  bool type_mismatch() const { return type_mismatch_; }
  bool top_level_not_object() const { return top_level_not_object_; }

 private:
  // The field a member name fills, as Go chooses it: the field of exactly
  // that key, else the first whose key folds to the same text; -1 for none.
  int Match(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == name) return static_cast<int>(i);
    }
    const std::string f = Fold(name);
    for (size_t i = 0; i < folded_.size(); ++i) {
      if (folded_[i] == f) return static_cast<int>(i);
    }
    return -1;
  }

  bool IsRaw(int field) const {
    return fields_[static_cast<size_t>(field)].kind == Field::Kind::kRaw;
  }

  // The current member's value as written, for a raw field.
  void TakeRaw() {
    const size_t m = static_cast<size_t>(member_);
    pending_.push_back({static_cast<size_t>(current_),
                        m < members_.size() ? std::string(members_[m]) : std::string()});
    current_ = -1;
  }

  // A scalar value; `text` is the string's when it is one. Null never counts
  // as a type mismatch.
  bool Value(std::string* text, bool is_null = false) {
    if (depth_ == 0) {
      if (!is_null) top_level_not_object_ = true;
      return true;
    }
    if (depth_ != 1 || current_ < 0) return true;
    if (IsRaw(current_)) {
      TakeRaw();
      return true;
    }
    if (text != nullptr) {
      pending_.push_back({static_cast<size_t>(current_), std::move(*text)});
    } else if (!is_null) {
      type_mismatch_ = true;
    }
    current_ = -1;
    return true;
  }

  bool Open(bool object) {
    if (++depth_ > kMaxDepth) return false;
    if (depth_ == 1 && !object) top_level_not_object_ = true;
    // A string field given an object or array; a raw one takes it when it
    // closes.
    if (depth_ == 2 && current_ >= 0 && !IsRaw(current_)) {
      type_mismatch_ = true;
      current_ = -1;
    }
    return true;
  }

  bool Close() {
    if (depth_ == 2 && current_ >= 0) TakeRaw();
    --depth_;
    return true;
  }

  const std::vector<Field>& fields_;
  const std::vector<std::string_view>& members_;
  std::vector<std::string> folded_;
  std::vector<Assignment> pending_;
  size_t depth_ = 0;
  int member_ = -1;   // the index of the top-level member being read
  int current_ = -1;  // the field that member fills, or -1
  bool type_mismatch_ = false;
  bool top_level_not_object_ = false;
};

}  // namespace

Error Decode(std::string_view text, const std::vector<Field>& fields) {
  // A byte-order mark is not JSON; the parser would skip it silently. A NUL
  // byte is never JSON either, but the parser would end the text there.
  if (text.starts_with("\xEF\xBB\xBF")) return Error::New("json: invalid character at start");
  if (text.find('\0') != std::string_view::npos) return Error::New("json: invalid JSON text");
  const internal::ParserText input = internal::PrepareForParser(text);
  Decoder d(fields, input.members);
  if (!json::sax_parse(input.text, &d, json::input_format_t::json, true, false)) {
    return Error::New("json: invalid JSON text");
  }
  if (d.top_level_not_object()) return Error::New("json: cannot decode a non-object value");
  for (const auto& a : d.pending()) *fields[a.field].target = a.value;
  if (d.type_mismatch()) return Error::New("json: member of the wrong type");
  return Error();
}

}  // namespace httpclient::json
