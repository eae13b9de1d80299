// The integration catalogs and actions against the test peer: paging with
// its faults, results dropped by a newer revision, OAuth logins whose
// completion comes before the reply, plugin installs whose outcome stays
// open until a fresh catalog or the user settles it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/integrations/integrations_peer_fixture.h"
#include "peer/peer_demo_integrations.h"

namespace nolt::core::testing {
namespace {

using namespace std::chrono_literals;

Json ParamsOf(const rpc::Message& m) {
  auto p = m.Params.Parse();
  return p && p->is_object() ? *p : Json::object();
}

std::string ErrText(const WorkspaceStatus& s) { return s ? std::string() : s.error().Message(); }

int Asked(const std::vector<rpc::Message>& received, std::string_view method) {
  int n = 0;
  for (const rpc::Message& m : received) n += m.Method == method ? 1 : 0;
  return n;
}

TEST_F(IntegrationsPeerTest, DemoCatalogsLoadOnceUnlessForced) {
  Core& core = Open();
  testpeer::InstallIntegrationsDemo(agent());
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), false));
  WorkspaceIntegrations st = State(key());
  ASSERT_EQ(st.Mcp.Items.size(), 3u) << st.Mcp.Error;
  EXPECT_EQ(st.Mcp.Items[0].Name, "files");
  EXPECT_EQ(st.Mcp.Items[0].Tools, (std::vector<std::string>{"list", "read"}));
  EXPECT_EQ(st.Mcp.Items[2].Name, "search");
  EXPECT_FALSE(st.Mcp.Stale);
  EXPECT_NE(st.Mcp.ObservedAt, std::chrono::system_clock::time_point{});
  ASSERT_EQ(st.Apps.Items.size(), 2u) << st.Apps.Error;
  EXPECT_TRUE(st.Apps.Items[0].Callable.value_or(false));
  EXPECT_FALSE(st.Apps.Items[1].Enabled);
  ASSERT_EQ(st.Plugins.Items.size(), 1u) << st.Plugins.Error;
  EXPECT_EQ(st.Plugins.Items[0].LogoSources(false),
            (std::vector<std::string>{std::string(testpeer::kDemoPluginFolder) + "/logo.svg"}));
  EXPECT_TRUE(st.Plugins.Items[0].CanInstall());

  std::vector<rpc::Message> got = agent().Received();
  ASSERT_EQ(Asked(got, "mcpServerStatus/list"), 2);
  for (const rpc::Message& m : got) {
    if (m.Method != "mcpServerStatus/list") continue;
    const Json p = ParamsOf(m);
    EXPECT_EQ(NumAt(p, "limit"), 100);
    EXPECT_EQ(StrAt(p, "threadId"), kSource);
    EXPECT_EQ(StrAt(p, "detail"), "toolsAndAuthOnly");
  }
  // Fresh catalogs are not read again unless forced.
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), false));
  EXPECT_EQ(Asked(agent().Received(), "plugin/list"), 1);
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  EXPECT_EQ(Asked(agent().Received(), "plugin/list"), 2);
  EXPECT_EQ(LoadWorkspaceIntegrations(core, ThreadKey(server_, "nobody"), true).error().Message(), kNoDialogue);
}

TEST_F(IntegrationsPeerTest, PagingFaultsFailTheLoadAndKeepTheItems) {
  Core& core = Open();
  testpeer::InstallIntegrationsDemo(agent());
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  ASSERT_EQ(State(key()).Mcp.Items.size(), 3u);

  struct Case {
    const char* name;
    std::function<Json(int page)> page;  // page numbers from 0
    int requests;                        // pages asked for
    bool ok;
    size_t items;
  };
  const std::vector<Case> cases = {
      {"repeated cursor", [](int) { return Json{{"data", Json::array({Json{{"name", "a"}}})}, {"nextCursor", "same"}}; },
       2, false, 3},
      {"80 pages", [](int i) {
         return Json{{"data", Json::array({Json{{"name", "s" + std::to_string(i)}}})},
                     {"nextCursor", i < 79 ? Json("c" + std::to_string(i + 1)) : Json()}};
       },
       80, true, 80},
      {"more than 80 pages", [](int i) {
         return Json{{"data", Json::array({Json{{"name", "s"}}})}, {"nextCursor", "c" + std::to_string(i + 1)}};
       },
       80, false, 80},
      {"number cursor", [](int) { return Json{{"data", Json::array()}, {"nextCursor", 2}}; }, 1, false, 80},
      {"data not a list", [](int) { return Json{{"data", Json::object()}}; }, 1, false, 80},
      {"other elements skipped", [](int) {
         return Json{{"data", Json::array({1, "x", nullptr, Json{{"name", "only"}}, Json{{"name", ""}}})}};
       },
       1, true, 1},
  };
  for (const Case& c : cases) {
    std::atomic<int> asked{0};
    agent().Handle("mcpServerStatus/list", [&](const rpc::Message&) {
      return testpeer::AgentReply::Result(c.page(asked.fetch_add(1)));
    });
    ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true)) << c.name;
    const WorkspaceIntegrations st = State(key());
    EXPECT_EQ(asked.load(), c.requests) << c.name;
    EXPECT_EQ(st.Mcp.Stale, !c.ok) << c.name;
    EXPECT_EQ(st.Mcp.Error, c.ok ? "" : std::string(kCatalogUnreadable)) << c.name;
    EXPECT_EQ(st.Mcp.Items.size(), c.items) << c.name;
    EXPECT_FALSE(st.Mcp.Loading) << c.name;
  }
  // A missing list method marks the catalog unsupported with its own text.
  agent().HandleReply("mcpServerStatus/list", testpeer::AgentReply::NotFound());
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  EXPECT_TRUE(State(key()).Mcp.Unsupported);
  EXPECT_EQ(State(key()).Mcp.Error, kUnsupported);
}

TEST_F(IntegrationsPeerTest, AResultOfAnOlderRevisionIsDropped) {
  Core& core = Open();
  testpeer::InstallIntegrationsDemo(agent());
  const testpeer::MethodHandler list = agent().Handler("plugin/list");
  // The list is answered once the catalog is invalidated: an answer timed in
  // real time could come first on a loaded machine.
  auto asked = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  auto answer = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = answer->get_future().share();
  agent().Handle("plugin/list", [list, asked, once, answered](const rpc::Message& m) {
    std::call_once(*once, [&] { asked->set_value(); });
    (void)answered.wait_for(60s);
    return list(m);
  });
  std::thread load([&] { EXPECT_TRUE(LoadWorkspaceIntegrations(core, key(), true)); });
  ASSERT_EQ(asked->get_future().wait_for(60s), std::future_status::ready);
  // An invalidation while the list is on its way (a change notification).
  Edit(key(), [](WorkspaceIntegrations& st) {
    EXPECT_TRUE(st.Plugins.Loading);
    st.Plugins.Invalidate();
  });
  answer->set_value();
  load.join();
  WorkspaceIntegrations st = State(key());
  EXPECT_TRUE(st.Plugins.Items.empty());
  EXPECT_TRUE(st.Plugins.Stale);
  EXPECT_FALSE(st.Plugins.Loading);
  EXPECT_EQ(st.Plugins.Error, "");
  EXPECT_EQ(st.Mcp.Items.size(), 3u);  // the other catalogs were not touched
  // The next load, not forced, reads the stale catalog again.
  agent().Handle("plugin/list", list);
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), false));
  EXPECT_EQ(State(key()).Plugins.Items.size(), 1u);
}

TEST_F(IntegrationsPeerTest, OAuthCompletionBeforeTheReply) {
  Core& core = Open();
  testpeer::InstallIntegrationsDemo(agent());
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));

  // The completion is sent and taken in before the login is answered.
  std::atomic<bool> delivered{false};
  auto completion_first = [&](Json completion, std::string login_id) {
    delivered = false;
    agent().Handle("mcpServer/oauth/login", [&, completion, login_id](const rpc::Message& m) {
      Json c = completion;
      c["name"] = StrAt(ParamsOf(m), "name");
      agent().NotifyAll("mcpServer/oauthLogin/completed", c);
      Eventually(
          [&] {
            std::shared_lock lock(core.Mu);
            const CodexWorkspaceState* st = core.WorkspaceState(key());
            return st != nullptr && st->LoginCompletions.contains(StrAt(c, "name"));
          },
          60000ms);
      return testpeer::AgentReply::Result(
          Json{{"authorizationUrl", "https://auth.example/go"}, {"loginId", login_id}});
    });
  };
  completion_first(Json{{"threadId", kSource}, {"loginId", "L1"}, {"success", true}}, "L1");
  WorkspaceResult<WorkspaceLogin> login = LoginWorkspaceMcp(core, key(), "search");
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_EQ(login->Status, "completed");
  EXPECT_EQ(login->URL, "https://auth.example/go");
  EXPECT_TRUE(State(key()).Mcp.Stale);

  // A completion that names no login, or another one, completes none.
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  completion_first(Json{{"success", true}}, "L2");
  login = LoginWorkspaceMcp(core, key(), "tracker");
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_EQ(login->Status, "pending");
  EXPECT_EQ(State(key()).Logins["tracker"].Status, "pending");
  EXPECT_TRUE(State(key()).LoginCompletions.contains("tracker"));
  EXPECT_EQ(LoginWorkspaceMcp(core, key(), "tracker").error().Message(), kLoginRunning);

  // Completions after the reply: one without "loginId" leaves it pending,
  // the one that names it completes it.
  auto notify = [&](Json params) {
    const size_t before = State(key()).LoginCompletions.size();
    (void)before;
    agent().NotifyAll("mcpServer/oauthLogin/completed", params);
  };
  notify(Json{{"name", "tracker"}, {"success", false}});
  ASSERT_TRUE(Eventually([&] { return State(key()).LoginCompletions["tracker"].value("success", true) == false; },
                         60000ms));
  EXPECT_EQ(State(key()).Logins["tracker"].Status, "pending");
  notify(Json{{"name", "tracker"}, {"loginId", "L2"}, {"success", false}});
  ASSERT_TRUE(Eventually([&] { return State(key()).Logins["tracker"].Status == "failed"; }, 60000ms));

  // Refusals before anything is sent, and an unsafe address.
  EXPECT_EQ(LoginWorkspaceMcp(core, key(), "files").error().Message(), kLoginUnavailable);
  EXPECT_EQ(LoginWorkspaceMcp(core, key(), "nobody").error().Message(), kLoginUnavailable);
  agent().HandleResult("mcpServer/oauth/login", Json{{"authorizationUrl", "http://auth.example/go"}, {"loginId", "L3"}});
  Edit(key(), [](WorkspaceIntegrations& st) { st.Logins.erase("search"); });
  EXPECT_EQ(LoginWorkspaceMcp(core, key(), "search").error().Message(), kLoginNoSafeURL);
  EXPECT_FALSE(State(key()).Logins.contains("search"));
}

TEST_F(IntegrationsPeerTest, AnUnconfirmedInstallStaysOpenUntilTheCatalogOrTheUserSettlesIt) {
  Core& core = Open();
  testpeer::InstallIntegrationsDemo(agent());
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  const WorkspacePlugin acme = State(key()).Plugins.Items.at(0);
  const std::string pkey = "plugin:" + acme.ID;

  // An answer without "appsNeedingAuth": the outcome is open.
  agent().HandleResult("plugin/install", Json::object());
  WorkspaceStatus st = InstallWorkspacePlugin(core, key(), false, acme);
  EXPECT_EQ(ErrText(st), kInstallUnconfirmed);
  EXPECT_EQ(Journals(), 1);
  WorkspaceIntegrations ws = State(key());
  EXPECT_TRUE(ws.UncertainIntegrations[pkey]);
  EXPECT_EQ(ws.IntegrationDesired[pkey], "installed");
  EXPECT_TRUE(ws.IntegrationAttempts[pkey].starts_with("nolt-"));
  EXPECT_EQ(ErrText(InstallWorkspacePlugin(core, key(), false, acme)), kCheckBeforeRetry);
  EXPECT_EQ(Journals(), 1);

  // The catalog still shows it not installed (the install never happened);
  // the user checks and acknowledges, and may install again.
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  EXPECT_TRUE(State(key()).UncertainIntegrations[pkey]);
  BreakSaves();
  EXPECT_FALSE(AcknowledgeWorkspacePlugin(core, key(), acme.ID));
  EXPECT_TRUE(State(key()).UncertainIntegrations[pkey]);  // not written: still open
  MendSaves();
  ASSERT_TRUE(AcknowledgeWorkspacePlugin(core, key(), acme.ID));
  ws = State(key());
  EXPECT_FALSE(ws.UncertainIntegrations[pkey]);
  EXPECT_FALSE(ws.IntegrationAttempts.contains(pkey));

  // A protocol refusal clears the attempt at once; the next install has a new one.
  agent().HandleReply("plugin/install", testpeer::AgentReply::Error(-32000, "denied"));
  EXPECT_EQ(ErrText(InstallWorkspacePlugin(core, key(), false, acme)), kRefused);
  EXPECT_FALSE(State(key()).IntegrationAttempts.contains(pkey));
  testpeer::InstallIntegrationsDemo(agent());
  ASSERT_TRUE(InstallWorkspacePlugin(core, key(), false, acme));
  std::vector<std::string> attempts;
  for (const rpc::Message& m : agent().Received()) {
    if (m.Method == "plugin/install") attempts.push_back(StrAt(ParamsOf(m), "installAttemptId"));
  }
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_NE(attempts[1], attempts[2]);
  EXPECT_NE(attempts[0], attempts[2]);
  ws = State(key());
  ASSERT_EQ(ws.Plugins.Items.size(), 1u);
  EXPECT_TRUE(ws.Plugins.Items[0].Installed);
  EXPECT_FALSE(ws.IntegrationBusy[pkey]);

  // An uninstall sends only the plugin's id.
  ASSERT_TRUE(UninstallWorkspacePlugin(core, key(), ws.Plugins.Items[0]));
  Json last;
  for (const rpc::Message& m : agent().Received()) {
    if (m.Method == "plugin/uninstall") last = ParamsOf(m);
  }
  EXPECT_EQ(last, (Json{{"pluginId", acme.ID}}));
  EXPECT_FALSE(State(key()).Plugins.Items[0].Installed);
  EXPECT_EQ(ErrText(UninstallWorkspacePlugin(core, key(), State(key()).Plugins.Items[0])), kNotInstalled);
  WorkspacePlugin gated = acme;
  gated.NeedsInterstitial = true;
  EXPECT_EQ(ErrText(InstallWorkspacePlugin(core, key(), false, gated)), kInstallTerms);
  WorkspaceResult<Json> read = ReadWorkspacePlugin(core, key(), acme);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(StrAt((*read)["plugin"], "id"), acme.ID);
}

TEST_F(IntegrationsPeerTest, McpReloadRunsAsAnAgentMutation) {
  Core& core = Open();
  testpeer::InstallIntegrationsDemo(agent());
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  const int lists = Asked(agent().Received(), "mcpServerStatus/list");
  ASSERT_TRUE(ReloadWorkspaceMcp(core, key()));
  EXPECT_EQ(Journals(), 1);
  EXPECT_FALSE(Flags(key()).pending);
  EXPECT_FALSE(Flags(key()).in_flight);
  EXPECT_EQ(Asked(agent().Received(), "mcpServerStatus/list"), lists + 2);  // reloaded with force
  EXPECT_FALSE(State(key()).Mcp.Stale);

  // A journal that cannot be written sends nothing and takes the flags back.
  BreakSaves();
  EXPECT_FALSE(ReloadWorkspaceMcp(core, key()));
  MendSaves();
  EXPECT_FALSE(Flags(key()).pending);
  EXPECT_EQ(Asked(agent().Received(), "config/mcpServer/reload"), 1);

  // The connection goes while the reload is on its way: the outcome is open
  // and the next reload is refused until the user acknowledges.
  const int64_t before = Generation();
  agent().HandleReply("config/mcpServer/reload", testpeer::AgentReply::Drop());
  WorkspaceStatus lost = ReloadWorkspaceMcp(core, key());
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().Uncertain()) << lost.error().Message();
  EXPECT_TRUE(Flags(key()).pending);
  ASSERT_TRUE(WaitReconnected(before));
  EXPECT_EQ(ErrText(ReloadWorkspaceMcp(core, key())), kReloadRefused);
}

TEST_F(IntegrationsPeerTest, ALostInstallIsUncertainAndALateCatalogIsDropped) {
  Core& core = Open();
  testpeer::InstallIntegrationsDemo(agent());
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  const WorkspacePlugin acme = State(key()).Plugins.Items.at(0);
  const std::string pkey = "plugin:" + acme.ID;
  int64_t before = Generation();
  agent().HandleReply("plugin/install", testpeer::AgentReply::Drop());
  WorkspaceStatus lost = InstallWorkspacePlugin(core, key(), false, acme);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().Uncertain()) << lost.error().Message();
  ASSERT_TRUE(WaitReconnected(before));
  WorkspaceIntegrations ws = State(key());
  EXPECT_TRUE(ws.UncertainIntegrations[pkey]);
  EXPECT_EQ(ws.IntegrationDesired[pkey], "installed");
  EXPECT_TRUE(ws.Plugins.Stale);  // the new connection made every catalog stale

  // A list asked for on one connection and answered after a reconnection
  // leaves the catalog as it was.
  testpeer::InstallIntegrationsDemo(agent());
  const testpeer::MethodHandler list = agent().Handler("plugin/list");
  std::atomic<bool> dropped{false};
  agent().Handle("plugin/list", [&, list](const rpc::Message& m) {
    if (!dropped.exchange(true)) return testpeer::AgentReply::Drop();
    return list(m);
  });
  before = Generation();
  ASSERT_TRUE(LoadWorkspaceIntegrations(core, key(), true));
  ASSERT_TRUE(WaitReconnected(before));
  ws = State(key());
  EXPECT_TRUE(ws.Plugins.Stale);
  EXPECT_FALSE(ws.Plugins.Loading);
  EXPECT_EQ(ws.Plugins.Items.size(), 1u);
  EXPECT_FALSE(ws.Plugins.Items[0].Installed);
  EXPECT_TRUE(ws.UncertainIntegrations[pkey]);
}

}  // namespace
}  // namespace nolt::core::testing
