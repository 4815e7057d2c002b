// The browser hand-off: the platform's opener, searched, started and reaped on a thread of its own.
#include "launcher/server/browser.h"

#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/server/program_search.h"

namespace qm {

namespace {

std::unique_ptr<platform::Process> startOpener(const std::string& url) {
  std::span<const std::string_view> command = platform::browserOpenerCommand();
  Result<std::string> program = findProgram(command.front(), launcherProgramSearch());
  if (!program) return nullptr;
  platform::ProcessOptions options;
  options.program = *program;
  for (std::string_view arg : command.subspan(1)) options.args.emplace_back(arg);
  options.args.push_back(url);
  options.output = platform::Output::kNull;
  Result<std::unique_ptr<platform::Process>> opener = platform::startProcess(options);
  if (!opener) return nullptr;
  return std::move(*opener);
}

void reap(const std::unique_ptr<platform::Process>& opener) {
  // How the opener ended means nothing to the launcher.
  if (opener) (void)opener->wait();
}

}  // namespace

void openBrowser(const std::string& url) {
  // Not on the calling thread, which goes on to wait for the server: under Wine, a Ctrl-C whose
  // signal lands on a thread inside CreateProcessW (a fork, holding the C library's allocator
  // locks) deadlocks in the handler, which creates a thread. Linux gives a process's signal to
  // its main thread when that thread does not block it, so the main thread must not be the one
  // starting processes once the server runs.
  std::thread([url] { reap(startOpener(url)); }).detach();
}

void openBrowserBeforeExit(const std::string& url) {
  // Started on a thread of its own as in openBrowser: a Ctrl-C that lands in CreateProcessW on
  // the main thread deadlocks under Wine whether or not a server runs.
  std::promise<void> started;
  std::future<void> done = started.get_future();
  std::thread([url, started = std::move(started)]() mutable {
    std::unique_ptr<platform::Process> opener = startOpener(url);
    started.set_value();
    reap(opener);
  }).detach();
  done.wait();
}

}  // namespace qm
