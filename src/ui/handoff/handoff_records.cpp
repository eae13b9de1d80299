/*
 * Keeps one view per chain of dialogue segments and answers lookups from it. The rows are built
 * first, then the view is stored under the key of each segment with the last segment's key as
 * active. Comparing a looked-up key with that active key is what separates a former segment from
 * the current one. The map lookups lock App::mu themselves, whereas recording relies on the
 * caller's lock and the notice is read without one.
 */
#include "ui/handoff/handoff_records.h"

#include <mutex>

#include "core/core_keys.h"
#include "ui/kit/kit_text.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

constexpr float kNoticeText = 12;
constexpr std::string_view kUnavailable = "История недоступна";
constexpr std::string_view kMarker = "Исполнитель сменился";

}  // namespace

// Each side asks "is it Claude?", so a Codex source with the Claude runtime gives false != true, a
// crossing.
bool modelHandoff::crossRuntime() const { return core::IsClaudeKey(source) != (runtime == core::kClaudeRuntime); }

std::string_view runtimeLabel(std::string_view runtime) {
  return runtime == core::kClaudeRuntime || runtime == core::kHandoffClaude ? "Claude SDK" : "Codex";
}

std::string runtimeHandoffServer(std::string_view key) {
  if (core::IsClaudeKey(key)) return core::SplitClaudeKey(key).first;
  return std::string(core::SplitKey(key).first);
}

std::vector<claudeTranscriptRow> priorRowsOf(
    const core::RuntimeHandoffLink& link,
    const std::vector<std::optional<std::vector<core::ClaudeHandoffMessage>>>& histories) {
  std::vector<claudeTranscriptRow> rows;
  if (link.Segments.empty()) return rows;
  // Stops before the last segment: with three segments, histories 0 and 1 are read and segment 2
  // only heads the marker row.
  for (size_t i = 0; i + 1 < link.Segments.size(); ++i) {
    const std::string label(runtimeLabel(link.Segments[i].Ref.Runtime));
    // A history that is absent leaves one placeholder row; one that loaded empty adds no rows.
    if (i >= histories.size() || !histories[i]) {
      rows.push_back({label, std::string(kUnavailable)});
      continue;
    }
    for (const core::ClaudeHandoffMessage& m : *histories[i]) {
      rows.push_back({m.Role == "assistant" ? label : "Вы", m.Text});
    }
  }
  rows.push_back({std::string(runtimeLabel(link.Segments.back().Ref.Runtime)), std::string(kMarker)});
  return rows;
}

void recordRuntimeHandoffLinkLocked(runtimeHandoffUI& ui, const std::string& server, const core::RuntimeHandoffLink& link,
                                    std::vector<claudeTranscriptRow> rows, bool complete) {
  if (link.Segments.empty()) return;
  runtimeHandoffView view;
  view.active = link.Segments.back().Ref.DialogueKey(server);
  view.count = static_cast<int64_t>(link.Segments.size());
  view.rows = std::move(rows);
  view.complete = complete;
  // Overwrites earlier views, so former segments also learn the new active key when the chain
  // grows.
  for (const core::RuntimeHandoffSegment& seg : link.Segments) ui.links[seg.Ref.DialogueKey(server)] = view;
  ++ui.linksRevision;
}

bool runtimeHandoffPending(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  const runtimeHandoffUI& ui = app.runtimeHandoff;
  if (ui.pending.contains(key)) return true;
  auto it = ui.links.find(key);
  if (it == ui.links.end() || it->second.active.empty()) return false;
  // For a chain A, B with B active, A is always pending, but B only while its resolving number is
  // nonzero.
  if (it->second.active != key) return true;
  // The active segment of a known chain waits for its resolve.
  auto r = ui.resolving.find(key);
  return r != ui.resolving.end() && r->second != 0;
}

bool runtimeHandoffResolving(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  auto r = app.runtimeHandoff.resolving.find(key);
  return r != app.runtimeHandoff.resolving.end() && r->second != 0;
}

bool runtimeHandoffInactive(App& app, std::string_view key) {
  std::lock_guard lock(app.mu);
  // The map's transparent comparator lets the view be looked up without building a string.
  auto it = app.runtimeHandoff.links.find(key);
  return it != app.runtimeHandoff.links.end() && !it->second.active.empty() && it->second.active != key;
}

std::vector<claudeTranscriptRow> priorRuntimeRows(App& app, const std::string& key) {
  std::lock_guard lock(app.mu);
  auto it = app.runtimeHandoff.links.find(key);
  // Former segments share the same stored rows but get none here. The result is a copy, so it
  // stays valid after the lock is released.
  if (it == app.runtimeHandoff.links.end() || it->second.active != key) return {};
  return it->second.rows;
}

uint64_t runtimeHandoffLinksRevision(App& app) {
  std::lock_guard lock(app.mu);
  return app.runtimeHandoff.linksRevision;
}

Dims runtimeHandoffNotice(App& app, Ctx& ctx, const std::string& key) {
  const runtimeHandoffUI& ui = app.runtimeHandoff;
  // A notice for another dialogue takes no space: the default Dims is returned.
  if (ui.notice.empty() || ui.noticeKey != key) return {};
  return label(ctx, ui.notice, ctx.kit->p.Muted, kNoticeText).Layout(ctx);
}

}  // namespace nolt::ui
