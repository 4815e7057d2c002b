// The temporary archive a runtime archive is written into before it is unpacked: a file of this
// launcher's alone in the user's temporary folder, for a download and for a copy of an archive
// saved by hand alike.
#pragma once

#include <string>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/patience.h"

namespace qm::provision {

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
