// The digest service for POSIX systems: SHA-256 by OpenSSL's libcrypto, loaded when first needed.
#include "launcher/platform/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <string>

#include "launcher/platform/posix/system_library.h"

namespace qm::platform {

namespace {

// The functions of libcrypto used here, from the library loaded on first use.
struct Crypto {
  decltype(&EVP_MD_CTX_new) ctxNew;
  decltype(&EVP_MD_CTX_free) ctxFree;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) final;
  decltype(&ERR_get_error) errorCode;
  decltype(&ERR_error_string_n) errorText;
};

Result<Crypto> loadCrypto() {
#ifdef __APPLE__
  const std::string name = "libcrypto." + std::to_string(OPENSSL_VERSION_MAJOR) + ".dylib";
#else
  const std::string name = "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR);
#endif
  Result<SystemLibrary> lib = SystemLibrary::open(name);
  if (!lib) return fail(lib.error());
  Crypto c{};
  FunctionBinder binder(*lib);
  binder.bind(c.ctxNew, "EVP_MD_CTX_new");
  binder.bind(c.ctxFree, "EVP_MD_CTX_free");
  binder.bind(c.sha256, "EVP_sha256");
  binder.bind(c.init, "EVP_DigestInit_ex");
  binder.bind(c.update, "EVP_DigestUpdate");
  binder.bind(c.final, "EVP_DigestFinal_ex");
  binder.bind(c.errorCode, "ERR_get_error");
  binder.bind(c.errorText, "ERR_error_string_n");
  if (Error e = binder.error()) return fail(Error::wrap("SHA-256", e));
  return c;
}

const Result<Crypto>& crypto() {
  static const Result<Crypto> loaded = loadCrypto();
  return loaded;
}

Error opensslError(const char* what) {
  const Crypto& c = *crypto();
  unsigned long code = c.errorCode();
  char text[256] = "unknown error";
  if (code != 0) c.errorText(code, text, sizeof text);
  return Error::make(std::string("SHA-256: ") + what + ": " + text);
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() {
    if (ctx != nullptr) crypto()->ctxFree(ctx);
  }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  if (!crypto()) return fail(crypto().error());
  const Crypto& c = *crypto();
  auto state = std::make_unique<State>();
  state->ctx = c.ctxNew();
  if (state->ctx == nullptr) return fail(opensslError("EVP_MD_CTX_new"));
  if (c.init(state->ctx, c.sha256(), nullptr) != 1) {
    return fail(opensslError("EVP_DigestInit_ex"));
  }
  return Sha256(std::move(state));
}

Error Sha256::update(const void* data, std::size_t size) {
  if (crypto()->update(state_->ctx, data, size) != 1) return opensslError("EVP_DigestUpdate");
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  Digest digest;
  unsigned int length = 0;
  if (crypto()->final(state_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    return fail(opensslError("EVP_DigestFinal_ex"));
  }
  return digest;
}

}  // namespace qm::platform
