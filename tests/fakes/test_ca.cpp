/*
 * Builds a small certificate chain in memory with OpenSSL and writes it as PEM files to a new
 * temporary folder. A self-signed CA comes first, then a server certificate signed with the CA's
 * key; both go through the same helpers. The CA key is never written out and goes when the
 * function returns, so nothing more can be signed with it. Any failure that is checked ends the
 * process through die().
 */
#include "fakes/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

namespace quorin::fakes {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  std::abort();
}

std::shared_ptr<EVP_PKEY> new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) die("key generation");
  return {key, EVP_PKEY_free};
}

// For the self-signed CA, issuer and cert are the same object. The "hash" value is computed from
// the certificate's public key, so the key must be set before this is called.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) die("extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

std::shared_ptr<X509> new_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, long serial) {
  X509* cert = X509_new();
  if (cert == nullptr) die("certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour ago tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A null issuer makes the certificate name itself as issuer, so the subject must be filled in
  // first.
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return {cert, X509_free};
}

// Writes the certificate if there is one, otherwise the key.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) die("writing PEM");
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) die("writing PEM");
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& dns_names) {
  auto ca_key = new_key();
  auto ca = new_cert("Quorin Test CA", ca_key.get(), nullptr, 1);
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) die("CA signature");

  auto key = new_key();
  auto cert = new_cert("Quorin Test Server", key.get(), ca.get(), 2);
  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const auto& n : dns_names) san += ",DNS:" + n;
  add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), ca.get(), NID_subject_alt_name, san);
  // Signed last, because the signature covers the extensions.
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) die("server signature");

  std::string templ = (std::filesystem::temp_directory_path() / "quorin-test-ca-XXXXXX").string();
  // mkdtemp replaces the X's in templ itself, so the paths below use the real folder name.
  if (mkdtemp(templ.data()) == nullptr) die("temporary folder");
  TestCertificates out;
  out.directory = templ;
  out.ca_file = templ + "/ca.pem";
  out.cert_file = templ + "/server.pem";
  out.key_file = templ + "/server-key.pem";
  write_pem(out.ca_file, ca.get(), nullptr);
  write_pem(out.cert_file, cert.get(), nullptr);
  write_pem(out.key_file, nullptr, key.get());
  out.server_cert = cert;
  out.server_key = key;
  return out;
}

}  // namespace quorin::fakes
