// Skills: the catalog of a folder, the choice for a dialogue's next message,
// and the two steps of the send that carry it.
#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "core/core.h"
#include "core/tasks/tasks.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {

namespace {

constexpr Duration kSkillsTimeout = std::chrono::seconds(20);

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

}  // namespace

// SelectSkills stores drafts in this form and taskSkillInput reads them back, so the member names
// must match those in FromJson.
Json CodexSkill::ToJson() const {
  return Json{{"name", Name}, {"path", Path}, {"title", Title}, {"description", Description}, {"enabled", Enabled}};
}

CodexSkill CodexSkill::FromJson(const Json& v) {
  CodexSkill s;
  s.Name = StrAt(v, "name");
  s.Path = StrAt(v, "path");
  s.Title = StrAt(v, "title");
  s.Description = StrAt(v, "description");
  s.Enabled = BoolAt(v, "enabled");
  return s;
}

// Fails only when the reply has no "data" array. A folder that the reply doesn't mention gives an
// empty catalog, not an error. Disabled skills stay in the list with their flag; SelectSkills and
// taskSkillInput filter them out.
Result<SkillCatalog> ParseSkillCatalog(const Json& result, std::string_view cwd) {
  const Json* data = result.is_object() ? ArrAt(result, "data") : nullptr;
  if (data == nullptr) return Fail(std::string(kSkillsIncomplete));
  SkillCatalog out;
  std::set<std::string> seen;
  for (const Json& entry : *data) {
    // The folder is compared as exact text: an entry for "/srv/app/" does not match a request for
    // "/srv/app".
    if (!entry.is_object() || !Member(entry, "cwd") || !Member(entry, "cwd")->is_string() ||
        StrViewAt(entry, "cwd") != cwd) {
      continue;
    }
    if (const Json* skills = ArrAt(entry, "skills")) {
      for (const Json& skill : *skills) {
        if (!skill.is_object()) continue;
        CodexSkill s;
        s.Name = StrAt(skill, "name");
        s.Path = StrAt(skill, "path");
        s.Enabled = BoolAt(skill, "enabled");
        // The first skill with a given key wins, across all matching entries. The key is inserted
        // last in the condition, so a skill without a name or path never claims one.
        if (s.Name.empty() || s.Path.empty() || !seen.insert(s.Key()).second) continue;
        const Json* face = ObjAt(skill, "interface");
        const std::string display = face != nullptr ? StrAt(*face, "displayName") : std::string();
        s.Title = blank(display) ? s.Name : display;
        const std::string short_face = face != nullptr ? StrAt(*face, "shortDescription") : std::string();
        const std::string short_own = StrAt(skill, "shortDescription");
        // The first text that isn't blank wins: the interface's short description, then the
        // skill's own short one, then the full one, which is taken even if blank.
        s.Description = !blank(short_face) ? short_face : !blank(short_own) ? short_own : StrAt(skill, "description");
        out.Skills.push_back(std::move(s));
      }
    }
    if (const Json* errors = ArrAt(entry, "errors")) {
      for (const Json& e : *errors) {
        if (e.is_object()) out.Errors.push_back(StrAt(e, "path") + ": " + StrAt(e, "message"));
      }
    }
  }
  // Titles that differ only in case compare equal, and the stable sort keeps them in the order of
  // the reply.
  std::stable_sort(out.Skills.begin(), out.Skills.end(),
                   [](const CodexSkill& a, const CodexSkill& b) { return ToLower(a.Title) < ToLower(b.Title); });
  return out;
}

// Must be called without Mu, which it takes itself after the call to discard a reply whose
// connection has since been replaced.
Result<SkillCatalog> Core::LoadCodexSkills(const std::string& server_id, const std::string& cwd, bool force_reload) {
  auto link = client(server_id);
  if (!link) return Fail(link.error());
  Json params = Json::object();
  params["cwds"] = Json::array({cwd});
  params["forceReload"] = force_reload;
  auto r = link->client->CallTimeout("skills/list", RawJson::Of(params), kSkillsTimeout);
  if (!r) return Fail(taskFailure(r.error(), kFeatureSkills, "Не удалось загрузить каталог навыков"));
  {
    std::shared_lock lock(Mu);
    if (!sameClientLocked(server_id, *link)) return Fail(std::string(kSkillsLinkChanged));
  }
  auto body = r->Parse();
  if (!body) return Fail(std::string(kSkillsIncomplete));
  return ParseSkillCatalog(*body, cwd);
}

// Replaces the dialogue's whole choice rather than adding to it; all checks come first, so a
// refusal leaves the former draft intact.
Status Core::SelectSkills(const std::string& key, const std::vector<CodexSkill>& skills,
                          const std::vector<SlashScope>& scopes) {
  std::unique_lock lock(Mu);
  for (const SlashScope& scope : scopes) {
    if (auto st = ValidateSlashScopeLocked(scope); !st) return st;
  }
  if (skillSending.contains(key)) return Fail(std::string(kSkillsLocked));
  std::vector<Json> kept;
  std::set<std::string> seen;
  for (const CodexSkill& s : skills) {
    // Enabled is tested before the insert, so a disabled copy does not use up the key of an
    // enabled one later in the list.
    if (s.Enabled && seen.insert(s.Key()).second) kept.push_back(s.ToJson());
  }
  state.SkillDrafts[key] = std::move(kept);
  changed(true);
  return Ok();
}

// Copies the draft and folder under a shared lock, then checks the draft against a freshly
// reloaded catalog with Mu free. The copy goes back in selection, so that acknowledgeSkillsLocked
// can later tell whether the draft has changed.
Result<SkillInput> Core::taskSkillInput(const std::string& key) {
  std::vector<Json> selection;
  std::string server_id;
  std::string cwd;
  bool known = false;
  {
    std::shared_lock lock(Mu);
    if (auto it = state.SkillDrafts.find(key); it != state.SkillDrafts.end()) selection = it->second;
    if (auto t = Threads.find(key); t != Threads.end()) {
      known = true;
      server_id = t->second.ServerID;
      cwd = std::string(t->second.Data.Text("cwd"));
    }
  }
  // Comes before the test of known: a message without skills needs neither a registered dialogue
  // nor a catalog request.
  if (selection.empty()) return SkillInput{};
  if (!known) return Fail(std::string(kSkillsNoDialogue));
  if (cwd.empty()) cwd = "/";
  auto catalog = LoadCodexSkills(server_id, cwd, true);
  if (!catalog) return Fail(catalog.error());
  // The pointers refer to elements of catalog->Skills, so catalog must outlive this map and stay
  // unmodified.
  std::map<std::string, const CodexSkill*> offered;
  for (const CodexSkill& s : catalog->Skills) {
    if (s.Enabled) offered.emplace(s.Key(), &s);
  }
  SkillInput out;
  for (const Json& chosen : selection) {
    auto it = offered.find(CodexSkill::FromJson(chosen).Key());
    // One chosen skill that is missing or disabled fails the whole input; no shortened list is
    // returned.
    if (it == offered.end()) return Fail(std::string(kSkillGone));
    out.items.push_back(Json{{"type", "skill"}, {"name", it->second->Name}, {"path", it->second->Path}});
  }
  out.selection = std::move(selection);
  return out;
}

// Drops the draft only if it still equals the given selection, order included. With [a, b] sent, a
// draft that now reads [b, a] or [a] stays for the next message.
void Core::acknowledgeSkillsLocked(const std::string& key, const std::vector<Json>& selection) {
  Mu.AssertWriteHeld();
  auto it = state.SkillDrafts.find(key);
  if (it == state.SkillDrafts.end() || it->second.size() != selection.size()) return;
  for (size_t i = 0; i < selection.size(); ++i) {
    if (CodexSkill::FromJson(it->second[i]).Key() != CodexSkill::FromJson(selection[i]).Key()) return;
  }
  state.SkillDrafts.erase(it);
  changed(true);
}

}  // namespace nolt::core
