// Tests of the user's proxy settings and proxy scripts on Windows: the settings as WinHTTP reads
// them from this prefix's registry, and the script lookup with WinHTTP's resolver and the
// machine's domain membership stood in.
#include "launcher/platform/system_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/platform/win32/http_library.h"
#include "launcher/platform/win32/wide.h"
#include "launcher/testing/stand_in.h"
#include "launcher/testing/win32/stood_in_domain.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

// Checks the settings reader against values written to the current user's registry, and
// askProxyScript against fakes of WinHTTP's lookup functions. The fakes reach the running test's
// Lookup through gLookup: a test sets the answers in it, calls ask(), then reads what was
// recorded. Sessions are still opened, given their callback and closed by the real WinHTTP; only
// the resolver handle is made up. A lookup may complete on a thread of its own, which has to be
// joined before its Lookup is replaced or destroyed.
constexpr DWORD kDirect = 1, kFixedProxy = 2, kAutoDetect = 8;

// DefaultConnectionSettings as WinINet writes it: version, change counter, flags, then the
// proxy, the exceptions list and the script URL, each after its length.
std::vector<BYTE> connectionSettings(DWORD flags, std::string_view proxy) {
  std::vector<BYTE> out;
  auto word = [&out](DWORD value) {
    // Lowest byte first, so a length of 18 becomes 12 00 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  auto text = [&](std::string_view s) {
    word(static_cast<DWORD>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  word(0x46);
  word(1);
  word(flags);
  text(proxy);
  text("");
  text("");
  // Zero bytes close the value. With "fixed.example:8080" it comes to 12 + (4 + 18) + 4 + 4 + 32 =
  // 74 bytes.
  out.resize(out.size() + 32);
  return out;
}

// The user's DefaultConnectionSettings replaced while the object lives; the value there before,
// or none, is put back.
class WrittenConnectionSettings {
 public:
  explicit WrittenConnectionSettings(const std::vector<BYTE>& value) {
    ok_ =
        RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    if (!ok_) return;
    DWORD size = 0;
    // Without a buffer the query gives only the size. When it fails, before_ stays empty, and the
    // destructor then deletes the value instead of restoring one.
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      before_.emplace(size);
      if (RegQueryValueExW(key_, kValue, nullptr, nullptr, before_->data(), &size) !=
          ERROR_SUCCESS) {
        ok_ = false;
        return;
      }
    }
    ok_ = RegSetValueExW(key_, kValue, 0, REG_BINARY, value.data(),
                         static_cast<DWORD>(value.size())) == ERROR_SUCCESS;
  }
  ~WrittenConnectionSettings() {
    // The key is null when it could not be opened; nothing was written then, so there is nothing
    // to undo.
    if (!key_) return;
    if (before_) {
      EXPECT_EQ(RegSetValueExW(key_, kValue, 0, REG_BINARY, before_->data(),
                               static_cast<DWORD>(before_->size())),
                ERROR_SUCCESS);
    } else {
      EXPECT_EQ(RegDeleteValueW(key_, kValue), ERROR_SUCCESS);
    }
    static_cast<void>(RegCloseKey(key_));
  }
  // A copy would restore the value and close the key a second time.
  WrittenConnectionSettings(const WrittenConnectionSettings&) = delete;
  WrittenConnectionSettings& operator=(const WrittenConnectionSettings&) = delete;

  // A constructor cannot use ASSERT_ macros, so the outcome is kept for the test to assert before
  // it relies on the settings.
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t* kConnections =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
  HKEY key_ = nullptr;
  bool ok_ = false;
  // Empty means that there was no value; a value of zero bytes is an engaged, empty vector and is
  // written back as such.
  std::optional<std::vector<BYTE>> before_;
};

TEST(ReadSystemProxySettingsTest, ReadsAutomaticDetectionAndTheFixedProxy) {
  const struct {
    DWORD flags;
    bool autoDetect;
    const char* proxy;
  } cases[] = {{kDirect | kAutoDetect, true, ""},
               {kDirect, false, ""},
               {kDirect | kFixedProxy | kAutoDetect, true, "fixed.example:8080"},
               {kDirect | kFixedProxy, false, "fixed.example:8080"}};
  for (const auto& c : cases) {
    // The proxy's text is written in all four cases, so the empty proxy expected for flags 9 and 1
    // shows that the flag decides, not the text. The object ends with each round, which puts the
    // old value back before the next one.
    WrittenConnectionSettings written(connectionSettings(c.flags, "fixed.example:8080"));
    ASSERT_TRUE(written.ok());
    std::optional<SystemProxySettings> settings = readSystemProxySettings();
    ASSERT_TRUE(settings) << c.flags;
    EXPECT_EQ(settings->autoDetect, c.autoDetect) << c.flags;
    EXPECT_EQ(settings->proxy, c.proxy) << c.flags;
  }
}

// WinHTTP's proxy lookup stood in: the asynchronous resolver, which completes or never does, and
// the synchronous call; what each was handed is kept.
struct Lookup {
  DWORD createAnswer = ERROR_SUCCESS;
  // ERROR_IO_PENDING means that the lookup has started and will report through the callback; any
  // other value is returned at once and no callback follows.
  DWORD startAnswer = ERROR_IO_PENDING;
  // Completes on a thread of its own after the call, with this error or, for 0, the entries.
  std::optional<DWORD> completion;
  // The entries point to texts owned by the test, which must outlive the call to ask().
  std::vector<WINHTTP_PROXY_RESULT_ENTRY> entries;

  WINHTTP_STATUS_CALLBACK callback = nullptr;
  DWORD callbackFlags = 0;
  // The context of a started lookup that has no completion set, held until the resolver is closed;
  // 0 when there is none.
  DWORD_PTR pending = 0;
  std::thread completer;
  int resolverCloses = 0;
  int frees = 0;
  int synchronousCalls = 0;
  // Empty until a lookup is asked, which tells "never asked" from FALSE.
  std::optional<BOOL> autoLogon;
  // What the lookup was asked to do: detect, or run the script at the URL.
  DWORD optionFlags = 0;
  DWORD detectFlags = 0;
  std::optional<std::wstring> scriptUrl;
};

void keepOptions(Lookup& lookup, const WINHTTP_AUTOPROXY_OPTIONS& options) {
  lookup.autoLogon = options.fAutoLogonIfChallenged;
  lookup.optionFlags = options.dwFlags;
  lookup.detectFlags = options.dwAutoDetectFlags;
  // Copied as text, since the pointer leads into a string local to askProxyScript that is gone
  // when the test looks. In detection it is null and scriptUrl stays empty.
  if (options.lpszAutoConfigUrl) lookup.scriptUrl = options.lpszAutoConfigUrl;
}

// WinHTTP's signatures leave the fakes no room for a pointer to the test's object, so they find it
// here.
Lookup* gLookup = nullptr;
// Not a real handle: it is only compared, and must not reach the real WinHttpCloseHandle.
const HINTERNET kResolver = reinterpret_cast<HINTERNET>(static_cast<std::uintptr_t>(0x5150));
decltype(&::WinHttpCloseHandle) gRealClose = nullptr;
decltype(&::WinHttpSetStatusCallback) gRealSetStatusCallback = nullptr;

void complete(DWORD_PTR context, DWORD error) {
  if (error == ERROR_SUCCESS) {
    gLookup->callback(kResolver, context, WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE, nullptr,
                      0);
    return;
  }
  // Lives on this stack frame, so the callback has to take what it needs from it before returning.
  WINHTTP_ASYNC_RESULT result{API_GET_PROXY_FOR_URL, error};
  gLookup->callback(kResolver, context, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, &result,
                    sizeof result);
}

WINHTTP_STATUS_CALLBACK WINAPI fakeSetStatusCallback(HINTERNET session,
                                                     WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                                     DWORD_PTR reserved) {
  gLookup->callback = callback;
  gLookup->callbackFlags = flags;
  // Passed on as well as kept: the session is a real one, while the kept pointer lets complete()
  // play WinHTTP's part.
  return gRealSetStatusCallback(session, callback, flags, reserved);
}

DWORD WINAPI fakeCreateProxyResolver(HINTERNET, HINTERNET* resolver) {
  // The handle is written on success only, so a failed creation leaves the caller nothing to
  // close.
  if (gLookup->createAnswer == ERROR_SUCCESS) *resolver = kResolver;
  return gLookup->createAnswer;
}

DWORD WINAPI fakeGetProxyForUrlEx(HINTERNET, PCWSTR, WINHTTP_AUTOPROXY_OPTIONS* options,
                                  DWORD_PTR context) {
  // Kept before the start answer is looked at, so that a refused lookup records its options too.
  keepOptions(*gLookup, *options);
  if (gLookup->startAnswer != ERROR_IO_PENDING) return gLookup->startAnswer;
  if (gLookup->completion) {
    gLookup->completer = std::thread([context, error = *gLookup->completion] {
      // Gives the call time to return first, so that the completion finds the caller already
      // waiting.
      std::this_thread::sleep_for(20ms);
      complete(context, error);
    });
  } else {
    gLookup->pending = context;
  }
  return ERROR_IO_PENDING;
}

DWORD WINAPI fakeGetProxyResult(HINTERNET, WINHTTP_PROXY_RESULT* result) {
  result->cEntries = static_cast<DWORD>(gLookup->entries.size());
  // Lends the Lookup's own storage, which is why fakeFreeProxyResult counts and clears but
  // releases nothing.
  result->pEntries = gLookup->entries.data();
  return ERROR_SUCCESS;
}

VOID WINAPI fakeFreeProxyResult(WINHTTP_PROXY_RESULT* result) {
  ++gLookup->frees;
  *result = {};
}

// Closing the resolver cancels a lookup still under way, as WinHTTP does.
BOOL WINAPI fakeCloseHandle(HINTERNET handle) {
  // Sessions are real handles and go to the real function; only the made-up resolver is handled
  // here.
  if (handle != kResolver) return gRealClose(handle);
  ++gLookup->resolverCloses;
  // The exchange clears the context before the callback runs, so a second close could not complete
  // the same lookup again. The callback runs on the closing thread, inside this call.
  if (gLookup->pending)
    complete(std::exchange(gLookup->pending, 0), ERROR_WINHTTP_OPERATION_CANCELLED);
  return TRUE;
}

BOOL WINAPI fakeGetProxyForUrl(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS* options,
                               WINHTTP_PROXY_INFO* info) {
  ++gLookup->synchronousCalls;
  keepOptions(*gLookup, *options);
  static constexpr wchar_t kProxy[] = L"127.0.0.1:3128";
  // Allocated with GlobalAlloc because askProxyScript takes the text over and frees it with
  // GlobalFree. The size counts the terminator: 15 characters of 2 bytes, 30 in all.
  auto* text = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, sizeof kProxy));
  if (!text) return FALSE;
  std::memcpy(text, kProxy, sizeof kProxy);
  *info = {WINHTTP_ACCESS_TYPE_NAMED_PROXY, text, nullptr};
  return TRUE;
}

class StoodInLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real functions are loaded before any is replaced, so that the pointers kept below for
    // forwarding can be called.
    ASSERT_FALSE(httpProxySettingsLoaded()) << httpProxySettingsLoaded().message();
    // Where winhttp.dll has no resolver at all the stand-ins are bound all the same.
    static_cast<void>(httpResolverLoaded());
    standIns_.set(gLookup, &lookup_);
    // set() hands back the pointer it replaces, to which the fake forwards.
    gRealClose = standIns_.set(WinHttpCloseHandle, fakeCloseHandle);
    gRealSetStatusCallback = standIns_.set(WinHttpSetStatusCallback, fakeSetStatusCallback);
    standIns_.set(WinHttpCreateProxyResolver, fakeCreateProxyResolver);
    standIns_.set(WinHttpGetProxyForUrlEx, fakeGetProxyForUrlEx);
    standIns_.set(WinHttpGetProxyResult, fakeGetProxyResult);
    standIns_.set(WinHttpFreeProxyResult, fakeFreeProxyResult);
    standIns_.set(WinHttpGetProxyForUrl, fakeGetProxyForUrl);
  }

  void TearDown() override {
    // Destroying a std::thread that is still joinable ends the process, so the join comes before
    // lookup_ goes.
    if (lookup_.completer.joinable()) lookup_.completer.join();
  }

  // The default bound of 5 s is far above the 20 ms a completion takes, so only a test that passes
  // its own bound is meant to run into it.
  Result<std::string> ask(const std::string& scriptUrl = "http://wpad.corp.example/wpad.dat",
                          std::chrono::milliseconds within = 5s) {
    return askProxyScript("http://files.example/a.zip", scriptUrl, within);
  }

  Lookup lookup_;

 private:
  qm::testing::StandIns standIns_;
};

TEST_F(StoodInLookupTest, ALookupThatNeverCompletesIsClosedAtItsBound) {
  const auto started = std::chrono::steady_clock::now();
  Result<std::string> answer = ask("http://wpad.corp.example/wpad.dat", 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  // Closing the resolver reports a cancelled operation to the callback, yet the caller must see
  // the timeout that led to the close.
  EXPECT_EQ(answer.error().message(), "timed out (WinHttpGetProxyForUrlEx, WinHTTP error 12002)");
  // The lower bound shows that the whole time was waited out; the upper one leaves room for a slow
  // machine.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(lookup_.resolverCloses, 1);
  // A timeout is final: asking again synchronously would wait beyond the bound.
  EXPECT_EQ(lookup_.synchronousCalls, 0);
  EXPECT_EQ(lookup_.callbackFlags,
            static_cast<DWORD>(WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                               WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE));
}

TEST_F(StoodInLookupTest, ACompletedLookupGivesItsHttpProxiesAndDirectInOrder) {
  // Arrays and not literals, since an entry holds a pointer to non-const text.
  wchar_t first[] = L"10.1.2.3", socks[] = L"10.9.9.9", second[] = L"::1";
  lookup_.completion = ERROR_SUCCESS;
  lookup_.entries = {{TRUE, FALSE, INTERNET_SCHEME_HTTP, first, 3128},
                     {TRUE, FALSE, INTERNET_SCHEME_SOCKS, socks, 1080},
                     {FALSE, FALSE, INTERNET_SCHEME_HTTP, nullptr, 0},
                     {TRUE, FALSE, INTERNET_SCHEME_HTTP, second, 8080}};
  Result<std::string> answer = ask();
  ASSERT_TRUE(answer) << answer.error().message();
  // The SOCKS entry is left out, the entry without a proxy becomes DIRECT in its own place, and
  // the IPv6 address gets brackets to set it apart from the port.
  EXPECT_EQ(*answer, "PROXY 10.1.2.3:3128; DIRECT; PROXY [::1]:8080");
  EXPECT_EQ(lookup_.frees, 1);
  EXPECT_EQ(lookup_.resolverCloses, 1);
  EXPECT_EQ(lookup_.synchronousCalls, 0);
}

TEST_F(StoodInLookupTest, AFailedLookupSaysWhy) {
  lookup_.completion = static_cast<DWORD>(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
  Result<std::string> answer = ask();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "the proxy script could not be downloaded (WinHttpGetProxyForUrlEx, WinHTTP error "
            "12167)");
  // No result was fetched after the error, so there is none to free.
  EXPECT_EQ(lookup_.frees, 0);
  EXPECT_EQ(lookup_.synchronousCalls, 0);
}

// Wine 8's WinHttpCreateProxyResolver answers 12178: the synchronous call answers. The same code
// from the lookup itself is its answer (no proxy could be found for the URL), not asked again.
TEST_F(StoodInLookupTest, WithoutAResolverTheSynchronousCallAnswers) {
  lookup_.createAnswer = ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR;
  Result<std::string> answer = ask();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "127.0.0.1:3128");
  EXPECT_EQ(lookup_.synchronousCalls, 1);
  // No resolver was created, so none may be closed.
  EXPECT_EQ(lookup_.resolverCloses, 0);

  // Clears the counters in place, so gLookup still points to the right object. No thread was
  // started in the first half, so there is none to join.
  lookup_ = Lookup{};
  lookup_.startAnswer = ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR;
  answer = ask();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "WinHttpGetProxyForUrlEx: WinHTTP error 12178");
  EXPECT_EQ(lookup_.synchronousCalls, 0);
  // This time the resolver was created before the lookup failed, and has to be closed.
  EXPECT_EQ(lookup_.resolverCloses, 1);
}

// The server of a script the settings name gets the user's sign-in when it asks; the server of
// the script that automatic detection finds only in a domain. On both ways of asking.
TEST_F(StoodInLookupTest, TheScriptServerGetsTheUsersSignInByTheScriptsSource) {
  const struct {
    const char* scriptUrl;
    bool domain;
    BOOL autoLogon;
  } cases[] = {{"", false, FALSE},
               {"", true, TRUE},
               {"http://wpad.corp.example/wpad.dat", false, TRUE},
               {"http://wpad.corp.example/wpad.dat", true, TRUE}};
  // The first value leads through the asynchronous lookup, the second makes creation fail and
  // leads to the synchronous call: eight rounds with the four cases.
  for (const DWORD create : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR}}) {
    for (const auto& c : cases) {
      qm::testing::StoodInDomain membership(c.domain);
      ASSERT_TRUE(membership.loaded());
      // Assigning over a joinable std::thread ends the process, so the last round's thread is
      // joined first.
      if (lookup_.completer.joinable()) lookup_.completer.join();
      lookup_ = Lookup{};
      lookup_.createAnswer = create;
      // No entries are set, and a completed lookup without them must still count as an answer. The
      // synchronous rounds do not use this.
      lookup_.completion = ERROR_SUCCESS;
      EXPECT_TRUE(ask(c.scriptUrl)) << c.scriptUrl << "/" << create;
      EXPECT_EQ(lookup_.autoLogon, c.autoLogon) << "'" << c.scriptUrl << "' " << c.domain;
      // The empty URL asks for detection, by DHCP and DNS; a URL for its script alone.
      const bool detect = *c.scriptUrl == '\0';
      EXPECT_EQ(lookup_.optionFlags,
                detect ? WINHTTP_AUTOPROXY_AUTO_DETECT : WINHTTP_AUTOPROXY_CONFIG_URL)
          << "'" << c.scriptUrl << "'";
      EXPECT_EQ(lookup_.detectFlags,
                detect ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0u)
          << "'" << c.scriptUrl << "'";
      EXPECT_EQ(lookup_.scriptUrl, detect ? std::nullopt : std::optional(toWide(c.scriptUrl)))
          << "'" << c.scriptUrl << "'";
    }
  }
}

}  // namespace
}  // namespace qm::platform
