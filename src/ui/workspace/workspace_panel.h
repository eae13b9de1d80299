// The dialogue tools panel: opening and switching its sections, the one
// worker of the open form, the action gate and the panel's controls, the
// frame around the sections, the tools popup, and the git, worktrees and
// task-queue sections. Frame task, under the core's read lock the frame
// holds, unless noted.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "core/core_keys.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_theme.h"
#include "ui/ui_icons.h"
#include "ui/workspace/workspace_form.h"

namespace nolt::ui {

class App;

// [SECTION] Sections

// The six sections in navigation order.
inline constexpr std::string_view kWorkspaceKinds[] = {"git", "queue", "integrations", "agents", "worktrees", "context"};
inline constexpr std::string_view kWorkspacePanelTitle = "Инструменты диалога";
// A section's title ("Инструменты диалога" for another kind), subtitle and icon.
std::string_view workspaceTitle(std::string_view kind);
std::string_view workspaceSubtitle(std::string_view kind);
const Icon& workspaceSectionIcon(std::string_view kind);
// Whether the section is drawn in this program (its navigation item and
// popup row are offered only then).
bool workspaceSectionBuilt(std::string_view kind);
// The badge of a section for a dialogue; empty for none.
std::string workspaceSectionBadge(App& app, const std::string& key, std::string_view kind);

// [SECTION] Opening, workers and results

// Opens the panel anew for the dialogue on a section.
void openWorkspaceScoped(App& app, const std::string& kind, const std::string& key,
                         std::shared_ptr<core::SlashScope> scope, bool readOnly, bool fast);
void openWorkspace(App& app, const std::string& kind, const std::string& key);
// The slash actions that open the panel ("mcp", "fast", "status", "compact");
// false for any other action or a section not drawn here.
bool openWorkspaceSlash(App& app, const std::string& action, const std::string& key,
                        std::shared_ptr<core::SlashScope> scope);
// Closes the open panel.
void closeWorkspace(App& app);
void switchWorkspace(App& app, WorkspaceForm& f, const std::string& kind);
void reloadWorkspace(App& app, WorkspaceForm& f);
using WorkspaceJob = std::function<WorkspaceResult()>;
// Starts the form's one worker; nothing while one runs.
void workspaceRun(App& app, WorkspaceForm& f, WorkspaceJob job);
// One agent mutation through the gateway with a fresh operation identifier.
void workspaceMutation(App& app, WorkspaceForm& f, const std::string& method, Json params);
// Opens a dialogue once the server's list has it (a worker).
void openWorkspaceThread(App& app, WorkspaceForm& f, const std::string& key);
bool workspaceOnline(App& app, const std::string& key);
// The connection generation of a server, -1 without a host record.
int64_t workspaceGeneration(App& app, const std::string& server_id);
// Applies at most one finished result; false when the panel closed.
bool applyWorkspaceResult(App& app, WorkspaceForm& f);
// The frame's pane while a form is open.
Dims workspacePane(App& app, Ctx& ctx);
// Waiting ("queued" or "scheduled") tasks of a task list.
int workspaceWaitingTasks(const Json& data);

// [SECTION] The gate, buttons and controls

bool workspaceMutationButton(std::string_view key);
bool workspaceServerAction(std::string_view key);
bool workspaceActionAllowed(App& app, WorkspaceForm& f, std::string_view key);
// The slash scope's reason not to act, empty when none.
std::string workspaceScopeReason(App& app, WorkspaceForm& f);
Widget workspaceAction(App& app, WorkspaceForm& f, std::string key, bool enabled, std::function<void()> action,
                       std::string label, int tone);
Widget workspaceEditor(App& app, WorkspaceForm& f, Editor& ed, std::string hint, float minHeight);
// An amber confirmation card: the text, the extra lines, then the action
// and «Отмена».
Widget wsConfirm(App& app, WorkspaceForm& f, std::string key, std::string title, std::string text, bool enabled,
                 std::string actionLabel, std::function<void()> action, std::vector<Widget> extra = {});
Widget wsCheck(App& app, WorkspaceForm& f, std::string key, bool enabled, std::function<void()> toggle, bool checked,
               std::string labelText, Widget content);
Widget wsRadio(App& app, WorkspaceForm& f, std::string key, bool& enabled, bool selected, std::function<void()> select,
               std::string labelText, std::string hint);
Widget wsSelect(App& app, WorkspaceForm& f, std::string key, std::function<void()> toggle, std::string value, bool open);
Widget wsIcon(App& app, WorkspaceForm& f, std::string key, bool& enabled, std::function<void()> action,
              const Icon& icon, std::string tipText);
// A red notice card.
Widget wsNotice(std::string text);
// A label in a palette colour; maxLines 0 leaves the label's own limit.
Widget wsText(std::string s, Color Palette::*role, float sp, Face face = Face::kRegular, int maxLines = 0);

// [SECTION] Tools popup

Dims workspaceToolsButton(App& app, const core::Thread& t, Ctx& ctx);
Dims workspaceToolsPopup(App& app, Ctx& ctx, int maxHeight);
void handleWorkspaceMenuDismiss(App& app, Ctx& ctx);
void trackWorkspaceMenuDismiss(App& app, Ctx& ctx);

// [SECTION] Sections

std::vector<Widget> workspaceGitWidgets(App& app, WorkspaceForm& f);
// The file lists of a git status: unstaged (working-tree side) and staged (index side).
struct GitLists {
  std::vector<const Json*> unstaged, staged;
};
GitLists workspaceGitLists(const Json& status);
// The ticked paths among the entries, sorted.
std::vector<std::string> workspaceSelectedPaths(const WorkspaceForm& f, const std::vector<const Json*>& entries);
std::vector<Widget> workspaceWorktreeWidgets(App& app, WorkspaceForm& f);
std::vector<Widget> workspaceQueueWidgets(App& app, WorkspaceForm& f);
void refreshWorkspaceQueue(App& app, WorkspaceForm& f, int64_t revision);
// The context section; in the full scope it sets the form's approvalsCard
// to the position of the approvals card in the list.
std::vector<Widget> workspaceContextWidgets(App& app, WorkspaceForm& f);
// The integrations section: its tabs of MCP servers, apps and plugins.
std::vector<Widget> workspaceIntegrationWidgets(App& app, WorkspaceForm& f);
// Expands or collapses a plugin card; expanding starts the details read.
void togglePluginDetails(App& app, WorkspaceForm& f, const core::WorkspacePlugin& plugin);
// Takes a finished details read and website opening into the form.
void syncPluginDetails(App& app, WorkspaceForm& f, const core::CodexWorkspaceState* w);
// The agents section: the subagents of the loaded history, or the page of
// one child dialogue.
std::vector<Widget> workspaceAgentWidgets(App& app, WorkspaceForm& f);
// The title of a subagent and the letter of its avatar.
std::string workspaceAgentTitle(const core::WorkspaceAgent& a);
std::string workspaceAgentLetter(const core::WorkspaceAgent& a);
// The approvals mode card of the dialogue.
Widget workspaceApprovalsCard(App& app, WorkspaceForm& f);
// The next reply's model and effort and the service tier radio rows; for
// the queue editor (context false) the model and effort selects with the
// open picker's rows.
std::vector<Widget> workspaceModelWidgets(App& app, WorkspaceForm& f, bool context = true);
// The display name of a model of the form's catalog, else the identifier.
std::string workspaceModelName(const WorkspaceForm& f, const std::string& model);
// The colour of a window fill: Accent, Amber from 0.7, Red above 0.9.
Color workspaceLevelColor(const Palette& p, double fraction);
// A fill as a whole percentage, halves away from zero: "13 %".
std::string workspacePercent(double fraction);
// A reply of the dialogue runs: the thread is active, or the last loaded
// turn in progress has an identifier.
bool workspaceReplyRunning(App& app, const std::string& key);

// The object elements of an array member (none when it is not an array).
std::vector<const Json*> workspaceObjects(const Json* v);
// A text member, empty when missing or not a text.
std::string workspaceText(const Json& o, std::string_view name);
// The first 7 bytes of a commit.
std::string workspaceShortSHA(std::string_view sha);
std::string workspaceShortPath(std::string_view path);
// The check of a branch, commit or remote name sent to the agent: empty
// when it may be sent, else the error shown beside its field.
std::string workspaceRefError(std::string_view value, std::string_view what);

// A local date and time "ДД.ММ.ГГГГ ЧЧ:ММ" as Unix seconds; none when it
// is malformed or names no day. A time that the clocks skip or repeat
// takes the earlier valid instant.
std::optional<int64_t> workspaceLocalTime(std::string_view date, std::string_view clock);
// Unix seconds as the local "ДД.ММ.ГГГГ" and "ЧЧ:ММ".
std::pair<std::string, std::string> workspaceLocalText(int64_t unix);

}  // namespace nolt::ui
