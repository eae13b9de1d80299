/*
 * Opens an encrypted channel to a server through a relay and then carries whole messages over it.
 * ConnectChannel dials the relay's WebSocket, checks the server's certificate against the public
 * key already known for it, runs TLS inside the WebSocket pinned to that certificate, and then
 * answers the server's challenge with signatures of the device key. Each step relies on the one
 * before, so their order is part of the protocol. The resulting Channel owns the stream and its IO
 * thread handle; closing aborts the stream and waits a limited time for the thread to let go of
 * it.
 */
#include "remote/cloud/cloud_channel.h"

#include <openssl/x509.h>

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "base/json/json.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_http.h"
#include "remote/cloud/cloud_relay.h"
#include "remote/cloud/cloud_tunnel_stream.h"
#include "remote/cloud/cloud_tunnel_wire.h"
#include "remote/cloud/cloud_ws_dial.h"

namespace nolt::cloud {

namespace net = boost::asio;

namespace {

constexpr std::string_view kOtherServer = "приглашение относится к другому серверу";
constexpr std::string_view kNoRelayAnswer = "сервер не отвечает через Relay";
constexpr std::string_view kBadAnswer = "некорректный ответ облачного сервера";
constexpr std::string_view kBadSignature = "подпись сертификата не совпадает с ключом сервера";
constexpr std::string_view kNoChallenge = "сервер не выдал вызов";
constexpr std::string_view kNotConfirmed = "сервер не подтвердил привязку. Создайте новое приглашение";
// Ends in a colon and a space because CheckConfirm appends the agent's own reason.
constexpr std::string_view kRefused = "сервер отклонил подключение: ";
constexpr std::string_view kWrongRole = "роль подключения не совпадает с ожидаемой";
constexpr std::string_view kNoClaude = "обновите агент Nolt для Claude";
constexpr std::string_view kChannelClosed = "соединение закрыто";

// Tells whether the bytes are exactly one X.509 certificate. d2i_X509 moves p past what it has
// read, so p == end means that nothing is left over. Only the form is tested; whose certificate it
// is was settled by VerifyCertificate, which also bounds the size.
bool IsCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = p + der.size();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  const bool ok = cert != nullptr && p == end;  // trailing bytes are no certificate either
  X509_free(cert);
  return ok;
}

// The agent's reason in a confirm frame that did not decode as a whole; the
// other members still count, as they do for a decoder that reads past a
// mistyped member.
std::string LooseError(std::string_view frame) {
  auto json = ParseJson(frame);
  if (!json) return {};
  const Json* e = MemberFold(*json, "Error");
  // An Error member that is missing or not a string gives an empty text, and CheckConfirm then
  // falls back to its general message.
  return e != nullptr && e->is_string() ? e->get<std::string>() : std::string();
}

// Reads the server's final answer and fills policy from it. Success needs a frame that decodes, is
// ready, names the expected transport and carries no role. On failure policy may be partly filled
// and should not be used.
Status CheckConfirm(std::string_view frame, bool claude, executor::Policy& policy) {
  ConfirmFrame confirm;
  bool decoded = DecodeJson(frame, confirm, kGoDecode).has_value();
  // The policy is nested raw JSON and is decoded in a second step. A null policy is accepted and
  // leaves the caller's value as it was; a malformed one counts as a frame that did not decode.
  if (decoded && !confirm.Policy.IsNull()) decoded = DecodeJson(confirm.Policy.bytes(), policy, kGoDecode).has_value();
  if (!decoded) confirm.Error = LooseError(frame);
  if (!decoded || !confirm.Ready || confirm.Transport != kTunnelTransport) {
    // The agent's reason goes first, since it says more than the general text about an unconfirmed
    // binding.
    if (!confirm.Error.empty()) return Fail(std::string(kRefused) + confirm.Error);
    return Fail(std::string(kNotConfirmed));
  }
  if (!confirm.Role.empty()) return Fail(std::string(kWrongRole));
  if (claude) {
    // The same frame is decoded again for the members that concern this backend. Both the backend
    // name and the protocol have to match, so an agent that confirms the tunnel without them is
    // told to update.
    ClaudeConfirm backend;
    if (!DecodeJson(frame, backend, kGoDecode) || backend.Backend != kClaudeBackend ||
        backend.Capabilities.Claude != kClaudeProtocol) {
      return Fail(std::string(kNoClaude));
    }
  }
  return Ok();
}

}  // namespace

// For server "s1" and device "d1" this gives "/v2/servers/s1/devices/d1/tunnel", with "/claude"
// after it for that backend. ConnectChannel uses one result both in the URL and in the signed
// proof, so the two cannot differ.
std::string TunnelPath(std::string_view server_id, std::string_view device_id, bool claude) {
  std::string path = "/v2/servers/";
  path += server_id;
  path += "/devices/";
  path += device_id;
  path += "/tunnel";
  if (claude) path += "/claude";
  return path;
}

// Returns the certificate's DER bytes once their signature is proved to come from the server's
// key. The key is taken from the Server record, not from the frame, so the relay that delivers the
// frame cannot substitute a certificate of its own.
Result<std::string> VerifyCertificate(std::string_view frame, const Server& server) {
  CertificateFrame cert;
  if (!DecodeJson(frame, cert, kGoDecode) || cert.Version != kCertificateFrameVersion) {
    return Fail(std::string(kBadAnswer));
  }
  auto der = DecodeAnyBase64(cert.Certificate);
  // An empty or oversized certificate is refused before any signature work is done on it.
  if (!der || der->empty() || der->size() > kMaxCertificateDer) return Fail(std::string(kBadAnswer));
  auto sig = DecodeAnyBase64(cert.Signature);
  if (!sig) return Fail(std::string(kBadAnswer));
  auto key = KeyBytes(server.PublicKey);
  if (!key) return Fail(key.error());
  const std::string_view key_bytes(reinterpret_cast<const char*>(key->data()), key->size());
  // The signed message includes the server's ID, so a certificate signed for another ID does not
  // pass, even under the same key.
  if (!VerifyEd25519(key_bytes, CertificateMessage(server.ServerID, *der), *sig)) {
    return Fail(std::string(kBadSignature));
  }
  return der;
}

// [SECTION] Channel

struct ChannelLink {
  // Declared first and so destroyed last: the stream's handlers run on this thread.
  std::shared_ptr<IoThread> io;
  std::shared_ptr<TunnelStream> stream;
  Parting parting;  // held by the stream and the dial
};

// Takes over the link, which must not be null; the other methods use it without a test.
Channel::Channel(std::unique_ptr<ChannelLink> link) : link_(std::move(link)) {}

Channel::~Channel() {
  (void)Close();
  // The stream goes before the thread's context it ran on: its last handlers
  // on the shared thread let go of it, TLS and socket, before the process
  // may end.
  link_->stream.reset();
  // Waits a limited time for the remaining holders to let go. On the IO thread itself the wait is
  // skipped, because the handlers it waits for could not run while it blocks.
  if (!link_->io->OnThread()) (void)link_->parting.Wait(kPartingWait);
}

Result<std::string> Channel::Read() { return link_->stream->ReadFrame(kMessageFrameLimit); }

Status Channel::Write(std::string_view message) { return link_->stream->WriteFrame(message); }

// Runs its work once, however often it is called; a call made at the same time waits for the first
// one to finish. The destructor can therefore call it after an explicit Close. The result is Ok
// even when the wait runs out.
Status Channel::Close() {
  std::call_once(once_, [this] {
    // Set before the abort, so from here on StreamStats returns zeros instead of asking a stream
    // that is going down.
    closed_.store(true);
    link_->stream->Abort(Error::Transport(std::string(kChannelClosed)));
    // On the IO thread the posted handler could not run until this function returns, so waiting
    // for it would only use up the time limit.
    if (link_->io->OnThread()) return;
    // The abort closes the socket on the thread, before anything posted after it.
    auto closed = std::make_shared<std::promise<void>>();
    // The promise is shared with the handler because the wait may run out first; a late handler
    // then still has a valid promise to set.
    auto done = closed->get_future();
    net::post(link_->io->executor(), [closed] { closed->set_value(); });
    (void)done.wait_for(kPartingWait);
  });
  return Ok();
}

TunnelStreamStats Channel::StreamStats() { return closed_.load() ? TunnelStreamStats{} : link_->stream->stats(); }

// [SECTION] Connect

Result<std::shared_ptr<Channel>> ConnectChannel(const Context& parent, const Server& server, const Identity& identity,
                                                const Invitation* invitation, const StepFunc& step,
                                                const ConnectOptions& options, bool claude) {
  const ConnectTimeouts& t = options.timeouts;
  // The step callback is optional, and calling an empty function would throw.
  auto report = [&](std::string_view name) {
    if (step) step(name);
  };
  // An invitation has to name the same relay, ID and key as the server. This is checked before
  // anything goes over the network, so its secret is not sent on a mismatch.
  if (invitation != nullptr && (invitation->Relay != server.Relay || invitation->ServerID != server.ServerID ||
                                invitation->PublicKey != server.PublicKey)) {
    return Fail(std::string(kOtherServer));
  }
  auto [ctx, cancel] = Context::WithTimeout(parent, t.total);
  // Cancels the derived context on each way out of the function, early returns included.
  struct CancelAtEnd {
    CancelFunc& fn;
    ~CancelAtEnd() { fn(); }
  } cancel_at_end{cancel};

  report(kStepRelay);
  const std::string path = TunnelPath(server.ServerID, identity.DeviceID(), claude);
  // The relay origin's "https" becomes "wss"; anything shorter is no origin.
  const bool origin = server.Relay.size() >= 5;
  // substr(5) drops the five letters of "https" and keeps the rest from "://" on. A relay too
  // short for that leaves the URL empty and is reported further down.
  const std::string url = origin ? "wss" + server.Relay.substr(5) + path : std::string();
  auto io = IoThread::Shared();
  Parting parting(io);
  // Without a claim to make first, the relay's socket and TLS open while its
  // clock is read: only the upgrade waits for the token dated by it.
  std::optional<Result<PendingDial>> early;
  if (origin && invitation == nullptr) early.emplace(BeginDialRelay(ctx, io->executor(), parting.hold(), url));
  {
    // The clock is read before the proof is made, because RelayNow supplies the proof's time. The
    // block ends the client's life before the dial goes on.
    HttpClient client(t.relay_http);
    SyncClock(ctx, client, server.Relay);
  }
  if (invitation != nullptr) {
    report(kStepInvite);
    // With an invitation no early dial was started, so there is nothing to wind down on this
    // return.
    if (auto st = Claim(ctx, identity, *invitation); !st) return Fail(st.error());
  }

  report(kStepServer);
  if (!origin) return Fail(Error::Wrap(std::string(kRelayUnreachable), Error::New("некорректный адрес Relay")));
  std::vector<std::pair<std::string, std::string>> headers;
  // The proof covers the method and the path, so it has to be made from the same path that the
  // upgrade requests.
  headers.emplace_back("Authorization",
                       "Bearer " + identity.Proof(server.Relay, "GET", path, "", RelayNow(server.Relay, ctx.clock())));
  // A placeholder that each of the three branches overwrites: dial now, finish the early dial, or
  // pass on the error it met.
  Result<DialedRelay> dialed = Fail(Error::Transport(std::string(kRelayUnreachable)));
  if (!early) {
    dialed = DialRelay(ctx, io->executor(), parting.hold(), DialRequest{url, std::move(headers), t.handshake});
  } else if (*early) {
    dialed = (*early)->Upgrade(std::move(headers), t.handshake);
  } else {
    dialed = Fail(early->error());
  }
  // Lets go of what the early dial still holds, so that the wait below is not kept up by this
  // function itself.
  early.reset();
  if (!dialed) {
    (void)parting.Wait(kPartingWait);
    return Fail(dialed.error());
  }

  TunnelStreamOptions stream_options;
  stream_options.clock = &ctx.clock();
  stream_options.piece_timeout = t.piece;
  // The socket must go before the context it is registered with, whoever lets go of the stream last.
  stream_options.keep_alive =
      std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(parting.hold(), dialed->tls);
  auto stream = TunnelStream::New(std::move(dialed->ws), std::move(stream_options));
  // Until the connect returns, its end closes the connection at once, so a
  // blocked read or write fails.
  OnDoneHandle on_done = ctx.OnDone([stream, ctx] { stream->Abort(ctx.Err()); });
  // The way out for failures from here on. The order matters: the handle's callback holds a copy
  // of the stream, so it is dropped first, then the stream is aborted and released, and only then
  // can the wait see everything let go. It must not be called once the stream has been moved into
  // the channel.
  auto fail = [&](Error err) -> Result<std::shared_ptr<Channel>> {
    on_done.Reset();
    stream->Abort(Error::Transport(std::string(kChannelClosed)));
    stream.reset();
    (void)parting.Wait(kPartingWait);
    return Fail(std::move(err));
  };

  // The deadline stays in force through the TLS handshake.
  stream->SetReadDeadline(t.certificate);
  auto cert_frame = stream->ReadFrame(kCertificateFrameLimit);
  if (!cert_frame) return fail(Error::Transport(std::string(kNoRelayAnswer)));

  report(kStepSecure);
  // The signature is checked before the bytes are parsed as a certificate, so the X.509 parser
  // sees only what the server's key has signed.
  auto der = VerifyCertificate(*cert_frame, server);
  if (!der) return fail(der.error());
  if (!IsCertificate(*der)) return fail(Error::New(std::string(kBadAnswer)));
  // The hash ties the TLS session to the certificate just verified, so the server is recognised by
  // its known key and not by a certificate authority.
  auto tls = TlsBio::NewClient({std::string(kTunnelServerName), std::string(kTunnelAlpn), Sha256(*der)});
  if (!tls) return fail(tls.error());
  if (auto st = stream->StartTls(std::move(*tls)); !st) return fail(Error::Wrap("TLS", st.error()));
  auto alpn = stream->Alpn();
  // If the context has ended, its callback aborted the stream and the TLS error is only a
  // consequence; the context's error names the real cause.
  if (!alpn) return fail(ctx.Done() ? ctx.Err() : alpn.error());
  if (*alpn != kTunnelAlpn) return fail(Error::New(std::string(kBadAnswer)));

  // One deadline bounds the challenge, the proof and the confirm.
  stream->SetReadDeadline(t.challenge);
  auto challenge_frame = stream->ReadFrame(kChallengeFrameLimit);
  if (!challenge_frame) return fail(Error::Transport(std::string(kNoChallenge)));
  ChallengeFrame challenge;
  // The challenge has to name the server being connected to and have the form of a key before
  // anything is signed over it.
  if (!DecodeJson(*challenge_frame, challenge, kGoDecode) || challenge.ServerID != server.ServerID ||
      !IsKeyForm(challenge.Challenge)) {
    return fail(Error::New(std::string(kBadAnswer)));
  }

  // Without an invitation the secret is empty, and that same empty value goes into both the proof
  // and the signed messages.
  const std::string secret = invitation != nullptr ? invitation->Secret : std::string();
  const std::string device_key = identity.PublicKey();
  ProofFrame proof;
  // The backend gets a second signature, over a message that also includes its name, so the
  // request for it is signed along with the challenge and not merely stated.
  if (claude) {
    proof.Backend = std::string(kClaudeBackend);
    proof.BackendSignature = Base64Encode(
        identity.Sign(BackendMessage(server.ServerID, challenge.Challenge, device_key, secret, kClaudeBackend)),
        Base64Form::kRawURL);
  }
  proof.PairSecret = secret;
  proof.PublicKey = device_key;
  // Signs server, challenge, device key and secret together, so a proof made for one challenge or
  // server does not fit another.
  proof.Signature = Base64Encode(identity.Sign(DeviceMessage(server.ServerID, challenge.Challenge, device_key, secret)),
                                 Base64Form::kRawURL);
  if (auto st = stream->WriteFrame(EncodeProof(proof)); !st) return fail(st.error());

  if (invitation != nullptr) report(kStepConfirm);
  auto confirm_frame = stream->ReadFrame(kConfirmFrameLimit);
  if (!confirm_frame) return fail(Error::Transport(std::string(kNotConfirmed)));
  executor::Policy policy;
  if (auto st = CheckConfirm(*confirm_frame, claude, policy); !st) return fail(st.error());

  // Clears the deadline of the handshake; an open channel may stay silent for long, and a read
  // would otherwise fail on it.
  stream->SetReadDeadline(std::nullopt);
  // Must happen before the function returns: cancel_at_end ends the context then, and the callback
  // would abort the stream just handed to the caller. The test that follows catches a context that
  // ended earlier, whose abort may already have hit the stream.
  on_done.Reset();
  if (ctx.Done()) return fail(ctx.Err());

  // The thread handle, the stream and the parting move into the channel, whose destructor now
  // winds them down.
  std::shared_ptr<Channel> ch(new Channel(std::make_unique<ChannelLink>(ChannelLink{std::move(io), std::move(stream), std::move(parting)})));
  ch->ExecutorPolicy = std::move(policy);
  if (claude) {
    ch->Backend = std::string(kClaudeBackend);
    ch->ClaudeProtocol = kClaudeProtocol;
  }
  return ch;
}

// Connects without a backend: the plain tunnel path, a single signature, and Backend left unset on
// the channel.
Result<std::shared_ptr<Channel>> Connect(const Context& ctx, const Server& server, const Identity& identity,
                                         const Invitation* invitation, const StepFunc& step,
                                         const ConnectOptions& options) {
  return ConnectChannel(ctx, server, identity, invitation, step, options, false);
}

// The same connect with the "/claude" path, the second signature and the check that the agent
// confirms the backend and its protocol.
Result<std::shared_ptr<Channel>> ConnectClaude(const Context& ctx, const Server& server, const Identity& identity,
                                               const Invitation* invitation, const StepFunc& step,
                                               const ConnectOptions& options) {
  return ConnectChannel(ctx, server, identity, invitation, step, options, true);
}

}  // namespace nolt::cloud
