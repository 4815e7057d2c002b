// The digest service for POSIX systems: SHA-256 by OpenSSL's libcrypto, loaded when first needed.
#include "launcher/platform/digest.h"

#include <string>

#include "launcher/platform/posix/openssl.h"

namespace qm::platform {

namespace {

// Must be called only once the library has loaded, as the result is dereferenced unchecked. An
// error code of 0 means OpenSSL recorded no reason, and the text stays "unknown error".
Error opensslError(const char* what) {
  const OpenSslDigest& c = *openSslDigest();
  unsigned long code = c.errorCode();
  char text[256] = "unknown error";
  if (code != 0) c.errorText(code, text, sizeof text);
  return Error::make(std::string("SHA-256: ") + what + ": " + text);
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() {
    if (ctx != nullptr) openSslDigest()->ctxFree(ctx);
  }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it. A
// moved-from object has no state and must not be updated or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  // The other methods use the library without this check: an object with a state comes only from a
  // create() that passed it.
  if (!openSslDigest()) return fail(openSslDigest().error());
  const OpenSslDigest& c = *openSslDigest();
  // State owns the context from the moment it is made, so a failed init below frees it on return.
  auto state = std::make_unique<State>();
  state->ctx = c.ctxNew();
  if (state->ctx == nullptr) return fail(opensslError("EVP_MD_CTX_new"));
  if (c.init(state->ctx, c.sha256(), nullptr) != 1) {
    return fail(opensslError("EVP_DigestInit_ex"));
  }
  return Sha256(std::move(state));
}

Error Sha256::update(const void* data, std::size_t size) {
  if (openSslDigest()->update(state_->ctx, data, size) != 1)
    return opensslError("EVP_DigestUpdate");
  return {};
}

// Finalizing ends the context's computation, so an object gives one digest and takes no further
// data afterwards.
Result<Sha256::Digest> Sha256::finish() {
  Digest digest;
  unsigned int length = 0;
  if (openSslDigest()->final(state_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    return fail(opensslError("EVP_DigestFinal_ex"));
  }
  return digest;
}

}  // namespace qm::platform
