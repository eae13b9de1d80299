/*
 * Generates one P-256 key for a self-signed CA and another for a "localhost" server certificate
 * that the CA signs, and hands the results back as PEM text. TestCA::Make runs the whole path:
 * keys, CA certificate, server certificate, then a new temporary file holding the CA's PEM. The
 * object owns that file: its destructor removes it, and a move takes the path over and leaves the
 * source with an empty one, so a single object deletes it.
 */
#include "peer/peer_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/files.h"
#include "platform/random.h"

namespace nolt::testpeer {

void KeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void CertFree::operator()(X509* c) const { X509_free(c); }

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

constexpr long kValiditySeconds = 24 * 3600;

// Builds one extension from OpenSSL's config syntax. The context names both certificates because
// "hash" is computed from the subject's key and "keyid" is copied from the issuer.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so ext is freed here whether or not the call succeeded.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

CertPtr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate names itself, which makes it self-signed.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    // "keyid:always" at the end of this chain fails unless the issuer already carries a subject
    // key identifier, which the CA branch adds.
    ok = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExt(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
         AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers the names, dates and extensions set above.
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied out before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

Result<TestCA> TestCA::Make() {
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return Fail("testpeer: key generation failed");
  CertPtr ca = MakeCert(ca_key.get(), "Nolt test CA", nullptr, ca_key.get(), 1, true);
  if (!ca) return Fail("testpeer: CA certificate failed");
  CertPtr server = MakeCert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
  if (!server) return Fail("testpeer: server certificate failed");

  TestCA out;
  out.ca_cert_pem = CertPem(ca.get());
  out.server_cert_pem = CertPem(server.get());
  out.server_key_pem = KeyPem(server_key.get());

  auto tmp = platform::TempFolder();
  if (!tmp) return Fail("testpeer: no temporary folder");
  // A fresh owner-only file under a random name; a taken name is tried again.
  std::string path;
  for (int attempt = 0; attempt < 8 && path.empty(); ++attempt) {
    unsigned char bytes[6];
    if (!platform::FillRandom(bytes)) return Fail("testpeer: no random bytes");
    std::string name = "nolt-test-ca-";
    // Maps a byte to one of 36 characters: 75 % 36 = 3 gives '3'.
    for (unsigned char b : bytes) name += "0123456789abcdefghijklmnopqrstuvwxyz"[b % 36];
    const std::string candidate = platform::JoinPath(*tmp, name);
    if (platform::WriteNewFile(candidate, out.ca_cert_pem)) path = candidate;
  }
  if (path.empty()) return Fail("testpeer: cannot write the CA file");
  out.ca_file = std::move(path);
  return out;
}

TestCA::~TestCA() {
  if (!ca_file.empty()) (void)platform::RemoveFile(ca_file);
}

// std::exchange empties the source path for certain, which a plain string move does not promise; a
// path left behind would let the source's destructor delete the file.
TestCA::TestCA(TestCA&& o) noexcept
    : ca_cert_pem(std::move(o.ca_cert_pem)),
      server_cert_pem(std::move(o.server_cert_pem)),
      server_key_pem(std::move(o.server_key_pem)),
      ca_file(std::exchange(o.ca_file, {})) {}

TestCA& TestCA::operator=(TestCA&& o) noexcept {
  if (this != &o) {
    // The file owned so far goes first, since its path is overwritten below.
    if (!ca_file.empty()) (void)platform::RemoveFile(ca_file);
    ca_cert_pem = std::move(o.ca_cert_pem);
    server_cert_pem = std::move(o.server_cert_pem);
    server_key_pem = std::move(o.server_key_pem);
    ca_file = std::exchange(o.ca_file, {});
  }
  return *this;
}

}  // namespace nolt::testpeer
