/*
 * Decodes a configured minisign key and a signature file and checks Ed25519 signatures over a
 * package through OpenSSL. Both inputs are base64 of a small text file whose key and signature
 * lines are base64 again, so base64_decode runs on the outside, lines_of splits the result, and
 * base64_decode runs once more on single lines. A caller passes the key from parse_public_key to
 * verify_signature and may give the comment it answers to trusted_comment_version. No state is
 * kept between calls; malformed input comes back as an empty optional or an error text.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace quorin::updater {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' ends up here too, so base64_decode has to handle padding before it calls this.
  return -1;
}

// Splits into lines at "\n", allowing "\r\n" and one final line end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A final "\n" leaves the text empty and ends the loop, so "a\nb\n" gives two lines just as
  // "a\nb" does, while "a\n\n" gives "a" and an empty line. The views point into the caller's
  // text, which must outlive them.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// `sig` must point to at least 64 readable bytes; verify_signature checks the decoded sizes before
// it calls this.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument stays null and the message goes through
  // the one-shot EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL answers 0 for a mismatch and may answer a negative value for other errors, so only
  // exactly 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::string_view data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::nullopt;
  return out;
}

const auto* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the last group and only in its third or fourth place; the
        // check on `pad` below refuses a character after '=', as in "TQ=A".
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad) return std::nullopt;
        v[k] = base64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits, read back as up to three bytes. "TQ==" gives 19 and 16, so
    // the top byte is 19 * 4 + 1 = 77, "M", and the two padded bytes are not written.
    const auto n = static_cast<std::uint32_t>((v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    // Canonical form: the bits dropped by padding must be zero.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view configured) {
  if (configured.empty()) return std::unexpected(std::string("the updater has no verification key configured"));
  auto text = base64_decode(configured);
  if (!text) return std::unexpected(std::string("the updater verification key is not valid base64"));
  auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("the updater verification key is malformed"));
  auto raw = base64_decode(lines[1]);
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, copied out below at
  // offsets 2 and 10. The key's algorithm is "Ed" even when it checks "ED" signatures.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("the updater verification key is malformed"));
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

std::expected<std::string, std::string> verify_signature(std::string_view message, std::string_view signature_base64,
                                                         const PublicKey& key) {
  auto text = base64_decode(signature_base64);
  if (!text) return std::unexpected(std::string("the update signature is not valid base64"));
  auto lines = lines_of(*text);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("the update signature is malformed"));
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are the algorithm (2), the key id (8) and the signature (64). These sizes make the
  // fixed offsets and the 64-byte reads below valid.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(std::string("the update signature is malformed"));
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(std::string("the update signature is malformed"));
  if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes(*sig) + 2))
    return std::unexpected(std::string("the update was signed with a different key"));
  const std::uint8_t* signature = bytes(*sig) + 10;

  bool valid = false;
  if (algorithm == "ED") {
    auto digest = blake2b512(message);
    valid = digest && ed25519_verify(key.key, signature, digest->data(), digest->size());
  } else {
    valid = ed25519_verify(key.key, signature, bytes(message), message.size());
  }
  if (!valid) return std::unexpected(std::string("the update signature does not match the package"));

  const std::string_view trusted = lines[2].substr(trusted_prefix.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this one package signature.
  std::string signed_part(reinterpret_cast<const char*>(signature), 64);
  signed_part += trusted;
  if (!ed25519_verify(key.key, bytes(*global), bytes(signed_part), signed_part.size()))
    return std::unexpected(std::string("the trusted comment of the update signature is not signed"));
  return std::string(trusted);
}

std::optional<std::string> trusted_comment_version(std::string_view comment) {
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    std::string_view field = comment.substr(i, end - i);
    if (field.starts_with("version:")) {
      if (found) return std::nullopt;  // two versions: ambiguous
      found = std::string(field.substr(8));
    }
    i = end;
  }
  return found;
}

}  // namespace quorin::updater
