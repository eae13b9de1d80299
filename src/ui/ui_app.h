// The interface object: one per process, built by New and kept until exit.
// It owns the theme, the logos, the window (when open), the current screen
// and selection, and the interface state of the subsystems built on it.
//
// Threads: one UI thread runs Run() and owns SDL, GL and ImGui; it lays out
// every frame. Other threads call Invalidate, Show and the other entries
// marked "any thread"; they hand their work to the UI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "core/core.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_context_menu.h"
#include "ui/kit/kit_drop.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_links.h"
#include "ui/kit/kit_ops.h"
#include "ui/kit/kit_style.h"
#include "ui/ui_access.h"
#include "ui/ui_assets.h"
#include "ui/ui_brand.h"
#include "ui/ui_fonts.h"
#include "ui/ui_seams.h"
#include "ui/subagents/subagents_state.h"
#include "ui/ui_theme.h"
#include "ui/screens/ui_screens_state.h"
#include "ui/handoff/handoff_records.h"

struct ImGuiContext;
struct SDL_Window;

namespace nolt::ui {

// The main screen.
using Screen = std::string;
inline constexpr std::string_view kScreenChats = "chats";
inline constexpr std::string_view kScreenRespond = "respond";
inline constexpr std::string_view kScreenServers = "servers";
inline constexpr std::string_view kScreenLimits = "limits";
inline constexpr std::string_view kScreenSettings = "settings";
inline constexpr std::string_view kScreenArchive = "archive";
inline constexpr std::string_view kScreenExecutors = "executors";
inline constexpr std::string_view kScreenReminders = "reminders";

// [SECTION] Window size rules (dp)
inline constexpr Size kDefaultWindowSize{1120, 740};
inline constexpr Size kMinSavedWindowSize{401, 301};
inline constexpr Size kMinWindowSize{720, 480};
inline constexpr int kMinSidebarWidth = 292;

// The size a new window asks for: the saved one when it is at least
// 401 x 301 dp, else 1120 x 740 dp.
Size InitialWindowSize(const core::Settings& s);
// The size in dp of a window of px pixels, each side truncated.
Size WindowSizeDp(Size px, float px_per_dp);

// What the shell calls of the core beyond its fields. Each is optional; the
// program entry fills them from the core's operations.
struct CoreLink {
  std::function<void(bool visible)> SetWindowVisible;
  std::function<void()> WakeAll;
  std::function<void(const std::string& key)> View;
};

// A window with its GL context, made on the UI thread before the App exists,
// while the core is still being opened on another thread: the window
// system's start and the GL driver's load then overlap the state's read.
// The settings, read ahead, show it at once at the saved size in the theme's
// background; without them it stays hidden. The App's first window is this
// one (sized and shown then where still hidden); destroyed unused, it closes
// the window.
class FirstWindow {
 public:
  // Null when the window system or its GL context is not available.
  static std::unique_ptr<FirstWindow> Open();
  ~FirstWindow();
  FirstWindow(const FirstWindow&) = delete;
  FirstWindow& operator=(const FirstWindow&) = delete;

 private:
  friend class App;
  FirstWindow() = default;
  SDL_Window* sdl_ = nullptr;
  void* gl_ = nullptr;  // SDL_GLContext
};

struct AppOptions {
  Clock* clock = nullptr;  // null: the real clock
  CoreLink link;
  // Pixels per dp of the window system; 0: taken from the desktop (GDK_SCALE), else 1.
  float pixelsPerDp = 0;
};

class App {
 public:
  // Takes the core and the embedded files; opens no window.
  static std::unique_ptr<App> New(core::Core& core, const Assets& assets, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // [SECTION] Any thread

  // Asks the open window for a redraw; nothing when no window is open. The
  // frame follows within 40 ms however often this is called.
  void Invalidate();
  // Brings the window to the front, creating it when none is open.
  void Show();
  // The screen "respond", then Show.
  void ShowRequests();
  // Whether a window is open (or being opened).
  bool HasWindow();
  // Selects a dialogue the core knows (a Claude one too) and shows the window;
  // nothing otherwise.
  void ShowThread(const std::string& key);
  // Opens the new-task pane on "chats" and shows the window.
  void ShowNewChat();
  // Stores the theme setting and applies its palette (on a background task).
  void SwitchTheme(const std::string& theme);
  // Closes the open window as the user's close button does; the loop and the
  // process keep running (in the notification area).
  void CloseWindow();
  // Ends Run() after the current frame.
  void Quit();
  // Starts fn on the shared pool as one of the interface's background tasks.
  // The App's destructor waits until every such task has returned, so fn may
  // use the App and its core throughout. Also from inside such a task.
  void Go(std::function<void()> fn);
  // Blocks until no background task of the App runs; not from inside one.
  void WaitTasks();
  // Runs fn on the UI thread between two frames, where the last frame's ops,
  // areas and requests are whole; it asks for no frame itself (tests).
  void RunBetweenFrames(std::function<void()> fn) { post(std::move(fn)); }

  // [SECTION] UI thread

  // The event loop: waits for events, draws frames while something changes,
  // creates the window on Show and keeps running after it is closed, until
  // Quit. Never spins: with nothing to do it sleeps.
  void Run();
  // The first Show uses window rather than making one; before Run, on the
  // thread that runs it.
  void UseFirstWindow(std::unique_ptr<FirstWindow> window) { first_window_ = std::move(window); }
  // The interface's clock (fake in tests); any thread.
  Clock& clock() const { return clock_; }
  // Frames laid out so far (for tests of the idle cost).
  uint64_t FramesDrawn() const { return frames_.load(); }

  // Lays out and paints one frame into ImGui's draw data without a window
  // (tests) or inside the window's loop. new_frame runs the backends'
  // NewFrame before ImGui's; without it the frame is headless.
  void RunFrame(Size px, float px_per_dp, std::vector<PointerEvent> pointer, std::vector<KeyEvent> keys,
                std::vector<TextEvent> text = {}, const std::function<void()>& new_frame = {});
  // What the last frame asked for, and its metric (the interface scale applied).
  const FrameRequests& LastRequests() const { return last_requests_; }
  Metric LastFrameMetric() const { return frame_metric_; }
  // The ops and input of the frames (tests).
  const Ops& FrameOps() const { return ops_; }
  Input& FrameInput() { return input_; }
  // The accessibility tree and keyboard focus of the frames.
  AppAccess& Access() { return access_; }
  // Runs the UI tasks handed over by other threads (Run does this itself).
  void RunPending();

  // Lays out one frame; called by RunFrame only.
  void frame(Ctx& ctx);
  // Consumes this frame's Escape presses, each closing one thing.
  void handleEscape(Ctx& ctx);
  // Closes the first open thing of the Escape order; false when nothing was open.
  bool escapeOnce(Ctx& ctx);
  // Whether a modal form is open (text macro form, project picker, project removal).
  bool modal() const;
  // The title for the current screen. Caller holds Core::Mu for reading and
  // not App's lock.
  std::string windowTitle();
  // The drawn title bar (only while the window system gives no decorations).
  Dims titleBar(Ctx& ctx);
  // The progress spinner, size dp square.
  Dims spinner(Ctx& ctx, float size);
  // The selected dialogue, or null. Caller holds Core::Mu for reading.
  const core::Thread* selectedThread() const;
  // Selects a dialogue; openThreadLocked expects App's lock held.
  void openThread(const std::string& key);
  void openThreadLocked(const std::string& key);
  // Runs fn from a background task with the locks a frame takes, Core::Mu
  // exclusively then App's lock, so no frame reads the state fn changes between
  // its own lock points; draft views read the core directly inside fn, and the
  // draft changes fn queues run after it, as at a frame's end. Not on the UI
  // thread, not under either lock.
  void EditAsFrame(const std::function<void()>& fn);
  // Clears the project removal confirmation (default of the closing hook).
  void closeProjectRemove(Ctx& ctx);
  // ShowNewChat's work, on the UI thread.
  void showNewChatNow();
  // SwitchTheme's work, on the calling thread; not under Core::Mu.
  void switchThemeNow(const std::string& theme);

  enum class WindowAction : uint8_t { kMinimize, kMaximize, kRestore, kClose };

  // [SECTION] Fields of the shell
  core::Core& core;
  Kit th;                 // the toolkit theme: palette copy, fonts, focus request
  Palette p;              // the palette in force; written under mu
  std::unique_ptr<logoImage> logoLight, logoDark;
  mutable std::mutex mu;  // App's lock; after Core::Mu
  std::function<void()> OnQuit;
  std::function<Status(bool enabled)> OnAutostart;
  bool decorated = true;  // guarded by mu
  bool maximized = false; // guarded by mu
  struct Decorations {
    Clickable minimize, maximize, close;
    bool maximized = false;
  } deco;
  const void* projectReturnFocus = nullptr;
  Editor* focusNext = nullptr;  // mirrors th.focusNext between frames
  Screen screen = Screen(kScreenChats);
  std::string selected;
  bool draftFrame = false;  // guarded by mu

  // Interface state of the subsystems built on the shell.
  ShellHooks hooks;
  SlashState slash;
  MacroState macros;
  std::shared_ptr<ProjectPicker> projectPicker;
  std::string projRemoveKey, projRenameKey, projMenuKey, renameKey, threadMenuKey;
  std::map<std::string, Clickable> projRemoveBtns;  // by project key
  bool filterOpen = false;
  std::string serverFilter;
  int sidebarW = kMinSidebarWidth;
  bool sidebarCollapsed = false;
  std::set<std::string> collapsed;
  // The context menus of editors and messages; the three fields below are
  // theirs, named as the frame and the Escape order read them.
  ContextMenus menus;
  Editor*& editorMenu = menus.editorMenu;
  std::string& messageMenuKey = menus.messageMenuKey;
  std::string& messageMenuText = menus.messageMenuText;
  OwnMessageState ownMessage;
  bool modelOpen = false;
  std::map<std::string, int> approvals;  // approvals-mode state by dialogue key; 4: agent too old
  Editor composer;
  struct ChatList {
    bool followEnd = true;
    float scroll = 0;
  } chatList;
  std::shared_ptr<struct ChatView> chatView;  // conversation list and row views (ui/chat)
  std::shared_ptr<class mdCache> md;  // the conversation's Markdown cache (ui/content), made by WireMarkdown
  std::shared_ptr<struct ChatState> chat;  // chat pane, composer, send path and draft editors (ui/chat)
  std::string sendErr;
  TimePoint sendErrAt{};
  std::shared_ptr<ImageViewer> viewer;
  std::shared_ptr<struct ImageCache> images;  // chat images and their lock (ui/content/content_images.h)
  std::shared_ptr<DocumentPanel> document;
  std::map<std::string, Clickable> visualizationBtns;  // the open buttons of layout cards, by part key
  std::map<std::string, std::shared_ptr<DocumentPanel>> documents;  // parked panels by dialogue key
  std::shared_ptr<DocumentQuestion> question;  // guarded by mu
  std::string unsavedDocument;  // a dirty panel's file name, empty when none; guarded by mu
  TasksState tasks;
  TaskDefaultsControls taskDefaults;
  std::shared_ptr<struct NewTaskState> newTask;  // the new-task pane (ui/tasks, made on first use)
  bool newTaskOpen = false;
  std::string newTaskErr, newTaskSrv;
  WorkspaceState workspace;
  ClaudeState claude;
  runtimeHandoffUI runtimeHandoff;             // maps under mu
  std::shared_ptr<ui::modelHandoff> modelHandoff;  // the model menu's open question; none: no card
  SubagentState sub;
  RemindersState reminders;
  std::shared_ptr<struct ArchiveState> archive;  // the archive screen (ui/screens/ui_archive_pane.h)
  std::shared_ptr<struct SidebarState> side;  // the sidebar's state across frames (ui/sidebar)

  // Management screens (ui/screens). reqBtns and the pairing card's flags
  // and texts are shared with the screens' tasks: guarded by mu.
  ListState mainList;  // the queue, servers and settings screens share it
  std::map<std::string, std::shared_ptr<reqButtons>> reqBtns;  // by request key
  // Executor approval cards (ui/chat/chat_executor_card.h), by approval key;
  // their flags are shared with the decision tasks: guarded by mu.
  std::map<std::string, std::shared_ptr<struct execApprovalButtons>> execApprovalBtns;
  // Desktop control session cards and header rows; frame thread only.
  std::map<std::string, std::shared_ptr<struct guiSessionButtons>> guiSessionBtns;
  // The executors screen (ui/screens/ui_executors_state.h); frame thread only.
  std::shared_ptr<struct executorsView> executorsUi;
  Clickable addServerBtn;
  std::map<std::string, std::shared_ptr<serverButtons>> srvBtns;  // by server identifier
  std::string renameSrv;
  Editor renameEd;
  bool pairOpen = false, pairBusy = false;
  bool pairClear = false;  // a pairing succeeded: the frame empties both fields
  Editor pairName, pairLink;
  Clickable pairGo, pairPaste, pairCancel;
  std::string pairStep, pairErr;
  ScreenHooks screenHooks;
  std::shared_ptr<struct LimitsUi> limitsUi;  // limits and settings screens (ui/screens, made by WireLimits)
  std::shared_ptr<struct VoiceUi> voice;  // voice settings and reading aloud (ui/voice, made on first use)
  LinkServices links;  // clicked links: the send error and the tasks are this window object's

 private:
  App(core::Core& core, const Assets& assets, AppOptions options);
  struct Window;
  friend struct Window;

  // UI thread: the window's life and events.
  void post(std::function<void()> task);
  void wake();
  void openWindow();
  void closeWindow();
  void drawWindowFrame();
  // Puts the font atlas into the window's font texture and lets go of the
  // atlas's pixels in memory; the next rebuild makes them anew.
  void uploadFonts(Window& win);
  void performWindowAction(WindowAction a);
  void body(Ctx& ctx);
  Dims winButton(Ctx& ctx, WindowAction a);
  Dims emptyMainPane(Ctx& ctx);
  void applyPaletteLocked(const std::string& theme);
  void prepareFonts(Metric m, bool background = false);
  // After a frame: bakes the sizes and glyphs it lacked (in the background:
  // into an atlas taken later), or all sizes anew after a change of scale.
  // True when the atlas changed.
  bool refreshFonts(bool background = false);
  void handleEvent(const void* sdl_event);
  // After a frame's replay: the accessibility tree and the keyboard focus.
  void accessFrame(Size px, FrameRequests& requests);
  // When the open window's next frame is due (real time), TimePoint::max()
  // when nothing asks for one: input and the frame's own requests at the
  // display's rate, changes of the model and timed redraws more quietly.
  TimePoint frameDueAt(TimePoint now) const;

  // The background tasks started by Go; shared with them, so the last one
  // may signal after the waiter has gone.
  struct TaskCount {
    std::mutex mu;
    std::condition_variable idle;
    int running = 0;  // guarded by mu
  };
  const std::shared_ptr<TaskCount> tasks_ = std::make_shared<TaskCount>();

  Clock& clock_;
  CoreLink link_;
  float px_per_dp_ = 1;
  FontSet fonts_;
  ImGuiContext* imgui_ = nullptr;
  Ops ops_;
  Input input_;
  AppAccess access_;
  std::vector<PlacedNode> placed_nodes_;  // of the last replay, storage kept
  std::vector<PlacedRun> placed_runs_;
  FrameRequests last_requests_;
  Metric font_metric_{0, 0};
  std::atomic<uint64_t> frames_{0};
  TimePoint last_frame_at_{};

  // Handed from other threads to the UI thread; guarded by mail_mu_.
  std::mutex mail_mu_;
  std::condition_variable mail_cv_;
  std::deque<std::function<void()>> mail_;
  bool quit_ = false;
  bool window_open_ = false;  // a window exists or is being made; also guarded by mu
  std::atomic<bool> redraw_{false};
  std::atomic<bool> model_changed_{false};  // Invalidate since the last frame
  std::atomic<uint64_t> prompt_woken_{0};   // the Core::PromptRev Invalidate last woke the loop for
  std::atomic<uint32_t> wake_event_{0};
  std::atomic<bool> wake_pending_{false};

  Metric frame_metric_{0, 0};  // of the last frame, scale applied
  const void* stale_focus_tag_ = nullptr;

  // UI thread only.
  std::unique_ptr<Window> win_;
  std::unique_ptr<FirstWindow> first_window_;  // taken by the first openWindow
  std::vector<PointerEvent> pending_pointer_;
  std::vector<KeyEvent> pending_keys_;
  std::vector<TextEvent> pending_text_;
  std::unique_ptr<FileDrops> drops_;
  std::unique_ptr<Clipboard> clipboard_;
  bool input_since_frame_ = false;
  bool settle_ = false;  // one more frame after a frame that took input
  std::optional<TimePoint> redraw_at_;  // on the interface's clock
  TimePoint last_frame_start_{};         // real time the last frame began
  uint64_t drawn_rev_ = 0;               // the core's revision when it began
  Duration frame_interval_ = std::chrono::milliseconds(16);
  bool sent_visible_ = false;
  Size last_size_dp_{};          // of the last frame of the open window
  Rect move_area_{};             // the drawn title bar's move area, window px
  std::vector<std::pair<Rect, WindowAction>> button_areas_;
};

// Opens the window over a core and runs the interface until Quit: New,
// Show, then Run on the calling thread (which becomes the UI thread).
void RunInterface(core::Core& core, const Assets& assets, AppOptions options = {},
                  const std::function<void(App&)>& wire = {});

}  // namespace nolt::ui
