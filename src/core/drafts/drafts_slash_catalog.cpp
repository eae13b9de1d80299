/*
 * Recognizes slash commands in typed text and looks them up in a catalog read from JSON.
 * SlashInput decides whether a text is a command at all, and SlashCatalog::Exact builds on it to
 * find the row and the arguments. ParseSlashCatalog accepts a document whole or refuses it, so the
 * rows it returns have unique IDs and names that begin with a slash. Sending a draft relies on the
 * same SlashInput test to refuse commands as ordinary messages.
 */
#include "core/drafts/drafts_slash_catalog.h"

#include <array>
#include <set>

#include "base/text/strings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace nolt::core {
namespace {

constexpr std::string_view kUnknownFormat = "Каталог команд недоступен: неизвестный формат";
constexpr std::string_view kDamaged = "Каталог команд повреждён";

constexpr std::array<std::string_view, 10> kWiredActions = {
    "compact", "review", "model", "reasoning", "status", "skills", "fork", "goal", "mcp", "fast",
};

// A first word naming one of these reads as a path, not a command.
constexpr std::array<std::string_view, 21> kTopLevelDirs = {
    "bin",  "boot", "dev",  "etc", "home", "lib",  "lib32", "lib64", "lost+found", "media", "mnt",
    "opt",  "proc", "root", "run", "sbin", "srv",  "sys",   "tmp",   "usr",        "var",
};

// The text up to its first white-space character, and the rest.
std::pair<std::string_view, std::string_view> firstWord(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const DecodedRune r = DecodeRune(s.substr(i));
    // The rest keeps its leading white space, which Exact trims off the arguments.
    if (IsSpaceRune(r.rune)) return {s.substr(0, i), s.substr(i)};
    i += r.size;
  }
  return {s, {}};
}

}  // namespace

Error SlashRefusalError() { return Error::New(std::string(kSlashRefusal)); }

const JsonFields<SlashSource>& SlashSource::JsonFieldsOf() {
  static const JsonFields<SlashSource> f = JsonFields<SlashSource>()
                                               .Add("id", &SlashSource::ID)
                                               .Add("surface", &SlashSource::Surface)
                                               .Add("url", &SlashSource::URL);
  return f;
}

const JsonFields<SlashCommand>& SlashCommand::JsonFieldsOf() {
  static const JsonFields<SlashCommand> f = JsonFields<SlashCommand>()
                                                .Add("id", &SlashCommand::ID)
                                                .Add("name", &SlashCommand::Name)
                                                .Add("provider", &SlashCommand::Provider)
                                                .Add("executor", &SlashCommand::Executor)
                                                .Add("description", &SlashCommand::Description)
                                                .Add("aliases", &SlashCommand::Aliases)
                                                .Add("forms", &SlashCommand::Forms)
                                                .Add("sources", &SlashCommand::Sources)
                                                .Add("type", &SlashCommand::Type)
                                                .Add("stage", &SlashCommand::Stage)
                                                .Add("action", &SlashCommand::Action)
                                                .Add("removed", &SlashCommand::Removed)
                                                .Add("reason", &SlashCommand::Reason);
  return f;
}

const JsonFields<SlashCatalog>& SlashCatalog::JsonFieldsOf() {
  static const JsonFields<SlashCatalog> f = JsonFields<SlashCatalog>()
                                                .Add("schema", &SlashCatalog::Schema)
                                                .Add("sourceRows", &SlashCatalog::SourceRows)
                                                .Add("snapshotDate", &SlashCatalog::SnapshotDate)
                                                .Add("commands", &SlashCatalog::Commands);
  return f;
}

bool SlashCommand::Wired() const {
  // Compared with exact case, in the spellings that ParseSlashCatalog admits: "codex" as executor,
  // "Codex" as provider.
  if (Executor != "codex" || Provider != "Codex" || Removed) return false;
  for (std::string_view a : kWiredActions) {
    if (Action == a) return true;
  }
  return false;
}

bool SlashCommand::Matches(std::string_view query) const {
  const std::string q = ToLower(TrimSpace(query));
  if (q.empty()) return true;
  // Joined by a space, so a query can run from the end of the name into the description.
  if (ToLower(Name + " " + Description).find(q) != std::string::npos) return true;
  for (const std::string& a : Aliases) {
    if (ToLower(a).find(q) != std::string::npos) return true;
  }
  for (const std::string& form : Forms) {
    if (ToLower(form).find(q) != std::string::npos) return true;
  }
  return false;
}

SlashCatalog::ExactMatch SlashCatalog::Exact(std::string_view text) const {
  ExactMatch out;
  const SlashText slash = SlashInput(text);
  // A lone "/" counts as a command but names none, so it finds no row.
  if (!slash.is_command || slash.command.empty()) return out;
  const auto [word, rest] = firstWord(slash.command);
  // Filled in even when no row matches, so only row tells whether the lookup succeeded. "/Review
  // main" gives the name "/Review", which matches "/review", and the arguments "main".
  out.args = std::string(TrimSpace(rest));
  const std::string name = "/" + std::string(word);
  for (const SlashCommand& row : Commands) {
    if (row.Executor != "codex") continue;
    bool hit = EqualFold(row.Name, name);
    // Aliases are compared with the slash in front, so one stored without it does not match.
    for (size_t i = 0; !hit && i < row.Aliases.size(); ++i) hit = EqualFold(row.Aliases[i], name);
    if (hit) {
      // Points into Commands, so it holds only while the catalog lives and its rows are not
      // changed. The first match in document order wins.
      out.row = &row;
      break;
    }
  }
  return out;
}

Result<SlashCatalog> ParseSlashCatalog(std::string_view document) {
  SlashCatalog catalog;
  if (auto st = DecodeJson(document, catalog, kGoDecode); !st) return Fail(st.error());
  if (catalog.Schema != 1 || catalog.Commands.empty()) return Fail(std::string(kUnknownFormat));
  std::set<std::string, std::less<>> seen;
  for (const SlashCommand& row : catalog.Commands) {
    // One bad row refuses the whole catalog, a repeated ID included.
    const bool bad = row.ID.empty() || seen.contains(row.ID) || !row.Name.starts_with('/') ||
                     (row.Provider != "Codex" && row.Provider != "Claude") ||
                     (row.Executor != "codex" && row.Executor != "claude");
    if (bad) return Fail(std::string(kDamaged));
    seen.insert(row.ID);
  }
  return catalog;
}

SlashText SlashInput(std::string_view text) {
  SlashText out;
  // The slash must be the very first character; a text with a space before it is not a command.
  if (text.empty() || text.front() != '/') return out;
  // Space after the slash is dropped, so "/ review" reads like "/review".
  const std::string_view command = TrimSpace(text.substr(1));
  const std::string_view word = firstWord(command).first;
  // Only the first word is tested: "/home/user" and "/notes.txt" read as paths, while "/review
  // src/a.cpp" stays a command.
  if (word.find_first_of("/\\.") != std::string_view::npos) return out;
  // Lowered for the comparison only, so "/TMP" is taken for a path too; the command itself keeps
  // its case.
  const std::string lowered = ToLower(word);
  for (std::string_view dir : kTopLevelDirs) {
    if (lowered == dir) return out;
  }
  out.command = std::string(command);
  out.is_command = true;
  return out;
}

}  // namespace nolt::core
