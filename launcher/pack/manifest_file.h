// Writing manifest.json: the runtimes' URLs and digests set, everything else kept.
#pragma once

#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/pack/runtime_root.h"

namespace qm::pack {

/// One runtime's entry to set.
struct ManifestRuntime {
  Runtime runtime = kNodeRuntime;
  std::string url;
  std::string sha256;
};

/// Sets `runtimes` in the manifest at `path`, made with "version": "1" when there is none. An
/// existing manifest must be one the launcher reads (the same rules and limits): its other keys
/// and values, their order included, stay as they are, and a runtime's key or its url and sha256
/// keys are updated where they stand, in whichever letter case the launcher matched them. The new
/// text is written beside it and read back by the launcher's decoder before it takes the name.
Error updateManifest(const std::string& path, const std::vector<ManifestRuntime>& runtimes);

}  // namespace qm::pack
