// What the interface knows of switched dialogues and of switches asked for,
// running or unsettled, and the questions the frame asks of it: is a
// dialogue in a switch, is it a former segment, which rows of earlier
// runtimes come before its own, which notice its composer shows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/claude/claude_sessions.h"
#include "core/claude/runtime_handoff.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// One row of a Claude transcript or of a dialogue's earlier runtime.
struct claudeTranscriptRow {
  std::string role;  // the row's heading
  std::string text;  // plain text; may be empty
  int64_t at = 0;    // when its event came, Unix seconds; 0: not known
  friend bool operator==(const claudeTranscriptRow&, const claudeTranscriptRow&) = default;
};

// A requested model change waiting for the user's confirmation and, for a
// change of runtime, the switch that carries it out. Background tasks read
// only source, server, runtime and effort, which are fixed when it is made.
struct modelHandoff {
  std::string source;   // dialogue key whose model menu asked
  std::string server;   // that dialogue's server
  std::string runtime;  // "codex" or "claude-sdk-v1"
  std::string model;    // may be empty: the server's default
  std::string effort;   // the row's default effort, or the saved attempt's
  Clickable confirm, cancel;
  core::RuntimeHandoffSwitch attempt;  // empty: the next confirm prepares one
  bool busy = false;
  std::string failure;               // shown in place of the explanation
  core::RuntimeHandoffLink committed;  // with segments: a retry does not switch again

  // The source and the target are of different runtimes.
  bool crossRuntime() const;
};

// What is known of one chain; a copy is kept under the key of each segment.
struct runtimeHandoffView {
  std::string active;  // key of the active segment; empty: no chain known
  int64_t count = 0;   // segments, the anchor's included
  std::vector<claudeTranscriptRow> rows;  // earlier segments, then the marker
  bool complete = false;                  // every earlier history loaded
};

// The maps are guarded by App::mu; the notice is used on the frame thread.
struct runtimeHandoffUI {
  std::map<std::string, std::shared_ptr<modelHandoff>> pending;  // by source key
  std::map<std::string, runtimeHandoffView, std::less<>> links;                // by dialogue key
  std::map<std::string, uint64_t> resolving;                      // selection number; 0: none
  uint64_t linksRevision = 0;  // counts changes of links
  std::string noticeKey;
  std::string notice;
};

// "Claude SDK" for the Claude runtime (as a target or a segment), "Codex"
// for any other.
std::string_view runtimeLabel(std::string_view runtime);
// The server of a dialogue key (Claude or Codex).
std::string runtimeHandoffServer(std::string_view key);
// The rows of a chain's earlier segments: histories[i] holds segment i's
// messages, or none when its history failed to load. Ends with the marker.
std::vector<claudeTranscriptRow> priorRowsOf(const core::RuntimeHandoffLink& link,
                                             const std::vector<std::optional<std::vector<core::ClaudeHandoffMessage>>>& histories);
// Records the view of a chain under each of its segments; the caller holds App::mu.
void recordRuntimeHandoffLinkLocked(runtimeHandoffUI& ui, const std::string& server, const core::RuntimeHandoffLink& link,
                                    std::vector<claudeTranscriptRow> rows, bool complete);

// The questions the frame asks; each takes App::mu for its lookups, so the
// caller must not hold it.
bool runtimeHandoffPending(App& app, const std::string& key);
bool runtimeHandoffResolving(App& app, const std::string& key);
bool runtimeHandoffInactive(App& app, std::string_view key);
std::vector<claudeTranscriptRow> priorRuntimeRows(App& app, const std::string& key);
uint64_t runtimeHandoffLinksRevision(App& app);
// The last switch notice under the composer of its dialogue; frame thread.
Dims runtimeHandoffNotice(App& app, Ctx& ctx, const std::string& key);

}  // namespace nolt::ui
