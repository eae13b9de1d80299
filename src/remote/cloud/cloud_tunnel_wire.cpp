/*
 * Turns payloads into length-prefixed frames and back, and builds, signs and checks the messages
 * that prove identity inside a tunnel. EncodeFrame writes the header that FrameReader::Next reads,
 * and Next keeps its place as an offset into the caller's buffer. The message builders join a tag
 * and their parts into exact bytes for SignEd25519 and VerifyEd25519, so a changed separator or
 * order must reach both ends together. The JsonFieldsOf tables tie the members of the frame
 * records to their JSON names.
 */
#include "remote/cloud/cloud_tunnel_wire.h"

#include <openssl/evp.h>

#include <memory>

#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::cloud {

namespace {

// Lets a unique_ptr free the key on every return path, early failures included.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Changes only the pointer type; the view need not end in a zero byte, so its size must be passed
// along with it.
const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// The size check comes before the cast to 32 bits, so the length is never cut short. A payload of
// 300 bytes (0x12c) gets the header 00 00 01 2c. An empty payload gets four zero bytes, a length
// that FrameReader::Next refuses.
Result<std::string> EncodeFrame(std::string_view payload) {
  if (payload.size() > kMaxFramePayload) return Fail(std::string(kFrameTooLarge));
  const auto n = static_cast<uint32_t>(payload.size());
  std::string out;
  out.reserve(kFrameHeaderBytes + payload.size());
  out += static_cast<char>((n >> 24) & 0xff);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out.append(payload);
  return out;
}

// Needs the same buffer on every call, with new bytes only appended, because off_ counts from its
// start. Neither nullopt nor an error consumes anything, so after an error the same bytes and
// limit fail again.
std::optional<Result<std::string>> FrameReader::Next(std::string& buf, size_t limit) {
  const size_t avail = buf.size() - off_;
  if (avail < kFrameHeaderBytes) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(buf.data() + off_);
  const size_t n = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
  // Tested before waiting for the payload: otherwise a header claiming 4 GiB would keep the caller
  // collecting bytes for a frame that can't be accepted.
  if (n == 0 || n > limit) return Result<std::string>(Fail(std::string(kBadFrameSize)));
  if (avail < kFrameHeaderBytes + n) return std::nullopt;
  std::string payload = buf.substr(off_ + kFrameHeaderBytes, n);
  off_ += kFrameHeaderBytes + n;
  // Erase the consumed prefix only once it is large or everything is used, so
  // a run of small frames does not move the tail each time.
  if (off_ == buf.size()) {
    buf.clear();
    off_ = 0;
  } else if (off_ >= 64 * 1024 && off_ * 2 >= buf.size()) {
    // At least half of the buffer is consumed here, so the erase moves no more bytes than it
    // drops: of 100 KiB with 64 KiB consumed, 36 KiB move.
    buf.erase(0, off_);
    off_ = 0;
  }
  return Result<std::string>(std::move(payload));
}

// The pieces are views into bytes and live only as long as its storage. max is the loop's step and
// must be above 0. With max 32768, 70000 bytes give 32768, 32768 and 4464; empty input gives no
// pieces.
std::vector<std::string_view> SplitPieces(std::string_view bytes, size_t max) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < bytes.size(); i += max) out.push_back(bytes.substr(i, max));
  return out;
}

Result<std::string> DecodeAnyBase64(std::string_view text) {
  for (Base64Form f : {Base64Form::kStd, Base64Form::kRawStd, Base64Form::kURL, Base64Form::kRawURL}) {
    // A form that fails only leads to the next one, and its own error is dropped.
    if (auto r = Base64Decode(text, f)) return r;
  }
  return Fail("base64");
}

// A wrong size, a key that OpenSSL refuses, a failed allocation and a bad signature all give the
// same false.
bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, U(public_key), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // The digest argument stays null because Ed25519 hashes the message itself; OpenSSL refuses a
  // digest named here.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL reports a mismatch as 0 and other errors possibly as negative values, so only an exact
  // 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), U(signature), signature.size(), U(message), message.size()) == 1;
}

// Returns an empty string on any failure, so callers must check for it. A seed of the wrong length
// ends there too, as OpenSSL then makes no key.
std::string SignEd25519(std::string_view seed, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, U(seed), seed.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  // Goes in as the room in sig and comes back as the number of bytes written.
  size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, U(message), message.size()) != 1) {
    return {};
  }
  sig.resize(len);
  return sig;
}

// The digest comes last with no line feed after it; verification needs these bytes exactly.
std::string CertificateMessage(std::string_view server_id, std::string_view der) {
  std::string m(kCertificateTag);
  m += server_id;
  m += '\n';
  m += Digest(der);
  return m;
}

namespace {
// The part that the device and backend messages share, so both signatures cover the same server,
// challenge, key and secret. It ends without a line feed, which lets BackendMessage add its own
// separator and one more part.
std::string ProofParts(std::string_view server_id, std::string_view challenge, std::string_view device_key,
                       std::string_view pair_secret) {
  std::string m(server_id);
  m += '\n';
  m += challenge;
  m += '\n';
  m += device_key;
  m += '\n';
  m += Digest(pair_secret);
  return m;
}
}  // namespace

std::string DeviceMessage(std::string_view server_id, std::string_view challenge, std::string_view device_key,
                          std::string_view pair_secret) {
  return std::string(kDeviceTag) + ProofParts(server_id, challenge, device_key, pair_secret);
}

std::string BackendMessage(std::string_view server_id, std::string_view challenge, std::string_view device_key,
                           std::string_view pair_secret, std::string_view backend) {
  std::string m(kBackendTag);
  m += ProofParts(server_id, challenge, device_key, pair_secret);
  m += '\n';
  m += backend;
  return m;
}

const JsonFields<CertificateFrame>& CertificateFrame::JsonFieldsOf() {
  // Built once, on the first call; C++ makes that initialization safe when several threads arrive
  // together.
  static const JsonFields<CertificateFrame> f = JsonFields<CertificateFrame>()
                                                    .Add("Version", &CertificateFrame::Version)
                                                    .Add("Certificate", &CertificateFrame::Certificate)
                                                    .Add("Signature", &CertificateFrame::Signature);
  return f;
}

const JsonFields<ChallengeFrame>& ChallengeFrame::JsonFieldsOf() {
  static const JsonFields<ChallengeFrame> f = JsonFields<ChallengeFrame>()
                                                  .Add("Challenge", &ChallengeFrame::Challenge)
                                                  .Add("ServerID", &ChallengeFrame::ServerID);
  return f;
}

const JsonFields<ProofFrame>& ProofFrame::JsonFieldsOf() {
  // Only the two backend members carry kFieldOmitEmpty, so a proof without a backend leaves them
  // out while an empty secret, key or signature is still written.
  static const JsonFields<ProofFrame> f = JsonFields<ProofFrame>()
                                              .Add("backend", &ProofFrame::Backend, kFieldOmitEmpty)
                                              .Add("backendSignature", &ProofFrame::BackendSignature, kFieldOmitEmpty)
                                              .Add("pairSecret", &ProofFrame::PairSecret)
                                              .Add("publicKey", &ProofFrame::PublicKey)
                                              .Add("signature", &ProofFrame::Signature);
  return f;
}

std::string EncodeProof(const ProofFrame& proof) { return EncodeJson(proof); }

const JsonFields<ClaudeCapabilities>& ClaudeCapabilities::JsonFieldsOf() {
  static const JsonFields<ClaudeCapabilities> f =
      JsonFields<ClaudeCapabilities>().Add("Claude", &ClaudeCapabilities::Claude);
  return f;
}

const JsonFields<ConfirmFrame>& ConfirmFrame::JsonFieldsOf() {
  static const JsonFields<ConfirmFrame> f = JsonFields<ConfirmFrame>()
                                                .Add("Ready", &ConfirmFrame::Ready)
                                                .Add("Transport", &ConfirmFrame::Transport)
                                                .Add("Error", &ConfirmFrame::Error)
                                                .Add("Role", &ConfirmFrame::Role)
                                                .Add("Policy", &ConfirmFrame::Policy);
  return f;
}

const JsonFields<ClaudeConfirm>& ClaudeConfirm::JsonFieldsOf() {
  static const JsonFields<ClaudeConfirm> f = JsonFields<ClaudeConfirm>()
                                                 .Add("Backend", &ClaudeConfirm::Backend)
                                                 .Add("Capabilities", &ClaudeConfirm::Capabilities);
  return f;
}

}  // namespace nolt::cloud
