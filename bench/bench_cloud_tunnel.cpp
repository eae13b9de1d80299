// Throughput of the relay tunnel (WebSocket over TLS to the loopback relay,
// TLS 1.3 inside the WebSocket byte stream, length-prefixed frames) beside
// plain TLS 1.3 over a loopback socket, for small and large frames, in both
// directions, and the round trip of one small frame. Prints messages per
// second, MB/s, the ratio to plain TLS, the mean and p99 of the time between
// one message and the next, the process's CPU time per MiB moved, and the
// round trip's mean and p99 with the process's context switches per trip
// (each a thread put to sleep and woken again); not a test.
//
//   nolt_bench_tunnel [seconds per run, default 2] [only: small|large|trip] [tunnel: no plain TLS, for profiles]
//                     [direction: to|from] [messages per timed run instead of the seconds]
// (the round trips run with the small frames, and alone with "trip"; their
// count is the messages given, else 20000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "peer/peer_tunnel.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_tunnel_stream.h"
#include "remote/cloud/cloud_tunnel_wire.h"

namespace {

using namespace nolt;
using Clock = std::chrono::steady_clock;

constexpr size_t kSmall = 200;
constexpr size_t kLarge = size_t{1} << 20;
// A reply as long as a page of a hundred listed dialogues.
constexpr size_t kPage = 48 * 1024;

// A framed byte pipe, either side of a benchmark.
struct FramePipe {
  std::function<bool(std::string_view)> write;
  std::function<bool(std::string&)> read;
};

// The far end: "sink N" reads N frames and answers "done"; "source N SIZE"
// writes N frames of SIZE bytes; "echo N" writes each of the next N frames back;
// "answer N SIZE" answers each of the next N frames with one of SIZE bytes.
void Serve(FramePipe pipe) {
  std::string cmd;
  while (pipe.read(cmd)) {
    unsigned long n = 0;
    unsigned long size = 0;
    if (std::sscanf(cmd.c_str(), "sink %lu", &n) == 1) {
      std::string f;
      for (unsigned long i = 0; i < n; ++i) {
        if (!pipe.read(f)) return;
      }
      if (!pipe.write("done")) return;
    } else if (std::sscanf(cmd.c_str(), "echo %lu", &n) == 1) {
      std::string f;
      for (unsigned long i = 0; i < n; ++i) {
        if (!pipe.read(f) || !pipe.write(f)) return;
      }
    } else if (std::sscanf(cmd.c_str(), "answer %lu %lu", &n, &size) == 2) {
      const std::string payload(size, 'a');
      std::string f;
      for (unsigned long i = 0; i < n; ++i) {
        if (!pipe.read(f) || !pipe.write(payload)) return;
      }
    } else if (std::sscanf(cmd.c_str(), "source %lu %lu", &n, &size) == 2) {
      const std::string payload(size, 's');
      for (unsigned long i = 0; i < n; ++i) {
        if (!pipe.write(payload)) return;
      }
    }
  }
}

struct Figures {
  double msgs_per_s = 0;
  double mb_per_s = 0;
  double mean_ms = 0;  // between one message written (or read) and the next
  double p99_ms = 0;
  double cpu_ms_per_mib = 0;  // user and system time of the whole process
};

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// Runs one direction for about `seconds`: a short calibration, then the timed run.
Figures Run(FramePipe& pipe, size_t size, bool upload, double seconds, unsigned long fixed) {
  const std::string payload(size, 'p');
  std::vector<double> gaps;
  auto once = [&](unsigned long n) {
    gaps.clear();
    gaps.reserve(n);
    const auto t0 = Clock::now();
    auto last = t0;
    auto step = [&] {
      const auto now = Clock::now();
      gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    };
    std::string f;
    if (upload) {
      pipe.write("sink " + std::to_string(n));
      for (unsigned long i = 0; i < n; ++i) {
        pipe.write(payload);
        step();
      }
      pipe.read(f);
    } else {
      pipe.write("source " + std::to_string(n) + " " + std::to_string(size));
      for (unsigned long i = 0; i < n; ++i) {
        pipe.read(f);
        step();
      }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  unsigned long n = size >= kLarge ? 8 : 2000;
  const double probe = once(n);
  n = static_cast<unsigned long>(static_cast<double>(n) * seconds / std::max(probe, 1e-6));
  n = fixed > 0 ? fixed : std::max(n, 16ul);
  const double cpu0 = CpuSeconds();
  const double t = once(n);
  const double cpu = CpuSeconds() - cpu0;
  const double mib = static_cast<double>(n) * static_cast<double>(size) / double(1 << 20);
  std::sort(gaps.begin(), gaps.end());
  return {static_cast<double>(n) / t, static_cast<double>(n) * static_cast<double>(size) / t / 1e6, t * 1e3 / double(n),
          gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)], cpu * 1e3 / mib};
}

struct Latency {
  double mean_us = 0;
  double p99_us = 0;
  double switches = 0;  // context switches of the whole process per round trip
};

long ContextSwitches() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// Round trips of one small frame, one at a time, each answered by the frame
// itself or by one of reply bytes.
Latency RoundTrips(FramePipe& pipe, unsigned long n, size_t reply = 0) {
  const std::string payload(kSmall, 'e');
  std::vector<double> us;
  us.reserve(n);
  pipe.write(reply == 0 ? "echo " + std::to_string(n) : "answer " + std::to_string(n) + " " + std::to_string(reply));
  std::string f;
  const long cs0 = ContextSwitches();
  for (unsigned long i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    pipe.write(payload);
    pipe.read(f);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double switches = static_cast<double>(ContextSwitches() - cs0) / static_cast<double>(n);
  double sum = 0;
  for (double v : us) sum += v;
  std::sort(us.begin(), us.end());
  return {sum / static_cast<double>(n), us[std::min(n - 1, n * 99 / 100)], switches};
}

// [SECTION] Plain TLS 1.3 over a loopback socket

bool ReadAll(SSL* ssl, char* p, size_t n) {
  while (n > 0) {
    size_t got = 0;
    if (SSL_read_ex(ssl, p, n, &got) != 1) return false;
    p += got;
    n -= got;
  }
  return true;
}

FramePipe SslPipe(SSL* ssl) {
  FramePipe pipe;
  pipe.write = [ssl](std::string_view payload) {
    auto frame = cloud::EncodeFrame(payload);
    size_t written = 0;
    return frame && SSL_write_ex(ssl, frame->data(), frame->size(), &written) == 1;
  };
  pipe.read = [ssl](std::string& out) {
    unsigned char h[4];
    if (!ReadAll(ssl, reinterpret_cast<char*>(h), 4)) return false;
    const size_t n = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
    out.resize(n);
    return ReadAll(ssl, out.data(), n);
  };
  return pipe;
}

struct PlainTls {
  int listen_fd = -1;
  std::thread server;
  int client_fd = -1;
  SSL_CTX* cctx = nullptr;
  SSL* client = nullptr;

  bool Start(const testpeer::AgentCertificate& cert) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 1) != 0 ||
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return false;
    }
    server = std::thread([this, cert] {
      const int fd = ::accept(listen_fd, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
      const auto* der = reinterpret_cast<const unsigned char*>(cert.der.data());
      X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert.der.size()));
      EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
          EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(cert.key_seed.data()), 32);
      SSL_CTX_use_certificate(ctx, x);
      SSL_CTX_use_PrivateKey(ctx, key);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) Serve(SslPipe(ssl));
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      X509_free(x);
      EVP_PKEY_free(key);
      ::close(fd);
    });
    client_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(client_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(client_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    cctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(cctx, TLS1_3_VERSION);
    SSL_CTX_set_verify(cctx, SSL_VERIFY_NONE, nullptr);
    client = SSL_new(cctx);
    SSL_set_fd(client, client_fd);
    return SSL_connect(client) == 1;
  }

  void Stop() {
    if (client != nullptr) SSL_shutdown(client);
    if (client_fd >= 0) ::shutdown(client_fd, SHUT_RDWR);
    if (server.joinable()) server.join();
    SSL_free(client);
    SSL_CTX_free(cctx);
    ::close(client_fd);
    ::close(listen_fd);
  }
};

void Print(const char* path, const char* dir, size_t size, Figures f, double ratio) {
  std::printf("%-12s %-9s %8s  %12.0f msg/s  %9.1f MB/s", path, dir, size >= kLarge ? "1 MiB" : "200 B", f.msgs_per_s,
              f.mb_per_s);
  std::printf("  mean %7.3f ms  p99 %7.3f ms  cpu %6.3f ms/MiB", f.mean_ms, f.p99_ms, f.cpu_ms_per_mib);
  if (ratio > 0) std::printf("  %5.2fx plain", ratio);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string only = argc > 2 ? argv[2] : "";
  const bool tunnel_only = argc > 3 && std::string(argv[3]) == "tunnel";
  const std::string direction = argc > 4 ? argv[4] : "";
  const unsigned long fixed = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0;

  // The tunnel: loopback relay, endpoint and a sink/source agent behind it.
  testpeer::TestPeer peer;
  if (auto st = peer.Start(); !st) {
    std::fprintf(stderr, "relay: %s\n", st.error().Message().c_str());
    return 1;
  }
  testpeer::TrustRelayInThisProcess(peer.relay());
  const testpeer::PeerServer server = peer.AddServer();
  const cloud::Identity device = cloud::GenerateIdentity();
  peer.tunnel().AllowDevice(server.server_id, device.PublicKey());
  peer.tunnel().SetHandler([](const testpeer::TunnelSession& s) {
    auto stream = s.stream;
    Serve(FramePipe{[stream](std::string_view p) { return stream->WriteFrame(p).has_value(); },
                    [stream](std::string& out) {
                      auto f = stream->ReadFrame(cloud::kMessageFrameLimit);
                      if (!f) return false;
                      out = std::move(*f);
                      return true;
                    }});
  });
  auto ch = cloud::Connect(Context::Background(), peer.ServerOf(server), device, nullptr);
  if (!ch) {
    std::fprintf(stderr, "connect: %s\n", ch.error().Message().c_str());
    return 1;
  }
  auto channel = *ch;
  FramePipe tunnel{[channel](std::string_view p) { return channel->Write(p).has_value(); },
                   [channel](std::string& out) {
                     auto f = channel->Read();
                     if (!f) return false;
                     out = std::move(*f);
                     return true;
                   }};

  // Plain TLS 1.3 with the same kind of certificate.
  auto cert = testpeer::MakeAgentCertificate(server.seed);
  PlainTls plain;
  if (!cert || !plain.Start(*cert)) {
    std::fprintf(stderr, "plain TLS: setup failed\n");
    return 1;
  }
  FramePipe tls = SslPipe(plain.client);

  std::printf("%-12s %-9s %8s  %18s  %14s\n", "path", "direction", "frame", "messages", "throughput");
  for (size_t size : {kSmall, kLarge}) {
    if ((only == "small" && size != kSmall) || (only == "large" && size != kLarge) || only == "trip") continue;
    for (bool upload : {true, false}) {
      if ((direction == "to" && !upload) || (direction == "from" && upload)) continue;
      const char* dir = upload ? "to agent" : "from it";
      const Figures t = Run(tunnel, size, upload, seconds, fixed);
      if (tunnel_only) {
        Print("tunnel", dir, size, t, 0);
        continue;
      }
      const Figures p = Run(tls, size, upload, seconds, fixed);
      Print("tunnel", dir, size, t, t.msgs_per_s / p.msgs_per_s);
      Print("plain TLS", dir, size, p, 0);
    }
  }
  const unsigned long trips = only == "trip" && fixed > 0 ? fixed : 20000;
  for (auto [name, pipe] : {std::pair<const char*, FramePipe*>{"tunnel", &tunnel}, {"plain TLS", &tls}}) {
    if ((tunnel_only && pipe == &tls) || only == "large") continue;
    const Latency l = RoundTrips(*pipe, trips);
    std::printf("%-12s round trip of 200 B: mean %.1f us, p99 %.1f us, %.1f thread switches\n", name, l.mean_us,
                l.p99_us, l.switches);
    const Latency page = RoundTrips(*pipe, trips / 4, kPage);
    std::printf("%-12s round trip of 200 B answered by 48 KiB: mean %.1f us, p99 %.1f us, %.1f thread switches\n", name,
                page.mean_us, page.p99_us, page.switches);
  }
  const cloud::TunnelStreamStats stats = channel->StreamStats();
  std::printf("tunnel: %zu WebSocket messages written, largest %zu bytes\n", stats.messages_written,
              stats.largest_message_written);

  (void)channel->Close();
  plain.Stop();
  peer.Stop();
  return 0;
}
