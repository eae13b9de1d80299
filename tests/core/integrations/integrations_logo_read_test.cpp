// Reading plugin logos: web addresses through a loopback HTTP server behind
// an injected address policy, and server files through the test agent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/context.h"
#include "content/content_http_server.h"
#include "core/integrations/integrations_logo_read.h"
#include "core/integrations/integrations_svg.h"
#include "core/tasks/tasks_peer_fixture.h"
#include "support/eventually.h"
#include "remote/cloud/cloud_encoding.h"
#include "support/scoped_env.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using ui::test::HttpAnswer;
using ui::test::HttpServer;
using testpeer::AgentReply;

// The loopback server stands in for a public host: only 127.0.0.1 passes.
bool LoopbackOnly(std::string_view ip) { return ip == std::string("\x7f\x00\x00\x01", 4); }

// Success gives an empty text, so comparing with an expected error also fails when a read succeeds
// by mistake.
std::string ErrorText(const Result<std::string>& r) { return r ? std::string() : r.error().Message(); }

TEST(ReadPluginLogoHTTP, LimitsOfTheAnswer) {
  HttpServer server;
  // The longest body allowed; the route /over adds a single byte to it.
  const std::string exact(kPluginLogoMaxBytes, 'x');
  server.Route("/logo.png", HttpAnswer{.body = "PNGDATA"});
  server.Route("/exact", HttpAnswer{.body = exact});
  server.Route("/over", HttpAnswer{.body = exact + "x"});
  server.Route("/empty", HttpAnswer{.body = ""});
  // The redirect and the 404 below carry a body, so they are refused for their status and not for
  // being empty.
  server.Route("/moved", HttpAnswer{.status = 302, .headers = {{"Location", server.URL("/logo.png")}}, .body = "x"});
  server.Route("/missing", HttpAnswer{.status = 404, .body = "no"});
  const Context ctx = Context::Background();

  Result<std::string> ok = ReadPluginLogoHTTP(ctx, server.URL("/logo.png"), LoopbackOnly);
  ASSERT_TRUE(ok) << ErrorText(ok);
  EXPECT_EQ(*ok, "PNGDATA");
  Result<std::string> full = ReadPluginLogoHTTP(ctx, server.URL("/exact"), LoopbackOnly);
  ASSERT_TRUE(full) << ErrorText(full);
  EXPECT_EQ(full->size(), kPluginLogoMaxBytes);
  // Four different causes share one error text, so a caller cannot tell a body that is too long
  // from a missing file.
  for (const char* path : {"/over", "/empty", "/moved", "/missing"}) {
    EXPECT_EQ(ErrorText(ReadPluginLogoHTTP(ctx, server.URL(path), LoopbackOnly)), kLogoTooLargeOrGone) << path;
  }
  // The redirect was taken as the answer: its target was never asked for.
  int logo_requests = 0;
  // The space after the path ends the match at the whole path. The one request counted is the
  // first read of this test.
  for (const std::string& head : server.Requests()) logo_requests += head.starts_with("GET /logo.png ") ? 1 : 0;
  EXPECT_EQ(logo_requests, 1);
  EXPECT_EQ(ErrorText(ReadPluginLogoHTTP(ctx, "ftp://127.0.0.1/x", LoopbackOnly)), kLogoBadAddress);
}

TEST(ReadPluginLogoHTTP, PrivateAddressesAreNeverContacted) {
  HttpServer server;
  server.Route("/logo.png", HttpAnswer{.body = "PNGDATA"});
  const Context ctx = Context::Background();
  // The real policy: the loopback address, by number or by a name that
  // resolves to it, is refused after resolution and before any connect.
  for (const std::string& url : {server.URL("/logo.png"),
                                 "http://localhost:" + std::to_string(server.port()) + "/logo.png"}) {
    // The policy argument is left out here, so the default one decides.
    Result<std::string> r = ReadPluginLogoHTTP(ctx, url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().Message(), std::string(kLogoUnavailable) + ": " + std::string(kLogoNoPublicAddress)) << url;
  }
  // The server is listening on that port, so a read that went through would have left a request in
  // this list.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ReadPluginLogoHTTP, IgnoresTheProxyVariables) {
  HttpServer server;
  server.Route("/logo.png", HttpAnswer{.body = "PNGDATA"});
  // A proxy that is not there: used, it would fail every read.
  nolt::testing::ScopedEnv http("http_proxy", "http://127.0.0.1:1");
  // The variable is set in both spellings, because programs differ in which one they read.
  nolt::testing::ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:1");
  nolt::testing::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:1");
  Result<std::string> r = ReadPluginLogoHTTP(Context::Background(), server.URL("/logo.png"), LoopbackOnly);
  ASSERT_TRUE(r) << ErrorText(r);
  EXPECT_EQ(*r, "PNGDATA");
}

TEST(ReadPluginLogoHTTP, CancellingTheContextEndsAStalledRead) {
  HttpServer server;
  server.Route("/stall", HttpAnswer{.stall = true});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The read blocks the test's own thread, so the cancel has to come from a second one, which
  // holds its own copy of the cancel function.
  std::thread canceller([&server, c = cancel] {
    // Cancels once the server holds the request and will never answer it.
    (void)nolt::testing::Eventually([&] { return !server.Requests().empty(); });
    // This runs even if the wait above gave up, so the read is cancelled in either case and the
    // join below can return.
    c();
  });
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> r = ReadPluginLogoHTTP(ctx, server.URL("/stall"), LoopbackOnly);
  // The join comes before the assertions: a failed ASSERT returns at once, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  // The error kind shows that the cancel ended the read, and not a timeout.
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled)) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // far below the 8 s header wait
}

// Adds nothing to the task fixture; it gives these tests a suite name of their own.
class PluginLogoFileTest : public testing::TaskPeerTest {};

TEST_F(PluginLogoFileTest, ServerFilesThroughTheAgent) {
  Core& core = Open();
  const std::vector<std::string> folders = {"/srv/plugins/acme"};
  const std::string logo = "<svg/>";
  std::string asked;
  std::mutex mu;
  // The answer is chosen by the end of the file name, and a name not listed gets an error. The
  // path is noted first, under the lock, since the test reads it too.
  agent().Handle("fs/readFile", [&](const rpc::Message& req) {
    Result<Json> params = ParseJson(req.Params.bytes());
    // Parameters that do not parse give an empty path, which matches no ending and falls through
    // to the error.
    const std::string path = params ? StrAt(*params, "path") : "";
    {
      std::lock_guard lock(mu);
      asked = path;
    }
    if (path.ends_with("/logo.svg")) return AgentReply::Result(Json{{"dataBase64", cloud::Base64Encode(logo, cloud::Base64Form::kStd)}});
    // Every character is valid Base64 and the text is one past the limit, so the read must report
    // it as too large and not as invalid.
    if (path.ends_with("/long.png")) return AgentReply::Result(Json{{"dataBase64", std::string(kPluginLogoMaxBase64 + 1, 'A')}});
    // Four characters, a full Base64 group, so the star outside the alphabet is what spoils it.
    if (path.ends_with("/stray.png")) return AgentReply::Result(Json{{"dataBase64", "AAA*"}});
    if (path.ends_with("/empty.png")) return AgentReply::Result(Json{{"dataBase64", ""}});
    if (path.ends_with("/nodata.png")) return AgentReply::Result(Json::object());
    return AgentReply::Error(-32000, "no such file");
  });
  const Context ctx = Context::Background();
  auto read = [&](const std::string& source) { return ReadPluginLogoContext(ctx, core, server_, source, folders); };

  Result<std::string> ok = read("/srv/plugins/acme/logo.svg");
  ASSERT_TRUE(ok) << ErrorText(ok);
  EXPECT_EQ(*ok, logo);
  EXPECT_EQ(ErrorText(read("/srv/plugins/acme/long.png")), kLogoTooLarge);
  EXPECT_EQ(ErrorText(read("/srv/plugins/acme/stray.png")), kLogoInvalid);
  // Empty data that is present counts as invalid, while a reply without the field, next, counts as
  // unavailable, the same as an error from the agent.
  EXPECT_EQ(ErrorText(read("/srv/plugins/acme/empty.png")), kLogoInvalid);
  EXPECT_EQ(ErrorText(read("/srv/plugins/acme/nodata.png")), kLogoUnavailable);
  EXPECT_EQ(ErrorText(read("/srv/plugins/acme/gone.png")), kLogoUnavailable);

  // A path outside the plugin's folders, a relative or unclean one is never
  // asked for, whatever the manifest says.
  {
    std::lock_guard lock(mu);
    // The reads above left their last path here; without clearing it the final check would fail
    // even if nothing more was asked.
    asked.clear();
  }
  // Two of these begin with the text of the allowed folder: one climbs out of it through "..", the
  // other is the sibling acme-other. Comparing prefixes alone would let both pass.
  for (const char* source : {"/etc/passwd", "/home/u/.ssh/id_ed25519", "/srv/plugins/acme/../../../etc/passwd",
                             "/srv/plugins/acme-other/logo.svg", "relative/logo.svg", "data:image/png;base64,AA"}) {
    EXPECT_EQ(ErrorText(read(source)), kLogoUnsupportedSource) << source;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(asked, "");
}

TEST_F(PluginLogoFileTest, NoConnectionNoRead) {
  Core& core = Open();
  core.Disconnect(server_);
  // The read must not start while the client is still there, so the test waits up to 60 s for it
  // to go.
  EXPECT_TRUE(nolt::testing::Eventually([&] { return !core.client(server_).has_value(); }, 60000ms));
  // The path lies inside the allowed folder, so the source is accepted and only the missing
  // connection can fail the read.
  Result<std::string> r =
      ReadPluginLogoContext(Context::Background(), core, server_, "/srv/plugins/acme/logo.svg", {"/srv/plugins/acme"});
  EXPECT_EQ(ErrorText(r), "нет соединения с сервером");
}

}  // namespace
}  // namespace nolt::core
