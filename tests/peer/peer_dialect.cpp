/*
 * Answers whether a method belongs to a dialect by looking its name up in fixed tables, and turns
 * a miss into that dialect's error reply. Names match whole and case-sensitively, with no prefix
 * or wildcard rule. The Codex table is both the lookup set and the text of the Codex refusal, so
 * adding, removing or moving a name there changes the message too. Nothing here keeps state
 * between calls.
 */
#include "peer/peer_dialect.h"

#include <algorithm>
#include <array>
#include <string>

namespace nolt::testpeer {

namespace {

// Codex's app-server methods, in the order its refusal lists them.
constexpr std::array<std::string_view, 42> kCodexMethods = {
    "initialize",
    "thread/start",
    "thread/resume",
    "thread/fork",
    "thread/archive",
    "thread/unarchive",
    "thread/name/set",
    "thread/list",
    "thread/loaded/list",
    "thread/read",
    "thread/turns/list",
    "thread/items/list",
    "thread/compact/start",
    "thread/goal/get",
    "thread/goal/set",
    "thread/goal/clear",
    "thread/rollback",
    "turn/start",
    "turn/steer",
    "turn/interrupt",
    "review/start",
    "model/list",
    "config/read",
    "config/value/write",
    "config/batchWrite",
    "config/mcpServer/reload",
    "mcpServerStatus/list",
    "mcpServer/oauth/login",
    "account/read",
    "account/rateLimits/read",
    "skills/list",
    "app/list",
    "app/installed",
    "plugin/list",
    "plugin/read",
    "plugin/install",
    "plugin/uninstall",
    "fs/readFile",
    "fs/readDirectory",
    "fs/createDirectory",
    "command/exec",
    "feedback/upload",
};

// The "nolt/..." methods an older agent serves: the keepalive, approvals
// modes, questions, reminders, pins and project names, files and Git.
constexpr std::array<std::string_view, 16> kOlderAgentMethods = {
    "nolt/system/load",   "nolt/approvals/get",    "nolt/approvals/set",   "nolt/questions/list",
    "nolt/questions/answer", "nolt/reminders/list", "nolt/reminders/put",  "nolt/reminders/cancel",
    "nolt/pins/sync",     "nolt/projectNames/sync", "nolt/files/read",     "nolt/files/write",
    "nolt/git/status",    "nolt/git/diff",         "nolt/git/stage",       "nolt/git/commit",
};

// N is deduced, so tables of different lengths share this. A table declared longer than its list
// would be padded with empty names, and an empty method would then match.
template <size_t N>
bool Holds(const std::array<std::string_view, N>& table, std::string_view method) {
  return std::find(table.begin(), table.end(), method) != table.end();
}

// Codex's refusal of a method it does not know.
Refusal UnknownVariant(std::string_view method) {
  std::string message = "Invalid request: unknown variant `" + std::string(method) + "`, expected one of ";
  // The separator goes before every name but the first, giving "`initialize`, `thread/start`" with
  // no trailing comma.
  for (size_t i = 0; i < kCodexMethods.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(kCodexMethods[i]) + "`";
  }
  return Refusal{-32600, std::move(message)};
}

}  // namespace

bool IsCodexMethod(std::string_view method) { return Holds(kCodexMethods, method); }

std::optional<Refusal> DialectRefusal(Dialect dialect, std::string_view method) {
  switch (dialect) {
    case Dialect::kNolt:
      return std::nullopt;
    case Dialect::kCodexOnly:
      if (IsCodexMethod(method)) return std::nullopt;
      return UnknownVariant(method);
    case Dialect::kOlderAgent:
      // For example, "nolt/git/commit" passes through the second table, while "nolt/git/push" is
      // in neither and gets -32601.
      if (IsCodexMethod(method) || Holds(kOlderAgentMethods, method)) return std::nullopt;
      return Refusal{-32601, "method not found"};
  }
  // Reached only by a value outside the three enumerators, which is then not refused.
  return std::nullopt;
}

}  // namespace nolt::testpeer
