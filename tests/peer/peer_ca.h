// A throw-away certificate authority made at run time, and a loopback server
// certificate issued by it. Clients trust it through SSL_CERT_FILE.
#pragma once

#include <openssl/types.h>

#include <string>

#include "base/error.h"

namespace nolt::testpeer {

// Deleters of OpenSSL's keys and certificates, for std::unique_ptr.
struct KeyFree {
  void operator()(EVP_PKEY* k) const;
};
struct CertFree {
  void operator()(X509* c) const;
};

struct TestCA {
  std::string ca_cert_pem;
  std::string server_cert_pem;  // for "localhost" and 127.0.0.1
  std::string server_key_pem;
  std::string ca_file;          // ca_cert_pem written to a private temporary file

  // Makes a CA (EC P-256) and a server certificate valid for one day.
  static Result<TestCA> Make();
  // Removes ca_file.
  ~TestCA();
  TestCA() = default;
  TestCA(TestCA&&) noexcept;
  TestCA& operator=(TestCA&&) noexcept;
};

}  // namespace nolt::testpeer
