// Error values, empty on success, with an optional cause; Result, a value or the error that
// prevented it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

/// What kind of failure an error stands for, where callers must tell kinds apart.
enum class ErrorKind {
  kOther,
  /// The file or folder does not exist (or a parent of it does not).
  kNotExist,
  /// The network address does not exist on this machine (for example no IPv6 loopback).
  kAddressUnavailable,
  /// Something already exists under the name that was to be created.
  kAlreadyExists,
  /// The file exists but is not of the kind or size the operation takes.
  kUnfitFile,
  /// Refused the way another program's open handle on the file, or on a folder it lies in,
  /// refuses it (on Windows a sharing or access refusal; POSIX systems never give it): it may
  /// pass once that program lets go.
  kInUse,
  /// The system refuses the operation to this user: a permission it lacks, or a port the
  /// system keeps for itself (EACCES, WSAEACCES).
  kForbidden,
};

/// The result of an operation that can fail: empty on success, otherwise a message and an
/// optional cause that stays reachable for inspection.
class [[nodiscard]] Error {
 public:
  /// Success.
  Error() = default;

  /// A failure with `message` and no cause.
  static Error make(std::string message, ErrorKind kind = ErrorKind::kOther);

  /// A failure about the file or folder `path`, whose message is `before`, the path (its
  /// controls escaped, see escapeControls) and `after`: the path stays known as data, so that a
  /// later layer can name it otherwise.
  static Error aboutPath(std::string_view before, std::string path, std::string_view after,
                         ErrorKind kind = ErrorKind::kOther);

  /// A failure that puts `context` before its cause: the message is `context`, ": " and the
  /// message of `cause`. Neither text is read as a format, so outside text (a URL, a name) may
  /// stand in either. The kind and the advice are the cause's, so a wrapped "does not exist" can
  /// still be recognised; the path the cause is about stays known.
  static Error wrap(std::string_view context, const Error& cause);

  /// A failure whose message is `before`, the message of `cause` and `after`, for the few
  /// messages that go on after their cause; otherwise as wrap.
  static Error wrapAround(std::string_view before, const Error& cause, std::string_view after);

  /// The same failure with `advice` for the user: what to do about it, written on lines of its
  /// own after the whole message (see advice()).
  Error withAdvice(std::string advice) const;

  /// The same failure, of kind `kind`.
  Error withKind(ErrorKind kind) const;

  /// The same failure, its path named under `to` where it lies in `from` (is `from` or below
  /// it): the message of a failure inside a folder that is renamed before the user sees it.
  Error withPathMoved(std::string_view from, std::string_view to) const;

  /// True when this is a failure.
  explicit operator bool() const { return data_ != nullptr; }

  /// The full message; empty on success.
  const std::string& message() const;

  /// The wrapped cause, or nullptr.
  const Error* cause() const;

  /// The kind of this error or, when it is kOther, of the first cause that has another kind.
  ErrorKind kind() const;

  /// The advice of this error's chain, the innermost cause's first, one piece a line, each
  /// ending in a line end; empty when none carries any.
  std::string advice() const;

 private:
  struct Data {
    std::string message;
    ErrorKind kind;
    std::shared_ptr<const Error> cause;
    // The path the failure is about, as the message holds it from `pathAt`; empty for none.
    std::string path{};
    std::size_t pathAt = 0;
    std::string advice{};
  };
  std::shared_ptr<const Data> data_;
};

/// A value or the error that prevented it; like Error, not to be dropped unread.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

/// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace qm
