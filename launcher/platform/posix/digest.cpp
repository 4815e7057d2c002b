#include "launcher/platform/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

namespace qm::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

Error opensslError(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return Error::make(std::string("SHA-256: ") + what + ": " + text);
}

}  // namespace

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  auto state = std::make_unique<State>();
  state->ctx = EVP_MD_CTX_new();
  if (state->ctx == nullptr) return fail(opensslError("EVP_MD_CTX_new"));
  if (EVP_DigestInit_ex(state->ctx, EVP_sha256(), nullptr) != 1) {
    return fail(opensslError("EVP_DigestInit_ex"));
  }
  return Sha256(std::move(state));
}

Error Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) return opensslError("EVP_DigestUpdate");
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    return fail(opensslError("EVP_DigestFinal_ex"));
  }
  return digest;
}

}  // namespace qm::platform
