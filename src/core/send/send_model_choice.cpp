// The server's default model: "config/read" names the configured model and
// effort; what it leaves empty comes from the model catalog (the configured
// model's row, else the row marked default). The reply is used only while the
// connection it was read on is still the server's.
#include "core/send/send_model_choice.h"

#include <set>
#include <shared_mutex>

#include "core/core.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

// Bounds the "config/read" call alone; a catalog load that follows it runs under its own timeouts.
constexpr Duration kConfigReadTimeout = std::chrono::seconds(20);
constexpr std::string_view kNoServerModel = "сервер не сообщил модель по умолчанию";
constexpr std::string_view kModelLinkChanged = "подключение изменилось; выберите модель ещё раз";

}  // namespace

// A null row gives an empty list, so a lookup result can be passed in without a check.
std::vector<std::string> TaskModelEfforts(const Json* row) {
  std::vector<std::string> out;
  if (row == nullptr) return out;
  const Json* list = ArrAt(*row, "supportedReasoningEfforts");
  if (list == nullptr) return out;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    if (std::string id = StrAt(e, "reasoningEffort"); !id.empty()) out.push_back(std::move(id));
  }
  // The plain-text pass runs only when no object gave an id, so the two forms never mix:
  // [{"reasoningEffort":"low"}, "high"] gives just "low".
  if (!out.empty()) return out;
  for (const Json& e : *list) {
    if (std::string id = Str(e); !id.empty()) out.push_back(std::move(id));
  }
  return out;
}

const Json* CatalogRow(const std::vector<Json>& rows, std::string_view model) {
  for (const Json& r : rows) {
    // The returned pointer leads into rows, so it holds only while that vector lives and is not
    // changed.
    if (StrViewAt(r, "model") == model) return &r;
  }
  return nullptr;
}

std::pair<std::string, std::string> TaskModelChoice(const std::vector<Json>& rows, const Settings& s) {
  if (s.DefaultTaskModel.empty()) return {};
  const Json* row = CatalogRow(rows, s.DefaultTaskModel);
  if (row == nullptr) return {};
  // The saved effort must match an offered one exactly. With "high" saved, a row offering "low"
  // and "medium" falls through to the row's own default.
  for (const std::string& e : TaskModelEfforts(row)) {
    if (e == s.DefaultTaskEffort) return {s.DefaultTaskModel, e};
  }
  return {s.DefaultTaskModel, StrAt(*row, "defaultReasoningEffort")};
}

// The caller must hold Mu. Codex rows come first, then the Claude ones, and all are copies, so the
// list stays usable after the lock is released.
std::vector<Json> Core::ModelChoicesLocked(const std::string& server_id) const {
  Mu.AssertHeld();
  std::vector<Json> out;
  // Codex rows that a Claude catalog model shadows are left out.
  std::set<std::string> claude;
  const auto rt = Claude.find(server_id);
  if (rt != Claude.end()) {
    for (const ClaudeModelOption& m : rt->second->Models) claude.insert(m.Model);
  }
  if (auto it = Models.find(server_id); it != Models.end()) {
    for (const Json& m : it->second) {
      if (claude.contains(StrAt(m, "model"))) continue;
      // The "runtime" tag goes on a copy, leaving the list cached in Models as it was loaded.
      Json row = m;
      row["runtime"] = "codex";
      out.push_back(std::move(row));
    }
  }
  if (rt != Claude.end()) {
    for (const ClaudeModelOption& m : rt->second->Models) {
      out.push_back(Json{{"model", m.Model},
                         {"displayName", m.DisplayName},
                         {"runtime", std::string(kClaudeRuntime)},
                         {"isDefault", m.IsDefault}});
    }
  }
  return out;
}

Result<std::pair<std::string, std::string>> Core::ResolveModelChoice(const std::string& key, const std::string& model,
                                                                      const std::string& effort) {
  // An explicit model is returned without asking the server, with its effort as given, even when
  // that is empty.
  if (!model.empty()) return std::pair{model, effort};
  const auto [server_part, thread_part] = SplitKey(key);
  std::string folder;
  {
    // The lock covers only the folder lookup. It must be released before resolveServerModel, which
    // waits on the network and can reach LoadModels, which locks Mu itself.
    std::shared_lock lock(Mu);
    const Thread* t = nullptr;
    if (auto it = Threads.find(key); it != Threads.end()) t = &it->second;
    else if (auto a = Archived.find(key); a != Archived.end()) t = &a->second;
    if (t != nullptr) {
      folder = std::string(t->Data.Text("cwd"));
      // A known dialogue without a folder asks for "/", while an unknown key leaves folder empty
      // and so sends no "cwd" at all.
      if (folder.empty()) folder = "/";
    }
  }
  return resolveServerModel(std::string(server_part), folder, effort, true);
}

Result<std::pair<std::string, std::string>> Core::resolveServerModel(const std::string& server_id,
                                                                      const std::string& folder,
                                                                      const std::string& effort, bool lookup_effort) {
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  Json params = Json::object();
  params["includeLayers"] = false;
  if (!folder.empty()) params["cwd"] = folder;
  auto r = link->client->CallTimeout("config/read", RawJson::Of(params), kConfigReadTimeout);
  if (!r) return Fail(r.error());
  // An empty or unreadable reply counts as an empty configuration, so the catalog decides instead
  // of the call failing.
  Json reply = r->empty() ? Json::object() : r->Parse().value_or(Json::object());
  const Json* config = ObjAt(reply, "config");
  const Json empty = Json::object();
  if (config == nullptr) config = &empty;
  std::string out_effort = !effort.empty() ? effort : StrAt(*config, "model_reasoning_effort");
  std::string out_model = StrAt(*config, "model");
  // With lookup_effort false, a configured model without an effort skips the catalog and returns
  // the effort empty.
  if (out_model.empty() || (lookup_effort && out_effort.empty())) {
    auto rows = LoadModels(server_id);
    if (!rows) return Fail(rows.error());
    const Json* row = nullptr;
    for (const Json& m : *rows) {
      // A configured model is matched by name, so its missing effort comes from its own row and
      // not from the default row. The default mark counts only when no model is configured.
      if (out_model.empty() ? BoolAt(m, "isDefault") : StrAt(m, "model") == out_model) {
        row = &m;
        break;
      }
    }
    // A configured model that the catalog does not list is kept as it is, possibly with an empty
    // effort.
    if (row != nullptr) {
      out_model = StrAt(*row, "model");
      if (out_effort.empty()) out_effort = StrAt(*row, "defaultReasoningEffort");
    }
  }
  if (out_model.empty()) return Fail(std::string(kNoServerModel));
  // The calls above can last long enough for a reconnect, so the link is fetched again and both
  // its client and its generation must still match.
  auto now = client(server_id);
  if (!now || now->client != link->client || now->generation != link->generation) {
    return Fail(std::string(kModelLinkChanged));
  }
  return std::pair{out_model, out_effort};
}

}  // namespace nolt::core
