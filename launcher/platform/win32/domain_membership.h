// Whether this machine belongs to a Windows domain, asked of netapi32.dll from the system
// folder: the membership decides who may name a proxy that gets the user's own sign-in.
#pragma once

#include <windows.h>
// The LAN Manager headers need the Windows types and lmcons.h first.
#include <lmcons.h>
// Then the calls themselves.
#include <lmapibuf.h>
#include <lmerr.h>
#include <lmjoin.h>

namespace qm::platform {

/// The calls of netapi32.dll, filled by the first machineInDomain(); variables, so that the unit
/// tests can stand in for the membership.
extern decltype(&::NetGetJoinInformation) NetGetJoinInformation;
extern decltype(&::NetApiBufferFree) NetApiBufferFree;

/// True when the machine is joined to a domain; false in a workgroup, and when it cannot be
/// asked (then nothing that depends on a domain is given).
bool machineInDomain();

}  // namespace qm::platform
