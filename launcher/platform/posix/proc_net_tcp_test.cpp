// Tests of the reading of Linux's socket tables.
#include "launcher/platform/posix/proc_net_tcp.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

// Rows as the kernel prints them on a little-endian machine, port 3000 being 0BB8.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
    "0 101 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        "
    "0 102 1 0000000000000000 100 0 0 10 0\n"
    // Another address, another port, a connection, and a row cut short.
    "   2: 0500000A:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000    7 0 103\n"
    "   3: 0100007F:0BB9 00000000:0000 0A 00000000:00000000 00:00000000 00000000    8 0 104\n"
    "   4: 0100007F:0BB8 0100007F:D431 01 00000000:00000000 00:00000000 00000000    9 0 105\n"
    "   5: 0100007F:0BB8 00000000:0000 0A\n";

// Row 2 is fe80::1, a link-local address: its first word 000080FE is FE 80 00 00 in memory. It
// listens on the right port and must still be left out.
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:0BB8 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000 65534        0 201 1\n"
    "   1: 00000000000000000000000000000000:0BB8 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 202 1\n"
    "   2: 000080FE000000000000000001000000:0BB8 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     5        0 203 1\n";

// Looks at the byte stored first: 1 on a little-endian machine, 0 on a big-endian one.
bool littleEndian() {
  const std::uint32_t one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

TEST(ProcNetListenersTest, TakesListenersOfThePortOnLoopbackAndWildcardAddresses) {
  if (!littleEndian()) GTEST_SKIP() << "the rows are written as a little-endian kernel prints them";
  // The vectors compare in order, so this also fixes that rows come out in table order. Rows 2 to
  // 4 carry uids of their own, 7, 8 and 9, so one let in by mistake can be told from the failure
  // output.
  EXPECT_EQ(procNetListeners(kTcp, false, 3000),
            (std::vector<ProcNetListener>{{ListenerAddress::kIpv4Loopback, 1000},
                                          {ListenerAddress::kIpv4Any, 65534}}));
  EXPECT_EQ(procNetListeners(kTcp6, true, 3000),
            (std::vector<ProcNetListener>{{ListenerAddress::kIpv6Loopback, 65534},
                                          {ListenerAddress::kIpv6Any, 1000}}));
  // 3001 is 0BB9, the port of row 3 alone. Finding it here shows that the row is well formed and
  // was left out above for its port only.
  EXPECT_EQ(procNetListeners(kTcp, false, 3001),
            (std::vector<ProcNetListener>{{ListenerAddress::kIpv4Loopback, 8}}));
  EXPECT_TRUE(procNetListeners(kTcp, false, 3002).empty());
  // An empty table, without even a heading, gives no listeners and is not an error.
  EXPECT_TRUE(procNetListeners("", true, 3000).empty());
}

}  // namespace
}  // namespace qm::platform
