#pragma once

#include <optional>
#include <string>

#include "launcher/platform/process.h"

namespace qm::testing {

/// Restores an environment variable of the test process when the test ends.
class SavedVariable {
 public:
  explicit SavedVariable(std::string name)
      : name_(std::move(name)), old_(platform::getEnv(name_)) {}
  ~SavedVariable() { (void)platform::setEnv(name_, old_.value_or("")); }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qm::testing
