// manifest.json kept in its order by nlohmann's ordered JSON, and checked by the launcher's own
// decoder before and after.
#include "launcher/pack/manifest_file.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/manifest.h"

namespace qm::pack {

namespace {

using Json = nlohmann::ordered_json;

// The key the launcher reads for `wanted`: the exact one, else the first that matches without
// regard to letter case; `wanted` itself when there is none.
std::string keyFor(const Json& object, std::string_view wanted) {
  if (object.contains(wanted)) return std::string(wanted);
  for (const auto& item : object.items()) {
    if (equalsIgnoreCase(item.key(), wanted)) return item.key();
  }
  return std::string(wanted);
}

Result<Json> currentManifest(const std::string& path) {
  Result<std::optional<std::string>> text = platform::readSettingsFile(path);
  if (!text) return fail(text.error());
  if (!*text) return Json{{"version", "1"}};
  if (Result<provision::RuntimeManifest> decoded = provision::decodeManifest(**text); !decoded) {
    return fail(Error::wrap(formatText("%s is not a manifest the launcher reads", {path}),
                            decoded.error()));
  }
  try {
    return Json::parse(**text);
  } catch (const Json::exception& e) {
    return fail(Error::make(formatText("%s: %s", {path, e.what()})));
  }
}

void setRuntime(Json& manifest, const ManifestRuntime& r) {
  Json& entry = manifest[keyFor(manifest, kRuntimes[r.runtime].key)];
  if (!entry.is_object()) entry = Json::object();
  entry[keyFor(entry, "url")] = r.url;
  entry[keyFor(entry, "sha256")] = r.sha256;
}

Error checkWritten(const std::string& path, const std::vector<ManifestRuntime>& runtimes) {
  Result<std::string> text = platform::readFile(path);
  if (!text) return text.error();
  Result<provision::RuntimeManifest> decoded = provision::decodeManifest(*text);
  if (!decoded) return decoded.error();
  for (const ManifestRuntime& r : runtimes) {
    const std::optional<provision::RuntimeEntry>& entry = decoded->runtimes[r.runtime];
    if (!entry || entry->URL != r.url || entry->SHA256 != r.sha256) {
      return Error::make(formatText("the launcher reads another %s entry from it",
                                    {kRuntimes[r.runtime].displayName}));
    }
  }
  return {};
}

// The old manifest goes only once the new text has read back; Windows renames onto no existing
// name. Should the rename then fail, the new text stays under its working name, named in the
// error, so that nothing is lost.
Error replaceWith(const std::string& path, const std::string& text,
                  const std::vector<ManifestRuntime>& runtimes) {
  const std::string partial = path + ".partial";
  Result<platform::File> file = platform::File::create(partial, 0644);
  if (!file) return file.error();
  Error e = file->write(text.data(), text.size());
  if (!e) e = file->close();
  if (!e) e = checkWritten(partial, runtimes);
  if (!e) {
    if (Error gone = platform::removeFile(path); gone && gone.kind() != ErrorKind::kNotExist) {
      e = gone;
    }
  }
  if (e) {
    // The working file is of no use once the text failed or the old one stays.
    (void)platform::removeFile(partial);
    return e;
  }
  if (Error moved = platform::renamePath(partial, path)) {
    return Error::wrap(formatText("the new manifest is in %s", {partial}), moved);
  }
  return {};
}

}  // namespace

Error updateManifest(const std::string& path, const std::vector<ManifestRuntime>& runtimes) {
  Result<Json> manifest = currentManifest(path);
  if (!manifest) return manifest.error();
  if (!manifest->is_object()) {
    return Error::make(formatText("%s does not hold a JSON object", {path}));
  }
  for (const ManifestRuntime& r : runtimes) setRuntime(*manifest, r);
  std::string text;
  try {
    text = manifest->dump(2) + "\n";
  } catch (const Json::exception& e) {
    return Error::make(formatText("cannot write %s: %s", {path, e.what()}));
  }
  if (Error e = replaceWith(path, text, runtimes)) {
    return Error::wrap(formatText("cannot write %s", {path}), e);
  }
  return {};
}

}  // namespace qm::pack
