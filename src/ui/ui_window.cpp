// The window and the event loop: SDL2 + OpenGL 3 + ImGui on the UI thread.
// Frames are drawn only when something asks for one (an event, Invalidate, a
// timed redraw); otherwise the thread sleeps in SDL's wait, or on the mailbox
// while no window is open.
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <type_traits>

#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "base/task.h"
#include "core/core_state_peek.h"
#include "imgui.h"
#include "platform/heap.h"
#include "platform/window_area.h"
#include "ui/kit/kit_paste.h"
#include "ui/content/content_preview.h"
#include "ui/ui_app.h"
#include "ui/ui_damage.h"
#include "ui/ui_pacing.h"
#include "ui/ui_window.h"

namespace nolt::ui {

namespace {

void setWindowSystemHints() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
}

// A centred window of px pixels with an OpenGL 3.2 core context (double
// buffered); false with SDL's error when either cannot be made.
bool makeGLWindow(Size px, uint32_t flags, SDL_Window*& sdl, SDL_GLContext& gl, std::string& err) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  sdl = SDL_CreateWindow("Nolt", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, px.w, px.h,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | flags);
  gl = sdl != nullptr ? SDL_GL_CreateContext(sdl) : nullptr;
  if (sdl != nullptr && gl != nullptr) return true;
  err = SDL_GetError();
  if (sdl != nullptr) SDL_DestroyWindow(sdl);
  sdl = nullptr;
  return false;
}

// Frames follow one another at most at the display's rate, and never more
// than 60 times a second (a display that reports no rate counts as 60 Hz).
constexpr int kMaxFrameRate = 60;
// Width of the resize borders of a window without system decorations (px).
constexpr int kResizeBorder = 6;

Button ButtonOf(uint8_t b) {
  switch (b) {
    case SDL_BUTTON_RIGHT: return Button::kSecondary;
    case SDL_BUTTON_MIDDLE: return Button::kMiddle;
    default: return Button::kPrimary;
  }
}

uint8_t ModsOf(uint16_t m) {
  uint8_t out = 0;
  if (m & KMOD_CTRL) out |= kModCtrl;
  if (m & KMOD_SHIFT) out |= kModShift;
  if (m & KMOD_ALT) out |= kModAlt;
  if (m & KMOD_GUI) out |= kModSuper;
  return out;
}

// The mouse buttons held now (bit 1 << Button).
uint8_t HeldButtons() {
  const uint32_t held = SDL_GetMouseState(nullptr, nullptr);
  uint8_t out = 0;
  if (held & SDL_BUTTON_LMASK) out |= 1u << uint8_t(Button::kPrimary);
  if (held & SDL_BUTTON_RMASK) out |= 1u << uint8_t(Button::kSecondary);
  if (held & SDL_BUTTON_MMASK) out |= 1u << uint8_t(Button::kMiddle);
  return out;
}

Key KeyOf(SDL_Keycode k) {
  switch (k) {
    case SDLK_ESCAPE: return Key::kEscape;
    case SDLK_RETURN: return Key::kReturn;
    case SDLK_KP_ENTER: return Key::kKeypadEnter;
    case SDLK_TAB: return Key::kTab;
    case SDLK_SPACE: return Key::kSpace;
    case SDLK_LEFT: return Key::kLeft;
    case SDLK_RIGHT: return Key::kRight;
    case SDLK_UP: return Key::kUp;
    case SDLK_DOWN: return Key::kDown;
    case SDLK_HOME: return Key::kHome;
    case SDLK_END: return Key::kEnd;
    case SDLK_PAGEUP: return Key::kPageUp;
    case SDLK_PAGEDOWN: return Key::kPageDown;
    case SDLK_BACKSPACE: return Key::kBackspace;
    case SDLK_DELETE: return Key::kDelete;
    case SDLK_INSERT: return Key::kInsert;
    case SDLK_a: return Key::kA;
    case SDLK_c: return Key::kC;
    case SDLK_v: return Key::kV;
    case SDLK_x: return Key::kX;
    case SDLK_y: return Key::kY;
    case SDLK_z: return Key::kZ;
    default: return Key::kOther;
  }
}

// The key of an event. Under a layout without Latin letters (Russian) the
// letter keys report other symbols; the shortcuts then follow the key's place.
Key KeyOf(const SDL_Keysym& k) {
  const Key key = KeyOf(k.sym);
  if (key != Key::kOther || (k.sym >= 0 && k.sym < 0x80)) return key;
  switch (k.scancode) {
    case SDL_SCANCODE_A: return Key::kA;
    case SDL_SCANCODE_C: return Key::kC;
    case SDL_SCANCODE_V: return Key::kV;
    case SDL_SCANCODE_X: return Key::kX;
    case SDL_SCANCODE_Y: return Key::kY;
    case SDL_SCANCODE_Z: return Key::kZ;
    default: return Key::kOther;
  }
}

}  // namespace

// [SECTION] Frames without a window, and the frame body of the window

void App::RunFrame(Size px, float px_per_dp, std::vector<PointerEvent> pointer, std::vector<KeyEvent> keys,
                   std::vector<TextEvent> text, const std::function<void()>& new_frame) {
  fonts_.Settle();  // the atlas of the first frame may still be baking
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  if (new_frame) {
    new_frame();
  } else {
    io.DisplaySize = ImVec2(float(px.w), float(px.h));
    io.DeltaTime = 1.f / 60.f;
  }
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(float(px.w), float(px.h)));
  ImGui::Begin("##nolt", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoNav);
  input_.BeginFrame(std::move(pointer), std::move(keys));
  input_.SetText(std::move(text));
  // Clipboard reads asked for in the last frame are answered now.
  CurrentClipboard().Deliver();
  ops_.Reset();
  FrameRequests requests;
  Ctx ctx;
  ctx.cs = Constraints::Exact(px);
  ctx.metric = Metric{px_per_dp, px_per_dp};
  ctx.now = clock_.Now();
  ctx.input = &input_;
  ctx.ops = &ops_;
  ctx.kit = &th;
  ctx.requests = &requests;
  // A focus target lives for the frame after the one that set it.
  if (th.focusTag != nullptr && th.focusTag == stale_focus_tag_) th.focusTag = nullptr;
  stale_focus_tag_ = th.focusTag;
  access_.BeforeLayout(input_, th);
  frame(ctx);
  frame_metric_ = ctx.metric;
  placed_nodes_.clear();
  placed_runs_.clear();
  std::vector<Area> areas = ops_.Replay(ImGui::GetWindowDrawList(), Rect{0, 0, float(px.w), float(px.h)}, nullptr,
                                        &placed_nodes_, &placed_runs_);
  // The areas that the window system is told of.
  move_area_ = Rect{};
  button_areas_.clear();
  for (const Area& a : areas) {
    if (a.tag == &move_area_) move_area_ = a.rect;
    if (a.tag == &deco.minimize) button_areas_.emplace_back(a.rect, WindowAction::kMinimize);
    if (a.tag == &deco.maximize) button_areas_.emplace_back(a.rect, WindowAction::kMaximize);
    if (a.tag == &deco.close) button_areas_.emplace_back(a.rect, WindowAction::kClose);
  }
  input_.SetAreas(std::move(areas));
  accessFrame(px, requests);
  ImGui::End();
  ImGui::Render();
  last_requests_ = requests;
  last_frame_at_ = ctx.now;
  frames_.fetch_add(1);
  if (!new_frame && refreshFonts()) last_requests_.now = true;
  if (previous != nullptr && previous != imgui_) ImGui::SetCurrentContext(previous);
}

void App::accessFrame(Size px, FrameRequests& requests) {
  std::string title;
  {
    std::shared_lock lock(core.Mu);
    title = windowTitle();
  }
  Point origin;
  if (win_) {
    int x = 0, y = 0;
    SDL_GetWindowPosition(win_->sdl, &x, &y);
    origin = {float(x), float(y)};
  }
  // Workers move the focus (opening a dialogue) under Core::Mu and App's lock.
  std::shared_lock lock(core.Mu);
  Editor* asked = th.focusNext;
  if (access_.AfterReplay(input_, th, placed_nodes_, placed_runs_, px, title, origin)) requests.now = true;
  // An editor reached by Tab: the next frame starts from App's request.
  if (th.focusNext != asked) {
    std::lock_guard app_lock(mu);
    focusNext = th.focusNext;
  }
}

bool App::refreshFonts(bool background) {
  if (!(frame_metric_ == font_metric_)) {
    prepareFonts(frame_metric_);
    return true;
  }
  if (!fonts_.Dirty()) return false;
  if (background) {
    // Frames go on with the nearest sizes meanwhile; the atlas is taken
    // before the frame that follows its end.
    fonts_.RebuildInBackground([this] { Invalidate(); });
    return false;
  }
  fonts_.Rebuild();
  return true;
}

// [SECTION] Event loop

void App::wake() {
  const uint32_t type = wake_event_.load();
  if (type == 0 || wake_pending_.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  SDL_PushEvent(&e);
}

void App::Run() {
  setWindowSystemHints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    {
      std::unique_lock lock(core.Mu);
      core.logf("окно недоступно: %s", SDL_GetError());
    }
    std::lock_guard lock(mu);
    window_open_ = false;  // a Show before Run opens nothing now
    return;
  }
  wake_event_ = SDL_RegisterEvents(1);
  drops_ = std::make_unique<FileDrops>();
  clipboard_ = OpenWindowClipboard();
  SetClipboard(clipboard_.get());
  access_.Start([this] { Invalidate(); });
  for (;;) {
    RunPending();
    {
      std::unique_lock lock(mail_mu_);
      if (quit_) break;
      if (!win_) {
        // No window: sleep until another thread hands something over.
        mail_cv_.wait(lock, [&] { return quit_ || !mail_.empty(); });
        continue;
      }
    }
    // A frame is drawn when it is due; wake-ups before that only run their work.
    const TimePoint now = RealClock().Now();
    const TimePoint due = frameDueAt(now);
    int timeout = -1;
    if (due != TimePoint::max()) {
      timeout = due > now ? int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()) : 0;
    }
    SDL_Event e;
    const bool got = timeout < 0 ? SDL_WaitEvent(&e) != 0 : SDL_WaitEventTimeout(&e, timeout) != 0;
    if (got) {
      handleEvent(&e);
      while (SDL_PollEvent(&e)) handleEvent(&e);
    }
    RunPending();
    if (!win_) continue;
    const TimePoint t = RealClock().Now();
    if (frameDueAt(t) <= t) drawWindowFrame();
  }
  if (win_) closeWindow();
  {
    std::lock_guard lock(mu);
    window_open_ = false;  // a Show that the loop did not reach opens nothing
  }
  SetClipboard(nullptr);
  clipboard_.reset();
  access_.Stop();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TimePoint FrameDueAt(const FrameAsks& asks, TimePoint last, Duration interval) {
  TimePoint due = TimePoint::max();
  const TimePoint soon = last + interval, quiet = std::max(last + kQuietFrameInterval, soon);
  if (asks.now || (asks.model && asks.prompt)) due = soon;
  if (asks.model) due = std::min(due, quiet);
  if (asks.at) due = std::min(due, std::max(*asks.at, quiet));
  return due;
}

TimePoint App::frameDueAt(TimePoint now) const {
  FrameAsks asks;
  asks.now = redraw_ || input_since_frame_ || settle_;
  asks.model = model_changed_;
  asks.prompt = core.PromptRev.load(std::memory_order_acquire) > drawn_rev_;
  if (redraw_at_) {
    // A timed redraw follows the interface's clock; the loop waits in real time.
    const TimePoint clock_now = clock_.Now();
    asks.at = *redraw_at_ <= clock_now ? now : now + (*redraw_at_ - clock_now);
  }
  return FrameDueAt(asks, last_frame_start_, frame_interval_);
}

void App::handleEvent(const void* ev) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(ev);
  if (e.type == wake_event_.load()) {
    wake_pending_ = false;
    return;
  }
  if (!win_) return;
  if (drops_ && drops_->Handle(e)) return;
  // Escape belongs to the shell's Escape order; ImGui would revert an edit with it.
  const bool escape = (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.keysym.sym == SDLK_ESCAPE;
  if (!escape) ImGui_ImplSDL2_ProcessEvent(&e);
  int ww = 1, dw = 1, wh = 1, dh = 1;
  SDL_GetWindowSize(win_->sdl, &ww, &wh);
  SDL_GL_GetDrawableSize(win_->sdl, &dw, &dh);
  const float sx = ww > 0 ? float(dw) / float(ww) : 1, sy = wh > 0 ? float(dh) / float(wh) : 1;
  switch (e.type) {
    case SDL_MOUSEMOTION: {
      PointerEvent p;
      p.kind = PointerEvent::kMove;
      p.pos = {float(e.motion.x) * sx, float(e.motion.y) * sy};
      pending_pointer_.push_back(p);
      input_since_frame_ = true;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      PointerEvent p;
      p.kind = e.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::kPress : PointerEvent::kRelease;
      p.button = ButtonOf(e.button.button);
      p.pos = {float(e.button.x) * sx, float(e.button.y) * sy};
      p.mods = ModsOf(uint16_t(SDL_GetModState()));
      p.touch = e.button.which == SDL_TOUCH_MOUSEID;
      if (p.kind == PointerEvent::kPress) {
        p.buttons = uint8_t(HeldButtons() | 1u << uint8_t(p.button));
      }
      pending_pointer_.push_back(p);
      input_since_frame_ = true;
      break;
    }
    case SDL_MOUSEWHEEL: {
      PointerEvent p;
      p.kind = PointerEvent::kScroll;
      p.pos = input_.pointer();
      if (!pending_pointer_.empty()) p.pos = pending_pointer_.back().pos;
      p.scroll_x = e.wheel.preciseX;
      p.scroll_y = e.wheel.preciseY;
      pending_pointer_.push_back(p);
      input_since_frame_ = true;
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      pending_keys_.push_back(KeyEvent{KeyOf(e.key.keysym), e.type == SDL_KEYDOWN, ModsOf(e.key.keysym.mod),
                                       SDL_GetKeyName(e.key.keysym.sym)});
      input_since_frame_ = true;
      break;
    case SDL_TEXTINPUT:
      pending_text_.push_back(TextEvent{e.text.text, false, 0});
      input_since_frame_ = true;
      break;
    case SDL_TEXTEDITING:
      pending_text_.push_back(TextEvent{e.edit.text, true, e.edit.start});
      input_since_frame_ = true;
      break;
    case SDL_WINDOWEVENT: {
      if (e.window.windowID != win_->id) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          closeWindow();
          return;
        case SDL_WINDOWEVENT_LEAVE: {
          PointerEvent p;
          p.kind = PointerEvent::kLeave;
          p.buttons = HeldButtons();
          pending_pointer_.push_back(p);
          break;
        }
        case SDL_WINDOWEVENT_FOCUS_LOST: {
          PointerEvent p;
          p.kind = PointerEvent::kCancel;
          pending_pointer_.push_back(p);
          break;
        }
        default:
          break;
      }
      // A configuration event: decorations, maximised, and whether the
      // window counts as shown for the core.
      const uint32_t flags = SDL_GetWindowFlags(win_->sdl);
      int top = 0, left = 0, bottom = 0, right = 0;
      const bool borders = SDL_GetWindowBordersSize(win_->sdl, &top, &left, &bottom, &right) == 0 &&
                           (top > 0 || left > 0 || bottom > 0 || right > 0);
      {
        std::lock_guard lock(mu);
        decorated = borders;
        maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
      }
      const bool visible = (flags & SDL_WINDOW_MINIMIZED) == 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
      if (visible != sent_visible_) {
        sent_visible_ = visible;
        if (link_.SetWindowVisible) link_.SetWindowVisible(visible);
      }
      win_->present = true;
      redraw_ = true;
      break;
    }
    default:
      break;
  }
}

// [SECTION] Window life

namespace {

template <class W>
SDL_HitTestResult HitTest(SDL_Window* w, const SDL_Point* pt, void* data) {
  return static_cast<W*>(data)->hit(w, pt);
}

}  // namespace

Size MinWindowPixels(float px_per_dp, Size usable) {
  Size s{int(std::lround(float(kMinWindowSize.w) * px_per_dp)), int(std::lround(float(kMinWindowSize.h) * px_per_dp))};
  if (usable.w > 0) s.w = std::min(s.w, usable.w);
  if (usable.h > 0) s.h = std::min(s.h, usable.h);
  return s;
}

namespace {

// Sets the window's minimum size for px_per_dp once; a window smaller than
// the new minimum grows to it.
void ApplyMinimumSize(SDL_Window* sdl, float& applied, float px_per_dp) {
  if (applied == px_per_dp) return;
  applied = px_per_dp;
  Size usable{};
  SDL_Rect r{};
  const int display = SDL_GetWindowDisplayIndex(sdl);
  const bool known = display >= 0 && SDL_GetDisplayUsableBounds(display, &r) == 0;
  if (known) usable = Size{r.w, r.h};
  const Size min = MinWindowPixels(px_per_dp, usable);
  SDL_SetWindowMinimumSize(sdl, min.w, min.h);
  if (!known) return;
  // A window that grew past the screen's edge moves back onto it.
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(sdl, &x, &y);
  SDL_GetWindowSize(sdl, &w, &h);
  const int nx = std::max(r.x, std::min(x, r.x + r.w - w));
  const int ny = std::max(r.y, std::min(y, r.y + r.h - h));
  if (nx != x || ny != y) SDL_SetWindowPosition(sdl, nx, ny);
}

// The time between frames on the window's display.
Duration FrameInterval(SDL_Window* sdl) {
  SDL_DisplayMode mode{};
  int rate = kMaxFrameRate;
  const int display = SDL_GetWindowDisplayIndex(sdl);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    rate = std::min(mode.refresh_rate, kMaxFrameRate);
  }
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(1)) / rate;
}

// The framebuffer functions of the current context, where it has them.
void loadTarget(WindowTarget& t) {
  auto load = [](auto& fn, const char* name) { fn = reinterpret_cast<std::decay_t<decltype(fn)>>(SDL_GL_GetProcAddress(name)); };
  load(t.gen, "glGenFramebuffers");
  load(t.del, "glDeleteFramebuffers");
  load(t.bind, "glBindFramebuffer");
  load(t.attach, "glFramebufferTexture2D");
  load(t.status, "glCheckFramebufferStatus");
  load(t.blit, "glBlitFramebuffer");
}

void releaseTarget(WindowTarget& t) {
  if (t.fbo != 0 && t.del != nullptr) t.del(1, &t.fbo);
  if (t.tex != 0) glDeleteTextures(1, &t.tex);
  t.fbo = t.tex = 0;
  t.size = {};
}

// The kept pixels at the drawable's size, made again when it changed (their
// pixels are then undefined: the caller draws the frame whole). False where
// the context cannot keep them.
bool ensureTarget(WindowTarget& t, int w, int h, bool& fresh) {
  fresh = false;
  if (t.gen == nullptr || t.del == nullptr || t.bind == nullptr || t.attach == nullptr || t.status == nullptr ||
      t.blit == nullptr) {
    return false;
  }
  if (t.fbo != 0 && t.size.w == w && t.size.h == h) return true;
  releaseTarget(t);
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glGenTextures(1, &t.tex);
  glBindTexture(GL_TEXTURE_2D, t.tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, GLuint(last));
  t.gen(1, &t.fbo);
  t.bind(GL_FRAMEBUFFER, t.fbo);
  t.attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
  const bool ok = t.status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  t.bind(GL_FRAMEBUFFER, 0);
  if (!ok) {
    releaseTarget(t);
    t.gen = nullptr;  // not tried again in this context
    return false;
  }
  t.size = {w, h};
  fresh = true;
  return true;
}

// Copies the kept pixels' w x h at (x, y) from the lower left to the same
// place in the window's back buffer.
void copyKept(WindowTarget& t, int x, int y, int w, int h) {
  t.bind(GL_READ_FRAMEBUFFER, t.fbo);
  t.bind(GL_DRAW_FRAMEBUFFER, 0);
  t.blit(x, y, x + w, y + h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  t.bind(GL_FRAMEBUFFER, 0);
}

// Draws the frame's draw data where it changed the picture and shows it: a
// frame that changes nothing is not shown at all (unless the window system
// asked for the pixels); one that changes a part draws that part into the
// kept pixels, which then go to the window: that part alone where the
// window system can show part of the back buffer, else whole with a swap.
// W is App::Window.
// quiet: the core's model did not change since the last frame, and no input
// came.
template <class W>
void presentFrame(W& w, int dw, int dh, Color bg, bool quiet) {
  ImDrawData& data = *ImGui::GetDrawData();
  // The first copy from kept pixels is when software GL builds its copy
  // program (60 to 200 ms): it is made in a quiet frame, not in the frames
  // of a start, which the lists coming in ask for one after another.
  if (quiet && w.drawn) w.keep = true;
  w.drawn = true;
  bool fresh = false;
  const bool can_keep = w.keep && ensureTarget(w.target, dw, dh, fresh);
  // Kept pixels made just now hold nothing: this frame, drawn whole, goes to
  // the window directly, and the next one that changes anything is drawn
  // whole into them.
  const bool kept = can_keep && !fresh;
  if (fresh) w.damage.Reset();
  DamageRect area = w.damage.Next(data);
  if (area.Empty() && !w.present) return;
  // Only kept pixels can be drawn in part, and the draw data's coordinates
  // are the target's pixels only at a framebuffer scale of 1.
  const bool exact = data.FramebufferScale.x == 1 && data.FramebufferScale.y == 1 && data.DisplayPos.x == 0 &&
                     data.DisplayPos.y == 0;
  if ((!kept && (w.present || !area.Empty())) || (!exact && !area.Empty())) area = {0, 0, dw, dh};
  // Shown in part: a part of kept pixels that the window holds the rest of.
  const bool part = kept && !w.present && !area.Empty() && w.showsPart &&
                    (area.x0 > 0 || area.y0 > 0 || area.x1 < dw || area.y1 < dh);
  w.present = false;
  if (kept) w.target.bind(GL_FRAMEBUFFER, w.target.fbo);
  glViewport(0, 0, dw, dh);
  if (!area.Empty()) {
    glClearColor(float(bg.r) / 255.f, float(bg.g) / 255.f, float(bg.b) / 255.f, 1);
    glEnable(GL_SCISSOR_TEST);
    glScissor(area.x0, dh - area.y1, area.x1 - area.x0, area.y1 - area.y0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ClipDrawData(data, area);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
  }
  if (part) {
    // The back buffer outside the part may hold anything: only the part is shown.
    const int x = area.x0, y = dh - area.y1, pw = area.x1 - area.x0, ph = area.y1 - area.y0;
    copyKept(w.target, x, y, pw, ph);
    if (platform::ShowWindowArea(w.sdl, x, y, pw, ph)) return;
    w.showsPart = false;  // not offered: this frame and every later one go whole
  }
  if (kept) copyKept(w.target, 0, 0, dw, dh);
  SDL_GL_SwapWindow(w.sdl);
  if (fresh) {
    w.damage.Reset();
    // One pixel copied to the back buffer, which the next frame covers
    // whole, builds the copy program now.
    copyKept(w.target, 0, 0, 1, 1);
  }
}

}  // namespace

std::unique_ptr<FirstWindow> FirstWindow::Open() {
  // The settings are read ahead on a thread of their own while the window
  // is made.
  std::optional<core::Settings> early;
  std::jthread peek([&early] {
    SetThreadName("settings-peek");
    if (auto dir = core::DataDir()) early = core::PeekSettings(core::StatePath(*dir));
  });
  setWindowSystemHints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  std::unique_ptr<FirstWindow> w(new FirstWindow);
  std::string err;
  SDL_GLContext gl = nullptr;
  if (!makeGLWindow(kDefaultWindowSize, SDL_WINDOW_HIDDEN, w->sdl_, gl, err)) return nullptr;
  w->gl_ = gl;
  peek.join();
  // Shown now at the saved size, filled with the theme's background, while
  // the state is still being read; hidden (for the App to size and show)
  // when the file could not be read up to its settings.
  if (early) {
    const Size dp = InitialWindowSize(*early);
    const float px_per_dp = DesktopPixelsPerDp();
    SDL_SetWindowSize(w->sdl_, int(float(dp.w) * px_per_dp), int(float(dp.h) * px_per_dp));
    SDL_SetWindowPosition(w->sdl_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_ShowWindow(w->sdl_);
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(w->sdl_, &dw, &dh);
    const Color bg = PaletteFor(early->Theme).Bg;
    glViewport(0, 0, dw, dh);
    glClearColor(float(bg.r) / 255.f, float(bg.g) / 255.f, float(bg.b) / 255.f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(w->sdl_);
  }
  return w;
}

FirstWindow::~FirstWindow() {
  if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
  if (sdl_ != nullptr) SDL_DestroyWindow(sdl_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);  // the App's loop holds its own start of it
}

void App::openWindow() {
  if (win_) {
    SDL_RaiseWindow(win_->sdl);
    redraw_ = true;
    return;
  }
  {
    std::lock_guard lock(mu);
    window_open_ = true;
  }
  Size dp;
  {
    std::shared_lock lock(core.Mu);
    dp = InitialWindowSize(core.state.Settings);
  }
  const Size px{int(float(dp.w) * px_per_dp_), int(float(dp.h) * px_per_dp_)};
  auto w = std::make_unique<Window>();
  std::string err;
  if (first_window_) {
    // Made before the core was open: sized and shown now, unless it shows
    // already (where the user may have moved it since).
    std::unique_ptr<FirstWindow> first = std::move(first_window_);
    w->sdl = std::exchange(first->sdl_, nullptr);
    w->gl = std::exchange(first->gl_, nullptr);
    int cw = 0, ch = 0;
    SDL_GetWindowSize(w->sdl, &cw, &ch);
    const bool shown = (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN) != 0;
    if (!shown || cw != px.w || ch != px.h) SDL_SetWindowSize(w->sdl, px.w, px.h);
    if (!shown) {
      SDL_SetWindowPosition(w->sdl, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      SDL_ShowWindow(w->sdl);
    }
  } else if (!makeGLWindow(px, 0, w->sdl, w->gl, err)) {
    {
      std::lock_guard lock(mu);
      window_open_ = false;
    }
    std::unique_lock lock(core.Mu);
    core.logf("окно закрыто с ошибкой: %s", err.c_str());
    return;
  }
  ApplyMinimumSize(w->sdl, w->minPxPerDp, px_per_dp_);
  w->id = SDL_GetWindowID(w->sdl);
  frame_interval_ = FrameInterval(w->sdl);
  SDL_GL_MakeCurrent(w->sdl, w->gl);
  SDL_GL_SetSwapInterval(1);
  ImGui::SetCurrentContext(imgui_);
  ImGui_ImplSDL2_InitForOpenGL(w->sdl, w->gl);
  ImGui_ImplOpenGL3_Init("#version 150");
  {
    // The backend makes its shaders with a font texture of its own, in RGBA:
    // it gets a 1 x 1 stand-in atlas, and the real one goes up below.
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas stand_in;
    stand_in.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(1));
    stand_in.TexPixelsAlpha8[0] = 0xFF;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    ImFontAtlas* atlas = std::exchange(io.Fonts, &stand_in);
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = atlas;
  }
  loadTarget(w->target);
  w->cursors[int(Cursor::kDefault)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  w->cursors[int(Cursor::kHand)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  w->cursors[int(Cursor::kText)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
  w->cursors[int(Cursor::kResizeH)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
  // The logos as textures of this window's GL context.
  for (logoImage* logo : {logoLight.get(), logoDark.get()}) {
    if (logo == nullptr) continue;
    if (logo->rgba.empty()) {
      std::unique_ptr<logoImage> again = decodeLogo(logo->png);
      if (again == nullptr || !(again->size == logo->size)) continue;
      logo->rgba = std::move(again->rgba);
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, logo->size.w, logo->size.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, logo->rgba.data());
    logo->op.id = reinterpret_cast<void*>(uintptr_t(tex));
    NoteTexturesChanged();
    w->textures.push_back(tex);
    logo->rgba = {};  // the texture holds it now
  }
  uploadFonts(*w);
  // The drawn title bar's move area, buttons and resize borders, told to the
  // window system; with system decorations everything is normal.
  w->hit = [this](SDL_Window* sw, const SDL_Point* pt) {
    bool drawn;
    {
      std::lock_guard lock(mu);
      drawn = !decorated && !maximized;
    }
    if (!drawn) return SDL_HITTEST_NORMAL;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(sw, &ww, &wh);
    const bool l = pt->x < kResizeBorder, r = pt->x >= ww - kResizeBorder;
    const bool t = pt->y < kResizeBorder, b = pt->y >= wh - kResizeBorder;
    if (t && l) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (t && r) return SDL_HITTEST_RESIZE_TOPRIGHT;
    if (b && l) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (b && r) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (t) return SDL_HITTEST_RESIZE_TOP;
    if (b) return SDL_HITTEST_RESIZE_BOTTOM;
    if (l) return SDL_HITTEST_RESIZE_LEFT;
    if (r) return SDL_HITTEST_RESIZE_RIGHT;
    const Point p{float(pt->x), float(pt->y)};
    for (const auto& [rect, action] : button_areas_) {
      if (rect.Contains(p)) return SDL_HITTEST_NORMAL;
    }
    return move_area_.Contains(p) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
  };
  SDL_SetWindowHitTest(w->sdl, HitTest<Window>, w.get());
  win_ = std::move(w);
  last_size_dp_ = {};
  sent_visible_ = true;
  if (link_.SetWindowVisible) link_.SetWindowVisible(true);
  if (link_.WakeAll) link_.WakeAll();
  redraw_ = true;
}

void App::closeWindow() {
  if (!win_) return;
  if (document && document->preview) {
    document->preview->stop();
    document.reset();
  }
  ImGui::SetCurrentContext(imgui_);
  SDL_GL_MakeCurrent(win_->sdl, win_->gl);
  if (!win_->textures.empty()) glDeleteTextures(GLsizei(win_->textures.size()), win_->textures.data());
  if (win_->fontTexture != 0) glDeleteTextures(1, &win_->fontTexture);
  releaseTarget(win_->target);
  fonts_.Settle();
  fonts_.WaitBuild();  // its end wakes a window that is gone
  ImGui::GetIO().Fonts->SetTexID(nullptr);
  for (logoImage* logo : {logoLight.get(), logoDark.get()}) {
    if (logo != nullptr) logo->op.id = nullptr;
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  for (SDL_Cursor* c : win_->cursors) {
    if (c != nullptr) SDL_FreeCursor(c);
  }
  SDL_GL_DeleteContext(win_->gl);
  SDL_DestroyWindow(win_->sdl);
  win_.reset();
  access_.WindowClosed();
  pending_pointer_.clear();
  pending_keys_.clear();
  input_since_frame_ = settle_ = false;
  redraw_at_.reset();
  redraw_ = false;
  model_changed_ = false;
  {
    std::lock_guard lock(mu);
    window_open_ = false;
  }
  {
    std::unique_lock lock(core.Mu);
    core.Viewing.clear();
  }
  sent_visible_ = false;
  if (link_.SetWindowVisible) link_.SetWindowVisible(false);
  // The size in dp of the last frame; nothing when no frame was drawn.
  if (last_size_dp_.w > 0) {
    const Size s = last_size_dp_;
    core.UpdateSettings([s](core::Settings& st) {
      st.WindowWidth = s.w;
      st.WindowHeight = s.h;
    });
  }
}

void App::drawWindowFrame() {
  if (!win_) return;
  const bool took_input = input_since_frame_;
  const bool quiet = core.Rev.load(std::memory_order_acquire) == drawn_rev_ && !took_input;
  last_frame_start_ = RealClock().Now();
  redraw_ = false;
  model_changed_ = false;
  // Read before the frame reads the model: a change after it asks again.
  drawn_rev_ = core.Rev.load(std::memory_order_acquire);
  settle_ = false;
  input_since_frame_ = false;
  redraw_at_.reset();
  SDL_GL_MakeCurrent(win_->sdl, win_->gl);
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(win_->sdl, &dw, &dh);
  // The interface scale does not enter the saved size; the system's does.
  last_size_dp_ = WindowSizeDp(Size{dw, dh}, px_per_dp_);
  if (fonts_.TakeBuilt()) {
    ImGui::GetIO().Fonts = fonts_.atlas();
    uploadFonts(*win_);
  }
  RunFrame(Size{dw, dh}, px_per_dp_, std::exchange(pending_pointer_, {}), std::exchange(pending_keys_, {}),
           std::exchange(pending_text_, {}), [] {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
  });
  // The smallest window follows the interface scale: a larger scale needs
  // more pixels for the same layout.
  if (win_->minPxPerDp != frame_metric_.pxPerDp) {
    ApplyMinimumSize(win_->sdl, win_->minPxPerDp, frame_metric_.pxPerDp);
    redraw_ = true;
  }
  presentFrame(*win_, dw, dh, th.p.Bg, quiet);
  if (refreshFonts(true)) {
    uploadFonts(*win_);
    redraw_ = true;
  }
  const Cursor c = input_.CursorShape();
  if (c != win_->cursor && win_->cursors[int(c)] != nullptr) {
    SDL_SetCursor(win_->cursors[int(c)]);
    win_->cursor = c;
  }
  if (last_requests_.now) redraw_ = true;
  if (last_requests_.at) redraw_at_ = last_requests_.at;
  // What the input changed may show only in the next frame (editors run at
  // paint time); one more frame settles it.
  if (took_input) settle_ = true;
}

void App::uploadFonts(Window& win) {
  fonts_.Settle();
  ImGuiIO& io = ImGui::GetIO();
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // One channel read as white with that alpha (a quarter of an RGBA
  // texture) where the context can swizzle; else RGBA.
  const bool swizzle = major > 3 || (major == 3 && minor >= 3);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  if (swizzle) {
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  } else {
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  if (pixels == nullptr) return;
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  if (win.fontTexture == 0) glGenTextures(1, &win.fontTexture);
  glBindTexture(GL_TEXTURE_2D, win.fontTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (swizzle) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    const GLint rgba[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, rgba);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  glBindTexture(GL_TEXTURE_2D, GLuint(last));
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(win.fontTexture)));
  io.Fonts->ClearTexData();
  NoteTexturesChanged();
  // The atlas's pixels sit amid the heap once let go of.
  platform::ReleaseFreedMemory();
}

void App::performWindowAction(WindowAction a) {
  if (!win_) return;
  switch (a) {
    case WindowAction::kMinimize: SDL_MinimizeWindow(win_->sdl); break;
    case WindowAction::kMaximize: SDL_MaximizeWindow(win_->sdl); break;
    case WindowAction::kRestore: SDL_RestoreWindow(win_->sdl); break;
    case WindowAction::kClose: closeWindow(); break;
  }
}

}  // namespace nolt::ui
