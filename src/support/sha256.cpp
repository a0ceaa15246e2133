/*
 * Computes SHA-256 through OpenSSL's EVP interface. The one-shot functions run a temporary Sha256
 * object, and a failing digest step ends the process.
 */
#include "support/sha256.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "support/encoding.hpp"

namespace quorin::support {
namespace {
[[noreturn]] void digest_failed() {
  std::fputs("SHA-256 failed\n", stderr);
  std::abort();
}
EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null data pointer, so it makes no call and leaves the digest state
  // as it was.
  if (!bytes.empty() && EVP_DigestUpdate(as_ctx(ctx_), bytes.data(), bytes.size()) != 1) digest_failed();
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len) != 1 || len != out.size()) digest_failed();
  // A finalised context takes no more data until it is initialised again.
  EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr);
  return out;
}

}  // namespace quorin::support
