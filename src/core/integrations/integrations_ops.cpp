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
  if (!p.MarketplacePath.empty()) {
    params["marketplacePath"] = p.MarketplacePath;
  } else {
    params["remoteMarketplaceName"] = p.Marketplace;
  }
  return params;
}

template <class T>
using Loader = std::function<Result<std::vector<T>>()>;

template <class T>
void LoadCatalog(Core& core, const IntegrationsSeam& seam, const std::string& key, const std::string& server,
                 int64_t generation, bool force, WorkspaceCatalog<T> WorkspaceIntegrations::*member,
                 const Loader<T>& load) {
  int64_t revision = 0;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = seam.stateLocked(key);
    if (st == nullptr) return;
    WorkspaceCatalog<T>& cat = st->*member;
    if (cat.Loading) return;
    if (!force && !cat.Stale && cat.ObservedAt != Clock::time_point{}) return;
    revision = ++cat.Revision;
    cat.Loading = true;
    cat.Error.clear();
    core.changed(false);
  }
  Result<std::vector<T>> items = load();
  std::unique_lock lock(core.Mu);
  auto host = core.hosts.find(server);
  if (host == core.hosts.end() || host->second->Generation != generation) return;
  WorkspaceIntegrations* st = seam.stateLocked(key);
  if (st == nullptr || (st->*member).Revision != revision) return;
  WorkspaceCatalog<T>& cat = st->*member;
  cat.Loading = false;
  if (!items) {
    cat.Stale = true;
    if (std::optional<IntegrationFailure> f = seam.failure(items.error())) {
      cat.Error = items.error().Message();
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
  seam.eachLocked(server, [&](const std::string& k, WorkspaceIntegrations& s) {
    s.ReconcilePlugins();
    seam.persistLocked(k);
  });
  core.changed(true);
}

// The checks before a state-changing integration request: the host still
// online on the generation the action started with. Caller holds Mu.
bool SameHostLocked(Core& core, const std::string& server, int64_t generation) {
  return core.integrationHostLocked(server, generation);
}

Status MutatePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key, bool uninstall,
                    const WorkspacePlugin& plugin) {
  const std::string server(SplitKey(key).first);
  const std::string ikey = PluginKey(plugin);
  int64_t generation = 0;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = seam.stateLocked(key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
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
  if (Status journal = seam.saveJournal(key); !journal) {
    std::unique_lock lock(core.Mu);
    if (WorkspaceIntegrations* st = seam.stateLocked(key)) take_back(*st);
    seam.persistLocked(key);
    core.changed(true);
    return journal;
  }
  std::string attempt;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = seam.stateLocked(key);
    if (st == nullptr || !SameHostLocked(core, server, generation)) {
      if (st != nullptr) take_back(*st);
      seam.persistLocked(key);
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
    params["installAttemptId"] = attempt;
  }
  Result<Json> reply = seam.request(server, uninstall ? "plugin/uninstall" : "plugin/install", params, true);
  Status outcome = Ok();
  if (!reply) {
    outcome = Fail(reply.error());
  } else if (!uninstall && !(reply->contains("appsNeedingAuth") && (*reply)["appsNeedingAuth"].is_array())) {
    outcome = Fail(seam.makeFailure(std::string(kInstallUnconfirmed), true));
  }
  std::unique_lock lock(core.Mu);
  WorkspaceIntegrations* st = seam.stateLocked(key);
  if (st == nullptr) return outcome;
  st->IntegrationBusy.erase(ikey);
  if (!SameHostLocked(core, server, generation)) outcome = Fail(seam.makeFailure(std::string(kPluginLinkChanged), true));
  if (!outcome) {
    std::optional<IntegrationFailure> f = seam.failure(outcome.error());
    if (f && f->Uncertain) {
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
  seam.persistLocked(key);
  core.changed(true);
  lock.unlock();
  if (!outcome) return outcome;
  return LoadWorkspaceIntegrations(core, seam, key, true);
}

}  // namespace

Result<std::vector<Json>> WorkspacePages(Core& core, const IntegrationsSeam& seam, const std::string& server,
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
    Result<Json> reply = seam.request(server, method, p, false);
    if (!reply) return Fail(reply.error());
    {
      std::shared_lock lock(core.Mu);
      if (!core.sameClientLocked(server, *link)) return Fail(std::string(kCatalogLinkChanged));
    }
    auto data = reply->find("data");
    if (data == reply->end() || !data->is_array()) return Fail(std::string(kCatalogIncomplete));
    for (const Json& e : *data) {
      if (e.is_object()) out.push_back(e);
    }
    auto next = reply->find("nextCursor");
    if (next != reply->end() && !next->is_null() && !next->is_string()) return Fail(std::string(kCatalogBadCursor));
    cursor = next != reply->end() && next->is_string() ? next->get<std::string>() : std::string();
    if (cursor.empty()) return out;
    if (!seen.insert(cursor).second) return Fail(std::string(kCatalogRepeatedPage));
  }
  return Fail(std::string(kCatalogTooLarge));
}

Status LoadWorkspaceIntegrations(Core& core, const IntegrationsSeam& seam, const std::string& key, bool force) {
  const auto [server_view, thread_view] = SplitKey(key);
  const std::string server(server_view), thread(thread_view);
  std::string cwd;
  int64_t generation = 0;
  {
    std::unique_lock lock(core.Mu);
    auto t = core.Threads.find(key);
    if (t == core.Threads.end()) return Fail(std::string(kNoDialogue));
    cwd = StrAt(t->second.Data, "cwd");
    if (cwd.empty()) cwd = "/";
    WorkspaceIntegrations* st = seam.stateLocked(key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
    generation = st->Generation;
  }
  WaitGroup wg;
  wg.Add(3);
  Go([&] {
    LoadCatalog<WorkspaceMcp>(core, seam, key, server, generation, force, &WorkspaceIntegrations::Mcp, [&] {
      Result<std::vector<Json>> list = WorkspacePages(
          core, seam, server, "mcpServerStatus/list", Json{{"threadId", thread}, {"detail", "toolsAndAuthOnly"}});
      if (!list) return Result<std::vector<WorkspaceMcp>>(Fail(list.error()));
      std::vector<WorkspaceMcp> items;
      for (const Json& e : *list) {
        if (auto m = ParseWorkspaceMcp(e)) items.push_back(std::move(*m));
      }
      return Result<std::vector<WorkspaceMcp>>(std::move(items));
    });
    wg.Done();
  });
  Go([&] {
    LoadCatalog<WorkspaceApp>(core, seam, key, server, generation, force, &WorkspaceIntegrations::Apps, [&] {
      Result<std::vector<Json>> list =
          WorkspacePages(core, seam, server, "app/list", Json{{"threadId", thread}, {"forceRefetch", force}});
      if (!list) return Result<std::vector<WorkspaceApp>>(Fail(list.error()));
      std::map<std::string, Json> installed;
      Result<Json> inst = seam.request(server, "app/installed", Json{{"threadId", thread}, {"forceRefresh", false}}, false);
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
      return Result<std::vector<WorkspaceApp>>(std::move(items));
    });
    wg.Done();
  });
  Go([&] {
    LoadCatalog<WorkspacePlugin>(core, seam, key, server, generation, force, &WorkspaceIntegrations::Plugins, [&] {
      using Out = Result<std::vector<WorkspacePlugin>>;
      Result<Json> reply =
          seam.request(server, "plugin/list", Json{{"cwds", Json::array({cwd})}, {"forceRefetch", force}}, false);
      if (!reply) return Out(Fail(reply.error()));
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
          if (parsed && ids.insert(parsed->ID).second) items.push_back(std::move(*parsed));
        }
      }
      std::vector<std::string> errors;
      if (auto errs = reply->find("marketplaceLoadErrors"); errs != reply->end() && errs->is_array()) {
        for (const Json& e : *errs) {
          if (e.is_object()) errors.emplace_back(kMarketplaceFailed);
        }
      }
      std::unique_lock lock(core.Mu);
      auto host = core.hosts.find(server);
      if (host != core.hosts.end() && host->second->Generation == generation) {
        if (WorkspaceIntegrations* st = seam.stateLocked(key)) st->MarketplaceErrors = std::move(errors);
      }
      return Out(std::move(items));
    });
    wg.Done();
  });
  wg.Wait();
  return Ok();
}

Status ReloadWorkspaceMcp(Core& core, const IntegrationsSeam& seam, const std::string& key) {
  const std::string server(SplitKey(key).first);
  int64_t generation = 0;
  auto clear_flags = [&] {
    std::unique_lock lock(core.Mu);
    if (auto f = seam.agentFlagsLocked(key)) *f->Pending = *f->InFlight = false;
    seam.persistLocked(key);
    core.changed(true);
  };
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = seam.stateLocked(key);
    std::optional<IntegrationsSeam::AgentFlags> f = seam.agentFlagsLocked(key);
    if (st == nullptr || !f) return Fail(std::string(kNoDialogue));
    generation = st->Generation;
    if (*f->Pending || *f->Acknowledging || *f->InFlight) return Fail(std::string(kReloadRefused));
    *f->Pending = *f->InFlight = true;
    seam.persistLocked(key);
    core.changed(true);
  }
  if (Status journal = seam.saveJournal(key); !journal) {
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
  Result<Json> reply = seam.request(server, "config/mcpServer/reload", Json::object(), true);
  Status outcome = reply ? Ok() : Status(Fail(reply.error()));
  {
    std::unique_lock lock(core.Mu);
    if (!SameHostLocked(core, server, generation)) outcome = Fail(seam.makeFailure(std::string(kReloadLinkChanged), true));
    bool uncertain = false;
    if (!outcome) {
      std::optional<IntegrationFailure> f = seam.failure(outcome.error());
      uncertain = f && f->Uncertain;
    }
    if (auto f = seam.agentFlagsLocked(key)) {
      *f->InFlight = false;
      *f->Pending = uncertain;
    }
    if (outcome) {
      if (WorkspaceIntegrations* st = seam.stateLocked(key)) st->Mcp.Stale = true;
    }
    seam.persistLocked(key);
    core.changed(true);
  }
  if (!outcome) return outcome;
  return LoadWorkspaceIntegrations(core, seam, key, true);
}

Result<WorkspaceLogin> LoginWorkspaceMcp(Core& core, const IntegrationsSeam& seam, const std::string& key,
                                         const std::string& name) {
  const auto [server_view, thread_view] = SplitKey(key);
  const std::string server(server_view), thread(thread_view);
  const std::string busy = std::string(kOAuthKeyPrefix) + name;
  int64_t generation = 0;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = seam.stateLocked(key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
    generation = st->Generation;
    bool running = false;
    seam.eachLocked(server, [&](const std::string&, WorkspaceIntegrations& s) {
      auto b = s.IntegrationBusy.find(busy);
      auto l = s.Logins.find(name);
      running = running || (b != s.IntegrationBusy.end() && b->second) ||
                (l != s.Logins.end() && l->second.Status == "pending");
    });
    if (running) return Fail(std::string(kLoginRunning));
    bool listed = false;
    for (const WorkspaceMcp& m : st->Mcp.Items) listed = listed || (m.Name == name && m.AuthStatus != "unsupported");
    if (!listed) return Fail(std::string(kLoginUnavailable));
    st->IntegrationBusy[busy] = true;
    st->LoginCompletions.erase(name);
  }
  Result<Json> reply = seam.request(server, "mcpServer/oauth/login", Json{{"name", name}, {"threadId", thread}}, true);
  std::unique_lock lock(core.Mu);
  WorkspaceIntegrations* st = seam.stateLocked(key);
  if (st != nullptr) st->IntegrationBusy.erase(busy);
  core.changed(false);
  if (!SameHostLocked(core, server, generation) || st == nullptr) {
    return Fail(seam.makeFailure(std::string(kLoginLinkChanged), true));
  }
  if (!reply) return Fail(reply.error());
  const std::string url = WorkspaceWebURL(StrAt(*reply, "authorizationUrl"));
  if (url.empty()) return Fail(std::string(kLoginNoSafeURL));
  WorkspaceLogin login{name, StrAt(*reply, "loginId"), url, "pending"};
  if (auto done = st->LoginCompletions.find(name); done != st->LoginCompletions.end()) Complete(login, done->second);
  st->Logins[name] = login;
  return login;
}

void WorkspaceLoginCompletedLocked(Core& core, const IntegrationsSeam& seam, const std::string& server,
                                   const Json& params) {
  const std::string name = StrAt(params, "name");
  const std::string thread = StrAt(params, "threadId");
  auto host = core.hosts.find(server);
  if (host == core.hosts.end()) return;
  const int64_t generation = host->second->Generation;
  auto id = params.find("loginId");
  const Json completion{{"loginId", id == params.end() ? Json() : *id}, {"success", BoolAt(params, "success")}};
  seam.eachLocked(server, [&](const std::string& key, WorkspaceIntegrations& st) {
    if (!thread.empty() && SplitKey(key).second != thread) return;
    if (st.Generation != generation) return;
    auto busy = st.IntegrationBusy.find(std::string(kOAuthKeyPrefix) + name);
    auto login = st.Logins.find(name);
    const bool has_busy = busy != st.IntegrationBusy.end() && busy->second;
    if (!has_busy && login == st.Logins.end()) return;
    st.LoginCompletions[name] = completion;
    if (login != st.Logins.end()) Complete(login->second, completion);
    st.Mcp.Stale = true;
  });
}

Result<Json> ReadWorkspacePlugin(Core&, const IntegrationsSeam& seam, const std::string& key,
                                 const WorkspacePlugin& plugin) {
  return seam.request(std::string(SplitKey(key).first), "plugin/read", PluginTarget(plugin), false);
}

Status InstallWorkspacePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key, bool accepted_terms,
                              const WorkspacePlugin& plugin) {
  if (!plugin.CanInstall()) return Fail(std::string(kInstallUnavailable));
  if (plugin.NeedsInterstitial && !accepted_terms) return Fail(std::string(kInstallTerms));
  return MutatePlugin(core, seam, key, false, plugin);
}

Status UninstallWorkspacePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key,
                                const WorkspacePlugin& plugin) {
  if (!plugin.Installed) return Fail(std::string(kNotInstalled));
  return MutatePlugin(core, seam, key, true, plugin);
}

Status AcknowledgeWorkspacePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key,
                                  const std::string& plugin_id) {
  const std::string ikey = std::string(kPluginKeyPrefix) + plugin_id;
  std::string attempt, desired;
  {
    std::unique_lock lock(core.Mu);
    WorkspaceIntegrations* st = seam.stateLocked(key);
    if (st == nullptr) return Fail(std::string(kNoDialogue));
    if (st->IntegrationBusy[ikey]) return Fail(std::string(kWaitCurrentAction));
    if (!st->UncertainIntegrations[ikey]) {
      st->UncertainIntegrations.erase(ikey);
      return Ok();
    }
    attempt = st->IntegrationAttempts[ikey];
    desired = st->IntegrationDesired[ikey];
    st->UncertainIntegrations.erase(ikey);
    st->IntegrationAttempts.erase(ikey);
    st->IntegrationDesired.erase(ikey);
    seam.persistLocked(key);
    core.changed(true);
  }
  Status journal = seam.saveJournal(key);
  if (!journal) {
    // Not written: the outcome stays open, unless a new action took the key meanwhile.
    std::unique_lock lock(core.Mu);
    if (WorkspaceIntegrations* st = seam.stateLocked(key);
        st != nullptr && !st->IntegrationBusy[ikey] && !st->IntegrationAttempts.contains(ikey)) {
      st->UncertainIntegrations[ikey] = true;
      st->IntegrationAttempts[ikey] = attempt;
      st->IntegrationDesired[ikey] = desired;
      seam.persistLocked(key);
      core.changed(true);
    }
  }
  return journal;
}

}  // namespace nolt::core
