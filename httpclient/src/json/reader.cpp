#include "httpclient/json/reader.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "httpclient/json/writer.h"

namespace httpclient::json {
namespace {

using nlohmann::json;

// Nesting deeper than this is refused rather than walked.
constexpr size_t kMaxDepth = 10000;

// Upper-cases a member name for matching. Besides ASCII, the two letters whose
// upper case is ASCII (dotless i and long s) fold too, so "apıKey" matches
// "apiKey" the way a Unicode-aware case-insensitive match does.
std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (name.substr(i, 2) == "\xC4\xB1") {  // U+0131
      out.push_back('I');
      ++i;
    } else if (name.substr(i, 2) == "\xC5\xBF") {  // U+017F
      out.push_back('S');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Replaces every byte outside a valid UTF-8 sequence with U+FFFD. Outside
// strings such a byte is a syntax error either way; inside them it becomes
// the replacement character instead of failing the whole document.
std::string SanitizeUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = httpclient::internal::ValidSequenceLength(text, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Walks the parser's events. Assignments are collected and applied only when
// the whole text has parsed, so invalid JSON fills nothing.
class Decoder : public nlohmann::json_sax<json> {
 public:
  explicit Decoder(const std::vector<Field>& fields) {
    folded_.reserve(fields.size());
    for (const auto& f : fields) folded_.push_back(Fold(f.key));
  }

  bool null() override { return Value([](Writer* w) { w->Null(); }, true); }
  bool boolean(bool v) override {
    return Value([v](Writer* w) { w->Bool(v); });
  }
  bool number_integer(number_integer_t v) override {
    return Value([v](Writer* w) { w->Int(v); });
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Value([v](Writer* w) { w->Uint(v); });
  }
  bool number_float(number_float_t, const string_t& text) override {
    // Kept as written, so a raw member reads back exactly.
    return Value([&text](Writer* w) { w->Number(text); });
  }
  bool string(string_t& v) override {
    if (depth_ == 1 && current_ >= 0 && kind(current_) == Field::Kind::kString) {
      pending_.push_back({current_, v});
      current_ = -1;
      return true;
    }
    return Value([&v](Writer* w) { w->String(v); });
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(false); }

  bool key(string_t& name) override {
    if (raw_) {
      raw_->Key(name);
      return true;
    }
    if (depth_ != 1) return true;
    current_ = -1;
    const std::string f = Fold(name);
    for (size_t i = 0; i < folded_.size(); ++i) {
      if (folded_[i] == f) current_ = static_cast<int>(i);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  void set_fields(const std::vector<Field>* fields) { fields_ = fields; }

  struct Assignment {
    int field;
    std::string value;
  };
  const std::vector<Assignment>& pending() const { return pending_; }
  bool type_mismatch() const { return type_mismatch_; }
  bool top_level_not_object() const { return top_level_not_object_; }

 private:
  Field::Kind kind(int i) const { return (*fields_)[static_cast<size_t>(i)].kind; }

  // A scalar value. `is_null` values never count as a type mismatch.
  template <typename Emit>
  bool Value(Emit emit, bool is_null = false) {
    if (raw_) {
      emit(raw_.get());
      return true;
    }
    if (depth_ == 0) {
      if (!is_null) top_level_not_object_ = true;
      return true;
    }
    if (depth_ == 1 && current_ >= 0) {
      if (kind(current_) == Field::Kind::kRaw) {
        Writer w;
        emit(&w);
        pending_.push_back({current_, w.Take()});
      } else if (!is_null) {
        type_mismatch_ = true;
      }
      current_ = -1;
    }
    return true;
  }

  bool Open(bool object) {
    if (++depth_ > kMaxDepth) return false;
    if (raw_) {
      object ? raw_->BeginObject() : raw_->BeginArray();
      return true;
    }
    if (depth_ == 1) {
      if (!object) top_level_not_object_ = true;
      return true;
    }
    if (depth_ == 2 && current_ >= 0) {
      if (kind(current_) == Field::Kind::kRaw) {
        raw_ = std::make_unique<Writer>();
        raw_depth_ = depth_;
        object ? raw_->BeginObject() : raw_->BeginArray();
        return true;
      }
      type_mismatch_ = true;
      current_ = -1;
    }
    return true;
  }

  bool Close(bool object) {
    if (raw_) {
      object ? raw_->EndObject() : raw_->EndArray();
      if (depth_ == raw_depth_) {
        pending_.push_back({current_, raw_->Take()});
        raw_.reset();
        current_ = -1;
      }
    }
    --depth_;
    return true;
  }

  const std::vector<Field>* fields_ = nullptr;
  std::vector<std::string> folded_;
  std::vector<Assignment> pending_;
  size_t depth_ = 0;
  int current_ = -1;  // the field of the member being read at depth 1, or -1
  std::unique_ptr<Writer> raw_;  // collects a raw member's value
  size_t raw_depth_ = 0;
  bool type_mismatch_ = false;
  bool top_level_not_object_ = false;
};

}  // namespace

Error Decode(std::string_view text, const std::vector<Field>& fields) {
  // A byte-order mark is not JSON; the parser would skip it silently.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error::New("json: invalid character at start");
  const std::string clean = SanitizeUTF8(text);
  Decoder d(fields);
  d.set_fields(&fields);
  if (!json::sax_parse(clean, &d, json::input_format_t::json, true, false)) {
    return Error::New("json: invalid JSON text");
  }
  if (d.top_level_not_object()) return Error::New("json: cannot decode a non-object value");
  for (const auto& a : d.pending()) *fields[static_cast<size_t>(a.field)].target = a.value;
  if (d.type_mismatch()) return Error::New("json: member of the wrong type");
  return Error();
}

}  // namespace httpclient::json
