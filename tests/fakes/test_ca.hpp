// A throw-away certificate authority and server certificate, made when a test starts.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace quorin::fakes {

struct TestCertificates {
  std::string directory;     // private temporary folder holding the files below
  std::string ca_file;       // PEM of the CA certificate: the bundle a client trusts
  std::string cert_file;     // PEM of the server certificate
  std::string key_file;      // PEM of the server key
  std::shared_ptr<X509> server_cert;
  std::shared_ptr<EVP_PKEY> server_key;
};

// Makes a CA and a server certificate for `dns_names` plus 127.0.0.1 and localhost, valid for a day.
// Aborts the test process on an OpenSSL failure.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names);

}  // namespace quorin::fakes
