// Error values: making, wrapping and the kind of a chain of causes.
#include "launcher/base/error.h"

#include "launcher/base/text.h"

namespace qm {

Error Error::make(std::string message, ErrorKind kind) {
  Error e;
  e.data_ = std::make_shared<const Data>(Data{std::move(message), kind, nullptr});
  return e;
}

Error Error::wrap(std::string_view format, const Error& cause) {
  Error e;
  e.data_ = std::make_shared<const Data>(Data{replaceAll(format, "%w", cause.message()),
                                              ErrorKind::kOther, std::make_shared<Error>(cause)});
  return e;
}

const std::string& Error::message() const {
  static const std::string empty;
  return data_ ? data_->message : empty;
}

const Error* Error::cause() const { return data_ ? data_->cause.get() : nullptr; }

ErrorKind Error::kind() const {
  for (const Error* e = this; e != nullptr && e->data_; e = e->cause()) {
    if (e->data_->kind != ErrorKind::kOther) return e->data_->kind;
  }
  return ErrorKind::kOther;
}

}  // namespace qm
