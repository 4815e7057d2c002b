// The temporary archive a runtime archive is written into before it is unpacked: a file of this
// launcher's alone in the user's temporary folder, for a download and for a copy of an archive
// saved by hand alike.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/patience.h"

namespace qm::provision {

/// `name` without its full stops, spaces, forward slashes and backslashes.
std::string sanitiseFilename(std::string_view name);

/// How many hexadecimal digits the unique part of a temporary archive's name has.
inline constexpr std::size_t kTempArchiveUniqueDigits = 16;

/// Creates a file of this user's alone in `folder` under the name that `name` makes from a fresh
/// random part of kTempArchiveUniqueDigits lowercase hexadecimal digits, with another part while
/// a name is taken (a few times at most). On success `path` is the file's path.
Result<platform::File> createUniqueFile(const std::string& folder,
                                        const std::function<std::string(std::string_view)>& name,
                                        std::string& path);

/// The name of a temporary archive of the runtime `displayName`: "qm-runtime-", the sanitised
/// name, "-", `unique` and ".zip".
std::string tempArchiveName(std::string_view displayName, std::string_view unique);

/// Whether `name` is a temporary archive's name of the runtime `displayName`: one that
/// tempArchiveName() makes with a unique part of lowercase hexadecimal digits, or the name
/// without a unique part that earlier launchers used.
bool isTempArchiveName(std::string_view name, std::string_view displayName);

/// The temporary archive of one runtime, removed on every way out once it exists: open from its
/// creation until it is removed, so that the bytes unpacked are the bytes written and hashed
/// whatever happens to its name meanwhile. Only this user may open it. Its name (see
/// tempArchiveName()) has a random part, so that launchers of other install directories
/// provisioning the same runtime never meet; launchers of one install directory take turns by
/// the install lock.
class TempArchive {
 public:
  /// For the runtime `displayName`; `patience` waits out a removal that another program holds
  /// up.
  TempArchive(std::string displayName, Patience& patience);
  ~TempArchive();
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  /// Removes what killed launchers left of this runtime's temporary archives, then creates a new
  /// one. Only once no archive is held (after discard()).
  Error create();
  /// Whether an archive is held.
  bool created() const { return created_; }
  /// The held archive, open for reading and writing.
  platform::File& file() { return file_; }
  /// Closes and removes the held archive, if any.
  void discard();

 private:
  void removeLeftovers(const std::string& folder) const;

  std::string displayName_;
  Patience& patience_;
  std::string path_;
  platform::File file_;
  bool created_ = false;
};

}  // namespace qm::provision
