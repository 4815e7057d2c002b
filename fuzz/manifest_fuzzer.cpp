#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/provision/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only the decoder's own checks and the sanitizers judge an input: the result is not looked at.
  (void)qm::decodeManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
