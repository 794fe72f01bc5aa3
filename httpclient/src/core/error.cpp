/*
 * Errors are handles to shared, constant records holding a finished text, an optional detail and a
 * cause; a handle without a record means success. Is compares records by address along the cause
 * chain, so two errors with equal texts do not match unless they share one record.
 */
#include "httpclient/error.h"

namespace httpclient {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Rep>(Rep{std::move(text), nullptr, Error()}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.Text().size());
  text.append(prefix).append(": ").append(cause.Text());
  return Error(std::make_shared<const Rep>(Rep{std::move(text), nullptr, cause}));
}

Error Error::FromDetail(std::shared_ptr<const ErrorDetail> detail, Error cause) {
  // Taken first, because the detail is moved into the record below.
  std::string text = detail->Text();
  return Error(
      std::make_shared<const Rep>(Rep{std::move(text), std::move(detail), std::move(cause)}));
}

const std::string& Error::Text() const {
  static const std::string kEmpty;
  return rep_ ? rep_->text : kEmpty;
}

Error Error::Cause() const { return rep_ ? rep_->cause : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.rep_) return !rep_;
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.rep_.get()) {
    if (r == target.rep_.get()) return true;
  }
  return false;
}

}  // namespace httpclient
