// Listener owners on POSIX systems: Linux's /proc/net/tcp and /proc/net/tcp6, whose uid column
// names each socket's owner. Other systems keep no such list that an unprivileged user can read.
#include "launcher/platform/listeners.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/platform/posix/os_error.h"
#include "launcher/platform/posix/proc_net_tcp.h"

namespace qm::platform {

namespace {

// Far more than the tables of any machine the launcher runs on.
constexpr std::size_t kTableLimit = std::size_t{256} << 20;

Result<std::string> readTable(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path, errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > kTableLimit) {
      const int err = errno;
      ::close(fd);
      if (n < 0) return fail(osError("read", path, err));
      if (n > 0) return fail(Error::make(std::string(path) + " is larger than any socket table"));
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string userName(std::uint32_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace

Result<std::vector<PortListener>> listenersOn(int port) {
  Result<std::string> v4 = readTable("/proc/net/tcp");
  if (!v4) return fail(Error::wrap("cannot list the TCP listeners", v4.error()));
  // A kernel without IPv6 has no tcp6 table, and nothing listens there.
  Result<std::string> v6 = readTable("/proc/net/tcp6");
  if (!v6 && v6.error().kind() != ErrorKind::kNotExist) {
    return fail(Error::wrap("cannot list the TCP listeners", v6.error()));
  }
  std::vector<ProcNetListener> rows = procNetListeners(*v4, false, port);
  if (v6) {
    for (const ProcNetListener& row : procNetListeners(*v6, true, port)) rows.push_back(row);
  }
  const std::uint32_t self = static_cast<std::uint32_t>(::geteuid());
  std::vector<PortListener> out;
  for (const ProcNetListener& row : rows) {
    PortListener listener;
    listener.address = row.address;
    listener.otherUser = row.uid != self;
    listener.user = userName(row.uid);
    out.push_back(std::move(listener));
  }
  return out;
}

}  // namespace qm::platform
