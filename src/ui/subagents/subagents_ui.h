// Subagents in the conversation: their preparation every frame (the fold of
// the shown dialogue's items, the polls and collab task fetches that are
// due), the labels the cards, the strip and the pane share, and the opening
// and closing of the read-only pane. Frame thread, Core::Mu held for reading.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/core.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_theme.h"

namespace nolt::ui {

class App;
struct chatRow;

// Folds the history's subagents into App::sub and starts what is due; asks
// for a redraw 4 s on while one of them runs.
void prepareSubagents(App& app, Ctx& ctx, const std::string& server_id, const std::string& key,
                      const core::History* history);
// The effective state (running, completed, interrupted, errored) and the
// running time; may fill in s.FinishedAt.
std::pair<std::string, std::string> subagentStatus(App& app, core::Subagent& s, TimePoint now);
// The chip text, its colour and whether the subagent runs.
std::tuple<std::string, Color, bool> subagentState(App& app, const Palette& p, core::Subagent& s, TimePoint now);
std::string subagentDuration(int64_t seconds);
// The task of an item: its prompt, else the fetched collab task of call_id.
std::string subagentTask(App& app, const Json* item, const std::string& call_id);
std::string subagentResult(App& app, const core::Subagent& s);
// The current-action line, the number of actions and of reasoning stages.
std::tuple<std::string, int, int> subagentNow(const core::History* history);
std::string firstLine(std::string_view text);
std::pair<std::string, bool> clipLines(std::string_view text, size_t n);
std::string subagentModelMeta(App& app, const std::string& model, const std::string& effort);
bool isSubagentItem(const Json& item);
std::string subagentName(App& app, const core::Subagent& s);
const core::History* subagentHistory(App& app, const core::Subagent& s);
// The prepared subagent of a thread, or a running placeholder.
core::Subagent subagentFor(App& app, const std::string& thread_id);
const char* subagentPlural(int64_t n, const char* one, const char* few, const char* many);

// The read-only pane of a subagent of the dialogue last prepared.
void openSubagent(App& app, const std::string& thread_id);
void closeSubagent(App& app);
// Whether the pane is open over the dialogue; closes it when it belongs to another.
bool subagentViewing(App& app, const core::Thread& t);

// The pane in place of the dialogue's conversation.
Dims subagentPane(App& app, Ctx& ctx, const core::Thread& t);
// The strip above the composer, with its list when open; no room without subagents.
Dims subagentStrip(App& app, Ctx& ctx);
// The timeline card of a subagent activity or collab tool call.
Dims subagentCard(App& app, Ctx& ctx, const chatRow& row);
// The strip's count texts joined by " · ".
std::string subagentCountsText(App& app, std::vector<core::Subagent>& agents, TimePoint now);

}  // namespace nolt::ui
