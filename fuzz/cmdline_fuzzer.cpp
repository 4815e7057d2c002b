#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/cmdline.h"

// Input: arguments separated by NUL bytes. Quoting them by the Windows rules and reading the
// command line back gives exactly the same arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t pos = 0; pos <= input.size();) {
    std::size_t end = input.find('\0', pos);
    if (end == std::string_view::npos) end = input.size();
    args.emplace_back(input.substr(pos, end - pos));
    pos = end + 1;
  }
  if (qm::splitWindowsCommandLine(qm::buildWindowsCommandLine(args)) != args) std::abort();
  return 0;
}
