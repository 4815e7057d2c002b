// Error values: making, wrapping and the kind of a chain of causes.
#include "launcher/base/error.h"

#include "launcher/base/text.h"

namespace qm {

// Builds error values whose data is shared and never changed: success holds no data, a failure
// points to a constant block. Wrapping copies the cause's message into the new one and keeps the
// cause, so message() reads the outermost error alone while kind() and advice() walk the chain.
// The methods that alter an error copy its block first, so other holders of the old one see no
// change.
Error Error::make(std::string message, ErrorKind kind) {
  Error e;
  e.data_ = std::make_shared<const Data>(Data{std::move(message), kind, nullptr});
  return e;
}

Error Error::aboutPath(std::string_view before, std::string path, std::string_view after,
                       ErrorKind kind) {
  Error e;
  // Escaped before the message is built, so that the stored path and its offset match the message
  // byte for byte; withPathMoved cuts the message by them.
  path = escapeControls(path);
  std::string message = std::string(before) + path + std::string(after);
  e.data_ = std::make_shared<const Data>(
      Data{std::move(message), kind, nullptr, std::move(path), before.size()});
  return e;
}

Error Error::wrap(std::string_view context, const Error& cause) {
  return wrapAround(std::string(context) + ": ", cause, "");
}

Error Error::wrapAround(std::string_view before, const Error& cause, std::string_view after) {
  // The kind is left at kOther so that kind() goes on to the cause.
  Data data{std::string(before) + cause.message() + std::string(after), ErrorKind::kOther,
            std::make_shared<Error>(cause)};
  if (cause.data_ && !cause.data_->path.empty()) {
    data.path = cause.data_->path;
    // Behind "unpack: ", 8 bytes long, a path at offset 6 of the cause's message lies at 14.
    data.pathAt = before.size() + cause.data_->pathAt;
  }
  Error e;
  e.data_ = std::make_shared<const Data>(std::move(data));
  return e;
}

Error Error::withAdvice(std::string advice) const {
  if (!data_) return *this;
  Data data = *data_;
  data.advice = std::move(advice);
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
  // The path is held as the message shows it, escaped.
  const std::string shownFrom = escapeControls(from);
  from = shownFrom;
  const std::string& path = data_->path;
  // The match must end at the path's end or at a separator, so "/i/node.partial" does not match
  // "/i/node.partial2/bin". An error without a path never matches, as `from` is not empty here.
  if (!path.starts_with(from) ||
      (path.size() > from.size() && path[from.size()] != '/' && path[from.size()] != '\\')) {
    return *this;
  }
  Data data = *data_;
  data.path = escapeControls(to) + path.substr(from.size());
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

std::string Error::advice() const {
  // The cause's advice is taken first, which puts the innermost piece on top.
  std::string lines = data_ && data_->cause ? data_->cause->advice() : std::string();
  if (data_ && !data_->advice.empty()) lines += data_->advice + "\n";
  return lines;
}

}  // namespace qm
