// The state of the dialogue tools panel: the open form with its editors,
// clickables and worker queue, and the panel part of the App (the tools
// popup, the context indicator and the waiting-task counts). Frame task
// only, except the result queue that the form's worker sends into.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/json/json.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "core/workspace/workspace.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"

namespace nolt::ui {

class PluginLogoCache;

// One finished worker job of the panel.
struct WorkspaceResult {
  bool queueSnapshot = false;
  bool queuePut = false;
  int64_t taskRevision = 0;
  std::optional<Json> data;
  std::optional<Json> details;
  std::shared_ptr<core::WorkspaceChildHistory> child;
  std::optional<std::vector<Json>> models;
  std::optional<std::string> err;
  bool refresh = false;
  std::string message;
  std::string link;
  std::string openKey;
  std::string createdThread;
  int64_t generation = -1;
};

// The queue editor's content put aside while a waiting task is edited.
struct WorkspaceQueueDraft {
  std::string text, date, clock, model, effort, when;
};

// One background "plugin/read" of the plugins tab: the task fills done, data
// and err under mu; id, generation and revision are those of its start.
struct PluginDetailRead {
  std::mutex mu;
  bool done = false;
  Json data;
  std::optional<std::string> err;
  std::string id;
  int64_t generation = -1;
  int64_t revision = -1;
};

// One background opening of a plugin's website.
struct PluginWebsiteOpen {
  std::mutex mu;
  bool done = false;
  std::optional<std::string> err;
};

// Results a form's queue holds before its worker waits.
inline constexpr size_t kWorkspaceResultQueue = 4;

// The open panel of one dialogue.
struct WorkspaceForm {
  std::shared_ptr<core::SlashScope> slashScope;
  bool slashReadOnly = false;
  bool slashFast = false;
  int64_t taskRevision = -1;
  int64_t queueGeneration = -1;
  std::string editingTaskID;
  int64_t editingTaskRevision = 0;
  std::shared_ptr<WorkspaceQueueDraft> queueDraft;
  bool ackUnknown = false;
  std::string createdThread;
  std::string key;
  std::string kind = "menu";
  std::string tab = "mcp";
  std::string selected;
  std::string mode = "unstaged";
  std::string model, effort;
  std::optional<Json> data;
  std::optional<Json> details;
  std::shared_ptr<core::WorkspaceChildHistory> child;
  std::vector<Json> models;
  std::string error, message, confirm, when, open;
  std::map<std::string, hoverTip> tips;
  size_t tabsFirst = 0;  // first visible item of the narrow tab strip
  std::string tabsKind;
  bool tabsWheel = false;  // its address tags the tab strip's wheel area
  float tabsWheelSum = 0;
  bool busy = false;
  bool needsRefresh = false;
  int64_t generation = -1;
  Editor text, branch, remote, base, date, clock;
  std::map<std::string, bool> selectedFiles;
  std::map<std::string, Clickable> buttons;
  ListState list;
  std::shared_ptr<Chan<WorkspaceResult>> result = std::make_shared<Chan<WorkspaceResult>>(kWorkspaceResultQueue);
  std::string scrollTo;
  int approvalsCard = 0;
  // The plugins tab: the pending details read and website opening, the
  // card's error, the icon button whose tooltip the focus shows, and the
  // generation and catalog revision of the expand.
  std::shared_ptr<PluginDetailRead> pluginRead;
  std::shared_ptr<PluginWebsiteOpen> pluginOpen;
  std::string pluginError, pluginFocusKey;
  int64_t pluginGeneration = -1, pluginRevision = -1;
  // Plugin logos of the plugins tab, made on first use.
  std::shared_ptr<PluginLogoCache> pluginLogos;

  // The clickable and the hover tip of an action key, made on first use.
  Clickable& button(const std::string& key) { return buttons[key]; }
  hoverTip& tip(const std::string& key) { return tips[key]; }
  // Cancels the plugin logo fetches and drops their cache.
  void cancelPluginAssets();
  // The queue editor (workspace_queue.cpp).
  bool beginQueueEdit(const Json& task);
  void cancelQueueEdit();
  bool queueEditCurrent() const;
};

// The panel part of the App.
struct WorkspaceState {
  std::shared_ptr<WorkspaceForm> form;
  Clickable menu;  // the tools pill
  bool menuOpen = false;
  std::string menuKey;
  Point menuBounds;  // px: the room the tools popup may take, set by the chat pane
  Clickable menuItems[6];
  ListState menuList;
  bool menuPointer = false, selectorPointer = false, dismissPointer = false;  // addresses tag areas
  Clickable context;    // the composer's context indicator
  hoverTip contextTip;  // and its tip
  std::map<std::string, int> queueWaiting;  // waiting tasks by dialogue key
  // Answers the online test by a server's local identifier instead of the core.
  std::function<bool(const std::string& server_id)> online;
};

}  // namespace nolt::ui
