// The manifest.json decoder, over nlohmann/json's SAX interface.
#include "launcher/provision/manifest.h"

#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "launcher/base/text.h"

namespace qm::provision {

namespace {

using Json = nlohmann::json;

enum class Field { kNone, kVersion, kRuntime, kUrl, kSha256 };

// A place in the manifest: a field, and for a runtime's entry its row of kRuntimes.
struct Slot {
  Field field = Field::kNone;
  std::size_t runtime = 0;
};

struct KeyName {
  std::string_view key;
  Slot slot;
};

// "version", then each runtime's key.
const std::vector<KeyName>& topKeys() {
  static const std::vector<KeyName> keys = [] {
    std::vector<KeyName> out{{"version", {Field::kVersion}}};
    for (std::size_t i = 0; i < kRuntimeCount; ++i) {
      out.push_back({kRuntimes[i].key, {Field::kRuntime, i}});
    }
    return out;
  }();
  return keys;
}

constexpr KeyName kEntryKeys[] = {{"url", {Field::kUrl}}, {"sha256", {Field::kSha256}}};

Slot matchKey(const std::string& key, std::span<const KeyName> names) {
  for (const KeyName& n : names) {
    if (key == n.key) return n.slot;
  }
  for (const KeyName& n : names) {
    if (equalsIgnoreCase(key, n.key)) return n.slot;
  }
  return {};
}

// Follows the document with a stack of open containers and fills the manifest from the values
// at the places it knows; everything else is only checked for well-formedness.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  RuntimeManifest manifest;
  std::string typeError;
  std::string syntaxError;

  bool null() override { return scalar("null", true); }
  bool boolean(bool) override { return scalar("a boolean", false); }
  bool number_integer(number_integer_t) override { return scalar("a number", false); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number", false); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number", false); }
  bool string(string_t& value) override {
    if (stack_.empty()) return scalar("a string", false);
    if (Slot f = pendingField();
        f.field == Field::kVersion || f.field == Field::kUrl || f.field == Field::kSha256) {
      target(f.field) = value;
    } else if (f.field != Field::kNone) {
      mismatch(f, "a string");
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar("binary data", false); }

  bool start_object(std::size_t) override {
    Slot f = pendingField();
    Level level{{}, {}, true};
    if (stack_.empty()) {
      level.kind = {Field::kVersion};  // The top level: the manifest's own keys.
    } else if (f.field == Field::kRuntime) {
      std::optional<RuntimeEntry>& entry = manifest.runtimes[f.runtime];
      if (!entry) entry.emplace();
      current_ = &*entry;
      level.kind = f;
    } else if (f.field != Field::kNone) {
      mismatch(f, "an object");
    }
    stack_.push_back(level);
    return true;
  }
  bool key(string_t& name) override {
    Level& level = stack_.back();
    if (level.kind.field == Field::kVersion) {
      level.key = matchKey(name, topKeys());
    } else if (level.kind.field == Field::kRuntime) {
      level.key = matchKey(name, kEntryKeys);
    } else {
      level.key = {};
    }
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    if (!stack_.empty()) stack_.back().key = {};
    return true;
  }
  bool start_array(std::size_t) override {
    if (Slot f = pendingField(); f.field != Field::kNone) mismatch(f, "an array");
    if (stack_.empty()) typeError = "the manifest must be an object, not an array";
    stack_.push_back(Level{{}, {}, false});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    if (!stack_.empty()) stack_.back().key = {};
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's text begins with its own exception tag, which means nothing to a user.
    std::string_view what = e.what();
    if (std::size_t tag = what.find("] "); tag != std::string_view::npos)
      what.remove_prefix(tag + 2);
    syntaxError = std::string(what);
    return false;
  }

 private:
  struct Level {
    Slot kind;  // kVersion for the top level, a runtime inside its entry, kNone elsewhere.
    Slot key;   // The place the next value is for.
    bool object;
  };

  // The field the value being read belongs to; consumes the pending key.
  Slot pendingField() {
    if (stack_.empty()) return {};
    Level& level = stack_.back();
    Slot f = level.object ? level.key : Slot{};
    level.key = {};
    return f;
  }

  bool scalar(const char* kind, bool isNull) {
    if (stack_.empty()) {
      if (!isNull) typeError = std::string("the manifest must be an object, not ") + kind;
      return true;
    }
    Slot f = pendingField();
    if (f.field == Field::kNone) return true;
    if (isNull) {
      // null makes a runtime absent and leaves a text as it was.
      if (f.field == Field::kRuntime) manifest.runtimes[f.runtime].reset();
      return true;
    }
    mismatch(f, kind);
    return true;
  }

  std::string& target(Field f) {
    if (f == Field::kVersion) return manifest.Version;
    return f == Field::kUrl ? current_->URL : current_->SHA256;
  }

  void mismatch(Slot f, const char* got) {
    if (!typeError.empty()) return;
    const std::string_view name = f.field == Field::kVersion   ? "version"
                                  : f.field == Field::kRuntime ? kRuntimes[f.runtime].key
                                  : f.field == Field::kUrl     ? "url"
                                                               : "sha256";
    const char* want = f.field == Field::kRuntime ? "an object or null" : "a string";
    typeError = formatText("\"%s\" must be %s, not %s", {name, want, got});
  }

  std::vector<Level> stack_;
  RuntimeEntry* current_ = nullptr;
};

}  // namespace

Result<RuntimeManifest> decodeManifest(std::string_view json) {
  // The JSON reader would skip a byte-order mark; the manifest must not have one.
  if (json.starts_with("\xEF\xBB\xBF")) {
    return fail(Error::make(
        "syntax error at line 1, column 1: a byte-order mark, where a value must begin"));
  }
  ManifestReader reader;
  bool ok =
      Json::sax_parse(json.begin(), json.end(), &reader, nlohmann::detail::input_format_t::json,
                      /*strict=*/true);
  if (!ok || !reader.syntaxError.empty()) {
    // The parser's text quotes the bytes it last read.
    return fail(Error::make(reader.syntaxError.empty() ? "malformed JSON"
                                                       : escapeControls(reader.syntaxError)));
  }
  if (!reader.typeError.empty()) return fail(Error::make(reader.typeError));
  return std::move(reader.manifest);
}

}  // namespace qm::provision
