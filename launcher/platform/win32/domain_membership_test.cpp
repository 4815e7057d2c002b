// Tests of the machine's domain membership as netapi32.dll answers it.
#include "launcher/platform/win32/domain_membership.h"

#include <gtest/gtest.h>

#include "launcher/testing/win32/stood_in_domain.h"

namespace qm::platform {
namespace {

// Wine answers NetSetupUnknownStatus.
TEST(MachineInDomainTest, IsADomainJoinOnlyAndNoWhenItCannotBeAsked) {
  // The last row pairs a domain answer with a failing call: a true result there would show that
  // the status was read although the call had failed.
  const struct {
    NETSETUP_JOIN_STATUS join;
    NET_API_STATUS status;
    bool inDomain;
  } cases[] = {{NetSetupDomainName, NERR_Success, true},
               {NetSetupWorkgroupName, NERR_Success, false},
               {NetSetupUnjoined, NERR_Success, false},
               {NetSetupUnknownStatus, NERR_Success, false},
               {NetSetupDomainName, ERROR_ACCESS_DENIED, false}};
  for (const auto& c : cases) {
    qm::testing::StoodInDomain membership(c.join, c.status);
    ASSERT_TRUE(membership.loaded());
    EXPECT_EQ(machineInDomain(), c.inDomain) << c.join << " " << c.status;
  }
}

}  // namespace
}  // namespace qm::platform
