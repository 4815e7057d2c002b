// Who owns a file and who may open a new one, for the Win32 file system service: the security
// calls of advapi32.dll, loaded at run time from the system folder.
#pragma once

#include <windows.h>
// The security calls' types need the Windows types first.
#include <aclapi.h>

#include <memory>
#include <string>

#include "launcher/base/error.h"

namespace qm::platform {

/// Whether the file open at `h` (with READ_CONTROL) belongs to this process's user or to the
/// owner the user's token gives the files it creates (an elevated administrator's belong to the
/// Administrators group); a file whose owner cannot be told is not.
bool ownedByThisUser(HANDLE h);

/// The owner of the file open at `h` (with READ_CONTROL) as the system names it, such as
/// `BUILTIN\Administrators`; the text of its SID when it has no name here, and "an owner that
/// cannot be told" when even that is unknown.
std::string ownerName(HANDLE h);

/// Whether the volume of the file open at `h` keeps access lists and owners (NTFS does; FAT
/// and exFAT do not, and there every file is open to every user).
bool keepsAccessLists(HANDLE h);

/// The calls of advapi32.dll that read and set a file's access list, filled on first use;
/// variables, so that the unit tests can stand in for the lists Wine does not keep.
extern decltype(&::GetSecurityInfo) GetSecurityInfo;
extern decltype(&::SetSecurityInfo) SetSecurityInfo;

/// Gives the file open at `h` (with READ_CONTROL and WRITE_DAC) the protected owner-only list
/// of OwnerOnlySecurity when its list is inherited from its folder, as the files of earlier
/// launchers have it; a protected list is left as it is. `path` is for messages.
Error keepToOwner(HANDLE h, const std::string& path);

/// The security of a new file that only this process's user may open: a protected access list,
/// inheriting nothing from the folder, that grants the token's user full access and nobody
/// else anything.
class OwnerOnlySecurity {
 public:
  /// The descriptor for this process's user; the error names what failed.
  static Result<OwnerOnlySecurity> make();

  /// The attributes for CreateFileW, valid while this object lives.
  SECURITY_ATTRIBUTES attributes() const;

  /// The access list itself, valid while this object lives.
  PACL accessList() const { return reinterpret_cast<PACL>(acl_.get()); }

 private:
  std::unique_ptr<unsigned char[]> user_;  // TOKEN_USER, which holds the SID the list grants.
  std::unique_ptr<unsigned char[]> acl_;
  std::unique_ptr<SECURITY_DESCRIPTOR> descriptor_;
};

}  // namespace qm::platform
