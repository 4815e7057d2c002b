// Digest service: SHA-256 by the system's cryptography library. Implemented in posix/digest.cpp
// (libcrypto) and win32/digest.cpp (CNG).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "launcher/base/error.h"

namespace qm::platform {

/// A SHA-256 computation fed in pieces, by the system's cryptography library.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  /// A fresh computation.
  static Result<Sha256> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  /// Adds `size` bytes at `data`.
  Error update(const void* data, std::size_t size);

  /// The digest of everything added; the object is spent afterwards.
  Result<Digest> finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qm::platform
