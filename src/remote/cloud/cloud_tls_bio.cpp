/*
 * Runs one end of a TLS 1.3 connection over byte strings in memory instead of a socket. Ciphertext
 * fed in waits in a queue that the read BIO drains. What TLS writes passes through the write BIO
 * into an output string or, during a spaced write, into the caller's string with gaps left for
 * headers. The caller alternates feeding input, stepping the handshake and taking output until it
 * is done, then reads and writes plaintext. Failures are worded from OpenSSL's per-thread error
 * queue, so stale entries are cleared before the calls whose result depends on it.
 */
#include "remote/cloud/cloud_tls_bio.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "remote/cloud/cloud_encoding.h"

namespace nolt::cloud {

namespace {

// Chunk of one SSL_read; a TLS record carries at most 16 KiB.
constexpr size_t kReadChunk = 16 * 1024;
// What TLS 1.3 adds to each record it writes, and more.
constexpr size_t kRecordOverhead = 64;
// Input fed in pieces shorter than this is gathered into one buffer.
constexpr size_t kGather = 16 * 1024;

// Takes the newest queue entry for the text, then empties the whole queue. An entry without a
// reason string falls back to OpenSSL's generic formatting; an empty queue gives an empty string,
// which SslError replaces with its own wording.
std::string OpenSslReason() {
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : "";
    if (text.empty()) {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      text = buf;
    }
  }
  ERR_clear_error();
  return text;
}

// ALPN wire form is one length byte and then the name, so "h2" becomes 02 68 32. The name must be
// 1 to 255 bytes long for that byte to hold its length.
std::string AlpnWire(std::string_view proto) {
  std::string wire;
  wire += static_cast<char>(proto.size());
  wire += proto;
  return wire;
}

// Walks the client's length-prefixed names for an exact match. The result points into the client's
// list, not into a copy. With no match the handshake ends in an alert instead of going on without
// ALPN.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void* arg) {
  const auto* proto = static_cast<const std::string*>(arg);
  for (unsigned int i = 0; i < inlen;) {
    const unsigned int n = in[i];
    // Stops at an entry that claims more bytes than remain: with inlen 3 and a first length of 5,
    // 0 + 1 + 5 > 3 ends the walk before anything past the list is read.
    if (i + 1 + n > inlen) break;
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), n) == *proto) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(n);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

void ClearTlsErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

bool TlsStarved(SSL* ssl, size_t input_left) {
  // SSL_has_pending also counts record bytes that TLS has taken but not processed, so a partly
  // read record makes this false. A received close must likewise lead into SSL_read_ex, which is
  // what reports it.
  return input_left == 0 && SSL_has_pending(ssl) == 0 && SSL_is_init_finished(ssl) == 1 &&
         (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0;
}

int TlsBio::BioRead(BIO* bio, char* p, size_t n, size_t* got) {
  auto* self = static_cast<TlsBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (self->input_bytes_ == 0) {
    // The retry flag makes SSL_get_error answer WANT_READ; without it an empty queue would look
    // like a broken or ended stream.
    BIO_set_retry_read(bio);
    *got = 0;
    return 0;
  }
  size_t done = 0;
  while (done < n && !self->input_.empty()) {
    const std::string& front = self->input_.front();
    // A read may span several strings. With 10 bytes left in the front one and n = 30, the first
    // pass takes 10 and pops it, and the next takes up to 20 from its successor.
    const size_t take = std::min(front.size() - self->input_read_, n - done);
    std::memcpy(p + done, front.data() + self->input_read_, take);
    done += take;
    self->input_read_ += take;
    if (self->input_read_ == front.size()) {
      self->input_.pop_front();
      self->input_read_ = 0;
    }
  }
  self->input_bytes_ -= done;
  *got = done;
  return 1;
}

// Accepts all n bytes, so TLS never has to retry a write. In spaced mode, with pieces of 10 and
// gaps of 4, 25 bytes come out as 4+10, 4+10, 4+5. The fill count carries over between calls, so
// pieces ignore record boundaries.
int TlsBio::BioWrite(BIO* bio, const char* p, size_t n, size_t* put) {
  auto* self = static_cast<TlsBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *put = n;
  if (self->spaced_ == nullptr) {
    self->output_.append(p, n);
    return 1;
  }
  std::string& out = *self->spaced_;
  while (n > 0) {
    // The room is opened only when another byte needs it, so a last piece that is exactly full
    // leaves no empty room behind it.
    if (self->space_fill_ == self->space_every_) {
      // The length asked for, not the second argument (the grown capacity in GCC 12's library).
      const size_t room = out.size() + self->space_gap_;
      out.resize_and_overwrite(room, [room](char*, size_t) { return room; });
      self->space_fill_ = 0;
    }
    const size_t take = std::min(n, self->space_every_ - self->space_fill_);
    out.append(p, take);
    self->space_fill_ += take;
    p += take;
    n -= take;
  }
  return 1;
}

long TlsBio::BioCtrl(BIO* bio, int cmd, long, void*) {
  auto* self = static_cast<TlsBio*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_PENDING:
      return static_cast<long>(bio == self->in_ ? self->input_bytes_ : 0);
    case BIO_CTRL_WPENDING:
      return static_cast<long>(bio == self->out_ ? self->output_.size() : 0);
    // TLS flushes its write BIO during the handshake and takes anything but success as a failure
    // or a retry.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// Both BIOs of a TlsBio: reads come from its input buffer, writes go to its
// output buffer, and no read ever waits (an empty input asks to retry).
bool TlsBio::AttachBios() {
  // Built once, on first use, and shared by every TlsBio for the life of the process. If building
  // it fails, the null is kept and later calls fail too.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tunnel buffer");
    if (m == nullptr) return m;
    BIO_meth_set_read_ex(m, &TlsBio::BioRead);
    BIO_meth_set_write_ex(m, &TlsBio::BioWrite);
    BIO_meth_set_ctrl(m, &TlsBio::BioCtrl);
    BIO_meth_set_create(m, [](BIO* b) {
      // BIO_read and BIO_write refuse a BIO that is not marked as initialized.
      BIO_set_init(b, 1);
      return 1;
    });
    return m;
  }();
  if (method == nullptr) return false;
  in_ = BIO_new(method);
  out_ = BIO_new(method);
  if (in_ == nullptr || out_ == nullptr) {
    // The SSL object has not taken the BIOs over yet, so whichever one was created must be freed
    // here; BIO_free accepts null.
    BIO_free(in_);
    BIO_free(out_);
    in_ = out_ = nullptr;
    return false;
  }
  // The BIOs keep a raw pointer to this object, so it must stay at the same address for as long as
  // ssl_ lives.
  BIO_set_data(in_, this);
  BIO_set_data(out_, this);
  SSL_set_bio(ssl_, in_, out_);
  return true;
}

TlsBio::~TlsBio() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees both BIOs
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

// Accepts the peer only if the SHA-256 of its leaf's DER equals pin_. A missing leaf, a failed
// encoding or a pin of another length is refused as well, and pin_failed_ lets SslError name the
// cause.
int TlsBio::VerifyPin(X509_STORE_CTX* store, void* arg) {
  auto* self = static_cast<TlsBio*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf != nullptr) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free once the
    // hash is taken.
    const int len = i2d_X509(leaf, &der);
    if (len > 0) {
      const std::string sum = Sha256(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
      OPENSSL_free(der);
      if (sum.size() == self->pin_.size() && CRYPTO_memcmp(sum.data(), self->pin_.data(), sum.size()) == 0) {
        return 1;
      }
    }
  }
  self->pin_failed_ = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// The context is fully configured before SSL_new, because the SSL object takes its settings from
// it at that point. On an early return the destructor frees whatever exists so far.
Result<std::unique_ptr<TlsBio>> TlsBio::NewClient(const ClientConfig& config) {
  std::unique_ptr<TlsBio> t(new TlsBio());
  t->pin_ = config.pin;
  t->ctx_ = SSL_CTX_new(TLS_client_method());
  if (t->ctx_ == nullptr) return Fail("TLS: " + OpenSslReason());
  SSL_CTX_set_min_proto_version(t->ctx_, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(t->ctx_, TLS1_3_VERSION);
  SSL_CTX_set_options(t->ctx_, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(t->ctx_, SSL_SESS_CACHE_OFF);
  // The leaf is checked against the pin in place of any chain verification.
  SSL_CTX_set_verify(t->ctx_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(t->ctx_, &TlsBio::VerifyPin, t.get());
  const std::string alpn = AlpnWire(config.alpn);
  // Unlike most OpenSSL setters, this one returns 0 on success.
  if (SSL_CTX_set_alpn_protos(t->ctx_, reinterpret_cast<const unsigned char*>(alpn.data()),
                              static_cast<unsigned>(alpn.size())) != 0) {
    return Fail("TLS: " + OpenSslReason());
  }
  t->ssl_ = SSL_new(t->ctx_);
  if (t->ssl_ == nullptr) return Fail("TLS: " + OpenSslReason());
  SSL_set_tlsext_host_name(t->ssl_, config.server_name.c_str());
  if (!t->AttachBios()) return Fail("TLS: " + OpenSslReason());
  SSL_set_connect_state(t->ssl_);
  return t;
}

Result<std::unique_ptr<TlsBio>> TlsBio::NewServer(const ServerConfig& config) {
  std::unique_ptr<TlsBio> t(new TlsBio());
  t->ctx_ = SSL_CTX_new(TLS_server_method());
  if (t->ctx_ == nullptr) return Fail("TLS: " + OpenSslReason());
  SSL_CTX_set_min_proto_version(t->ctx_, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(t->ctx_, TLS1_3_VERSION);
  SSL_CTX_set_options(t->ctx_, SSL_OP_NO_TICKET);
  // In TLS 1.3 SSL_OP_NO_TICKET alone still lets the server send stateful tickets; a count of zero
  // stops them.
  SSL_CTX_set_num_tickets(t->ctx_, 0);
  SSL_CTX_set_session_cache_mode(t->ctx_, SSL_SESS_CACHE_OFF);

  const auto* der = reinterpret_cast<const unsigned char*>(config.cert_der.data());
  X509* cert = d2i_X509(nullptr, &der, static_cast<long>(config.cert_der.size()));
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(config.key_seed.data()),
                                               config.key_seed.size());
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(t->ctx_, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(t->ctx_, key) == 1;
  // The context holds its own references by now, so these are released on success and failure
  // alike; both calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) return Fail("TLS: " + OpenSslReason());
  if (!config.alpn.empty()) {
    // The callback runs during the handshake, when config may be gone, so it is given the member's
    // address.
    t->server_alpn_ = config.alpn;
    SSL_CTX_set_alpn_select_cb(t->ctx_, &SelectAlpn, &t->server_alpn_);
  }
  t->ssl_ = SSL_new(t->ctx_);
  if (t->ssl_ == nullptr) return Fail("TLS: " + OpenSslReason());
  if (!t->AttachBios()) return Fail("TLS: " + OpenSslReason());
  SSL_set_accept_state(t->ssl_);
  return t;
}

void TlsBio::Feed(std::string_view ciphertext) {
  if (ciphertext.empty()) return;
  if (!input_.empty() && input_.back().size() < kGather) {
    // Growing a string that is already partly read is fine, since BioRead keeps an offset and no
    // pointer. The limit is tested before appending, so a string may end up longer than kGather.
    input_.back().append(ciphertext);
  } else {
    input_.emplace_back(ciphertext);
  }
  input_bytes_ += ciphertext.size();
}

void TlsBio::FeedFrom(std::string& ciphertext) {
  if (ciphertext.empty()) return;
  input_bytes_ += ciphertext.size();
  input_.push_back(std::move(ciphertext));
  // A moved-from string has unspecified contents, so it is emptied explicitly.
  ciphertext.clear();
}

bool TlsBio::HasInput() const { return InputPending() > 0 || SSL_has_pending(ssl_) == 1; }

size_t TlsBio::InputPending() const { return input_bytes_; }

bool TlsBio::TakeOutput(std::string& out) {
  if (output_.empty()) return false;
  if (out.empty()) {
    out.swap(output_);
  } else {
    out.append(output_);
  }
  output_.clear();
  return true;
}

Error TlsBio::SslError(int ret, std::string_view what) {
  // Must come before the queue is cleared, because SSL_get_error looks at it.
  const int code = SSL_get_error(ssl_, ret);
  if (pin_failed_) {
    ERR_clear_error();
    return Error::New(std::string(kPinMismatch));
  }
  if (code == SSL_ERROR_ZERO_RETURN) return Error::Transport("соединение закрыто сервером");
  std::string reason = OpenSslReason();
  if (reason.empty()) reason = std::string(what);
  return Error::Transport(reason);
}

TlsBio::Progress TlsBio::Handshake() {
  if (done_) return Progress::kDone;
  ERR_clear_error();
  // Whatever the result, this may leave ciphertext in output_, such as the client's last message
  // or an alert, so output is worth taking after each step.
  const int ret = SSL_do_handshake(ssl_);
  if (ret == 1) {
    done_ = true;
    return Progress::kDone;
  }
  const int code = SSL_get_error(ssl_, ret);
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return Progress::kWantInput;
  error_ = SslError(ret, "handshake failed");
  return Progress::kFailed;
}

Result<size_t> TlsBio::Read(std::string& out, size_t max) {
  size_t total = 0;
  while (total < max) {
    const size_t want = std::min(kReadChunk, max - total);
    const size_t at = out.size();
    out.resize(at + want);
    ClearTlsErrors();
    size_t got = 0;
    const int ret = SSL_read_ex(ssl_, out.data() + at, want, &got);
    // Trims the space added for this round to what was decrypted, and to nothing when the read
    // failed.
    out.resize(at + (ret == 1 ? got : 0));
    if (ret == 1) {
      total += got;
      continue;
    }
    const int code = SSL_get_error(ssl_, ret);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) break;
    if (total > 0) break;  // report the failure on the next call
    error_ = SslError(ret, "read failed");
    return Fail(error_);
  }
  return total;
}

Result<size_t> TlsBio::ReadSome(char* p, size_t n) {
  if (n == 0 || TlsStarved(ssl_, input_bytes_)) return size_t{0};
  ClearTlsErrors();
  size_t got = 0;
  const int ret = SSL_read_ex(ssl_, p, n, &got);
  if (ret == 1) return got;
  const int code = SSL_get_error(ssl_, ret);
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return size_t{0};
  error_ = SslError(ret, "read failed");
  return Fail(error_);
}

Status TlsBio::Write(std::string_view plaintext) {
  if (plaintext.empty()) return Ok();
  // The output takes everything, so one call writes the whole buffer, here
  // without growing it on the way.
  output_.reserve(output_.size() + plaintext.size() + (plaintext.size() / kReadChunk + 1) * kRecordOverhead);
  ClearTlsErrors();
  size_t written = 0;
  if (SSL_write_ex(ssl_, plaintext.data(), plaintext.size(), &written) != 1 || written != plaintext.size()) {
    error_ = SslError(0, "write failed");
    return Fail(error_);
  }
  return Ok();
}

// Points BioWrite at out for the duration of the call. Each non-empty part gets records of its
// own, while the spacing runs on across parts. For 1000 bytes in two parts, the reserve assumes
// 1000 + 2 * 64 = 1128 bytes of ciphertext plus the gaps.
Status TlsBio::WriteSpaced(std::initializer_list<std::string_view> parts, size_t every, size_t gap, std::string& out) {
  size_t n = 0;
  for (std::string_view part : parts) n += part.size();
  if (n == 0) return Ok();
  const size_t sealed = n + (n / kReadChunk + parts.size()) * kRecordOverhead;
  out.reserve(out.size() + sealed + (sealed / std::max<size_t>(every, 1) + 1) * gap);
  spaced_ = &out;
  // A piece length of 0 would keep BioWrite looping without progress, so it counts as 1.
  space_every_ = std::max<size_t>(every, 1);
  space_gap_ = gap;
  // Starting as if a piece had just filled up makes the first byte open a room.
  space_fill_ = space_every_;
  // Clears spaced_ on every way out; otherwise later records would go to a string the caller may
  // have destroyed.
  struct Reset {
    std::string*& target;
    ~Reset() { target = nullptr; }
  } reset{spaced_};
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    ClearTlsErrors();
    size_t written = 0;
    if (SSL_write_ex(ssl_, part.data(), part.size(), &written) != 1 || written != part.size()) {
      error_ = SslError(0, "write failed");
      return Fail(error_);
    }
  }
  return Ok();
}

void TlsBio::Shutdown() {
  // Before the handshake is done there is no session to close. Afterwards the alert waits in
  // output_ until TakeOutput, the peer's answer is not awaited, and errors are dropped so that
  // they cannot colour a later call.
  if (done_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
}

std::string TlsBio::Alpn() const {
  const unsigned char* p = nullptr;
  unsigned int n = 0;
  SSL_get0_alpn_selected(ssl_, &p, &n);
  // The selected name is not null-terminated, so its length must be passed along.
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace nolt::cloud
