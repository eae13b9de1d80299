// The built-in catalog of slash commands of both agents, the rule that tells
// whether composer text is a slash command, and the catalog's two lookups
// (the menu's search and the exact command word).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json_strict.h"

namespace nolt::core {

// What every send path answers for composer text that reads as a slash command.
inline constexpr std::string_view kSlashRefusal =
    "Это команда. Откройте действие или явно выберите «Отправить как текст»";
Error SlashRefusalError();

struct SlashSource {
  std::string ID;       // executor:surface:name, a space in the name written as ":"
  std::string Surface;  // "cli" or "ide"
  std::string URL;

  static const JsonFields<SlashSource>& JsonFieldsOf();
};

struct SlashCommand {
  std::string ID;  // executor:name
  std::string Name;
  std::string Provider;  // "Codex" or "Claude"
  std::string Executor;  // "codex" or "claude"
  std::string Description;
  std::vector<std::string> Aliases;
  std::vector<std::string> Forms;
  std::vector<SlashSource> Sources;
  std::string Type;
  std::string Stage;
  std::string Action;  // action key of a wired command, else ""
  bool Removed = false;
  std::string Reason;  // why it cannot run here; "" for wired commands

  // The menu's search: the trimmed, lower-cased query inside "name description",
  // an alias or a form (all lower-cased); an empty query matches every row.
  bool Matches(std::string_view query) const;
  // Whether the program can run it: a live Codex row with one of the ten actions.
  bool Wired() const;

  static const JsonFields<SlashCommand>& JsonFieldsOf();
};

struct SlashCatalog {
  int64_t Schema = 0;
  int64_t SourceRows = 0;
  std::string SnapshotDate;
  std::vector<SlashCommand> Commands;

  struct ExactMatch {
    const SlashCommand* row = nullptr;  // the Codex row named by the command word, or none
    std::string args;                   // the rest of the command text, trimmed
  };
  // The Codex row whose name or alias equals "/" + the first word of a slash
  // command (letter case ignored), with the arguments either way.
  ExactMatch Exact(std::string_view text) const;

  static const JsonFields<SlashCatalog>& JsonFieldsOf();
};

// Decodes and checks a catalog document. Pure; any thread.
Result<SlashCatalog> ParseSlashCatalog(std::string_view document);

// The catalog document compiled into the program.
std::string_view BuiltinSlashCatalog();

struct SlashText {
  std::string command;  // the text after "/", trimmed
  bool is_command = false;
};
// Whether composer text, exactly as typed, is a slash command: it begins with
// "/" and its first word is neither path-like nor a top-level directory name.
SlashText SlashInput(std::string_view text);

}  // namespace nolt::core
