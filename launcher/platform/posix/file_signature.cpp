// Programs on POSIX systems carry no signature that the system verifies.
#include "launcher/platform/start_refusal.h"

namespace qm::platform {

Signature fileSignature(const std::string& /*path*/) { return Signature::kUnknown; }

}  // namespace qm::platform
