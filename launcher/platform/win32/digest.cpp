// The digest service for Windows: SHA-256 by CNG (bcrypt.dll, loaded from the system folder).
#include "launcher/platform/digest.h"

#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <string>

#include "launcher/base/text.h"
#include "launcher/platform/win32/system_library.h"

namespace qm::platform {

namespace {

// The functions of bcrypt.dll used here, under their own names so that the calls read as
// usual, filled once by loadBcrypt().
decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProvider = nullptr;
decltype(&::BCryptCreateHash) BCryptCreateHash = nullptr;
decltype(&::BCryptDestroyHash) BCryptDestroyHash = nullptr;
decltype(&::BCryptFinishHash) BCryptFinishHash = nullptr;
decltype(&::BCryptHashData) BCryptHashData = nullptr;
decltype(&::BCryptOpenAlgorithmProvider) BCryptOpenAlgorithmProvider = nullptr;

// The pointers above are null until this has run, so create() must see its result before it makes
// the first CNG call.
Error loadBcrypt() {
  const Result<SystemLibrary>& lib = bcryptLibrary();
  if (!lib) return lib.error();
  FunctionBinder binder(*lib);
  binder.bind(BCryptCloseAlgorithmProvider, "BCryptCloseAlgorithmProvider");
  binder.bind(BCryptCreateHash, "BCryptCreateHash");
  binder.bind(BCryptDestroyHash, "BCryptDestroyHash");
  binder.bind(BCryptFinishHash, "BCryptFinishHash");
  binder.bind(BCryptHashData, "BCryptHashData");
  binder.bind(BCryptOpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
  return binder.error();
}

// Loaded once, by the first thread that asks; others asking meanwhile wait for it.
const Error& bcryptStatus() {
  // The error is kept too: a failed load is not tried again, and each later create() reports the
  // same one.
  static const Error loaded = loadBcrypt();
  return loaded;
}

}  // namespace

// Owns both CNG handles. The hash goes before the provider it was created from, and the null
// checks cover a State that create() abandons halfway.
struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

namespace {

// NTSTATUS is signed; the cast gives its bit pattern, so -1073741816 reads as 0xC0000008.
Error cngError(const char* what, NTSTATUS status) {
  return Error::make(std::string("SHA-256: ") + what + " failed with status 0x" +
                     hexDigits(static_cast<unsigned long>(status), 8));
}

}  // namespace

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, as unique_ptr needs that to delete it. A moved-from
// object holds no State and must not be given data or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  if (const Error& loaded = bcryptStatus()) return fail(loaded);
  auto state = std::make_unique<State>();
  NTSTATUS s = BCryptOpenAlgorithmProvider(&state->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(s)) return fail(cngError("BCryptOpenAlgorithmProvider", s));
  // With no buffer passed CNG allocates the hash object itself, and with no key it computes a
  // plain hash.
  s = BCryptCreateHash(state->alg, &state->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(s)) return fail(cngError("BCryptCreateHash", s));
  return Sha256(std::move(state));
}

Error Sha256::update(const void* data, std::size_t size) {
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // ULONG has 32 bits and size may have 64, so 2.5 GiB goes in as 1, 1 and 0.5 GiB. Empty data
    // makes no call and succeeds.
    ULONG chunk = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
    NTSTATUS s = BCryptHashData(state_->hash, p, chunk, 0);
    if (!BCRYPT_SUCCESS(s)) return cngError("BCryptHashData", s);
    p += chunk;
    size -= chunk;
  }
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  Digest digest;
  // CNG wants the buffer to be exactly the digest's length. The hash was created without the
  // reusable flag, so finish() ends its use: no update() or second finish() may follow.
  NTSTATUS s = BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!BCRYPT_SUCCESS(s)) return fail(cngError("BCryptFinishHash", s));
  return digest;
}

}  // namespace qm::platform
