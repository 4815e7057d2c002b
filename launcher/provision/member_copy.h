// Copying a member's bytes into its file, for a large member with the writing on a thread of its
// own beside the reading.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "launcher/base/error.h"

namespace qm::provision {

/// Fills up to `size` bytes at `data` and says how many it gave; 0 at the end.
using CopySource = std::function<Result<std::size_t>(char* data, std::size_t size)>;

/// Writes all `size` bytes at `data`.
using CopySink = std::function<Error(const char* data, std::size_t size)>;

/// Copies what `source` gives into `sink` through `first`, on the calling thread.
Error copyMember(const CopySource& source, const CopySink& sink, std::span<char> first);

/// Like copyMember(source, sink, first), with a thread of its own writing one of the two buffers
/// while `source` fills the other, so that writing overlaps reading; where no thread can be
/// started the copy runs on the calling thread through `first`. The sink gets the same bytes in
/// the same order either way, and what the source gave before it failed is written. The error is
/// the one a copy on one thread meets first: a failed write ends the copy, and wins over a failed
/// read of the bytes after those it was writing.
Error copyMember(const CopySource& source, const CopySink& sink, std::span<char> first,
                 std::span<char> second);

}  // namespace qm::provision
