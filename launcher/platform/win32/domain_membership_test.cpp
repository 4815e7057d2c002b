// Tests of the machine's domain membership as netapi32.dll answers it.
#include "launcher/platform/win32/domain_membership.h"

#include <gtest/gtest.h>

#include "launcher/platform/win32/stood_in_domain.h"

namespace qm::platform {
namespace {

TEST(MachineInDomainTest, IsTheJoinStatusAndNoWhenItCannotBeAsked) {
  const struct {
    bool joined;
    NET_API_STATUS status;
    bool inDomain;
  } cases[] = {
      {true, NERR_Success, true}, {false, NERR_Success, false}, {true, ERROR_ACCESS_DENIED, false}};
  for (const auto& c : cases) {
    StoodInDomain membership(c.joined, c.status);
    ASSERT_TRUE(membership.loaded());
    EXPECT_EQ(machineInDomain(), c.inDomain) << c.joined << " " << c.status;
  }
}

}  // namespace
}  // namespace qm::platform
