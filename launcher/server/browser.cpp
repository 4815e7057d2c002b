#include "launcher/server/browser.h"

#include <memory>
#include <thread>

#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/platform/program_search.h"

namespace qm {

void openBrowser(const std::string& url) {
  std::span<const std::string_view> command = platform::browserOpenerCommand();
  Result<std::string> program = findProgram(command.front(), launcherProgramSearch());
  if (!program) return;
  platform::ProcessOptions options;
  options.program = *program;
  for (std::string_view arg : command.subspan(1)) options.args.emplace_back(arg);
  options.args.push_back(url);
  options.output = platform::Output::kNull;
  Result<std::unique_ptr<platform::Process>> opener = platform::startProcess(options);
  if (!opener) return;
  // Waiting and then releasing the process reaps it, so no zombie stays behind.
  std::thread([p = std::shared_ptr<platform::Process>(std::move(*opener))] { p->wait(); }).detach();
}

}  // namespace qm
