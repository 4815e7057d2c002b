// Tests of the POSIX host facts that depend on the process's surroundings.
#include "launcher/platform/host.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace qm::platform {
namespace {

// The unpacking threads follow the processors the process may run on (taskset, a cpuset), not
// the machine's count.
TEST(UnpackThreadsTest, FollowTheProcessorsTheThreadMayRunOn) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);

  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = unpackThreads();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);

  EXPECT_EQ(held, 1u);
  EXPECT_EQ(unpackThreads(), static_cast<unsigned>(CPU_COUNT(&before)));
}

}  // namespace
}  // namespace qm::platform
