// The decoded manifest.json and its decoder.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/environment/runtimes.h"

namespace qm::provision {

/// Where to download one runtime's zip archive and the SHA-256 it must have.
struct RuntimeEntry {
  std::string URL;
  /// Hexadecimal, in either letter case.
  std::string SHA256;
};

/// The decoded manifest.json.
struct RuntimeManifest {
  /// Free text; read and not used.
  std::string Version;
  /// Each runtime's entry under its key, one for each row of `kRuntimes` in its order.
  std::array<std::optional<RuntimeEntry>, kRuntimeCount> runtimes;
};

/// Decodes manifest.json. Keys match their field exactly, or else without regard to ASCII
/// letter case; unknown keys are ignored; a repeated key's later value wins, and a repeated
/// runtime object is decoded into the same entry; null leaves a text unchanged and makes a
/// runtime absent. Malformed JSON (an empty text and a byte-order mark included), anything
/// after the object and a value of the wrong type are errors that say where and what.
Result<RuntimeManifest> decodeManifest(std::string_view json);

}  // namespace qm::provision
