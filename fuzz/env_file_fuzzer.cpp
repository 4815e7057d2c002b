#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/environment/env_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& entry :
       qm::parseEnvFile(text, [](std::string_view name) { return name.size() % 2 == 1; })) {
    // Every entry holds its "=", and the names that count as set never come through.
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq % 2 == 1) std::abort();
    if (entry.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
