// Tests of the Smart App Control state, read from a value the case writes into the registry.
#include "launcher/platform/code_integrity.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

namespace qm::platform {
namespace {

constexpr const wchar_t* kPolicy = L"SYSTEM\\CurrentControlSet\\Control\\CI\\Policy";
constexpr const wchar_t* kValue = L"VerifiedAndReputablePolicyState";

// The policy key of HKLM, its value put back as it was (or removed) at the end. Under Wine the
// prefix's machine hive is the user's to write; on Windows only an administrator's.
class PolicyValue {
 public:
  PolicyValue() {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicy, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
        ERROR_SUCCESS) {
      before_ = value;
    }
  }
  ~PolicyValue() {
    if (key_ == nullptr) return;
    if (before_) {
      set(*before_);
    } else {
      remove();
    }
    static_cast<void>(RegCloseKey(key_));
  }
  PolicyValue(const PolicyValue&) = delete;
  PolicyValue& operator=(const PolicyValue&) = delete;

  bool writable() const { return key_ != nullptr; }
  void set(DWORD value) {
    ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
  }
  void setText(const wchar_t* text) {
    ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  void remove() {
    const LSTATUS status = RegDeleteValueW(key_, kValue);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  }

 private:
  HKEY key_ = nullptr;
  std::optional<DWORD> before_;
};

TEST(SmartAppControlTest, OnOnlyWhileThePolicyStateIsOne) {
  PolicyValue policy;
  if (!policy.writable()) GTEST_SKIP() << "the machine's policy key is an administrator's to write";
  policy.remove();
  EXPECT_FALSE(smartAppControlOn()) << "no value";
  policy.set(0);
  EXPECT_FALSE(smartAppControlOn()) << "off";
  policy.set(1);
  EXPECT_TRUE(smartAppControlOn()) << "on";
  policy.set(2);
  EXPECT_FALSE(smartAppControlOn()) << "evaluation";
  policy.setText(L"1");
  EXPECT_FALSE(smartAppControlOn()) << "a value of another type";
}

}  // namespace
}  // namespace qm::platform
