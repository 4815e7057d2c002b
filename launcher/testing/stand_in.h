// For the unit tests: a variable (most often a system function loaded at run time) stood in
// for while a scope lasts, and given back its own value when the scope ends.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace qm::testing {

/// Sets `variable` to a stand-in value for as long as the object lives, then restores the
/// value it had before.
template <typename T>
class StandIn {
 public:
  StandIn(T& variable, std::type_identity_t<T> value)
      : variable_(variable), saved_(std::exchange(variable, std::move(value))) {}
  ~StandIn() { variable_ = std::move(saved_); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  /// The value the variable had before the stand-in, such as the real function.
  const T& saved() const { return saved_; }

 private:
  T& variable_;
  T saved_;
};

/// Several variables stood in for, each restored when the object goes away, the last set
/// first; for a fixture that stands in for its calls once its checks have passed.
class StandIns {
 public:
  StandIns() = default;
  ~StandIns() {
    while (!restores_.empty()) {
      restores_.back()();
      restores_.pop_back();
    }
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  /// Sets `variable` to `value` until the object goes away; returns the value it had.
  template <typename T>
  T set(T& variable, std::type_identity_t<T> value) {
    T saved = std::exchange(variable, std::move(value));
    restores_.push_back([&variable, saved] { variable = saved; });
    return saved;
  }

 private:
  std::vector<std::function<void()>> restores_;
};

}  // namespace qm::testing
