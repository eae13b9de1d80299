// Interface state of the sidebar that lives from one frame to the next, and
// the hooks into the pieces of the sidebar built elsewhere (each neutral
// until its owner fills it). Touched by the frame task only, except where a
// field says it is guarded by App::mu.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_popover.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/sidebar/sidebar_load.h"
#include "ui/sidebar/sidebar_marks.h"
#include "ui/ui_theme.h"

namespace nolt::core {
struct Thread;
struct ThreadFacts;
}

namespace nolt::ui {

struct projectGroup;
struct SidebarListCache;

// A press-move-release gesture on one area. Positions are relative to the
// area as the previous frame placed it.
struct DragEvent {
  enum Kind : uint8_t { kPress, kDrag, kRelease, kCancel } kind = kPress;
  Point pos;
};
struct DragGesture {
  bool dragging = false;
  Point last;
  // The gesture's events of this frame, in order.
  std::vector<DragEvent> Events(Ctx& ctx);
  // Makes the rectangle of size at the origin the gesture's area.
  void Area(Ctx& ctx, Size size, Cursor cursor, bool pass_through = false);
};

// Position of a list that lays out only what is visible: the first visible
// element and how far it is scrolled out above the top (px).
struct SidebarListState {
  size_t first = 0;
  float offset = 0;
  float avgHeight = 0;  // of the elements laid out last frame (scroll bar)
};

// What the sidebar calls of pieces built elsewhere. Empty: the neutral form
// named beside each.
struct SidebarHooks {
  // Reminders waiting to fire (empty: 0).
  std::function<size_t()> pendingReminders;
  // Account-limit windows at their warning level (empty: 0).
  std::function<size_t()> limitWarnings;
  // Reloads the account limits of the servers the filter (a server id, or
  // empty for all) names; any thread. Empty: nothing.
  std::function<void(const std::string& filter, bool force)> limits;
};

struct SidebarState {
  SidebarHooks hooks;

  // [SECTION] Frame, width and collapse
  DragGesture sidebarDrag;
  int dragStartW = 0;
  float dragStartX = 0;
  float handleOriginPx = 0;
  Clickable sidebarToggle;
  Clickable serversBtn, executorsBtn, limitsBtn, settingsBtn;
  hoverTip executorsNavTip;

  // [SECTION] Controls and the server filter
  Clickable newTaskBtn;
  hoverReveal newChatTip;
  Clickable filterBtn;
  std::deque<Clickable> filterItems;  // only grows; a deque keeps their addresses
  popover filterPanel;                // the filter menu's surface; only its tags are used
  Clickable respondBtn;
  Clickable remindersNav;
  Clickable searchBtn, searchClear;

  // [SECTION] List model
  // What the list keeps of each dialogue it met, by key: its stable rank
  // once ranked, its activity stamp and whether it was running.
  using RowMark = SidebarRowMark;
  using RowMarks = SidebarRowMarks;
  RowMarks rowMarks;
  // The dialogues of the last making in its time order, with their entries
  // of rowMarks: the next making finds most marks here, in the same order,
  // without a search by key. A dialogue of the core's store is known by its
  // number there, a Claude one (number 0) by its record.
  struct MadeMark {
    uint64_t number = 0;
    const core::Thread* thread = nullptr;
    RowMarks::Entry* mark = nullptr;
  };
  std::vector<MadeMark> madeMarks;
  size_t stampedMarks = 0;  // marks with stamped set
  bool ranksMade = false;   // the first ranking was made
  int64_t sidebarNextRank = 0;
  // Built once per drawing of the list: the kind of the oldest pending
  // request of each dialogue, so that the statuses of a frame do not scan
  // the requests again for every dialogue. Null outside the list body.
  const std::unordered_map<std::string, std::string>* requestKinds = nullptr;
  // The core's sorted dialogues of this drawing of the list (both sections
  // read the same list); null outside the list body.
  const std::vector<const core::Thread*>* sortedThreads = nullptr;
  // What the list model reads of each of them, in the same order, read in
  // one pass while the list model is made; else null.
  struct SortedFacts {
    std::vector<const SharedText*> keys;    // into rowMarks
    std::vector<int64_t> stamps;            // activity stamps, read while the recent section is open
    std::vector<RowMark*> marks;            // into rowMarks
    // The project of each, as its place in projectKeys (server, NUL, folder).
    std::vector<uint32_t> projects;
    std::vector<std::string> projectKeys;
    // The core store's facts of each; null for a Claude dialogue.
    std::vector<const core::ThreadFacts*> store;
    std::vector<char> active;  // as the store tells it; 0 for a Claude dialogue
    // Filled by groups(): the places here of each group's dialogues, in the
    // groups' order.
    mutable std::vector<std::vector<uint32_t>> groupMembers;
  };
  const SortedFacts* sortedFacts = nullptr;
  // The list model of the last drawing (sidebarListModel).
  std::shared_ptr<SidebarListCache> listCache;
  // The list model being made; null outside sidebarListModel.
  SidebarListCache* building = nullptr;
  // Whether dialogues are linked as segments of one another, read once per
  // making while one is made.
  bool buildingLinks = false;
  // The search query of the editor text last seen.
  uint64_t queryRevision = ~uint64_t{0};
  std::string query;
  // The task that stores newly seen project keys: at most one runs. Shared
  // with the task, which touches nothing else of the interface.
  struct OrderTask {
    std::mutex mu;
    bool running = false;  // guarded by mu
    uint64_t starts = 0;   // tasks started; guarded by mu
  };
  std::shared_ptr<OrderTask> projectOrder = std::make_shared<OrderTask>();

  // [SECTION] Server load gauges
  std::shared_ptr<LoadTasks> loadTasks = std::make_shared<LoadTasks>();

  // [SECTION] Sections and list body
  Clickable pinnedSectionBtn, projectsSectionBtn, recentSectionBtn;
  SidebarListState sidebarList;
  std::string sidebarAnchorKey;
  // The entry key of the menu or rename row last brought into view.
  std::string revealedRow;
  std::vector<std::string> projShown;
  std::map<std::string, int> projY;

  // [SECTION] Header and search
  Editor search;
  bool searchOpen = false;
  hoverTip searchTip, searchClearTip;

  // [SECTION] Project rows
  std::map<std::string, Clickable> projectBtns;
  std::map<std::string, char> projMenuTags;  // a node's address is the row's right-click tag
  std::map<std::string, DragGesture> projDrags;
  std::string dragProj, dropBefore;
  bool dragMoved = false;
  float dragPressY = 0;  // pointer at the press, in the pressed row (px)
  int dragY = 0;         // pointer in the list's coordinates (px)

  // [SECTION] Dialogue rows
  std::map<std::string, Clickable> threadBtns;
  std::map<std::string, char> threadMenuTags;
  bool threadMenuRecent = false;
  Clickable pinBtn;  // the conversation header's pin button
  hoverTip pinTip;

  // [SECTION] Dialogue and project menus, project rename
  Clickable threadPin, threadRename, threadArchive, threadMenuClose;
  Clickable projRename, projReset, projNewTask, projMenuClose;
  Editor projRenameEd;
  Clickable projRenameOK, projRenameX;

  // [SECTION] Project list of a server card and removal
  std::map<std::string, Clickable> projPencils;  // "srv:" + project key (rename)
  std::map<std::string, hoverTip> projActionTips;
  std::string projRemoveShownKey;
  Clickable projRemoveOK, projRemoveCancel;
  ListState projRemoveList;
  Rect projRemoveBounds;
  char projRemoveBlock = 0;

  // [SECTION] Status chips and dialogue rename
  std::string statusFilter;
  Clickable statusChips[3];
  bool renameRecent = false;
  Editor threadNameEd;
  Clickable renameOK, renameX;
  std::string renameErr;  // guarded by App::mu
};

}  // namespace nolt::ui
