/*
 * Answers integration requests with canned JSON, so a client can list, install and log in without
 * a real backend. Handlers that depend on earlier calls share one mutex-guarded state: install and
 * uninstall flip a flag, and the next list or read builds the plugin entry from it. The server
 * list comes in two pages, and the logo is served by a file read layered over the handler already
 * on the agent.
 */
#include "peer/peer_demo_integrations.h"

#include <memory>
#include <mutex>
#include <string>

#include "remote/cloud/cloud_encoding.h"

namespace nolt::testpeer {
namespace {

constexpr const char* kDemoLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" rx="5" fill="#3b6fd8"/>)"
    R"(<path d="M7 17 12 6l5 11h-3l-2-5-2 5z" fill="#fff"/></svg>)";

// The handlers hold this by shared_ptr, so it lives as long as any of them does. They take mu
// before touching the other two fields.
struct IntegrationsDemo {
  std::mutex mu;
  bool installed = false;
  int logins = 0;
};

// The order matters: the paged handler picks entries by index, so files and tracker make up the
// first page and search the second. Each server has a different authStatus.
Json mcpServers() {
  auto server = [](const char* name, const char* auth, Json tools) {
    return Json{{"name", name}, {"authStatus", auth}, {"runtimeStatus", "ready"}, {"tools", std::move(tools)}};
  };
  return Json::array({server("files", "unsupported", Json{{"read", Json::object()}, {"list", Json::object()}}),
                      server("tracker", "notLoggedIn", Json::object()),
                      server("search", "oAuth", Json{{"query", Json::object()}})});
}

// One flag drives both installed and enabled, so the entry is never installed but disabled. The
// logo is a path under the plugin folder, whose bytes come from fs/readFile.
Json plugin(bool installed) {
  return Json{{"id", "acme@nolt-demo"},
              {"name", "acme"},
              {"source", {{"type", "local"}, {"path", kDemoPluginFolder}}},
              {"installed", installed},
              {"enabled", installed},
              {"availability", "AVAILABLE"},
              {"installPolicy", "AVAILABLE"},
              {"interface",
               {{"displayName", "Acme"},
                {"shortDescription", "Задачи и релизы Acme"},
                {"websiteUrl", "https://acme.example/docs/"},
                {"logo", std::string(kDemoPluginFolder) + "/logo.svg"}}}};
}

}  // namespace

void InstallIntegrationsDemo(TestAgent& agent) {
  auto demo = std::make_shared<IntegrationsDemo>();
  // Two pages: the first ends with a cursor, the second without.
  agent.Handle("mcpServerStatus/list", [](const rpc::Message& m) {
    const Json p = ParamsOf(m);
    Json all = mcpServers();
    // Any cursor other than page-2, a missing one included, gets the first page.
    if (StrAt(p, "cursor") == "page-2") return AgentReply::Result(Json{{"data", Json::array({all[2]})}, {"nextCursor", nullptr}});
    return AgentReply::Result(Json{{"data", Json::array({all[0], all[1]})}, {"nextCursor", "page-2"}});
  });
  agent.HandleResult("app/list",
                     Json{{"data", Json::array({Json{{"id", "calendar"}, {"name", "Календарь"}, {"isAccessible", true}},
                                                Json{{"id", "mail"}, {"isEnabled", false}}})},
                          {"nextCursor", nullptr}});
  agent.HandleResult("app/installed", Json{{"apps", Json::array({Json{{"id", "calendar"}, {"enabled", true},
                                                                      {"callable", true}}})}});
  agent.Handle("plugin/list", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    return AgentReply::Result(Json{{"marketplaces", Json::array({Json{{"name", "nolt-demo"},
                                                                      {"path", kDemoMarketplacePath},
                                                                      {"plugins", Json::array({plugin(demo->installed)})}}})},
                                   {"marketplaceLoadErrors", Json::array()}});
  });
  // The details: the catalog entry as the summary, and what the plugin brings.
  agent.Handle("plugin/read", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    // plugin() builds a fresh object, so developerName shows up in the details and not in the
    // plugin/list entry.
    Json summary = plugin(demo->installed);
    summary["interface"]["developerName"] = "Acme Labs";
    return AgentReply::Result(Json{{"plugin",
                                    {{"id", "acme@nolt-demo"},
                                     {"summary", summary},
                                     {"description", "Навыки и hooks для релизов Acme"},
                                     {"skills", Json::array({Json{{"name", "release-notes"}}})},
                                     {"apps", Json::array()},
                                     {"mcpServers", Json::array({"acme-tracker"})},
                                     {"hooks", Json::array({Json{{"eventName", "PostToolUse"}, {"key", "acme-lint"}}})}}}});
  });
  // The params are not looked at: whatever plugin is named, the one demo plugin becomes installed,
  // and a repeat changes nothing.
  agent.Handle("plugin/install", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    demo->installed = true;
    return AgentReply::Result(Json{{"appsNeedingAuth", Json::array()}});
  });
  agent.Handle("plugin/uninstall", [demo](const rpc::Message&) {
    std::lock_guard lock(demo->mu);
    demo->installed = false;
    return AgentReply::Result(Json::object());
  });
  agent.HandleResult("config/mcpServer/reload", Json::object());
  agent.Handle("mcpServer/oauth/login", [demo](const rpc::Message& m) {
    std::lock_guard lock(demo->mu);
    const std::string name = StrAt(ParamsOf(m), "name");
    // The counter goes up before use, so the first login gets login-1 and the next login-2, even
    // for the same server.
    return AgentReply::Result(Json{{"authorizationUrl", "https://auth.example/authorize?server=" + name},
                                   {"loginId", "login-" + std::to_string(++demo->logins)}});
  });
  // Fetched before the new handler goes in; looked up later, it would be the new one and the
  // fallback would call itself.
  const MethodHandler before = agent.Handler("fs/readFile");
  agent.Handle("fs/readFile", [before](const rpc::Message& m) {
    if (StrAt(ParamsOf(m), "path") == std::string(kDemoPluginFolder) + "/logo.svg") {
      return AgentReply::Result(Json{{"dataBase64", cloud::Base64Encode(kDemoLogo, cloud::Base64Form::kStd)}});
    }
    // Calling an empty std::function throws, so with no earlier handler the other paths get an
    // error reply.
    return before ? before(m) : AgentReply::Error(-32000, "no such file");
  });
}

}  // namespace nolt::testpeer
