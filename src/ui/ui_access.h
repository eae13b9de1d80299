// The window's accessibility: the tree of each frame, the keyboard focus that
// Tab and Shift+Tab move through it, and its export to assistive technology.
// Clicks asked for by assistive technology and by Enter or Space on the
// focused control take the pointer's road: queued for the tag in the input
// of the next frame, they reach the control's click area like a press and
// release inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_style.h"

namespace nolt::access {
class Bus;
struct Tree;
}  // namespace nolt::access

namespace nolt::ui {

class AppAccess {
 public:
  AppAccess();
  ~AppAccess();  // stops the export
  AppAccess(const AppAccess&) = delete;
  AppAccess& operator=(const AppAccess&) = delete;

  // [SECTION] UI thread

  // Before the layout: the clicks asked for since the last frame go into the
  // input, and the focused control is the kit's focus target.
  void BeforeLayout(Input& input, Kit& kit);
  // After the replay: Tab and Shift+Tab move the focus; the tree is rebuilt
  // from the placed nodes and published when it changed. True when the focus
  // moved (the ring shows in another frame).
  bool AfterReplay(Input& input, Kit& kit, const std::vector<PlacedNode>& nodes, const std::vector<PlacedRun>& runs,
                   Size window, const std::string& title, Point origin);
  // The tree of the last frame, and how often it changed (tests).
  const AccessTree& tree() const { return tree_; }
  uint64_t revision() const { return revision_; }
  // The control holding the keyboard focus, or null.
  const void* focus() const { return focus_; }
  // The window went away: assistive technology sees an empty window.
  void WindowClosed();

  // Starts exporting to the accessibility bus on a thread of its own when
  // one is found (silently nothing otherwise); invalidate asks for a frame.
  void Start(std::function<void()> invalidate);
  // Ends the export and joins its thread.
  void Stop();

  // The node id of a tag in the last tree; 0 when none.
  uint32_t IdOf(const void* tag) const;

  // [SECTION] Any thread

  // Assistive technology asks to click the node, or to focus it; done in
  // the next frame when the node is still there.
  void RequestAction(uint32_t id);
  void RequestFocus(uint32_t id);
  // Assistive technology asks to replace code points [from, to) of a text
  // field by text; done in the next frame like the user's own typing.
  void RequestEdit(uint32_t id, int from, int to, std::string text);

 private:
  void publish(const std::string& title, Point origin);

  AccessTree tree_;
  uint64_t revision_ = 0;
  const void* focus_ = nullptr;
  const void* applied_ = nullptr;  // the focus target last handed to the kit
  std::string title_;
  Point origin_;
  bool published_ = false;

  // Node ids by tag, and the tags by id, of the last tree.
  std::unordered_map<const void*, uint32_t> ids_;
  std::unordered_map<uint32_t, const void*> tags_;
  std::unordered_map<std::string, uint32_t> untagged_;  // ids of the nodes without a tag, by place
  uint32_t next_id_ = 1;

  // Requests from the bus thread.
  std::mutex req_mu_;
  std::vector<uint32_t> actions_;  // guarded by req_mu_
  struct Edit {
    uint32_t id;
    int from, to;
    std::string text;
  };
  std::vector<Edit> edits_;        // guarded by req_mu_
  uint32_t focus_request_ = 0;     // guarded by req_mu_
  bool republish_ = false;         // guarded by req_mu_: the bus (re)connected

  std::function<void()> invalidate_;
  std::unique_ptr<access::Bus> bus_;
  std::thread thread_;
};

}  // namespace nolt::ui
