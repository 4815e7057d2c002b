// The machine's domain membership, from netapi32.dll.
#include "launcher/platform/win32/domain_membership.h"

#include "launcher/platform/win32/system_library.h"

namespace qm::platform {

decltype(&::NetGetJoinInformation) NetGetJoinInformation = nullptr;
decltype(&::NetApiBufferFree) NetApiBufferFree = nullptr;

namespace {

// Empty when the functions can be called; else what was missing.
const Error& netApiLoaded() {
  static const Error loaded = [] {
    const Result<SystemLibrary>& lib = netapi32Library();
    if (!lib) return lib.error();
    FunctionBinder binder(*lib);
    binder.bind(NetGetJoinInformation, "NetGetJoinInformation");
    binder.bind(NetApiBufferFree, "NetApiBufferFree");
    return binder.error();
  }();
  return loaded;
}

}  // namespace

bool machineInDomain() {
  // A machine that cannot be asked is taken for one outside a domain, which gives nothing that
  // depends on one; the loader's error is left unshown.
  if (netApiLoaded()) return false;
  LPWSTR name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  if (NetGetJoinInformation(nullptr, &name, &status) != NERR_Success) return false;
  // The name (of the domain or workgroup) is not needed; freeing it cannot fail in a way
  // left to act on.
  if (name) static_cast<void>(NetApiBufferFree(name));
  return status == NetSetupDomainName;
}

}  // namespace qm::platform
