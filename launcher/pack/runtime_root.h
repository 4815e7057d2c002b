// Where a runtime's archive keeps the runtime: the folder that holds its executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/environment/runtimes.h"

namespace qm::pack {

/// A runtime an install directory can hold: its row of `kRuntimes`.
using Runtime = std::size_t;

/// One name of an archive, as its central directory lists it.
struct ListedName {
  std::string name;
  bool directory = false;
};

/// The runtime's folder inside an archive.
struct RuntimeRoot {
  /// Empty for the archive's root, else the one top folder with its `/`.
  std::string prefix;
  Runtime runtime = kNodeRuntime;
  /// The executable found, relative to the folder (`node.exe`, `bin/node`...).
  std::string executable;
};

/// Finds the folder of `names` that holds the executable of `wanted` (of either runtime when
/// absent): the root, or the one top folder that every name lies in. Refused, with what the
/// archive holds at its top and where an executable lies deeper, when no folder holds one, when
/// the root and a top folder or several top folders do, or when the folder that does has other
/// names beside it. `source` names the archive in the message.
Result<RuntimeRoot> findRuntimeRoot(const std::vector<ListedName>& names,
                                    std::optional<Runtime> wanted, std::string_view source);

}  // namespace qm::pack
