/*
 * Turns each frame's placed nodes into a tree with stable ids for assistive technology, and brings
 * its requests back into the UI. The bus callbacks only queue under req_mu_ and ask for a frame;
 * BeforeLayout empties the queues and resolves the ids through the maps the last publish built.
 * After the frame is placed, AfterReplay moves the focus, compares the new tree with tree_ and
 * publishes on a difference. The focus, the tree and the id maps have no lock, so BeforeLayout,
 * AfterReplay and WindowClosed belong on one thread.
 */
#include "ui/ui_access.h"

#include <algorithm>

#include "base/task.h"
#include "platform/accessibility.h"
#include "ui/kit/kit_editor.h"

namespace nolt::ui {

namespace {

// A node without a role is exported as a button; the label at the end only catches values outside
// the enumerators.
access::Role roleOf(Role r) {
  switch (r) {
    case Role::kNone:
    case Role::kButton: return access::Role::kButton;
    case Role::kCheckBox: return access::Role::kCheckBox;
    case Role::kSwitch: return access::Role::kSwitch;
    case Role::kRadio: return access::Role::kRadio;
    case Role::kTextField: return access::Role::kTextField;
    case Role::kList: return access::Role::kList;
    case Role::kListItem: return access::Role::kListItem;
    case Role::kMenu: return access::Role::kMenu;
    case Role::kMenuItem: return access::Role::kMenuItem;
    case Role::kTab: return access::Role::kTab;
    case Role::kHeading: return access::Role::kHeading;
    case Role::kImage: return access::Role::kImage;
    case Role::kProgress: return access::Role::kProgress;
    case Role::kLabel: return access::Role::kLabel;
    case Role::kPanel: return access::Role::kPanel;
    case Role::kParagraph: return access::Role::kParagraph;
    case Role::kLink: return access::Role::kLink;
    case Role::kPassword: return access::Role::kPassword;
  }
  return access::Role::kLabel;
}

// Focusable and checkable are not among the node's own state bits: they are derived here from its
// focusable flag and its role.
uint16_t statesOf(const AccessNode& n) {
  const uint16_t s = n.sem.states;
  uint16_t out = 0;
  if (s & kStateFocused) out |= access::kFocused;
  if (s & kStateSelected) out |= access::kSelected;
  if (s & kStateChecked) out |= access::kChecked;
  if (s & kStateExpanded) out |= access::kExpanded;
  if (s & kStateCollapsed) out |= access::kCollapsed;
  if (s & kStateDisabled) out |= access::kDisabled;
  if (s & kStateBusy) out |= access::kBusy;
  if (s & kStateMultiLine) out |= access::kMultiLine;
  if (s & kStateReadOnly) out |= access::kReadOnly;
  if (s & kStateOffscreen) out |= access::kOffscreen;
  if (n.focusable) out |= access::kFocusable;
  if (n.sem.role == Role::kCheckBox || n.sem.role == Role::kSwitch) out |= access::kCheckable;
  return out;
}

// Rounds halves away from zero, since the cast alone truncates: 2.5 gives 3, -2.5 gives -3.
int px(float v) { return int(v >= 0 ? v + 0.5f : v - 0.5f); }

}  // namespace

AppAccess::AppAccess() = default;

AppAccess::~AppAccess() { Stop(); }

// A second call while the bus exists changes nothing. invalidate_ is set before the thread starts,
// as the callbacks read it without a lock.
void AppAccess::Start(std::function<void()> invalidate) {
  if (bus_) return;
  invalidate_ = std::move(invalidate);
  access::Requests requests;
  requests.DoAction = [this](uint32_t id) { RequestAction(id); };
  requests.GrabFocus = [this](uint32_t id) { RequestFocus(id); };
  requests.EditText = [this](uint32_t id, int from, int to, std::string text) {
    RequestEdit(id, from, to, std::move(text));
  };
  // A newly connected bus needs the tree even when nothing on screen changed, so the flag makes
  // AfterReplay publish regardless of its comparison.
  requests.Connected = [this] {
    {
      std::lock_guard lock(req_mu_);
      republish_ = true;
    }
    if (invalidate_) invalidate_();
  };
  bus_ = std::make_unique<access::Bus>(std::move(requests));
  // Without an accessibility bus Run returns at once and nothing is exported.
  thread_ = std::thread([bus = bus_.get()] {
    SetThreadName("a11y-bus");
    (void)bus->Run();
  });
}

void AppAccess::Stop() {
  if (!bus_) return;
  // The thread holds a raw pointer to the bus, so it must be told to quit and joined before the
  // bus is destroyed.
  bus_->Quit();
  if (thread_.joinable()) thread_.join();
  bus_.reset();
}

void AppAccess::RequestAction(uint32_t id) {
  {
    std::lock_guard lock(req_mu_);
    actions_.push_back(id);
  }
  if (invalidate_) invalidate_();
}

void AppAccess::RequestFocus(uint32_t id) {
  {
    std::lock_guard lock(req_mu_);
    // Only the latest focus request survives until the next frame, while clicks and edits queue up
    // in order.
    focus_request_ = id;
  }
  if (invalidate_) invalidate_();
}

void AppAccess::RequestEdit(uint32_t id, int from, int to, std::string text) {
  {
    std::lock_guard lock(req_mu_);
    edits_.push_back({id, from, to, std::move(text)});
  }
  if (invalidate_) invalidate_();
}

// 0 can mean "none" because publish never hands it out as an id.
uint32_t AppAccess::IdOf(const void* tag) const {
  const auto it = ids_.find(tag);
  return it == ids_.end() ? 0 : it->second;
}

void AppAccess::BeforeLayout(Input& input, Kit& kit) {
  std::vector<uint32_t> actions;
  std::vector<Edit> edits;
  uint32_t focus_request = 0;
  {
    std::lock_guard lock(req_mu_);
    // Swapping keeps the lock short: the bus thread can queue again while these requests are
    // handled.
    actions.swap(actions_);
    edits.swap(edits_);
    focus_request = std::exchange(focus_request_, 0);
  }
  // An edit reaches an editor of the last frame that still takes input.
  for (Edit& e : edits) {
    const auto it = tags_.find(e.id);
    if (it == tags_.end()) continue;
    const AccessNode* n = tree_.Find(it->second);
    if (n == nullptr || !n->sem.editor || (n->sem.states & (kStateDisabled | kStateReadOnly))) continue;
    auto* ed = static_cast<Editor*>(const_cast<void*>(n->tag));
    const size_t len = ed->Len();
    // Clamps to the current length, with from never past to: with length 5, from 7 and to 3 become
    // an empty range at 3, a plain insertion. The length is read anew for each edit, as an earlier
    // one may have changed it.
    const size_t to = std::min(size_t(std::max(e.to, 0)), len), from = std::min(size_t(std::max(e.from, 0)), to);
    ed->Replace(from, to, e.text);
  }
  // The ids name nodes of the last tree; a tag is used only while the last
  // frame placed it, so nothing that went away is reached.
  for (uint32_t id : actions) {
    if (const auto it = tags_.find(id); it != tags_.end()) input.Activate(it->second);
  }
  if (focus_request != 0) {
    if (const auto it = tags_.find(focus_request); it != tags_.end()) {
      if (const AccessNode* n = tree_.Find(it->second); n != nullptr && n->focusable) {
        focus_ = n->tag;
        // An editor takes the keyboard too; it is alive, as it was in the last frame.
        if (n->sem.editor) kit.focusNext = static_cast<Editor*>(const_cast<void*>(n->tag));
      }
    }
  }
  // A press of the pointer takes the keyboard focus off the controls.
  if (input.PressedThisFrame()) focus_ = nullptr;
  // While an editor holds the keyboard, Enter and Space are left to it. Otherwise several presses
  // within one frame make a single activation.
  if (focus_ != nullptr && Editor::Current() == nullptr) {
    const int presses = input.TakeKeyPresses(Key::kReturn) + input.TakeKeyPresses(Key::kKeypadEnter) +
                        input.TakeKeyPresses(Key::kSpace);
    if (presses > 0) {
      const AccessNode* n = tree_.Find(focus_);
      if (n != nullptr && n->actionable) input.Activate(focus_);
    }
  }
  // Replaces the kit's target only when it is empty or still the one set here last time; a target
  // set elsewhere stays.
  if (kit.focusTag == nullptr || kit.focusTag == applied_) kit.focusTag = focus_;
  applied_ = focus_;
}

bool AppAccess::AfterReplay(Input& input, Kit& kit, const std::vector<PlacedNode>& nodes,
                            const std::vector<PlacedRun>& runs, Size window, const std::string& title, Point origin) {
  const int forward = input.TakeKeyPresses(Key::kTab);
  const int backward = input.TakeKeyPresses(Key::kTab, kModShift);
  AccessTree tree = BuildTree(nodes, runs, window, nullptr);
  const void* before = focus_;
  // Drops a focus whose control is gone before it can serve as a starting point or be handed on.
  if (focus_ != nullptr && tree.Find(focus_) == nullptr) focus_ = nullptr;
  if (forward + backward > 0) {
    Editor* editing = Editor::Current();
    // Tab continues from the focused control, else from the editor being typed in, else from no
    // position at all.
    const void* at = focus_ != nullptr ? focus_ : (editing != nullptr && tree.Find(editing) ? editing : nullptr);
    for (int i = 0; i < forward; ++i) at = NextFocus(tree, at, false);
    for (int i = 0; i < backward; ++i) at = NextFocus(tree, at, true);
    focus_ = at;
    const AccessNode* n = tree.Find(focus_);
    if (n != nullptr && n->sem.editor) {
      // The editor is in this frame's tree: it is alive until the next one takes the request.
      kit.focusNext = static_cast<Editor*>(const_cast<void*>(focus_));
    } else if (editing != nullptr) {
      // Without this the old editor would keep taking keys after the focus moved to another
      // control.
      editing->Blur();
    }
  }
  // Up and Down that no control took move the focus along its column (list
  // rows, menu items) while no editor holds the keyboard.
  if (focus_ != nullptr && Editor::Current() == nullptr) {
    const int down = input.TakeKeyPresses(Key::kDown), up = input.TakeKeyPresses(Key::kUp);
    for (int i = 0; i < down; ++i) focus_ = NextInColumn(tree, focus_, false);
    for (int i = 0; i < up; ++i) focus_ = NextInColumn(tree, focus_, true);
  }
  // The focused node: the control of the keyboard focus, else the editor holding it.
  const void* shown = focus_;
  if (shown == nullptr) {
    Editor* editing = Editor::Current();
    if (editing != nullptr && tree.Find(editing) != nullptr) shown = editing;
  }
  // Marked before the comparison below, so a focus move alone makes the tree differ and gets
  // published.
  for (AccessNode& n : tree.nodes) {
    if (n.tag != nullptr && n.tag == shown) n.sem.states |= kStateFocused;
  }
  bool republish = false;
  {
    std::lock_guard lock(req_mu_);
    republish = std::exchange(republish_, false);
  }
  // published_ turns true only once a connected bus was given a tree, so the first frame that sees
  // the connection publishes even an unchanged one.
  const bool first = !published_ && bus_ && bus_->Connected();
  if (!(tree == tree_) || title != title_ || !(origin == origin_) || first || republish) {
    // Must be taken before tree is moved from. A new title or origin publishes too but leaves
    // revision_ alone.
    const bool changed = !(tree == tree_);
    tree_ = std::move(tree);
    title_ = title;
    origin_ = origin;
    if (changed) ++revision_;
    publish(title, origin);
  }
  // A focus lost because its control vanished counts as a move as well.
  return focus_ != before;
}

void AppAccess::WindowClosed() {
  focus_ = nullptr;
  tree_ = AccessTree{};
  ++revision_;
  // Publishing the empty tree also empties the id maps, so requests arriving later find no node.
  publish("", {});
}

// Rebuilds the id maps even without a connected bus, as IdOf and the request handling depend on
// them.
void AppAccess::publish(const std::string& title, Point origin) {
  // Ids stay with their tags while they are on screen.
  std::unordered_map<const void*, uint32_t> ids;
  std::unordered_map<uint32_t, const void*> tags;
  auto tree = std::make_shared<access::Tree>();
  tree->title = title;
  tree->x = px(origin.x);
  tree->y = px(origin.y);
  tree->w = tree_.window.w;
  tree->h = tree_.window.h;
  tree->nodes.reserve(tree_.nodes.size());
  // Relies on parents standing before their children in the tree.
  std::vector<uint32_t> placed_ids;  // by tree index, for the parents
  placed_ids.reserve(tree_.nodes.size());
  // Nodes without a tag (labels, headings, plain groups) keep their ids
  // while their parent, role, name and place among their like stay.
  std::unordered_map<std::string, uint32_t> untagged;
  std::unordered_map<std::string, int> seen;
  std::string key;
  for (const AccessNode& n : tree_.nodes) {
    uint32_t id = 0;
    if (n.tag != nullptr) {
      const auto it = ids_.find(n.tag);
      id = it != ids_.end() ? it->second : 0;
    } else {
      key.assign(std::to_string(n.parent >= 0 ? placed_ids[size_t(n.parent)] : 0));
      key += '\x1f';
      key += char('a' + int(n.sem.role));
      key += n.sem.name;
      key += '\x1f';
      // The count is looked up by the key without its number, so the first "Size" label under
      // parent 4 ends in 0 and the second in 1. The separator keeps name and number apart: "Item1"
      // with 0 would otherwise equal "Item" with 10.
      key += std::to_string(seen[key]++);  // its place among its like
      const auto it = untagged_.find(key);
      if (it != untagged_.end()) id = it->second;
    }
    if (id == 0) {
      id = next_id_++;
      // Skips 0 when the counter wraps.
      if (next_id_ == 0) next_id_ = 1;
    }
    if (n.tag != nullptr) {
      ids[n.tag] = id;
      tags[id] = n.tag;
    } else {
      untagged[key] = id;
    }
    placed_ids.push_back(id);
    access::Node& out = tree->nodes.emplace_back();
    out.id = id;
    out.parent = n.parent >= 0 ? placed_ids[size_t(n.parent)] : 0;
    out.level = n.sem.level;
    out.uri = n.sem.uri;
    out.caret = n.sem.caret;
    out.sel_from = n.sem.selFrom;
    out.sel_to = n.sem.selTo;
    out.link_from = n.sem.linkFrom;
    out.link_to = n.sem.linkTo;
    out.role = roleOf(n.sem.role);
    out.name = n.sem.name;
    out.description = n.sem.description;
    out.text = n.sem.text;
    out.states = statesOf(n);
    out.x = px(n.rect.x0);
    out.y = px(n.rect.y0);
    // The size comes from the rounded edges, so neighbours sharing an edge still meet: 10.4 to
    // 20.6 gives x 10 and width 11, not 10.
    out.w = px(n.rect.x1) - out.x;
    out.h = px(n.rect.y1) - out.y;
    out.action = n.actionable;
    out.has_value = n.sem.max > n.sem.min;
    out.value = n.sem.value;
    out.min = n.sem.min;
    out.max = n.sem.max;
  }
  // Replaced only after the loop, which still reads the old maps; ids of vanished nodes are
  // dropped here.
  ids_ = std::move(ids);
  tags_ = std::move(tags);
  untagged_ = std::move(untagged);
  if (bus_ && bus_->Connected()) {
    bus_->Publish(std::move(tree));
    published_ = true;
  }
}

}  // namespace nolt::ui
