// For the unit tests: the machine's domain membership stood in, for as long as the object lives.
#pragma once

#include "launcher/platform/win32/domain_membership.h"

namespace qm::platform {

/// Makes NetGetJoinInformation answer `join` with `status` until it goes away.
class StoodInDomain {
 public:
  explicit StoodInDomain(NETSETUP_JOIN_STATUS join, NET_API_STATUS status = NERR_Success) {
    static_cast<void>(machineInDomain());
    saved_ = NetGetJoinInformation;
    join_ = join;
    status_ = status;
    NetGetJoinInformation = answer;
  }
  /// A machine in a domain, or in a workgroup.
  explicit StoodInDomain(bool joined)
      : StoodInDomain(joined ? NetSetupDomainName : NetSetupWorkgroupName) {}
  ~StoodInDomain() { NetGetJoinInformation = saved_; }
  StoodInDomain(const StoodInDomain&) = delete;
  StoodInDomain& operator=(const StoodInDomain&) = delete;

  /// Whether netapi32.dll was loaded, so that the stand-in is the one asked.
  bool loaded() const { return saved_ != nullptr; }

 private:
  static NET_API_STATUS WINAPI answer(LPCWSTR, LPWSTR* name, PNETSETUP_JOIN_STATUS status) {
    *name = nullptr;
    *status = join_;
    return status_;
  }

  decltype(&::NetGetJoinInformation) saved_ = nullptr;
  static inline NETSETUP_JOIN_STATUS join_ = NetSetupUnknownStatus;
  static inline NET_API_STATUS status_ = NERR_Success;
};

}  // namespace qm::platform
