// POSIX systems keep no proxy settings for every program: the environment's variables are all.
#include "launcher/platform/system_proxy.h"

namespace qm::platform {

std::optional<SystemProxySettings> readSystemProxySettings() { return std::nullopt; }

Result<std::string> askProxyScript(const std::string&, const std::string&,
                                   std::chrono::milliseconds) {
  return fail(Error::make("this system has no proxy scripts"));
}

}  // namespace qm::platform
