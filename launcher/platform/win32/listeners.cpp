// Listener owners on Windows: GetExtendedTcpTable's listeners of both families with their owner
// process ids (iphlpapi.dll), and each process's token user (advapi32.dll), both loaded at run
// time from the system folder.
#include "launcher/platform/listeners.h"

#include <cstring>
#include <memory>

#include "launcher/platform/win32/listener_table.h"
// After windows.h, which listener_table.h brings.
#include <tlhelp32.h>

#include "launcher/platform/win32/handle.h"
#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

decltype(&::GetExtendedTcpTable) GetExtendedTcpTable = nullptr;
decltype(&::EqualSid) EqualSid = nullptr;
decltype(&::GetTokenInformation) GetTokenInformation = nullptr;
decltype(&::LookupAccountSidW) LookupAccountSidW = nullptr;
decltype(&::OpenProcessToken) OpenProcessToken = nullptr;

Error librariesLoaded() {
  static const Error loaded = [] {
    const Result<SystemLibrary>& iphlpapi = iphlpapiLibrary();
    if (!iphlpapi) return iphlpapi.error();
    FunctionBinder tables(*iphlpapi);
    tables.bind(GetExtendedTcpTable, "GetExtendedTcpTable");
    if (tables.error()) return tables.error();
    const Result<SystemLibrary>& advapi32 = advapi32Library();
    if (!advapi32) return advapi32.error();
    FunctionBinder security(*advapi32);
    security.bind(EqualSid, "EqualSid");
    security.bind(GetTokenInformation, "GetTokenInformation");
    security.bind(LookupAccountSidW, "LookupAccountSidW");
    security.bind(OpenProcessToken, "OpenProcessToken");
    return security.error();
  }();
  return loaded;
}

// One of GetExtendedTcpTable's tables of listeners for `family`; the table may grow between the
// call that sizes it and the one that fills it.
Result<std::unique_ptr<unsigned char[]>> listenerTable(ULONG family) {
  DWORD size = 0;
  std::unique_ptr<unsigned char[]> table;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const DWORD rc =
        GetExtendedTcpTable(table.get(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR && table) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER && rc != NO_ERROR) {
      return fail(osError("GetExtendedTcpTable", family == AF_INET6 ? "TCPv6" : "TCP", rc));
    }
    table = std::make_unique<unsigned char[]>(size);
  }
  return fail(Error::make("GetExtendedTcpTable: the table kept growing"));
}

// The TOKEN_USER of the process token `token`, or nothing.
std::unique_ptr<unsigned char[]> tokenUser(HANDLE token) {
  DWORD size = 0;
  // Only the size is asked for: this call fails by design.
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

// The token user of process `pid`, or nothing when this user cannot open it.
std::unique_ptr<unsigned char[]> processUser(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return nullptr;
  HANDLE h = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &h)) return nullptr;
  Handle token(h);
  return tokenUser(token.get());
}

PSID sidOf(const std::unique_ptr<unsigned char[]>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
}

ProcessUser userOf(DWORD pid) {
  std::unique_ptr<unsigned char[]> theirs = processUser(pid);
  std::unique_ptr<unsigned char[]> ours = processUser(GetCurrentProcessId());
  if (!theirs || !ours) return ProcessUser::kCannotOpen;
  return EqualSid(sidOf(theirs), sidOf(ours)) ? ProcessUser::kThisUser : ProcessUser::kOtherUser;
}

std::string userNameOf(DWORD pid) {
  std::unique_ptr<unsigned char[]> user = processUser(pid);
  if (!user) return "";
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sidOf(user), name, &nameSize, domain, &domainSize, &use)) {
    return "";
  }
  return toUtf8(domain) + "\\" + toUtf8(name);
}

// The program's file name from a snapshot of the processes, which names every process's
// program, also those this user may not open.
std::string programOf(DWORD pid) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return "";
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return toUtf8(entry.szExeFile);
  }
  return "";
}

}  // namespace

Result<std::vector<PortListener>> listenersOn(int port) {
  if (Error e = librariesLoaded()) return fail(Error::wrap("cannot list the TCP listeners", e));
  Result<std::unique_ptr<unsigned char[]>> v4 = listenerTable(AF_INET);
  if (!v4) return fail(Error::wrap("cannot list the TCP listeners", v4.error()));
  std::vector<TableListener> rows =
      listenersInTable(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->get()), port);
  // Without an IPv6 stack there is no such table, and nothing listens there.
  Result<std::unique_ptr<unsigned char[]>> v6 = listenerTable(AF_INET6);
  if (v6) {
    for (const TableListener& row :
         listenersInTable(*reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->get()), port)) {
      rows.push_back(row);
    }
  }
  return ownedListeners(rows, ProcessCalls{userOf, userNameOf, programOf});
}

std::vector<TableListener> listenersInTable(const MIB_TCPTABLE_OWNER_PID& table, int port) {
  std::vector<TableListener> out;
  for (DWORD i = 0; i < table.dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table.table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    const u_long address = ntohl(row.dwLocalAddr);
    if (address == INADDR_LOOPBACK)
      out.push_back({ListenerAddress::kIpv4Loopback, row.dwOwningPid});
    if (address == INADDR_ANY) out.push_back({ListenerAddress::kIpv4Any, row.dwOwningPid});
  }
  return out;
}

std::vector<TableListener> listenersInTable(const MIB_TCP6TABLE_OWNER_PID& table, int port) {
  std::vector<TableListener> out;
  for (DWORD i = 0; i < table.dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table.table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    UCHAR any[16] = {};
    UCHAR loopback[16] = {};
    loopback[15] = 1;
    if (std::memcmp(row.ucLocalAddr, loopback, 16) == 0) {
      out.push_back({ListenerAddress::kIpv6Loopback, row.dwOwningPid});
    }
    if (std::memcmp(row.ucLocalAddr, any, 16) == 0) {
      out.push_back({ListenerAddress::kIpv6Any, row.dwOwningPid});
    }
  }
  return out;
}

std::vector<PortListener> ownedListeners(const std::vector<TableListener>& rows,
                                         const ProcessCalls& calls) {
  std::vector<PortListener> out;
  for (const TableListener& row : rows) {
    PortListener listener;
    listener.address = row.address;
    listener.pid = row.pid;
    // Process id 0, the idle process, owns no socket: it is a system that names no owners.
    if (row.pid == 0) {
      out.push_back(std::move(listener));
      continue;
    }
    listener.otherUser = calls.userOf(row.pid) != ProcessUser::kThisUser;
    listener.program = calls.programOf(row.pid);
    if (listener.otherUser) listener.user = calls.userNameOf(row.pid);
    out.push_back(std::move(listener));
  }
  return out;
}

}  // namespace qm::platform
