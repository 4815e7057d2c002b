// Processes opened by their id on Linux: the /proc folder of the process held open, and a pidfd
// for its end where the kernel has them (5.3 on). Systems without /proc open no process.
#include "launcher/platform/process_identity.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>
#include <thread>

#include "launcher/platform/posix/os_error.h"

namespace qm::platform {

namespace {

// A descriptor closed when it goes away; -1 holds nothing.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int signalPidfd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
  (void)pidfd;
  (void)signal;
  errno = ENOSYS;
  return -1;
#endif
}

// The fields of /proc/PID/stat after the program's name, which may hold spaces and brackets
// itself and so ends at the line's last ')': the state is the first (field 3 of proc(5)).
struct StatFields {
  char state = '?';
  std::uint64_t startTime = 0;
};

std::optional<StatFields> parseStat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  StatFields out;
  // Fields 3 to 22, each after one space.
  for (int field = 3; field <= 22; ++field) {
    if (!text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view value = text.substr(0, end);
    if (field == 3 && value.size() == 1) out.state = value.front();
    if (field == 22) {
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out.startTime);
      if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    }
    text.remove_prefix(end);
  }
  return out;
}

class ProcProcess final : public OpenedProcess {
 public:
  ProcProcess(pid_t pid, int folder, int pidfd) : pid_(pid), folder_(folder), pidfd_(pidfd) {}

  Result<bool> ended() override {
    Result<StatFields> stat = readStat();
    // The folder of a process that has been collected reads nothing any more.
    if (!stat && stat.error().kind() == ErrorKind::kNotExist) return true;
    if (!stat) return fail(stat.error());
    return stat->state == 'Z' || stat->state == 'X';
  }

  Result<std::uint64_t> creationTime() override {
    Result<StatFields> stat = readStat();
    if (!stat) return fail(stat.error());
    return stat->startTime;
  }

  Result<std::string> programPath() override {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(folder_.get(), "exe", buffer.data(), buffer.size());
    if (n < 0) return fail(osError("readlink", subject("exe"), errno));
    if (static_cast<std::size_t>(n) >= buffer.size()) {
      return fail(Error::make("readlink " + subject("exe") + ": the path is too long"));
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

  // The folder belongs to the process's effective user (to root while it cannot be dumped,
  // which then counts as another user's).
  Result<bool> ownedByThisUser() override {
    struct stat st {};
    if (::fstat(folder_.get(), &st) != 0) return fail(osError("stat", subject(""), errno));
    return st.st_uid == ::geteuid();
  }

  // The pidfd reaches this process alone; without one the id is used, and the folder shows the
  // process still there just before.
  Error terminate() override {
    if (pidfd_.get() >= 0) {
      if (signalPidfd(pidfd_.get(), SIGKILL) != 0) return osError("kill", subject(""), errno);
      return {};
    }
    Result<bool> gone = ended();
    if (!gone) return gone.error();
    if (*gone) return {};
    if (::kill(pid_, SIGKILL) != 0) return osError("kill", subject(""), errno);
    return {};
  }

  bool waitForEnd(std::chrono::milliseconds timeout) override {
    if (pidfd_.get() >= 0) return pollPidfd(timeout);
    constexpr std::chrono::milliseconds kStep{10};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Result<bool> gone = ended();
      if (!gone || *gone) return gone.value_or(false);
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(deadline - now, kStep));
    }
  }

 private:
  std::string subject(std::string_view name) const {
    std::string out = "/proc/" + std::to_string(pid_);
    if (!name.empty()) out.append("/").append(name);
    return out;
  }

  // A pidfd turns readable once its process has ended.
  bool pollPidfd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{pidfd_.get(), POLLIN, 0};
      const int n =
          ::poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
      if (n >= 0 || errno != EINTR) return n > 0;
    }
  }

  Result<StatFields> readStat() {
    Descriptor file(::openat(folder_.get(), "stat", O_RDONLY | O_CLOEXEC));
    // ESRCH: the process has been collected since the folder was opened.
    if (file.get() < 0) {
      const int err = errno == ESRCH ? ENOENT : errno;
      return fail(osError("open", subject("stat"), err));
    }
    char buffer[1024];
    ssize_t n;
    do {
      n = ::read(file.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(osError("read", subject("stat"), errno == ESRCH ? ENOENT : errno));
    std::optional<StatFields> fields = parseStat(std::string_view(buffer, static_cast<size_t>(n)));
    if (!fields) return fail(Error::make("read " + subject("stat") + ": not in the kernel's form"));
    return *fields;
  }

  pid_t pid_;
  Descriptor folder_;
  Descriptor pidfd_;
};

}  // namespace

Result<std::unique_ptr<OpenedProcess>> openProcess(std::uint64_t id) {
  if (id == 0 || id > static_cast<std::uint64_t>(INT_MAX)) {
    return fail(Error::make("no process has the id " + std::to_string(id), ErrorKind::kNotExist));
  }
  const pid_t pid = static_cast<pid_t>(id);
  const std::string path = "/proc/" + std::to_string(pid);
  // The folder first, then the pidfd: a read through the folder that succeeds afterwards shows
  // that the process it names lived on past the pidfd's opening, so both name the same one.
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail(osError("open", path, errno));
  auto process = std::make_unique<ProcProcess>(pid, folder, openPidfd(pid));
  Result<bool> gone = process->ended();
  if (!gone) return fail(gone.error());
  return std::unique_ptr<OpenedProcess>(std::move(process));
}

}  // namespace qm::platform
