/*
 * Builds errors as immutable nodes, each holding its full text and a link to its cause, and
 * searches such chains from the outermost node inwards. An Error without a node means no error.
 * Nodes are shared, so copies of one error still match each other in Is.
 */
#include "httpclient/error.h"

namespace httpclient {

struct Error::Rep {
  std::string text;
  std::shared_ptr<const ErrorDetail> detail;
  Error cause;
};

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
  // Taken before the next statement moves `detail` away; `detail` must not be null.
  std::string text = detail->Text();
  return Error(
      std::make_shared<const Rep>(Rep{std::move(text), std::move(detail), std::move(cause)}));
}

const std::string& Error::Text() const {
  static const std::string kEmpty;
  return rep ? rep->text : kEmpty;
}

Error Error::Cause() const { return rep ? rep->cause : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.rep) return !rep;
  for (const Rep* r = rep.get(); r != nullptr; r = r->cause.rep.get()) {
    // Identity counts, not text: two errors made by separate calls of New with the same text do
    // not match.
    if (r == target.rep.get()) return true;
  }
  return false;
}

const void* Error::findDetail(const void* (*match)(const ErrorDetail*)) const {
  for (const Rep* r = rep.get(); r != nullptr; r = r->cause.rep.get()) {
    if (r->detail) {
      if (const void* found = match(r->detail.get())) return found;
    }
  }
  return nullptr;
}

}  // namespace httpclient
