// The frame: its fixed order of handlers and layers, the Escape order, the
// drawn title bar, the window title and the spinner.
//
// Index
// [SECTION] Frame
// [SECTION] Body layers
// [SECTION] Escape order
// [SECTION] Title bar
// [SECTION] Spinner
#include <cmath>
#include <mutex>
#include <numbers>
#include <shared_mutex>

#include "ui/claude/claude_chat.h"
#include "base/task.h"
#include "ui/kit/kit_keys.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/chat/chat_executor_card.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_own_message.h"
#include "ui/content/content_preview.h"
#include "ui/content/content_viewer.h"
#include "ui/ui_app.h"
#include "ui/ui_brand.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {

namespace {

// Sizes of the drawn title bar (dp).
constexpr float kTitleBarHeight = 36;
constexpr float kWinButtonWidth = 44;
constexpr float kBrandMarkWidth = 34;
// The close button's hover colour looks the same in both themes.
constexpr Color kCloseHover{196, 43, 28, 255};
// The empty main pane shows the logo at this height (dp).
constexpr float kEmptyPaneLogo = 64;

void Call(const std::function<void(Ctx&)>& f, Ctx& ctx) {
  if (f) f(ctx);
}

Dims Layer(const std::function<Dims(Ctx&)>& f, Ctx& ctx) { return f ? f(ctx) : Dims{ctx.cs.min}; }

}  // namespace

bool App::modal() const { return macros.form != nullptr || projectPicker != nullptr || !projRemoveKey.empty(); }

// [SECTION] Frame

void App::frame(Ctx& ctx) {
  // 1. Interface updates queued by Claude tasks, before the core's lock.
  drainClaudeUI(*this);
  publishClaudeView(*this);
  // 2.
  const void* return_focus = std::exchange(projectReturnFocus, nullptr);
  // 3. The core's read lock spans the whole layout: every model read in the
  // frame is consistent and no core write happens during it.
  std::shared_lock core_lock(core.Mu);
  // 4. The palette is copied under App's lock: a theme switch is seen whole.
  bool is_decorated;
  {
    std::lock_guard lock(mu);
    draftFrame = true;
    th.p = p;
    is_decorated = decorated;
  }
  // 17. End of frame, on every way out.
  struct EndOfFrame {
    App* a;
    std::shared_lock<RWMutex>* lock;
    ~EndOfFrame() {
      {
        std::lock_guard app_lock(a->mu);
        lock->unlock();
        a->draftFrame = false;
      }
      if (a->hooks.drainDraftMutations) a->Go(a->hooks.drainDraftMutations);
      publishClaudeView(*a);
    }
  } end_of_frame{this, &core_lock};

  // 5. Interface scale.
  const core::Settings& settings = core.state.Settings;
  const double scale = EffectiveScale(settings.Scale);
  if (scale != 1) {
    ctx.metric.pxPerDp *= float(scale);
    ctx.metric.pxPerSp *= float(scale);
  }
  th.lightSetting = IsLightThemeSetting(settings.Theme);
  th.window = ctx.cs.max;
  th.focusNext = focusNext;
  // 6.
  fill(ctx, th.p.Bg);
  // 7.
  Call(hooks.pollTextMacroForm, ctx);
  handleEscape(ctx);
  // 8. Under a modal form everything beneath it takes no input.
  Ctx blocked = modal() ? ctx.Blocked() : ctx;
  // 9.
  if (viewer) viewerGalleryKeys(*this, blocked);
  // 10.
  if (!modal()) Call(hooks.updateSidebarToggle, ctx);
  // 11.
  if (viewer && saveShortcut(nullptr, blocked)) exportViewerImage(*this, false);
  // 12. Outside presses of the menus, read before the layout.
  blocked = modal() ? ctx.Blocked() : ctx;
  handleModelDismiss(*this, blocked);
  handleOwnMessageDismiss(*this, blocked);
  handleWorkspaceMenuDismiss(*this, blocked);
  Call(hooks.handleChatPopovers, blocked);
  // 13. The project picker's text fields need their menu.
  Call(hooks.trackEditorPointer, projectPicker ? ctx : blocked);
  // 14. Title bar, then the body in the remaining height.
  Flex{Axis::kVertical}.Layout(
      ctx, {Rigid([&](Ctx& c) { return is_decorated ? Dims{} : titleBar(c); }),
            Flexed(1, [&](Ctx& c) {
              body(c);
              return Dims{c.cs.max};
            })});
  // 15.
  if (return_focus != nullptr && !ctx.disabled) th.focusTag = return_focus;
  // 16. After the layout.
  if (modal()) {
    if (projectPicker) Call(hooks.editorContextMenu, ctx);
  } else {
    trackModelDismiss(*this, ctx);
    trackOwnMessageDismiss(*this, ctx);
    trackWorkspaceMenuDismiss(*this, ctx);
    Call(hooks.trackChatPopovers, ctx);
    Call(hooks.editorContextMenu, ctx);
  }
  // The executor cards' records go with their approvals.
  pruneExecApprovalButtons(*this);
  focusNext = th.focusNext;
}

// [SECTION] Body layers

void App::body(Ctx& ctx) {
  if (!modal()) Call(hooks.updateSidebarDrag, ctx);
  auto under_modal = [this](Ctx& c) { return modal() ? c.Blocked() : c; };
  Stack(ctx, Direction::kNW,
        {
            // 1. The main row: sidebar, its handle, the main area.
            Stacked([&](Ctx& c0) {
              Ctx c = under_modal(c0);
              c.cs.min = c.cs.max;
              const bool side = !sidebarCollapsed && hooks.sidebar;
              return Flex{Axis::kHorizontal}.Layout(
                  c, {Rigid([&](Ctx& s) {
                        if (!side) return Dims{};
                        return Exact(s, Size{s.Dp(float(sidebarW)), s.cs.max.h}, hooks.sidebar);
                      }),
                      Rigid([&](Ctx& s) { return side && hooks.sidebarHandle ? hooks.sidebarHandle(s) : Dims{}; }),
                      Flexed(1, [&](Ctx& m) {
                        m.cs.min = m.cs.max;
                        return hooks.mainWithDocument ? hooks.mainWithDocument(m) : emptyMainPane(m);
                      })});
            }),
            // 2. The sidebar toggle button.
            Expanded([&](Ctx& c) {
              Ctx b = under_modal(c);
              return Layer(hooks.sidebarToggleLayer, b);
            }),
            // 3. The image viewer.
            Expanded([&](Ctx& c) {
              Ctx b = under_modal(c);
              return viewer ? Layer([this](Ctx& x) { return imageViewerLayer(*this, x); }, b) : Dims{c.cs.min};
            }),
            // 4 to 6: the modal forms, with full input.
            Expanded([&](Ctx& c) { return !projRemoveKey.empty() ? Layer(hooks.projectRemoveFallbackLayer, c) : Dims{c.cs.min}; }),
            Expanded([&](Ctx& c) { return projectPicker ? Layer(hooks.projectDirectoryLayer, c) : Dims{c.cs.min}; }),
            Expanded([&](Ctx& c) { return macros.form ? Layer(hooks.textMacroFormLayer, c) : Dims{c.cs.min}; }),
        });
}

Dims App::emptyMainPane(Ctx& ctx) {
  Stack(ctx, Direction::kCenter,
        {Expanded([](Ctx& c) { return Dims{c.cs.min}; }),
         Stacked([&](Ctx& c) { return brandLogo(c, kEmptyPaneLogo, logoLight.get(), logoDark.get()); })});
  return Dims{ctx.cs.max};
}

void App::closeProjectRemove(Ctx& ctx) {
  if (hooks.closeProjectRemove) {
    hooks.closeProjectRemove(ctx);
    return;
  }
  const std::string key = std::exchange(projRemoveKey, std::string());
  projectReturnFocus = &projRemoveBtns[key];
  ctx.Redraw();
}

// [SECTION] Escape order

void App::handleEscape(Ctx& ctx) {
  if (ctx.input == nullptr) return;
  const int presses = ctx.input->TakeKeyPresses(Key::kEscape, 0);
  for (int i = 0; i < presses; ++i) escapeOnce(ctx);
}

bool App::escapeOnce(Ctx& ctx) {
  // 1.
  if (slash.open) {
    slash.open = false;
    slash.dismissed = slash.text;
    return true;
  }
  // 2. A busy form ignores the press, and nothing else closes.
  if (macros.form) {
    if (hooks.closeTextMacroForm) {
      hooks.closeTextMacroForm(ctx);
    } else if (!macros.form->busy) {
      macros.form.reset();
      th.focusTag = &macros.button;
    }
    return true;
  }
  // 3.
  if (macros.pop.open) {
    macros.pop.close();
    th.focusTag = &macros.button;
    return true;
  }
  // 4.
  if (projectPicker) {
    projectReturnFocus = projectPicker->browse;
    projectPicker.reset();
    editorMenu = nullptr;
    messageMenuKey.clear();
    messageMenuText.clear();
    return true;
  }
  // 5.
  if (!projRemoveKey.empty()) {
    closeProjectRemove(ctx);
    return true;
  }
  // 6, 7, 8.
  if (tasks.pop.open) {
    tasks.pop.close();
    return true;
  }
  if (sub.pop.open) {
    sub.pop.close();
    return true;
  }
  if (workspace.menuOpen) {
    workspace.menuOpen = false;
    return true;
  }
  // 9. A busy form lets the press fall through.
  if (workspace.form && !workspace.form->busy && !newTaskOpen) {
    workspace.form->cancelPluginAssets();
    workspace.form.reset();
    return true;
  }
  // 10.
  if (viewer) {
    viewer.reset();
    return true;
  }
  // 11. A document panel without a preview stays.
  if (document && document->preview) {
    document->preview->stop();
    document.reset();
    return true;
  }
  // 12, 13.
  if (editorMenu != nullptr) {
    editorMenu = nullptr;
    return true;
  }
  if (menus.messageMenuOpen()) {
    menus.closeMenus();
    return true;
  }
  // 14.
  if (ownMessage.open) {
    closeOwnMessageMenu(*this, true);
    return true;
  }
  // 15. A running own-message search.
  if (ownMessage.pending || ownMessage.cancel) {
    cancelOwnMessageSearch(*this);
    th.focusTag = &ownMessage.moreBtn;
    return true;
  }
  // 16, 17, 18.
  if (modelOpen) {
    modelOpen = false;
    return true;
  }
  if (screen == kScreenSettings && !taskDefaults.menu.empty()) {
    taskDefaults.menu.clear();
    return true;
  }
  if (newTaskOpen) {
    newTaskOpen = false;
    newTaskErr.clear();
    return true;
  }
  // 19 to 23.
  for (std::string* key : {&projRenameKey, &projMenuKey, &renameKey, &threadMenuKey}) {
    if (!key->empty()) {
      key->clear();
      return true;
    }
  }
  if (filterOpen) {
    filterOpen = false;
    return true;
  }
  return false;
}

// [SECTION] Title bar

Dims App::titleBar(Ctx& ctx) {
  bool is_max;
  {
    std::lock_guard lock(mu);
    is_max = maximized;
  }
  // 1. Window actions requested by the buttons, performed after the frame.
  deco.maximized = is_max;
  std::vector<WindowAction> actions;
  if (deco.minimize.Clicked(ctx)) actions.push_back(WindowAction::kMinimize);
  if (deco.maximize.Clicked(ctx)) actions.push_back(is_max ? WindowAction::kRestore : WindowAction::kMaximize);
  if (deco.close.Clicked(ctx)) actions.push_back(WindowAction::kClose);
  if (!actions.empty() && HasWindow()) {
    post([this, actions] {
      for (WindowAction a : actions) performWindowAction(a);
    });
  }
  const Palette& pal = th.p;
  const int bar_h = ctx.Dp(kTitleBarHeight);
  const int width = ctx.cs.max.w;
  // 2.
  const Dims bar = Exact(ctx, Size{width, bar_h}, [&](Ctx& c) {
    fill(c, pal.Panel);
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        c, {Flexed(1,
                   [&](Ctx& m) {
                     // 3. The move area: the brand mark and the title.
                     m.cs.min.h = m.cs.max.h;
                     m.ops->AddArea(Rect::Of({0, 0}, {m.cs.min.w, bar_h}), &move_area_, 0);
                     Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                         m, {Rigid([](Ctx& x) { return Spacer(x, 12, 0); }),
                             Rigid([&](Ctx& x) { return brandMark(x, kBrandMarkWidth); }),
                             Rigid([](Ctx& x) { return Spacer(x, 10, 0); }),
                             Flexed(1, [&](Ctx& x) {
                               LabelStyle t = label(x, windowTitle(), pal.Muted, 13);
                               t.maxLines = 1;
                               x.cs.min.w = 0;
                               const Dims d = t.Layout(x);
                               describeReadElsewhere(x, d.size);  // the window's name
                               return d;
                             })});
                     return Dims{m.cs.min};
                   }),
            Rigid([&](Ctx& b) { return winButton(b, WindowAction::kMinimize); }),
            Rigid([&](Ctx& b) { return winButton(b, is_max ? WindowAction::kRestore : WindowAction::kMaximize); }),
            Rigid([&](Ctx& b) { return winButton(b, WindowAction::kClose); })});
  });
  // 4.
  ctx.ops->PushOffset(Point{0, float(bar.size.h)});
  hline(ctx, pal.Line);
  ctx.ops->PopOffset();
  return Dims{{width, bar.size.h + 1}};
}

Dims App::winButton(Ctx& ctx, WindowAction a) {
  Clickable& click = a == WindowAction::kMinimize ? deco.minimize : a == WindowAction::kClose ? deco.close : deco.maximize;
  const Size sz{ctx.Dp(kWinButtonWidth), ctx.Dp(kTitleBarHeight)};
  const char* name = a == WindowAction::kMinimize ? "Свернуть окно"
                     : a == WindowAction::kClose  ? "Закрыть окно"
                     : a == WindowAction::kRestore ? "Восстановить окно"
                                                   : "Развернуть окно";
  describe(ctx, &click, sz, {.role = Role::kButton, .name = name});
  return clickable(ctx, click, [&](Ctx& c) {
    const bool hovered = click.Hovered(c);
    Color glyph = th.p.Fg;
    if (hovered) {
      if (a == WindowAction::kClose) {
        c.ops->FillRect(Rect::Of({0, 0}, sz), kCloseHover);
        glyph = rgb(0xFFFFFF);
      } else {
        c.ops->FillRect(Rect::Of({0, 0}, sz), th.p.Card2);
      }
    }
    const float cx = float(sz.w) / 2, cy = float(sz.h) / 2, s = float(c.Dp(5)), o = float(c.Dp(2));
    switch (a) {
      case WindowAction::kMinimize:
        strokeLine(c, glyph, {cx - s, cy}, {cx + s, cy});
        break;
      case WindowAction::kMaximize:
        strokeRect(c, glyph, Rect{cx - s, cy - s, cx + s, cy + s});
        break;
      case WindowAction::kRestore:
        strokeRect(c, glyph, Rect{cx - s, cy - s + o, cx + s - o, cy + s});
        strokeLine(c, glyph, {cx - s + o, cy - s + o}, {cx - s + o, cy - s});
        strokeLine(c, glyph, {cx - s + o, cy - s}, {cx + s, cy - s});
        strokeLine(c, glyph, {cx + s, cy - s}, {cx + s, cy + s - o});
        strokeLine(c, glyph, {cx + s, cy + s - o}, {cx + s - o, cy + s - o});
        break;
      case WindowAction::kClose:
        strokeLine(c, glyph, {cx - s, cy - s}, {cx + s, cy + s});
        strokeLine(c, glyph, {cx - s, cy + s}, {cx + s, cy - s});
        break;
    }
    // The focus ring lies inside the button: the title bar ends at the window's edge.
    if (!c.disabled && th.focusTag == &click) c.ops->StrokeRect(Rect::Of({0, 0}, sz), th.p.Accent, c.metric.DpF(2));
    return Dims{sz};
  });
}

// [SECTION] Spinner

Dims App::spinner(Ctx& ctx, float size) {
  const float s = ctx.metric.DpF(size), w = ctx.metric.DpF(2);
  const float r = (s - w) / 2, m = s / 2;
  const SpinnerPhase phase = SpinnerPhaseAt(ctx.now, kSpinnerTurnMs, kSpinnerStepMs);
  // Angles grow clockwise on the screen (y points down).
  ctx.ops->Arc({m, m}, r, phase.theta, phase.theta + float(1.5 * std::numbers::pi), w, th.p.Link);
  ctx.RedrawAt(phase.next);
  const int side = ctx.Dp(size);
  return Dims{{side, side}};
}

}  // namespace nolt::ui
