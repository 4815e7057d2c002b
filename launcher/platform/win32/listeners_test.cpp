// Tests of the Win32 listener owners: the tables' rows, the owner rules through stand-ins for
// the process calls, and this process's own listener as the system lists it.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "launcher/platform/network.h"
#include "launcher/platform/win32/listener_table.h"

namespace qm::platform {
namespace {

// A table of `Row`s in the layout GetExtendedTcpTable fills.
template <typename Table, typename Row>
std::unique_ptr<unsigned char[]> tableOf(const std::vector<Row>& rows) {
  auto buffer = std::make_unique<unsigned char[]>(sizeof(Table) + rows.size() * sizeof(Row));
  auto* table = reinterpret_cast<Table*>(buffer.get());
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) table->table[i] = rows[i];
  return buffer;
}

MIB_TCPROW_OWNER_PID row4(DWORD state, u_long address, int port, DWORD pid) {
  MIB_TCPROW_OWNER_PID row{};
  row.dwState = state;
  row.dwLocalAddr = htonl(address);
  row.dwLocalPort = htons(static_cast<u_short>(port));
  row.dwOwningPid = pid;
  return row;
}

MIB_TCP6ROW_OWNER_PID row6(DWORD state, unsigned char last, unsigned char first, int port,
                           DWORD pid) {
  MIB_TCP6ROW_OWNER_PID row{};
  row.ucLocalAddr[0] = first;
  row.ucLocalAddr[15] = last;
  row.dwState = state;
  row.dwLocalPort = htons(static_cast<u_short>(port));
  row.dwOwningPid = pid;
  return row;
}

TEST(ListenerTableTest, TakesListenersOfThePortOnLoopbackAndWildcardAddresses) {
  auto v4 = tableOf<MIB_TCPTABLE_OWNER_PID>(
      std::vector<MIB_TCPROW_OWNER_PID>{row4(MIB_TCP_STATE_LISTEN, INADDR_LOOPBACK, 3000, 10),
                                        row4(MIB_TCP_STATE_LISTEN, INADDR_ANY, 3000, 11),
                                        row4(MIB_TCP_STATE_LISTEN, 0x0A000005, 3000, 12),
                                        row4(MIB_TCP_STATE_LISTEN, INADDR_LOOPBACK, 3001, 13),
                                        row4(MIB_TCP_STATE_ESTAB, INADDR_LOOPBACK, 3000, 14)});
  EXPECT_EQ(listenersInTable(*reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(v4.get()), 3000),
            (std::vector<TableListener>{{ListenerAddress::kIpv4Loopback, 10},
                                        {ListenerAddress::kIpv4Any, 11}}));
  auto v6 = tableOf<MIB_TCP6TABLE_OWNER_PID>(std::vector<MIB_TCP6ROW_OWNER_PID>{
      row6(MIB_TCP_STATE_LISTEN, 1, 0, 3000, 20), row6(MIB_TCP_STATE_LISTEN, 0, 0, 3000, 21),
      row6(MIB_TCP_STATE_LISTEN, 1, 0xFE, 3000, 22), row6(MIB_TCP_STATE_LISTEN, 1, 0, 3002, 23)});
  EXPECT_EQ(listenersInTable(*reinterpret_cast<MIB_TCP6TABLE_OWNER_PID*>(v6.get()), 3000),
            (std::vector<TableListener>{{ListenerAddress::kIpv6Loopback, 20},
                                        {ListenerAddress::kIpv6Any, 21}}));
}

// Whose each listener is: a process this user cannot open is another user's, and what is known
// of it is kept.
TEST(OwnedListenersTest, CountsAProcessThisUserCannotOpenAsAnotherUsers) {
  const std::map<DWORD, ProcessUser> users{
      {10, ProcessUser::kThisUser}, {11, ProcessUser::kOtherUser}, {12, ProcessUser::kCannotOpen}};
  ProcessCalls calls{
      .userOf = [&users](DWORD pid) { return users.at(pid); },
      .userNameOf = [](DWORD pid) { return pid == 11 ? std::string("HOST\\bob") : std::string(); },
      .programOf = [](DWORD pid) { return "p" + std::to_string(pid) + ".exe"; },
  };
  std::vector<PortListener> got = ownedListeners({{ListenerAddress::kIpv4Loopback, 10},
                                                  {ListenerAddress::kIpv6Loopback, 11},
                                                  {ListenerAddress::kIpv6Any, 12},
                                                  {ListenerAddress::kIpv4Any, 0}},
                                                 calls);
  EXPECT_EQ(got, (std::vector<PortListener>{
                     {ListenerAddress::kIpv4Loopback, false, 10, "p10.exe", ""},
                     {ListenerAddress::kIpv6Loopback, true, 11, "p11.exe", "HOST\\bob"},
                     {ListenerAddress::kIpv6Any, true, 12, "p12.exe", ""},
                     {ListenerAddress::kIpv4Any, false, 0, "", ""}}));
}

// The system's list names this process as the owner of its listener. Wine lists every
// listener with process id 0 (docs/testing.md), and there only the address is seen.
TEST(ListenersOnTest, NamesThisProcessAsTheOwner) {
  Result<TcpListener> listener = TcpListener::listenLoopback(0, Loopback::kIpv4);
  ASSERT_TRUE(listener) << listener.error().message();
  Result<std::vector<PortListener>> found = listenersOn(listener->port());
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().address, ListenerAddress::kIpv4Loopback);
  EXPECT_FALSE(found->front().otherUser);
  if (found->front().pid == 0) return;
  EXPECT_EQ(found->front().pid, GetCurrentProcessId());
  EXPECT_EQ(found->front().program, "quillmoor_tests.exe");
}

}  // namespace
}  // namespace qm::platform
