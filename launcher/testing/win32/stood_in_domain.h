// For the unit tests: the machine's domain membership stood in, for as long as the object lives.
#pragma once

#include "launcher/platform/win32/domain_membership.h"
#include "launcher/testing/stand_in.h"

namespace qm::testing {

/// Makes NetGetJoinInformation answer `join` with `status` until it goes away.
class StoodInDomain {
 public:
  explicit StoodInDomain(NETSETUP_JOIN_STATUS join, NET_API_STATUS status = NERR_Success)
      : loaded_((static_cast<void>(platform::machineInDomain()),
                 platform::NetGetJoinInformation != nullptr)),
        answer_(platform::NetGetJoinInformation, answer) {
    join_ = join;
    status_ = status;
  }
  /// A machine in a domain, or in a workgroup.
  explicit StoodInDomain(bool joined)
      : StoodInDomain(joined ? NetSetupDomainName : NetSetupWorkgroupName) {}

  /// Whether netapi32.dll was loaded, so that the stand-in is the one asked.
  bool loaded() const { return loaded_; }

 private:
  static NET_API_STATUS WINAPI answer(LPCWSTR, LPWSTR* name, PNETSETUP_JOIN_STATUS status) {
    *name = nullptr;
    *status = join_;
    return status_;
  }

  bool loaded_;
  StandIn<decltype(&::NetGetJoinInformation)> answer_;
  static inline NETSETUP_JOIN_STATUS join_ = NetSetupUnknownStatus;
  static inline NET_API_STATUS status_ = NERR_Success;
};

}  // namespace qm::testing
