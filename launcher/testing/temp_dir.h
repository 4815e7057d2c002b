// Temporary folders for the tests, removed when they go away.
#pragma once

#include <string>
#include <string_view>

namespace qm::testing {

/// A fresh folder under the temporary folder, removed with everything in it when the object
/// goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  /// `relative` joined to the folder with the platform's separator.
  std::string join(std::string_view relative) const;

  /// Writes `content` to `relative`, making its parents.
  void write(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace qm::testing
