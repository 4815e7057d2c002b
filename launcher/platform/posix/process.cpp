// The process service for POSIX systems: the environment, posix_spawn, waiting and killing.
#include "launcher/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/base/text.h"
#include "launcher/platform/posix/os_error.h"

extern char** environ;

namespace qm::platform {

Result<std::string> executablePath() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(osError("readlink", "/proc/self/exe", errno));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Error setEnv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return osError("setenv", name, errno);
  }
  return {};
}

std::vector<std::string> environmentSnapshot() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

namespace {

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}

  // Reaps the process if it has ended, so that a finished child leaves no zombie behind.
  ~PosixProcess() override {
    siginfo_t info;
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  }

  // WNOWAIT leaves the child a zombie, so its pid cannot be reused by another process while
  // the watcher may still send it a signal.
  Result<ProcessEnd> wait() override {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) {
        const bool bySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        return ProcessEnd{bySignal, static_cast<std::uint32_t>(info.si_status)};
      }
      if (errno != EINTR) return fail(osError("wait", std::to_string(pid_), errno));
    }
  }

  // waitid cannot block with a time limit, so the end is polled in short steps.
  bool waitFor(std::chrono::milliseconds timeout) override {
    constexpr std::chrono::milliseconds kStep{10};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (hasEnded()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return false;
      std::this_thread::sleep_for(std::min(left, kStep));
    }
  }

  void terminate() override { ::kill(pid_, SIGKILL); }

  // Until the destructor collects it, an ended child stays a zombie that keeps its id.
  std::uint64_t id() const override { return static_cast<std::uint64_t>(pid_); }

 private:
  bool hasEnded() {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        return info.si_pid != 0;
      }
      // ECHILD: already reaped, so certainly ended.
      if (errno != EINTR) return true;
    }
  }

  pid_t pid_;
};

// Owns the posix_spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::unique_ptr<Process>> startProcess(const ProcessOptions& options) {
  std::vector<std::string> argv{options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  if (firstWithNul(argv)) return fail(Error::make("argument contains a NUL character"));
  std::vector<std::string> envp;
  if (options.environment) {
    envp = *options.environment;
    if (firstWithNul(envp)) {
      return fail(Error::make("environment entry contains a NUL character"));
    }
  }

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && options.output == Output::kNull) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
      rc = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (rc == 0 && !options.workingDirectory.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
  }
  // The launcher blocks its console signals once it watches them itself; the child starts
  // with an empty mask and every signal at its default action.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) return fail(osError("prepare", options.program, rc));

  std::vector<char*> argvp = pointersTo(argv);
  std::vector<char*> envpp = pointersTo(envp);
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attr, argvp.data(),
                     options.environment ? envpp.data() : environ);
  if (rc != 0) return fail(osError("start", options.program, rc));
  return std::unique_ptr<Process>(new PosixProcess(pid));
}

void exitProcess(int code) { ::_exit(code); }

}  // namespace qm::platform
