// Project drag reordering: each project row's gesture moves the pressed
// project, the list body's row positions of this frame choose where it
// would land, and a release hands the move to the core's project order on a
// task of its own. Frame task.
#include <cmath>

#include "ui/sidebar/sidebar_state.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

// A press counts as a drag once it moved more than this (dp).
constexpr float kDragThreshold = 6;
// A row takes the drop while the pointer is above its top plus this (dp).
constexpr float kDropZone = 18;

int listY(const SidebarState& side, const std::string& key, Point pos) {
  auto it = side.projY.find(key);
  return int(std::trunc(pos.y)) + (it != side.projY.end() ? it->second : 0);
}

}  // namespace

void updateProjectDrag(App& a, Ctx& ctx, const std::string& key, DragGesture& drag) {
  SidebarState& side = sideOf(a);
  for (const DragEvent& e : drag.Events(ctx)) {
    switch (e.kind) {
      case DragEvent::kPress:
        side.dragProj = key;
        side.dragMoved = false;
        side.dragPressY = e.pos.y;
        side.dragY = listY(side, key, e.pos);
        break;
      case DragEvent::kDrag:
        if (side.dragProj != key) break;
        side.dragY = listY(side, key, e.pos);
        if (std::abs(e.pos.y - side.dragPressY) > float(ctx.Dp(kDragThreshold))) side.dragMoved = true;
        ctx.Redraw();
        break;
      case DragEvent::kRelease:
        if (side.dragProj == key && side.dragMoved) {
          core::Core* c = &a.core;
          sidebarGo(a, [c, key, target = side.dropBefore, shown = side.projShown] {
            c->MoveProject(key, target, shown);
          });
        }
        side.dragProj.clear();
        side.dragMoved = false;
        ctx.Redraw();
        break;
      case DragEvent::kCancel:
        side.dragProj.clear();
        side.dragMoved = false;
        ctx.Redraw();
        break;
    }
  }
}

void updateDropTarget(App& a, Ctx& ctx) {
  SidebarState& side = sideOf(a);
  if (!side.dragMoved || side.dragProj.empty()) {
    side.dropBefore.clear();
    return;
  }
  const int zone = ctx.Dp(kDropZone);
  const std::string* last = nullptr;
  for (const std::string& key : side.projShown) {
    auto it = side.projY.find(key);
    if (it == side.projY.end()) continue;
    if (key != side.dragProj && side.dragY < it->second + zone) {
      side.dropBefore = key;
      return;
    }
    last = &key;
  }
  side.dropBefore.clear();
  if (last == nullptr) return;
  for (size_t i = 0; i + 1 < side.projShown.size(); ++i) {
    if (&side.projShown[i] == last) {
      side.dropBefore = side.projShown[i + 1];
      return;
    }
  }
}

}  // namespace nolt::ui
