// What the desktop and the agent share inside a relay tunnel: the signing
// tags, the frame limits, the frame codec, the signed messages and the frame
// records. The loopback test peer builds the server side from the same header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json_strict.h"
#include "base/json/raw_json.h"

namespace nolt::cloud {

// Each signed message begins with its tag, so that a signature made for one
// purpose can never be replayed for another.
inline constexpr std::string_view kCertificateTag = "nolt/tunnel/certificate\n";
inline constexpr std::string_view kDeviceTag = "nolt/tunnel/device-proof/v2.0\n";
inline constexpr std::string_view kBackendTag = "nolt/tunnel/backend-proof/v2.0\n";
static_assert(kCertificateTag.size() == 24);
static_assert(kDeviceTag.size() == 30);
static_assert(kBackendTag.size() == 31);

inline constexpr std::string_view kTunnelAlpn = "nolt/2";
// The inner TLS server name; the leaf is pinned, so the name carries nothing.
inline constexpr std::string_view kTunnelServerName = "localhost";
inline constexpr std::string_view kTunnelTransport = "tls13";
inline constexpr int64_t kCertificateFrameVersion = 2;
inline constexpr std::string_view kClaudeBackend = "claude-sdk-v1";
inline constexpr int64_t kClaudeProtocol = 1;

// Largest payload written in one frame; also the limit of message frames read.
inline constexpr size_t kMaxFramePayload = size_t{16} << 20;
inline constexpr size_t kCertificateFrameLimit = 8192;
inline constexpr size_t kChallengeFrameLimit = 4096;
inline constexpr size_t kConfirmFrameLimit = 4096;
inline constexpr size_t kMessageFrameLimit = kMaxFramePayload;
// The agent's leaf certificate, after Base64 decoding.
inline constexpr size_t kMaxCertificateDer = 4096;
// Largest binary WebSocket message the byte stream writes.
inline constexpr size_t kMaxStreamPiece = 32768;
inline constexpr size_t kFrameHeaderBytes = 4;

inline constexpr std::string_view kFrameTooLarge = "сообщение слишком большое";
inline constexpr std::string_view kBadFrameSize = "некорректный размер сообщения";

// The 4-byte big-endian length and the payload in one buffer; payloads over
// kMaxFramePayload are refused with "сообщение слишком большое".
Result<std::string> EncodeFrame(std::string_view payload);

// Cuts one frame after another out of a growing byte buffer.
class FrameReader {
 public:
  // The next whole frame's payload when buf holds one (consumed from buf);
  // nullopt when more bytes are needed; an error for a length of 0 or above
  // limit ("некорректный размер сообщения"), checked as soon as the length is in.
  std::optional<Result<std::string>> Next(std::string& buf, size_t limit);
  // Bytes of buf already consumed but not yet erased.
  size_t offset() const { return off_; }

 private:
  size_t off_ = 0;
};

// Pieces of at most max bytes, in order (the last may be shorter).
std::vector<std::string_view> SplitPieces(std::string_view bytes, size_t max);

// Standard Base64 padded, then unpadded, then URL-safe padded, then unpadded:
// the first that decodes wins; else the error "base64".
Result<std::string> DecodeAnyBase64(std::string_view text);

// Plain Ed25519 verification (no pre-hash, no context) with 32 key bytes.
bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature);
// Plain Ed25519 signature with a 32-byte seed (the agent's side).
std::string SignEd25519(std::string_view seed, std::string_view message);

// What the agent's long-term key signs: the certificate tag, the server id, a
// line feed and the digest of the leaf's DER.
std::string CertificateMessage(std::string_view server_id, std::string_view der);
// What the device key signs in the proof: the device tag, then the server id,
// the challenge, the device public key text and the digest of the pair secret
// text, separated by line feeds.
std::string DeviceMessage(std::string_view server_id, std::string_view challenge, std::string_view device_key,
                          std::string_view pair_secret);
// The backend tag, the same parts as the device message and, after a line
// feed, the backend name.
std::string BackendMessage(std::string_view server_id, std::string_view challenge, std::string_view device_key,
                           std::string_view pair_secret, std::string_view backend);

// Counters of one tunnel stream, for tests and benchmarks.
struct TunnelStreamStats {
  size_t messages_written = 0;         // WebSocket messages
  size_t largest_message_written = 0;  // bytes of the largest of them
  size_t messages_read = 0;
};

// Frame records. Member names are matched without regard to letter case.
struct CertificateFrame {
  int64_t Version = 0;
  std::string Certificate;  // Base64 of the leaf's DER, any of the four forms
  std::string Signature;    // Base64 of the Ed25519 signature, any form
  static const JsonFields<CertificateFrame>& JsonFieldsOf();
};

struct ChallengeFrame {
  std::string Challenge;
  std::string ServerID;
  static const JsonFields<ChallengeFrame>& JsonFieldsOf();
};

// The proof as written, members in wire order; backend members only on a
// Claude channel.
struct ProofFrame {
  std::string Backend;
  std::string BackendSignature;
  std::string PairSecret;
  std::string PublicKey;
  std::string Signature;
  static const JsonFields<ProofFrame>& JsonFieldsOf();
};
// The proof's JSON text: backend members left out when empty, the others always.
std::string EncodeProof(const ProofFrame& proof);

struct ClaudeCapabilities {
  int64_t Claude = 0;
  static const JsonFields<ClaudeCapabilities>& JsonFieldsOf();
};

// The members of the confirm frame that are read on every channel; the policy
// stays raw here and is decoded by the channel.
struct ConfirmFrame {
  bool Ready = false;
  std::string Transport;
  std::string Error;
  std::string Role;
  RawJson Policy;
  static const JsonFields<ConfirmFrame>& JsonFieldsOf();
};

// The members read again on a Claude channel.
struct ClaudeConfirm {
  std::string Backend;
  ClaudeCapabilities Capabilities;
  static const JsonFields<ClaudeConfirm>& JsonFieldsOf();
};

}  // namespace nolt::cloud
