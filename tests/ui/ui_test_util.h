// Helpers of the interface tests: a kit context without a window, and an App
// over a detached core whose frames run headless.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/core.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_style.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_fonts.h"

namespace nolt::ui::testing {

// The embedded fonts, built once for all kit tests.
inline FontSet& SharedFonts() {
  static FontSet fonts(EmbeddedAssets(), EmbeddedBuiltinFonts());
  return fonts;
}

// A layout context over a fresh op list: constraints loose up to max.
struct KitHarness {
  Kit kit;
  Ops ops;
  Input input;
  FrameRequests requests;

  explicit KitHarness(Palette p = kDarkPalette) {
    kit.p = p;
    kit.fonts = &SharedFonts();
  }
  Ctx Make(Size max, float px_per_dp = 1) {
    Ctx c;
    c.cs = Constraints::Loose(max);
    c.metric = Metric{px_per_dp, px_per_dp};
    c.input = &input;
    c.ops = &ops;
    c.kit = &kit;
    c.requests = &requests;
    return c;
  }
  // Ends a frame: the areas of the ops become the next frame's, and the
  // pointer events are routed against them.
  void NextFrame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    input.SetAreas(ops.Replay(nullptr, Rect{0, 0, 1e6f, 1e6f}));
    ops.Reset();
    input.BeginFrame(std::move(pointer), std::move(keys));
  }
  // The ops of one kind, in order.
  std::vector<Op> OpsOf(OpKind kind) const {
    std::vector<Op> out;
    for (const Op& op : ops.ops()) {
      if (op.kind == kind) out.push_back(op);
    }
    return out;
  }
};

inline PointerEvent Press(Point at, Button b = Button::kPrimary) {
  PointerEvent e;
  e.kind = PointerEvent::kPress;
  e.button = b;
  e.pos = at;
  return e;
}

inline PointerEvent Release(Point at, Button b = Button::kPrimary) {
  PointerEvent e;
  e.kind = PointerEvent::kRelease;
  e.button = b;
  e.pos = at;
  return e;
}

inline KeyEvent EscapePress() { return KeyEvent{Key::kEscape, true, 0}; }

// Stores a dialogue of a server in the core (archived or not), as a refresh would.
inline void StoreThread(core::Core& core, const std::string& server, const std::string& id, Json data,
                        bool archived = false) {
  std::unique_lock lock(core.Mu);
  core::Thread t;
  t.ServerID = server;
  data["id"] = id;
  t.Data = std::move(data);
  const std::string key = t.Key();
  if (archived) {
    core.Archived[key] = std::move(t);
  } else {
    core.Threads[key] = std::move(t);
  }
}

// Stores n command approvals of a dialogue; the caller holds the core's lock.
inline void StoreRequestsLocked(core::Core& core, const std::string& server, const std::string& thread, int n) {
  for (int i = 0; i < n; ++i) {
    core::Request r;
    r.ServerID = server;
    r.ID = RawJson::Of(Json(thread + "/" + std::to_string(i)));
    r.Method = core::kMethodCommandApproval;
    r.Params = {{"threadId", thread}};
    core.Requests[r.Key()] = r;
  }
}
// Stores an executor approval of a dialogue that waits until expires (Unix
// s); the caller holds the core's lock.
inline core::ExecutorApproval& StoreApprovalLocked(core::Core& core, const std::string& server,
                                                   const std::string& thread, const std::string& id,
                                                   int64_t expires) {
  core::ExecutorApproval a;
  a.ServerID = server;
  a.Job.ID = "job-" + id;
  a.Job.ThreadID = thread;
  a.Job.State = "awaiting_approval";
  a.Approval.ID = id;
  a.Approval.JobID = a.Job.ID;
  a.Approval.State = "pending";
  a.Approval.ExpiresAt = expires;
  return core.ExecutorApprovals[a.Key()] = std::move(a);
}

// [SECTION] Reading and clicking an App's last frame

// Whether the last frame drew a text run equal to s.
inline bool Shows(const App& app, std::string_view s) {
  for (const Op& op : app.FrameOps().ops()) {
    if (op.kind == OpKind::kText && app.FrameOps().TextAt(op) == s) return true;
  }
  return false;
}
// Whether a text run of the last frame contains s.
inline bool ShowsPart(const App& app, std::string_view s) {
  for (const Op& op : app.FrameOps().ops()) {
    if (op.kind == OpKind::kText && app.FrameOps().TextAt(op).find(s) != std::string_view::npos) return true;
  }
  return false;
}
// The texts of the last frame in drawing order.
inline std::vector<std::string> Texts(const App& app) {
  std::vector<std::string> out;
  for (const Op& op : app.FrameOps().ops()) {
    if (op.kind == OpKind::kText) out.emplace_back(app.FrameOps().TextAt(op));
  }
  return out;
}
// Clicks the centre of a click area of the last frame with frame(); false
// when the last frame had no such area taking input.
template <class FrameFn>
bool ClickTag(App& app, const void* tag, FrameFn&& frame) {
  for (const Area& a : app.FrameInput().areas()) {
    if (a.tag != tag || (a.flags & kAreaDisabled)) continue;
    const Point at{(a.rect.x0 + a.rect.x1) / 2, (a.rect.y0 + a.rect.y1) / 2};
    frame(std::vector<PointerEvent>{Press(at), Release(at)});
    return true;
  }
  return false;
}
// Runs frames until cond holds or the limit passes (real time: the tasks
// the frames start run on the pool, which a loaded machine may hold up).
template <class FrameFn>
bool FramesUntil(const std::function<bool()>& cond, FrameFn&& frame,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    frame(std::vector<PointerEvent>{});
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// One node of the accessibility tree as expected: its role, name and
// description (unchecked when null), its states under mask, and the group
// holding it (unchecked when null).
struct WantNode {
  const char* what;
  const void* tag;
  Role role;
  std::string name;
  const char* description;
  uint16_t states = 0;
  const void* parent = nullptr;
  uint16_t mask = kStateExpanded | kStateCollapsed | kStateChecked | kStateSelected | kStateDisabled | kStateBusy;
};

// Checks each wanted node against the node of its tag in tree.
inline void ExpectNodes(const AccessTree& tree, std::initializer_list<WantNode> wants) {
  for (const WantNode& w : wants) {
    SCOPED_TRACE(w.what);
    const AccessNode* n = tree.Find(w.tag);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sem.role, w.role);
    EXPECT_EQ(n->sem.name, w.name);
    if (w.description != nullptr) {
      EXPECT_EQ(n->sem.description, w.description);
    }
    EXPECT_EQ(n->sem.states & w.mask, w.states);
    if (w.parent != nullptr) {
      ASSERT_GE(n->parent, 0);
      EXPECT_EQ(tree.nodes[size_t(n->parent)].tag, w.parent);
    }
  }
}

// An App over a detached core with a fake clock; frames of 1120 x 740 px.
class AppFixture : public ::testing::Test {
 protected:
  void Make(core::State state = {}, AppOptions options = {}) {
    core_ = core::Core::NewDetached(std::move(state), nullptr, &clock_);
    options.clock = &clock_;
    if (options.pixelsPerDp == 0) options.pixelsPerDp = 1;
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
  }
  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}) {
    app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), std::move(keys));
  }
  void Click(Point at) { Frame({Press(at), Release(at)}); }

  FakeClock clock_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

}  // namespace nolt::ui::testing
