#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/provision/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The decoder's own checks and the sanitizers judge the input; the result does not matter.
  (void)qm::provision::decodeManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
