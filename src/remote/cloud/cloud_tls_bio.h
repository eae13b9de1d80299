// TLS 1.3 over in-memory buffers: the owner of a byte stream feeds ciphertext
// in and takes ciphertext out, so one task drives the TLS state and the network
// alike. The buffers are plain strings that change hands by swapping, so
// ciphertext is copied only by TLS itself.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/error.h"

namespace nolt::cloud {

inline constexpr std::string_view kPinMismatch = "сертификат сервера не совпадает с приглашением";

// Empties this thread's OpenSSL error queue before a TLS call whose failure
// SSL_get_error reads; a look when it is empty already, as it mostly is.
void ClearTlsErrors();
// Whether ssl, its handshake done, can make no plaintext before more
// ciphertext comes: none is held and no end or failure is left to report.
// input_left: ciphertext that its BIO still holds.
bool TlsStarved(SSL* ssl, size_t input_left);

// Not thread-safe: one owner calls everything.
class TlsBio {
 public:
  struct ClientConfig {
    std::string server_name;  // sent as SNI
    std::string alpn;         // the one protocol offered
    std::string pin;          // SHA-256 (32 bytes) of the leaf's DER; the chain itself is not checked
  };
  struct ServerConfig {
    std::string cert_der;  // the leaf certificate
    std::string key_seed;  // its Ed25519 private key (32-byte seed)
    std::string alpn;      // the protocol chosen when the client offers it; empty: no ALPN answer
  };

  static Result<std::unique_ptr<TlsBio>> NewClient(const ClientConfig& config);
  static Result<std::unique_ptr<TlsBio>> NewServer(const ServerConfig& config);
  ~TlsBio();
  TlsBio(const TlsBio&) = delete;
  TlsBio& operator=(const TlsBio&) = delete;

  // Ciphertext that arrived from the peer.
  void Feed(std::string_view ciphertext);
  // The same, taking the bytes of ciphertext without a copy and leaving it empty.
  void FeedFrom(std::string& ciphertext);
  // Whether input is held that a read may turn into plaintext.
  bool HasInput() const;
  // Ciphertext fed and not yet read by TLS.
  size_t InputPending() const;
  // Appends the ciphertext waiting to go out to out (moved, not copied, when
  // out is empty); false when there was none.
  bool TakeOutput(std::string& out);

  enum class Progress { kDone, kWantInput, kFailed };
  // Advances the handshake; after kFailed, error() says why (the pin check
  // gives "сертификат сервера не совпадает с приглашением").
  Progress Handshake();
  bool handshake_done() const { return done_; }

  // Decrypts what it can into out (at most max bytes appended). 0 means more
  // ciphertext is needed. Fails once the peer closed or the record layer broke.
  Result<size_t> Read(std::string& out, size_t max);
  // Decrypts at most n bytes into p; 0 means more ciphertext is needed (at
  // once, without a call into TLS, when none is held). Fails as Read does.
  Result<size_t> ReadSome(char* p, size_t n);
  // Encrypts all of plaintext into the output.
  Status Write(std::string_view plaintext);
  // Encrypts the parts, in order, into out (appended) instead of the output,
  // leaving `gap` bytes of room (not filled) before every `every` bytes of
  // the ciphertext, the first included: a header for each piece. A room is
  // only left when ciphertext follows it. Take the output first: what waits
  // there comes before these records.
  Status WriteSpaced(std::initializer_list<std::string_view> parts, size_t every, size_t gap, std::string& out);
  // Queues a close_notify.
  void Shutdown();

  // The negotiated ALPN protocol, empty when none.
  std::string Alpn() const;
  const Error& error() const { return error_; }

 private:
  TlsBio() = default;
  static int VerifyPin(X509_STORE_CTX* store, void* arg);
  // The buffers behind the two BIOs.
  static int BioRead(BIO* bio, char* p, size_t n, size_t* got);
  static int BioWrite(BIO* bio, const char* p, size_t n, size_t* put);
  static long BioCtrl(BIO* bio, int cmd, long num, void* ptr);
  bool AttachBios();
  Error SslError(int ret, std::string_view what);

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  std::deque<std::string> input_;  // ciphertext fed, in order; TLS has read the first input_read_ bytes
  size_t input_read_ = 0;
  size_t input_bytes_ = 0;  // not yet read
  std::string output_;  // ciphertext TLS wrote and nobody took yet
  // While WriteSpaced runs: where ciphertext goes, and the spacing.
  std::string* spaced_ = nullptr;
  size_t space_every_ = 0;
  size_t space_gap_ = 0;
  size_t space_fill_ = 0;  // ciphertext since the last room
  std::string pin_;
  std::string server_alpn_;  // read by the context's ALPN callback
  bool pin_failed_ = false;
  bool done_ = false;
  Error error_;
};

}  // namespace nolt::cloud
