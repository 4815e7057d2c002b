// Error values: making, wrapping and the kind of a chain of causes.
#include "launcher/base/error.h"

#include "launcher/base/text.h"

namespace qm {

Error Error::make(std::string message, ErrorKind kind) {
  Error e;
  e.data_ = std::make_shared<const Data>(Data{std::move(message), kind, nullptr});
  return e;
}

Error Error::aboutPath(std::string_view before, std::string path, std::string_view after,
                       ErrorKind kind) {
  Error e;
  std::string message = std::string(before) + path + std::string(after);
  e.data_ = std::make_shared<const Data>(
      Data{std::move(message), kind, nullptr, std::move(path), before.size()});
  return e;
}

Error Error::wrap(std::string_view format, const Error& cause) {
  Data data{replaceAll(format, "%w", cause.message()), ErrorKind::kOther,
            std::make_shared<Error>(cause)};
  // The cause's path is known where its message appears once.
  const std::size_t at = format.find("%w");
  if (cause.data_ && !cause.data_->path.empty() && at != std::string_view::npos &&
      format.find("%w", at + 2) == std::string_view::npos) {
    data.path = cause.data_->path;
    data.pathAt = at + cause.data_->pathAt;
  }
  Error e;
  e.data_ = std::make_shared<const Data>(std::move(data));
  return e;
}

Error Error::withKind(ErrorKind kind) const {
  if (!data_) return *this;
  Data data = *data_;
  data.kind = kind;
  Error e;
  e.data_ = std::make_shared<const Data>(std::move(data));
  return e;
}

Error Error::withPathMoved(std::string_view from, std::string_view to) const {
  if (!data_ || from.empty()) return *this;
  const std::string& path = data_->path;
  if (!path.starts_with(from) ||
      (path.size() > from.size() && path[from.size()] != '/' && path[from.size()] != '\\')) {
    return *this;
  }
  Data data = *data_;
  data.path = std::string(to) + path.substr(from.size());
  data.message = data_->message.substr(0, data_->pathAt) + data.path +
                 data_->message.substr(data_->pathAt + path.size());
  Error e;
  e.data_ = std::make_shared<const Data>(std::move(data));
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
