// The road of a catalog load: the revision is raised and Loading set under
// Mu; the list is read with no lock held; under Mu again the result is kept
// only while the host's generation and the catalog's revision are those of
// the start, so a late answer never overwrites a newer one. A plugin install
// or uninstall is journalled (busy counts as uncertain in the state file)
// before it is sent; an outcome that may have happened stays uncertain until
// a fresh catalog shows the wanted state or the user acknowledges it.
#include "core/integrations/integrations_ops.h"

#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/task.h"
#include "core/core.h"

namespace nolt::core {
namespace {

using Clock = std::chrono::system_clock;

// The dialogue's state, made when missing. Caller holds Mu for writing.
CodexWorkspaceState* StateLocked(Core& core, const std::string& key) { return &core.workspaceLocked(key); }

// The dialogue's state when it still lives (a server removed meanwhile keeps
// none, and a late outcome never makes one again). Caller holds Mu for writing.
CodexWorkspaceState* LiveStateLocked(Core& core, const std::string& key) {
  if (!core.Workspace.contains(key)) return nullptr;
  return &core.workspaceLocked(key);
}

// Each live state of the server with its key. Caller holds Mu for writing.
template <class Fn>
void EachLocked(Core& core, const std::string& server, Fn fn) {
  for (auto& [k, st] : core.Workspace) {
    if (SplitKey(k).first == server) fn(k, st);
  }
}

WorkspaceResult<Json> AppServerRequest(Core& core, const std::string& server, std::string_view method,
                                       const Json& params, bool mutating) {
  return core.workspaceRequest(server, method, params, mutating, {});
}

// The last flag is what Uncertain() reads later: the request may have taken effect, so it must not
// be treated as a plain failure.
WorkspaceError Uncertain(std::string message) { return WorkspaceFailure{std::move(message), false, true}; }

// Plugin and login actions share IntegrationBusy, and the prefix keeps them apart: a plugin and a
// server both called x use plugin:x and oauth:x.
std::string PluginKey(const WorkspacePlugin& p) { return std::string(kPluginKeyPrefix) + p.ID; }

// The key and its attempt are one action: nolt-<Unix nanoseconds>.
std::string AttemptID() {
  return "nolt-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      Clock::now().time_since_epoch()).count());
}

bool NamesLogin(const Json& completion_id, const WorkspaceLogin& login) {
  // A login the server identified is completed only by a completion naming
  // that identifier; a login without one only by a completion without one.
  const bool has_id = completion_id.is_string() && !completion_id.get_ref<const std::string&>().empty();
  // With login ID "a", a completion for "a" matches while "b" or null does not. With an empty
  // login ID, null, "" or a non-string id matches and "a" does not.
  if (!login.ID.empty()) return has_id && completion_id.get_ref<const std::string&>() == login.ID;
  return !has_id;
}

void Complete(WorkspaceLogin& login, const Json& completion) {
  auto it = completion.find("loginId");
  if (!NamesLogin(it == completion.end() ? Json() : *it, login)) return;
  login.Status = BoolAt(completion, "success") ? "completed" : "failed";
}

Json PluginTarget(const WorkspacePlugin& p) {
  Json params = Json::object();
  params["pluginName"] = p.Name;
  // Exactly one marketplace key is sent: the path wins when the catalog gave one, and the name
  // stands in otherwise.
  if (!p.MarketplacePath.empty()) {
    params["marketplacePath"] = p.MarketplacePath;
  } else {
    params["remoteMarketplaceName"] = p.Marketplace;
  }
  return params;
}

// Called with Mu released, so a loader may send requests and lock Mu itself, as the one for
// plugins does.
template <class T>
using Loader = std::function<WorkspaceResult<std::vector<T>>()>;

// Runs one load for the catalog that member points to. A failed read ends up in the catalog's
// Error field, not in a return value, so callers read the state to learn the result.
template <class T>
void LoadCatalog(Core& core, const std::string& key, const std::string& server,
                 int64_t generation, bool force, WorkspaceCatalog<T> WorkspaceIntegrations::*member,
                 const Loader<T>& load) {
  int64_t revision = 0;
  {
    std::unique_lock lock(core.Mu);
    // A load asked for on a connection that has since changed would mark the
    // new connection's catalog loading and then drop its own result.
    auto host = core.hosts.find(server);
    if (host == core.hosts.end() || host->second->Generation != generation) return;
    WorkspaceIntegrations* st = StateLocked(core, key);
    WorkspaceCatalog<T>& cat = st->*member;
    // A second caller returns at once, even with force, and does not wait for the items.
    if (cat.Loading) return;
    // Without force, items that loaded once and were not marked stale are kept. A zero ObservedAt
    // means no load succeeded yet.
    if (!force && !cat.Stale && cat.ObservedAt != Clock::time_point{}) return;
    // The revision is this load's ticket. If it becomes 5 here and Invalidate raises it to 6
    // during the read, 5 no longer matches below and the answer is dropped.
    revision = ++cat.Revision;
    cat.Loading = true;
    cat.Error.clear();
    core.changed(false);
  }
  WorkspaceResult<std::vector<T>> items = load();
  std::unique_lock lock(core.Mu);
  auto host = core.hosts.find(server);
  if (host == core.hosts.end() || host->second->Generation != generation) return;
  WorkspaceIntegrations* st = LiveStateLocked(core, key);
  // Loading stays untouched on this exit, since the flag now belongs to whatever raised the
  // revision: Invalidate clears it itself, and a newer load may have set it again.
  if (st == nullptr || (st->*member).Revision != revision) return;
  WorkspaceCatalog<T>& cat = st->*member;
  cat.Loading = false;
  if (!items) {
    // The earlier Items and ObservedAt survive a failure, so the old list can still be shown;
    // Stale makes the next unforced load try again.
    cat.Stale = true;
    if (const WorkspaceFailure* f = items.error().failure()) {
      cat.Error = f->Message;
      cat.Unsupported = f->Unsupported;
    } else {
      cat.Error = std::string(kCatalogUnreadable);
    }
  } else {
    cat.Items = std::move(*items);
    cat.Unsupported = false;
    cat.Stale = false;
    cat.Error.clear();
    cat.ObservedAt = Clock::now();
  }
  // Runs after every kept answer, failed ones included, and while the same lock still covers the
  // new items, so no reader holding Mu sees the new catalog before its open actions were
  // reconciled.
  EachLocked(core, server, [&](const std::string& k, CodexWorkspaceState& s) {
    s.ReconcilePlugins();
    core.persistWorkspaceLocked(k);
  });
  core.changed(true);
}

// The checks before a state-changing integration request: the host still
// online on the generation the action started with. Caller holds Mu.
bool SameHostLocked(Core& core, const std::string& server, int64_t generation) {
  return core.integrationHostLocked(server, generation);
}

// Works in three steps: reserve the action under Mu, save the journal and send the request with Mu
// released, then lock again to record the outcome. Because the lock is dropped in between, the
// later steps look the state up anew and check the generation.
WorkspaceStatus MutatePlugin(Core& core, const std::string& key, bool uninstall, const WorkspacePlugin& plugin) {
  const std::string server(SplitKey(key).first);
  const std::string ikey = PluginKey(plugin);
  int64_t generation = 0;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = StateLocked(core, key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
    // operator[] adds a false entry for an unknown key; false and missing mean the same to this
    // check. An uncertain action blocks a new one until it is reconciled or acknowledged.
    if (st->IntegrationBusy[ikey] || st->UncertainIntegrations[ikey]) return Fail(std::string(kCheckBeforeRetry));
    st->IntegrationBusy[ikey] = true;
    st->IntegrationAttempts[ikey] = AttemptID();
    st->IntegrationDesired[ikey] = uninstall ? "uninstalled" : "installed";
    generation = st->Generation;
    core.changed(false);
  }
  auto take_back = [&](WorkspaceIntegrations& st) {
    st.IntegrationBusy.erase(ikey);
    st.IntegrationAttempts.erase(ikey);
    st.IntegrationDesired.erase(ikey);
  };
  if (Status journal = core.saveWorkspaceJournal(key); !journal) {
    std::unique_lock lock(core.Mu);
    if (WorkspaceIntegrations* st = LiveStateLocked(core, key)) take_back(*st);
    core.persistWorkspaceLocked(key);
    core.changed(true);
    return journal;
  }
  std::string attempt;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = LiveStateLocked(core, key);
    // Saving the journal left time for a disconnect or a removed server, so both are checked again
    // just before sending.
    if (st == nullptr || !SameHostLocked(core, server, generation)) {
      if (st != nullptr) take_back(*st);
      core.persistWorkspaceLocked(key);
      core.changed(true);
      return Fail(std::string(kActionNotSent));
    }
    attempt = st->IntegrationAttempts[ikey];
  }
  Json params;
  if (uninstall) {
    params = Json{{"pluginId", plugin.ID}};
  } else {
    params = PluginTarget(plugin);
    // The identifier made when the action was reserved goes to the server, which ties the request
    // to the record in the state.
    params["installAttemptId"] = attempt;
  }
  WorkspaceResult<Json> reply =
      AppServerRequest(core, server, uninstall ? "plugin/uninstall" : "plugin/install", params, true);
  WorkspaceStatus outcome;
  if (!reply) {
    outcome = FailWorkspace(reply.error());
  } else if (!uninstall && !(reply->contains("appsNeedingAuth") && (*reply)["appsNeedingAuth"].is_array())) {
    // A reply that lacks the appsNeedingAuth array does not confirm the install, so the outcome is
    // left open. An empty array does confirm it.
    outcome = FailWorkspace(Uncertain(std::string(kInstallUnconfirmed)));
  }
  std::unique_lock lock(core.Mu);
  WorkspaceIntegrations* st = LiveStateLocked(core, key);
  if (st == nullptr) return outcome;
  st->IntegrationBusy.erase(ikey);
  // Even a successful reply becomes uncertain when the host changed during the request.
  if (!SameHostLocked(core, server, generation)) outcome = FailWorkspace(Uncertain(std::string(kPluginLinkChanged)));
  if (!outcome) {
    if (outcome.error().Uncertain()) {
      // Attempt and wanted state stay in place here: ReconcilePlugins needs the wanted state to
      // settle the action, and AcknowledgeWorkspacePlugin clears both.
      st->UncertainIntegrations[ikey] = true;
    } else {
      st->IntegrationAttempts.erase(ikey);
      st->IntegrationDesired.erase(ikey);
    }
  } else {
    st->IntegrationAttempts.erase(ikey);
    st->IntegrationDesired.erase(ikey);
    st->AppsNeedingAuth.clear();
    if (!uninstall) {
      for (const Json& app : (*reply)["appsNeedingAuth"]) {
        if (std::optional<WorkspaceApp> a = ParseWorkspaceApp(app, nullptr)) st->AppsNeedingAuth.push_back(*a);
      }
    }
    st->Mcp.Stale = st->Apps.Stale = st->Plugins.Stale = true;
  }
  core.persistWorkspaceLocked(key);
  core.changed(true);
  // LoadWorkspaceIntegrations locks Mu itself, so holding it here would deadlock.
  lock.unlock();
  if (!outcome) return outcome;
  return LoadWorkspaceIntegrations(core, key, true);
}

}  // namespace

// Collects all pages of a list or fails as a whole; a partial list is never returned. Entries that
// are not objects are skipped.
WorkspaceResult<std::vector<Json>> WorkspacePages(Core& core, const std::string& server,
                                                  std::string_view method, const Json& params) {
  Result<HostClient> link = core.client(server);
  if (!link) return Fail(link.error());
  std::vector<Json> out;
  std::set<std::string> seen;
  std::string cursor;
  for (int page = 0; page < kWorkspaceMaxPages; ++page) {
    Json p = params.is_object() ? params : Json::object();
    p["limit"] = kWorkspacePageSize;
    if (!cursor.empty()) p["cursor"] = cursor;
    WorkspaceResult<Json> reply = AppServerRequest(core, server, method, p, false);
    if (!reply) return FailWorkspace(reply.error());
    {
      std::shared_lock lock(core.Mu);
      // A client replaced between pages ends the load, so the result never mixes entries from two
      // connections.
      if (!core.sameClientLocked(server, *link)) return Fail(std::string(kCatalogLinkChanged));
    }
    auto data = reply->find("data");
    if (data == reply->end() || !data->is_array()) return Fail(std::string(kCatalogIncomplete));
    for (const Json& e : *data) {
      if (e.is_object()) out.push_back(e);
    }
    auto next = reply->find("nextCursor");
    // A missing, null or empty cursor marks the last page, while a number or object is an error,
    // not an end.
    if (next != reply->end() && !next->is_null() && !next->is_string()) return Fail(std::string(kCatalogBadCursor));
    cursor = next != reply->end() && next->is_string() ? next->get<std::string>() : std::string();
    if (cursor.empty()) return out;
    // The cursors a, b, a fail at the third insert, so a server that loops cannot fill the result
    // with repeats.
    if (!seen.insert(cursor).second) return Fail(std::string(kCatalogRepeatedPage));
  }
  return Fail(std::string(kCatalogTooLarge));
}

// Loads the three catalogs in parallel and waits for the three tasks. Ok says nothing about the
// lists themselves: a failed load shows in its own catalog's Error.
WorkspaceStatus LoadWorkspaceIntegrations(Core& core, const std::string& key, bool force) {
  const auto [server_view, thread_view] = SplitKey(key);
  const std::string server(server_view), thread(thread_view);
  std::string cwd;
  int64_t generation = 0;
  {
    std::unique_lock lock(core.Mu);
    auto t = core.Threads.find(key);
    if (t == core.Threads.end()) return Fail(std::string(kNoDialogue));
    cwd = std::string(t->second.Data.Text("cwd"));
    if (cwd.empty()) cwd = "/";
    WorkspaceIntegrations* st = StateLocked(core, key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
    generation = st->Generation;
  }
  // The three tasks capture locals by reference, so Wait below must come before this function
  // returns.
  WaitGroup wg;
  wg.Add(3);
  Go([&] {
    LoadCatalog<WorkspaceMcp>(core, key, server, generation, force, &WorkspaceIntegrations::Mcp, [&] {
      WorkspaceResult<std::vector<Json>> list = WorkspacePages(
          core, server, "mcpServerStatus/list", Json{{"threadId", thread}, {"detail", "toolsAndAuthOnly"}});
      if (!list) return WorkspaceResult<std::vector<WorkspaceMcp>>(FailWorkspace(list.error()));
      std::vector<WorkspaceMcp> items;
      for (const Json& e : *list) {
        if (auto m = ParseWorkspaceMcp(e)) items.push_back(std::move(*m));
      }
      return WorkspaceResult<std::vector<WorkspaceMcp>>(std::move(items));
    });
    wg.Done();
  });
  Go([&] {
    LoadCatalog<WorkspaceApp>(core, key, server, generation, force, &WorkspaceIntegrations::Apps, [&] {
      WorkspaceResult<std::vector<Json>> list =
          WorkspacePages(core, server, "app/list", Json{{"threadId", thread}, {"forceRefetch", force}});
      if (!list) return WorkspaceResult<std::vector<WorkspaceApp>>(FailWorkspace(list.error()));
      std::map<std::string, Json> installed;
      // The installed records are extra detail: if this request fails, the apps are still listed,
      // parsed with a null record.
      WorkspaceResult<Json> inst = AppServerRequest(core, server, "app/installed",
                                                    Json{{"threadId", thread}, {"forceRefresh", false}}, false);
      if (inst && inst->contains("apps") && (*inst)["apps"].is_array()) {
        for (const Json& a : (*inst)["apps"]) {
          if (a.is_object() && !StrAt(a, "id").empty()) installed.emplace(StrAt(a, "id"), a);
        }
      }
      std::vector<WorkspaceApp> items;
      for (const Json& e : *list) {
        auto rec = installed.find(StrAt(e, "id"));
        if (auto a = ParseWorkspaceApp(e, rec == installed.end() ? nullptr : &rec->second)) items.push_back(*a);
      }
      return WorkspaceResult<std::vector<WorkspaceApp>>(std::move(items));
    });
    wg.Done();
  });
  Go([&] {
    LoadCatalog<WorkspacePlugin>(core, key, server, generation, force, &WorkspaceIntegrations::Plugins, [&] {
      using Out = WorkspaceResult<std::vector<WorkspacePlugin>>;
      WorkspaceResult<Json> reply = AppServerRequest(
          core, server, "plugin/list", Json{{"cwds", Json::array({cwd})}, {"forceRefetch", force}}, false);
      if (!reply) return Out(FailWorkspace(reply.error()));
      auto markets = reply->find("marketplaces");
      if (markets == reply->end() || !markets->is_array()) return Out(Fail(std::string(kPluginCatalogIncomplete)));
      std::vector<WorkspacePlugin> items;
      std::set<std::string> ids;
      for (const Json& m : *markets) {
        if (!m.is_object()) continue;
        auto plugins = m.find("plugins");
        if (plugins == m.end() || !plugins->is_array()) continue;
        for (const Json& p : *plugins) {
          std::optional<WorkspacePlugin> parsed = ParseWorkspacePlugin(p, m);
          // A plugin ID listed by two marketplaces is kept once, from the first that names it,
          // since the ID is the key of the plugin actions.
          if (parsed && ids.insert(parsed->ID).second) items.push_back(std::move(*parsed));
        }
      }
      std::vector<std::string> errors;
      if (auto errs = reply->find("marketplaceLoadErrors"); errs != reply->end() && errs->is_array()) {
        for (const Json& e : *errs) {
          if (e.is_object()) errors.emplace_back(kMarketplaceFailed);
        }
      }
      // LoadCatalog stores the items but knows nothing of these errors, so they are written here,
      // with the same generation check.
      std::unique_lock lock(core.Mu);
      auto host = core.hosts.find(server);
      if (host != core.hosts.end() && host->second->Generation == generation) {
        if (WorkspaceIntegrations* st = LiveStateLocked(core, key)) st->MarketplaceErrors = std::move(errors);
      }
      return Out(std::move(items));
    });
    wg.Done();
  });
  wg.Wait();
  return Ok();
}

// Asks the server to reload its MCP configuration in the same order as a plugin action: set flags,
// journal, check the host, send, record. InFlight covers the time up to the recorded outcome;
// Pending left set alone afterwards means that the outcome is uncertain.
WorkspaceStatus ReloadWorkspaceMcp(Core& core, const std::string& key) {
  const std::string server(SplitKey(key).first);
  int64_t generation = 0;
  // Used on the exits where nothing was sent, so neither flag may stay and block the next reload.
  auto clear_flags = [&] {
    std::unique_lock lock(core.Mu);
    if (CodexWorkspaceState* st = LiveStateLocked(core, key)) {
      st->AgentMutationPending = st->AgentMutationInFlight = false;
    }
    core.persistWorkspaceLocked(key);
    core.changed(true);
  };
  {
    std::unique_lock lock(core.Mu);
    CodexWorkspaceState* st = StateLocked(core, key);
    generation = st->Generation;
    if (st->AgentMutationPending || st->AgentMutationAcknowledging || st->AgentMutationInFlight) {
      return Fail(std::string(kReloadRefused));
    }
    st->AgentMutationPending = st->AgentMutationInFlight = true;
    core.persistWorkspaceLocked(key);
    core.changed(true);
  }
  if (Status journal = core.saveWorkspaceJournal(key); !journal) {
    clear_flags();
    return journal;
  }
  bool same = false;
  {
    std::shared_lock lock(core.Mu);
    same = SameHostLocked(core, server, generation);
  }
  if (!same) {
    clear_flags();
    return Fail(std::string(kReloadNotSent));
  }
  WorkspaceResult<Json> reply = AppServerRequest(core, server, "config/mcpServer/reload", Json::object(), true);
  WorkspaceStatus outcome;
  if (!reply) outcome = FailWorkspace(reply.error());
  {
    std::unique_lock lock(core.Mu);
    if (!SameHostLocked(core, server, generation)) outcome = FailWorkspace(Uncertain(std::string(kReloadLinkChanged)));
    const bool uncertain = !outcome && outcome.error().Uncertain();
    if (CodexWorkspaceState* st = LiveStateLocked(core, key)) {
      st->AgentMutationInFlight = false;
      // Success and definite failure clear the flag. An uncertain outcome keeps it, so the check
      // at the top refuses another reload while it is set.
      st->AgentMutationPending = uncertain;
      if (outcome) st->Mcp.Stale = true;
    }
    core.persistWorkspaceLocked(key);
    core.changed(true);
  }
  if (!outcome) return outcome;
  return LoadWorkspaceIntegrations(core, key, true);
}

// Starts an OAuth login for one MCP server and returns the address to open. The reply only begins
// the login; its end arrives through WorkspaceLoginCompletedLocked, possibly before the reply
// does.
WorkspaceResult<WorkspaceLogin> LoginWorkspaceMcp(Core& core, const std::string& key, const std::string& name) {
  const auto [server_view, thread_view] = SplitKey(key);
  const std::string server(server_view), thread(thread_view);
  const std::string busy = std::string(kOAuthKeyPrefix) + name;
  int64_t generation = 0;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = StateLocked(core, key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
    generation = st->Generation;
    bool running = false;
    // Every dialogue of the server is searched, so a login for the same name pending in one
    // dialogue blocks a start from another.
    EachLocked(core, server, [&](const std::string&, CodexWorkspaceState& s) {
      auto b = s.IntegrationBusy.find(busy);
      auto l = s.Logins.find(name);
      running = running || (b != s.IntegrationBusy.end() && b->second) ||
                (l != s.Logins.end() && l->second.Status == "pending");
    });
    if (running) return Fail(std::string(kLoginRunning));
    bool listed = false;
    for (const WorkspaceMcp& m : st->Mcp.Items) listed = listed || (m.Name == name && m.AuthStatus != "unsupported");
    if (!listed) return Fail(std::string(kLoginUnavailable));
    // The busy entry also tells WorkspaceLoginCompletedLocked that a login is under way; without
    // it a completion that overtakes the reply of a first login would be dropped.
    st->IntegrationBusy[busy] = true;
    // A completion left from an earlier login could otherwise settle this new one, for instance
    // when neither carries an ID.
    st->LoginCompletions.erase(name);
  }
  WorkspaceResult<Json> reply =
      AppServerRequest(core, server, "mcpServer/oauth/login", Json{{"name", name}, {"threadId", thread}}, true);
  std::unique_lock lock(core.Mu);
  WorkspaceIntegrations* st = LiveStateLocked(core, key);
  if (st != nullptr) st->IntegrationBusy.erase(busy);
  core.changed(false);
  if (!SameHostLocked(core, server, generation) || st == nullptr) {
    return FailWorkspace(Uncertain(std::string(kLoginLinkChanged)));
  }
  if (!reply) return FailWorkspace(reply.error());
  const std::string url = WorkspaceWebURL(StrAt(*reply, "authorizationUrl"));
  if (url.empty()) return Fail(std::string(kLoginNoSafeURL));
  WorkspaceLogin login{name, StrAt(*reply, "loginId"), url, "pending"};
  // Say a completion for login "7" came before the reply. It was stored under the name, so a reply
  // with loginId "7" is marked completed or failed at once, while a reply with "8" stays pending.
  if (auto done = st->LoginCompletions.find(name); done != st->LoginCompletions.end()) Complete(login, done->second);
  st->Logins[name] = login;
  return login;
}

// Records the end of a login in the server's dialogues. The caller must hold Mu for writing, since
// the states are changed here without taking a lock.
void WorkspaceLoginCompletedLocked(Core& core, const std::string& server, const Json& params) {
  const std::string name = StrAt(params, "name");
  const std::string thread = StrAt(params, "threadId");
  auto host = core.hosts.find(server);
  if (host == core.hosts.end()) return;
  const int64_t generation = host->second->Generation;
  auto id = params.find("loginId");
  const Json completion{{"loginId", id == params.end() ? Json() : *id}, {"success", BoolAt(params, "success")}};
  EachLocked(core, server, [&](const std::string& key, CodexWorkspaceState& st) {
    if (!thread.empty() && SplitKey(key).second != thread) return;
    // A state that is not on the host's current generation is skipped, so an event of one
    // connection does not settle a login of another.
    if (st.Generation != generation) return;
    auto busy = st.IntegrationBusy.find(std::string(kOAuthKeyPrefix) + name);
    auto login = st.Logins.find(name);
    const bool has_busy = busy != st.IntegrationBusy.end() && busy->second;
    if (!has_busy && login == st.Logins.end()) return;
    // Stored even when a login entry exists, because that entry may be an older one while a new
    // request is still waiting for its reply.
    st.LoginCompletions[name] = completion;
    if (login != st.Logins.end()) Complete(login->second, completion);
    st.Mcp.Stale = true;
  });
}

WorkspaceResult<Json> ReadWorkspacePlugin(Core& core, const std::string& key, const WorkspacePlugin& plugin) {
  return AppServerRequest(core, std::string(SplitKey(key).first), "plugin/read", PluginTarget(plugin), false);
}

WorkspaceStatus InstallWorkspacePlugin(Core& core, const std::string& key, bool accepted_terms,
                                       const WorkspacePlugin& plugin) {
  // Both checks run before anything is reserved or journalled, so a refusal leaves the state
  // untouched.
  if (!plugin.CanInstall()) return Fail(std::string(kInstallUnavailable));
  if (plugin.NeedsInterstitial && !accepted_terms) return Fail(std::string(kInstallTerms));
  return MutatePlugin(core, key, false, plugin);
}

WorkspaceStatus UninstallWorkspacePlugin(Core& core, const std::string& key, const WorkspacePlugin& plugin) {
  if (!plugin.Installed) return Fail(std::string(kNotInstalled));
  return MutatePlugin(core, key, true, plugin);
}

// Lets the user close an uncertain plugin action, which frees the key for a new one. An action
// with no open outcome counts as already acknowledged.
WorkspaceStatus AcknowledgeWorkspacePlugin(Core& core, const std::string& key, const std::string& plugin_id) {
  const std::string ikey = std::string(kPluginKeyPrefix) + plugin_id;
  std::string attempt, desired;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = StateLocked(core, key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
    if (st->IntegrationBusy[ikey]) return Fail(std::string(kWaitCurrentAction));
    if (!st->UncertainIntegrations[ikey]) {
      st->UncertainIntegrations.erase(ikey);
      return Ok();
    }
    // Copied before the erase, so the failure path can put the record back as it was.
    attempt = st->IntegrationAttempts[ikey];
    desired = st->IntegrationDesired[ikey];
    st->UncertainIntegrations.erase(ikey);
    st->IntegrationAttempts.erase(ikey);
    st->IntegrationDesired.erase(ikey);
    core.persistWorkspaceLocked(key);
    core.changed(true);
  }
  // Called with Mu released, so another action may take the key before a failure is handled.
  Status journal = core.saveWorkspaceJournal(key);
  if (!journal) {
    // Not written: the outcome stays open, unless a new action took the key meanwhile.
    std::unique_lock lock(core.Mu);
    if (WorkspaceIntegrations* st = LiveStateLocked(core, key);
        st != nullptr && !st->IntegrationBusy[ikey] && !st->IntegrationAttempts.contains(ikey)) {
      st->UncertainIntegrations[ikey] = true;
      st->IntegrationAttempts[ikey] = attempt;
      st->IntegrationDesired[ikey] = desired;
      core.persistWorkspaceLocked(key);
      core.changed(true);
    }
  }
  return journal;
}

}  // namespace nolt::core
