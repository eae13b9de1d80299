/*
 * Runs the server side of the tunnel handshake on connections that the relay passes on for
 * upgrade. OnUpgrade checks the path, the device's binding and the bearer token, then RunSession
 * takes the WebSocket through certificate, TLS, challenge, proof and confirm to the session
 * handler. Both block the thread that called the upgrade handler, while a single runner thread
 * drives the asynchronous I/O. Each upgrade copies the faults once, so a later SetFaults touches
 * only later connections. Stop depends on its order: wake and abort the sessions, wait for active_
 * to reach zero, and only then release the runner.
 */
#include "peer/peer_tunnel.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <future>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json/json_writer.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"
#include "remote/cloud/cloud_tls_bio.h"
#include "remote/cloud/cloud_tunnel_wire.h"

namespace nolt::testpeer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// [SECTION] Certificates and frames

namespace {

// Gives null unless the seed is exactly 32 bytes. A malformed key text, which Key32 turns into an
// empty string, therefore shows up as a null key in MakeAgentCertificate.
std::unique_ptr<EVP_PKEY, KeyFree> Ed25519Key(std::string_view seed) {
  return std::unique_ptr<EVP_PKEY, KeyFree>(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
}

// The 32 bytes of a key-form text (a seed or a public key); empty when malformed.
std::string Key32(std::string_view text) {
  auto key = cloud::KeyBytes(text);
  if (!key) return {};
  return std::string(reinterpret_cast<const char*>(key->data()), key->size());
}

// The leaf's DER with a comment extension of pad bytes (none when pad is 0).
std::string BuildLeaf(EVP_PKEY* issuer, EVP_PKEY* leaf, size_t pad) {
  std::unique_ptr<X509, CertFree> cert(X509_new());
  // The field counts from zero, so 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), leaf);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("nolt-testpeer server key"), -1, -1, 0);
  if (pad > 0) {
    const std::string comment(pad, 'x');
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, comment.c_str());
    if (ext == nullptr) return {};
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers everything set above, the padding included.
  // Ed25519 takes no separate digest, hence the null.
  if (X509_sign(cert.get(), issuer, nullptr) <= 0) return {};
  // A null der makes i2d_X509 allocate the buffer, which must go back through OPENSSL_free once
  // copied.
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert.get(), &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace

Result<AgentCertificate> MakeAgentCertificate(std::string_view server_seed_text, size_t target_size) {
  auto issuer = Ed25519Key(Key32(server_seed_text));
  AgentCertificate out;
  // Each call draws a new leaf key, so two certificates from one server seed differ. The wrong_pin
  // fault relies on this.
  out.key_seed = cloud::RandomBytes(32);
  auto leaf = Ed25519Key(out.key_seed);
  if (!issuer || !leaf) return Fail("testpeer: Ed25519 keys");
  out.der = BuildLeaf(issuer.get(), leaf.get(), 0);
  if (out.der.empty()) return Fail("testpeer: leaf certificate");
  if (target_size == 0) return out;
  // The extension's own header grows with its length, so close in on the
  // size, then look around where the length encoding jumps.
  long pad = static_cast<long>(target_size) - static_cast<long>(out.der.size()) - 16;
  // Each round corrects pad by the size still missing. With a bare leaf of 300 bytes and a target
  // of 1000, pad starts at 684; if that built 1018 bytes, the next pad would be 684 + (1000 -
  // 1018) = 666. A target below the bare size leaves pad negative, so neither loop builds anything
  // and the call fails.
  for (int i = 0; i < 8 && pad >= 1; ++i) {
    out.der = BuildLeaf(issuer.get(), leaf.get(), static_cast<size_t>(pad));
    if (out.der.size() == target_size) return out;
    pad += static_cast<long>(target_size) - static_cast<long>(out.der.size());
  }
  // The correction above can swing back and forth across a length-encoding jump, so this tries
  // each neighbour in turn: a pad of 100 tries 92 to 108. One more pad byte at a jump can add two
  // bytes to the DER, so some sizes cannot be reached at all.
  for (long p = std::max(1L, pad - 8); p <= pad + 8; ++p) {
    out.der = BuildLeaf(issuer.get(), leaf.get(), static_cast<size_t>(p));
    if (out.der.size() == target_size) return out;
  }
  return Fail("testpeer: cannot pad the certificate to " + std::to_string(target_size) + " bytes");
}

std::string CertificateFrameFor(std::string_view server_id, std::string_view server_seed_text, std::string_view der,
                                int64_t version) {
  // The signature covers the server id and the DER but not the version, so a caller can change
  // version and the signature still fits.
  const std::string sig = cloud::SignEd25519(Key32(server_seed_text), cloud::CertificateMessage(server_id, der));
  JsonWriter w;
  w.BeginObject()
      .IntField("version", version)
      .StringField("certificate", cloud::Base64Encode(der, cloud::Base64Form::kStd))
      .StringField("signature", cloud::Base64Encode(sig, cloud::Base64Form::kRawURL))
      .EndObject();
  return w.Take();
}

std::string PadJson(std::string json, size_t size) {
  if (json.size() >= size || json.empty() || json.back() != '}') return json;
  // Blanks before the closing brace leave the JSON's meaning alone. A 7-byte object padded to 10
  // gets three of them; a size of 0 never pads.
  json.insert(json.size() - 1, size - json.size(), ' ');
  return json;
}

// [SECTION] Endpoint

TestTunnel::TestTunnel(TestRelay& relay) : relay_(relay) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  stop_ctx_ = ctx;
  stop_ = cancel;
  // The relay now holds a raw this, so Stop has to clear the handler before the endpoint is
  // destroyed.
  relay_.SetUpgradeHandler([this](TlsStream& stream, HttpRequest& req) { OnUpgrade(stream, req); });
}

TestTunnel::~TestTunnel() { Stop(); }

void TestTunnel::Stop() {
  std::vector<std::shared_ptr<cloud::TunnelStreamRef>> streams;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& w : streams_) {
      // Streams whose session is already over no longer lock and are skipped.
      if (auto s = w.lock()) streams.push_back(std::move(s));
    }
  }
  stop_();
  cv_.notify_all();
  // The notify reaches only waits on cv_. Sessions blocked on their stream, in a read or in
  // WaitBroken, need the abort to wake them.
  for (auto& s : streams) s->Abort(Error::Transport("test peer stopped"));
  // These references must go before the wait below: finish blocks until its stream is destroyed,
  // so a reference held here would keep active_ above zero forever.
  streams.clear();
  {
    std::unique_lock lk(mu_);
    // OnUpgrade tests stopped_ and raises active_ under one lock, so no new session can slip in
    // once stopped_ is set.
    cv_.wait(lk, [&] { return active_ == 0; });
  }
  relay_.SetUpgradeHandler(nullptr);
  // Sessions need the runner until their last completion, so the work guard goes only after they
  // have left. While it is held, run() does not return and the join would hang.
  work_.reset();
  if (runner_.joinable()) runner_.join();
}

void TestTunnel::AddServer(const PeerServer& server) {
  std::lock_guard lk(mu_);
  servers_[server.server_id] = server;
}
void TestTunnel::SetFaults(const TunnelFaults& faults) {
  std::lock_guard lk(mu_);
  faults_ = faults;
}
void TestTunnel::SetHandler(SessionHandler handler) {
  std::lock_guard lk(mu_);
  handler_ = std::move(handler);
}
void TestTunnel::SetNow(TestRelay::NowFn now) {
  std::lock_guard lk(mu_);
  now_ = std::move(now);
}
void TestTunnel::SetOrigin(std::string origin) {
  std::lock_guard lk(mu_);
  origin_ = std::move(origin);
}
void TestTunnel::SetPolicy(std::string policy_json) {
  std::lock_guard lk(mu_);
  policy_ = std::move(policy_json);
}
void TestTunnel::AllowDevice(const std::string& server_id, const std::string& device_key) {
  std::lock_guard lk(mu_);
  // The two sets serve different steps: allowed_ lets OnUpgrade find the device without a claim at
  // the relay, and paired_ lets its proof come without a pair secret.
  allowed_.insert({server_id, device_key});
  paired_.insert({server_id, device_key});
}
TunnelCounts TestTunnel::Counts() {
  std::lock_guard lk(mu_);
  return counts_;
}
std::string TestTunnel::LastFailure() {
  std::lock_guard lk(mu_);
  return last_failure_;
}

Status TestTunnel::WaitStalls(const Context& ctx, int n) {
  // Taking mu_ for a moment before the notify closes the gap between the waiter's check of
  // ctx.Done() and its sleep; without it the wakeup could be lost.
  OnDoneHandle wake = ctx.OnDone([this] {
    { std::lock_guard inner(mu_); }
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  // stalls_ only grows, so n counts all stalls since construction, including those that have
  // ended.
  cv_.wait(lk, [&] { return stalls_ >= n || ctx.Done(); });
  // Reaching n counts as success even if the context ended at the same time.
  if (stalls_ >= n) return Ok();
  return Fail(ctx.Err());
}

void TestTunnel::Failed(std::string why) {
  std::lock_guard lk(mu_);
  last_failure_ = std::move(why);
}

asio::any_io_executor TestTunnel::Runner(TlsStream& stream) {
  std::lock_guard lk(mu_);
  // The first upgrade starts the runner. Checking under mu_ keeps concurrent upgrades from
  // starting a second thread.
  if (io_ == nullptr) {
    // The relay serves its connections with blocking I/O and never runs its
    // context; the tunnels' asynchronous I/O needs someone to run it.
    io_ = &static_cast<asio::io_context&>(asio::query(stream.get_executor(), asio::execution::context));
    // Without the guard, run() would return as soon as the context had no work, and later tunnels
    // would find nobody running their I/O.
    work_.emplace(asio::make_work_guard(*io_));
    runner_ = std::thread([io = io_] { io->run(); });
  }
  return stream.get_executor();
}

void TestTunnel::Stall(const std::shared_ptr<cloud::TunnelStreamRef>& stream) {
  {
    std::lock_guard lk(mu_);
    ++stalls_;
  }
  // Wakes WaitStalls, which must see the new count before this thread blocks.
  cv_.notify_all();
  if (stream) {
    (void)stream->WaitBroken();
    return;
  }
  std::unique_lock lk(mu_);
  // A stalled upgrade has no tunnel stream to watch, so only Stop ends this wait; a client that
  // hangs up does not.
  cv_.wait(lk, [&] { return stopped_; });
}

namespace {

// "/v2/servers/<id>/devices/<device>/tunnel" with an optional "/claude".
bool ParseTunnelPath(std::string_view path, std::string& server_id, std::string& device_id, bool& claude) {
  constexpr std::string_view kServers = "/v2/servers/";
  constexpr std::string_view kDevices = "/devices/";
  if (!path.starts_with(kServers)) return false;
  path.remove_prefix(kServers.size());
  const size_t d = path.find(kDevices);
  if (d == std::string_view::npos) return false;
  server_id = std::string(path.substr(0, d));
  path.remove_prefix(d + kDevices.size());
  const size_t t = path.find('/');
  if (t == std::string_view::npos) return false;
  device_id = std::string(path.substr(0, t));
  path.remove_prefix(t);
  // For /v2/servers/s1/devices/d9/tunnel the ids are s1 and d9, and /tunnel is what remains. The
  // rest is compared whole, so a trailing slash or a query string does not match.
  if (path == "/tunnel") {
    claude = false;
  } else if (path == "/tunnel/claude") {
    claude = true;
  } else {
    return false;
  }
  return !server_id.empty() && !device_id.empty();
}

void Respond(TlsStream& stream, const HttpRequest& req, int status) {
  HttpResponse res{static_cast<http::status>(status), req.version()};
  res.set(http::field::content_type, "text/plain");
  res.body() = "tunnel refused";
  res.keep_alive(false);
  res.prepare_payload();
  beast::error_code ec;
  // The error is dropped: the client may already be gone, and the connection is finished either
  // way.
  http::write(stream, res, ec);
}

}  // namespace

void TestTunnel::OnUpgrade(TlsStream& stream, HttpRequest& req) {
  TunnelFaults faults;
  TestRelay::NowFn now;
  std::string origin;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    ++active_;
    ++counts_.upgrades;
    faults = faults_;
    now = now_;
    origin = origin_.empty() ? relay_.Origin() : origin_;
  }
  // Lowers active_ on every way out of OnUpgrade. A path that missed it would leave Stop waiting
  // forever.
  struct Leave {
    TestTunnel* t;
    ~Leave() {
      {
        std::lock_guard lk(t->mu_);
        --t->active_;
      }
      t->cv_.notify_all();
    }
  } leave{this};

  auto refuse = [&](int status, std::string why) {
    {
      std::lock_guard lk(mu_);
      ++counts_.refused;
    }
    Failed(std::move(why));
    Respond(stream, req, status);
  };
  if (faults.refuse_upgrade != 0) return refuse(faults.refuse_upgrade, "refused on demand");
  if (faults.stall_upgrade) return Stall(nullptr);

  std::string server_id;
  std::string device_id;
  bool claude = false;
  const std::string path(req.target());
  if (!ParseTunnelPath(path, server_id, device_id, claude)) return refuse(404, "tunnel path " + path);
  PeerServer server;
  std::string device_key;
  {
    std::lock_guard lk(mu_);
    auto it = servers_.find(server_id);
    if (it == servers_.end()) return refuse(404, "unknown server " + server_id);
    server = it->second;
    // The path names the device by the digest of its key, so the key itself is found by hashing
    // each allowed one.
    for (const auto& [sid, key] : allowed_) {
      if (sid == server_id && cloud::Digest(key) == device_id) device_key = key;
    }
  }
  if (device_key.empty()) {
    // A device not allowed directly may still be the one that claimed this server at the relay.
    const std::string claimed = relay_.ClaimedDevice(server_id);
    if (!claimed.empty() && cloud::Digest(claimed) == device_id) device_key = claimed;
  }
  if (device_key.empty()) return refuse(403, "device not bound to the server");
  // The token is checked against this very request: origin, method, path and an empty body, at the
  // time SetNow supplies or else the system clock's.
  BearerExpect expect{origin, "GET", path, "", now ? now() : std::chrono::system_clock::now()};
  if (auto st = CheckBearer(std::string(req[http::field::authorization]), device_key, expect, ledger_); !st) {
    return refuse(401, st.error().Message());
  }

  (void)Runner(stream);
  auto ws = std::make_unique<cloud::WsStreamRef>(stream);
  beast::error_code ec;
  // The relay has already read the upgrade request off the connection, so accept gets it passed in
  // instead of reading one.
  ws->accept(req, ec);
  if (ec) return Failed("accept: " + ec.message());
  RunSession(std::move(ws), server, device_key, claude, faults);
}

void TestTunnel::RunSession(std::unique_ptr<cloud::WsStreamRef> ws, const PeerServer& server,
                            const std::string& device_key, bool claude, const TunnelFaults& faults) {
  // The session returns only once the stream is gone: the relay's own
  // blocking shutdown of the connection must not meet our I/O.
  const asio::any_io_executor io = ws->get_executor();
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  cloud::TunnelStreamOptions options;
  // The int matters only for its deleter, which fulfils gone when the last copy of keep_alive is
  // released.
  options.keep_alive = std::shared_ptr<void>(new int(0), [gone](void* p) {
    delete static_cast<int*>(p);
    gone->set_value();
  });
  auto stream = cloud::TunnelStreamRef::New(std::move(ws), std::move(options));
  {
    std::lock_guard lk(mu_);
    // Registering the stream and testing stopped_ under one lock leaves no gap: either Stop finds
    // the stream in streams_, or this thread sees stopped_ and aborts it.
    streams_.push_back(stream);
    if (stopped_) stream->Abort(Error::Transport("test peer stopped"));
  }
  // Every way out of the session from here on goes through finish. It must drop its own reference
  // before waiting, or gone would never be set.
  auto finish = [&] {
    stream->Abort(Error::Transport("session over"));
    stream.reset();
    gone_future.wait();
    // The handler that let the stream go may still be running on the I/O
    // thread (a send's completion resumes its writer, then looks for more to
    // send): the relay's blocking shutdown waits until it has returned.
    std::promise<void> idle;
    asio::post(io, [&idle] { idle.set_value(); });
    idle.get_future().wait();
  };
  auto fail = [&](std::string why) {
    Failed(std::move(why));
    finish();
  };

  // Certificate frame, over the bare stream.
  if (faults.text_message) {
    (void)stream->WriteText("certificate");
    Stall(stream);
    return finish();
  }
  auto cert = MakeAgentCertificate(server.seed, faults.certificate_size);
  if (!cert) return fail(cert.error().Message());
  std::string frame = faults.certificate_frame.value_or("");
  // A frame given by the test is sent as it stands, so the signature and padding faults have no
  // effect on it.
  if (!faults.certificate_frame) {
    std::string seed = server.seed;
    // The frame stays well formed and its leaf is still issued by the server's key; only the
    // frame's signature comes from an unrelated one.
    if (faults.bad_certificate_signature) seed = cloud::GenerateIdentity().Seed();
    frame = PadJson(CertificateFrameFor(server.server_id, seed, cert->der), faults.certificate_frame_size);
  }
  if (faults.stall_certificate) {
    Stall(stream);
    return finish();
  }
  if (auto st = stream->WriteFrame(frame); !st) return fail("certificate frame: " + st.error().Message());

  // TLS 1.3 inside the stream.
  if (faults.stall_tls) {
    Stall(stream);
    return finish();
  }
  AgentCertificate tls_cert = *cert;
  if (faults.wrong_pin) {
    // This leaf is also issued by the server's key, so what differs from the certificate in the
    // frame is the leaf itself.
    auto other = MakeAgentCertificate(server.seed);
    if (!other) return fail(other.error().Message());
    tls_cert = *other;
  }
  auto tls = cloud::TlsBio::NewServer(
      {tls_cert.der, tls_cert.key_seed, faults.no_alpn ? std::string() : std::string(cloud::kTunnelAlpn)});
  if (!tls) return fail(tls.error().Message());
  if (auto st = stream->StartTls(std::move(*tls)); !st) return fail("TLS: " + st.error().Message());

  // Challenge.
  if (faults.stall_challenge) {
    Stall(stream);
    return finish();
  }
  const std::string challenge = cloud::Base64Encode(cloud::RandomBytes(32), cloud::Base64Form::kRawURL);
  std::string challenge_frame = faults.challenge_frame.value_or("");
  // The proof is checked against the random challenge above even when challenge_frame replaces
  // what the device is sent.
  if (!faults.challenge_frame) {
    JsonWriter w;
    w.BeginObject().StringField("challenge", challenge).StringField("serverId", server.server_id).EndObject();
    challenge_frame = PadJson(w.Take(), faults.challenge_frame_size);
  }
  if (auto st = stream->WriteFrame(challenge_frame); !st) return fail("challenge: " + st.error().Message());

  // Proof.
  auto proof_frame = stream->ReadFrame(cloud::kChallengeFrameLimit);
  if (!proof_frame) return fail("proof: " + proof_frame.error().Message());
  cloud::ProofFrame proof;
  // The checks run in order and the first to fail sets the reason; a string still empty at the end
  // means the proof is accepted.
  std::string refusal;
  if (!DecodeJson(*proof_frame, proof, kGoDecode)) {
    refusal = "proof does not decode";
  } else if (proof.PublicKey != device_key) {
    refusal = "proof names another device";
  } else if (auto sig = cloud::Base64Decode(proof.Signature, cloud::Base64Form::kRawURL);
             !sig || !cloud::VerifyEd25519(Key32(proof.PublicKey),
                                           cloud::DeviceMessage(server.server_id, challenge, proof.PublicKey,
                                                                proof.PairSecret),
                                           *sig)) {
    refusal = "device signature";
  } else if (claude != !proof.Backend.empty()) {
    // Path and proof must agree: the longer tunnel path requires a backend, and the plain one must
    // not name any.
    refusal = "backend members";
  } else if (claude &&
             (proof.Backend != cloud::kClaudeBackend ||
              !cloud::VerifyEd25519(Key32(proof.PublicKey),
                                    cloud::BackendMessage(server.server_id, challenge, proof.PublicKey,
                                                          proof.PairSecret, proof.Backend),
                                    cloud::Base64Decode(proof.BackendSignature, cloud::Base64Form::kRawURL)
                                        .value_or(std::string())))) {
    // A signature that is not valid base64 becomes an empty string and ends up here as well.
    refusal = "backend signature";
  }
  bool paired_now = false;
  if (refusal.empty()) {
    std::lock_guard lk(mu_);
    const std::pair<std::string, std::string> id{server.server_id, device_key};
    // A secret that is sent must match, even from a device already paired. A match pairs the
    // device for later connections, which may then leave the secret out. This runs only after the
    // signatures have passed, so a bad proof cannot pair a device.
    if (!proof.PairSecret.empty()) {
      if (proof.PairSecret != server.pair_secret) {
        refusal = "pair secret";
      } else {
        paired_.insert(id);
        paired_now = true;
      }
    } else if (paired_.count(id) == 0) {
      refusal = "device is not paired";
    }
  }
  if (!refusal.empty()) {
    {
      std::lock_guard lk(mu_);
      ++counts_.failed_proofs;
    }
    JsonWriter w;
    w.BeginObject().BoolField("ready", false).StringField("error", refusal).EndObject();
    // The refusal must be out before the connection closes.
    if (stream->WriteFrame(w.Take())) (void)stream->Flush();
    return fail(refusal);
  }

  // Confirm.
  if (faults.stall_confirm) {
    Stall(stream);
    return finish();
  }
  std::string confirm = faults.confirm_frame.value_or("");
  if (!faults.confirm_frame) {
    std::string policy;
    {
      std::lock_guard lk(mu_);
      // Unlike the faults, the policy is read at this point, so a SetPolicy during the handshake
      // still counts.
      policy = policy_;
    }
    JsonWriter w;
    w.BeginObject().BoolField("ready", true).StringField("transport", cloud::kTunnelTransport);
    if (!policy.empty()) w.RawField("policy", RawJson::FromValid(policy));
    if (claude) {
      w.StringField("backend", cloud::kClaudeBackend);
      w.Key("capabilities").BeginObject().IntField("claude", cloud::kClaudeProtocol).EndObject();
    }
    w.EndObject();
    confirm = w.Take();
  }
  if (auto st = stream->WriteFrame(confirm); !st) return fail("confirm: " + st.error().Message());

  SessionHandler handler;
  {
    std::lock_guard lk(mu_);
    // The count rises after the confirm is written, so a client may see the confirm before Counts
    // shows the session as ready.
    ++counts_.ready;
    // The copy lets the handler run without mu_, leaving the setters and Counts usable during a
    // session.
    handler = handler_;
  }
  TunnelSession session{stream, server.server_id, device_key, claude, paired_now};
  if (handler) {
    handler(session);
  } else {
    (void)stream->WaitBroken();
  }
  // The session holds a second reference, which must go before finish waits. A copy that the
  // handler kept elsewhere delays finish until it is released.
  session.stream.reset();
  finish();
}

}  // namespace nolt::testpeer
