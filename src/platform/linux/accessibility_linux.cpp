// The accessibility tree over AT-SPI2 with sd-bus. One loop thread (Run)
// owns the connection to the accessibility bus: it registers the
// application with the registry (Socket.Embed), serves every object through
// one fallback vtable per interface under the accessible prefix, and sends
// the events of each published tree against the one before it. Publish
// hands a tree over under a small lock and wakes the loop.
//
// Objects: the application at .../root, its window at .../window and each
// node at .../n<id>, a child of the window or of the node holding it, in
// reading order.
//
// Index
// [SECTION] Events
// [SECTION] Lookup
// [SECTION] org.a11y.atspi.Accessible, Application, Component, Action, Text, EditableText, Hyperlink, Hypertext, Value, Cache
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text/utf8.h"
#include "platform/accessibility.h"
#include "platform/linux/bus_linux.h"

namespace nolt::access {
namespace {

using platform::BusPtr;
using platform::BusSlotPtr;

// The prefix of every object served from the tree. Run registers the vtables and the enumerator
// under it, nodePath builds on it and parsePath strips it again, so these have to change together.
constexpr const char* kPrefix = "/org/a11y/atspi/accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kWindowPath = "/org/a11y/atspi/accessible/window";
// Sent with an empty bus name as the reference to no object, for instance for a child index out of
// range.
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kHyperlink = "org.a11y.atspi.Hyperlink";
constexpr const char* kHypertext = "org.a11y.atspi.Hypertext";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kEventFocus = "org.a11y.atspi.Event.Focus";

// The AT-SPI role numbers used here.
constexpr uint32_t kRoleApplication = 75, kRoleFrame = 23;

// AT-SPI state numbers.
enum AtspiState : uint32_t {
  // These are bit positions, not masks: getState puts number st into word st / 32 at bit st % 32.
  // It has two words, so a number has to stay below 64.
  kActive = 1, kBusyState = 3, kCheckedState = 4, kCollapsedState = 5, kEditable = 7, kEnabled = 8,
  kExpandable = 9, kExpandedState = 10, kFocusableState = 11, kFocusedState = 12, kMultiLineState = 17,
  kSelectable = 22, kSelectedState = 23, kSensitive = 24, kShowing = 25, kSingleLine = 26, kVisible = 30,
  kCheckableState = 41, kReadOnlyState = 43,
};

// An event's variant: nothing (an int 0), a text or an object reference.
struct EventData {
  // Selects the branch in emit. The default makes a plain {} send the integer 0. For 'o', text
  // holds an object path on our own connection, and emit adds the bus name.
  char kind = 'i';  // 'i', 's' or 'o' (a reference)
  std::string text;
};

// Maps our role to AT-SPI's number. A value outside the listed roles falls to 29, the number of a
// label, so a caller gets a valid role in any case.
uint32_t roleNumber(Role r) {
  switch (r) {
    case Role::kButton: return 43;
    case Role::kCheckBox: return 7;
    case Role::kSwitch: return 62;  // a toggle button: AT-SPI 2.46 has no switch role
    case Role::kRadio: return 44;
    case Role::kTextField: return 79;
    case Role::kList: return 31;
    case Role::kListItem: return 32;
    case Role::kMenu: return 33;
    case Role::kMenuItem: return 35;
    case Role::kTab: return 37;
    case Role::kHeading: return 83;
    case Role::kImage: return 27;
    case Role::kProgress: return 42;
    case Role::kLabel: return 29;
    case Role::kPanel: return 39;
    case Role::kParagraph: return 73;
    case Role::kLink: return 88;
    case Role::kPassword: return 40;
  }
  return 29;
}

// Names the numbers roleNumber gives, plus the two for the application and the window. 29 has no
// case of its own and comes out as "label" through the default. A role added to roleNumber needs a
// line here too, or it is announced as a label.
const char* roleName(uint32_t role) {
  switch (role) {
    case 43: return "push button";
    case 7: return "check box";
    case 62: return "toggle button";
    case 44: return "radio button";
    case 79: return "entry";
    case 31: return "list";
    case 32: return "list item";
    case 33: return "menu";
    case 35: return "menu item";
    case 37: return "page tab";
    case 83: return "heading";
    case 27: return "image";
    case 42: return "progress bar";
    case 39: return "panel";
    case 73: return "paragraph";
    case 88: return "link";
    case 40: return "password text";
    case kRoleApplication: return "application";
    case kRoleFrame: return "frame";
    default: return "label";
  }
}

// The AT-SPI state set of a node as a list of state numbers.
bool isTextField(const Node& n) { return n.role == Role::kTextField || n.role == Role::kPassword; }

// Whether the node serves the Text interface: fields, and nodes of text.
bool hasText(const Node& n) {
  // find and getInterfaces both ask this, so the interfaces a node lists and those it answers stay
  // the same. Paragraphs, headings, links and labels count even with an empty text, because
  // servedText then gives their name.
  return isTextField(n) || !n.text.view().empty() || n.role == Role::kParagraph || n.role == Role::kHeading ||
         n.role == Role::kLink || n.role == Role::kLabel;
}

// The text a node serves: a field's content, else its text or its name.
std::string_view servedText(const Node& n) {
  // An empty field serves the empty string, not its name; otherwise its label would be read out as
  // if it had been typed in. The view points into the node, so the tree must be held for as long
  // as the view is used.
  return isTextField(n) || !n.text.empty() ? n.text.view() : std::string_view(n.name);
}

// Translates our state bits into AT-SPI numbers, partly by absence: a node is visible and showing
// unless kOffscreen is set, enabled and sensitive unless kDisabled is set.
std::vector<uint32_t> atspiStates(const Node& n) {
  std::vector<uint32_t> s;
  // An assignment, which replaces the whole list, so it has to stay ahead of the push_back calls.
  if (!(n.states & kOffscreen)) s = {kVisible, kShowing};
  if (!(n.states & kDisabled)) {
    s.push_back(kEnabled);
    s.push_back(kSensitive);
  }
  if (n.states & kFocusable) s.push_back(kFocusableState);
  if (n.states & kFocused) s.push_back(kFocusedState);
  // A node is reported as selectable just while it is selected; our states have no separate bit
  // for it here.
  if (n.states & kSelected) {
    s.push_back(kSelectable);
    s.push_back(kSelectedState);
  }
  if (n.states & kCheckable) s.push_back(kCheckableState);
  if (n.states & kChecked) s.push_back(kCheckedState);
  // Either bit shows that the node can open and close, so both give kExpandable beside the state
  // it is in now.
  if (n.states & (kExpanded | kCollapsed)) s.push_back(kExpandable);
  if (n.states & kExpanded) s.push_back(kExpandedState);
  if (n.states & kCollapsed) s.push_back(kCollapsedState);
  if (n.states & kBusy) s.push_back(kBusyState);
  if (isTextField(n)) {
    // A field reports exactly one of each pair: read-only or editable, then multi-line or
    // single-line.
    s.push_back((n.states & kReadOnly) ? kReadOnlyState : kEditable);
    s.push_back((n.states & kMultiLine) ? kMultiLineState : kSingleLine);
  }
  return s;
}

// The state changes worth an event: AT-SPI's name and our bit (enabled is
// the absence of disabled).
struct StateEvent {
  // One row ties an AT-SPI state name to one of our bits. With inverse set, the state is on while
  // the bit is clear.
  const char* name;
  uint16_t bit;
  bool inverse;
};
// kDisabled and kOffscreen each drive two rows, so one flipped bit sends two events. The pairs
// mirror atspiStates, which reports the same states together.
constexpr StateEvent kStateEvents[] = {
    {"focused", kFocused, false},     {"selected", kSelected, false}, {"checked", kChecked, false},
    {"expanded", kExpanded, false},   {"collapsed", kCollapsed, false}, {"busy", kBusy, false},
    {"enabled", kDisabled, true},     {"sensitive", kDisabled, true}, {"showing", kOffscreen, true},
    {"visible", kOffscreen, true},
};

int appendRef(sd_bus_message* m, const char* owner, const std::string& path) {
  return sd_bus_message_append(m, "(so)", owner, path.c_str());
}

// Gives one char32_t for each rune. Offsets in the Text interface count characters, so they can
// index the result directly, which they could not do with UTF-8 bytes. The loop ends because each
// decoded rune takes its bytes off the front, which needs a size above 0.
std::u32string decodeText(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    out.push_back(r.rune);
    s.remove_prefix(r.size);
  }
  return out;
}

std::string encodeText(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) AppendRune(out, c);
  return out;
}

// Whether byte i of s starts a rune (or is past its end): a continuation
// byte never does; any other byte does, whatever comes before it.
bool runeStart(std::string_view s, size_t i) { return i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80; }

}  // namespace

// Finds the one replaced stretch between two texts by stripping their common start and common end.
// "abcd" to "abxd" has a head of 2 and a tail of 1, which leaves "c" gone and "x" added at 2.
// Several separate edits come out as one stretch that spans them all.
TextChange TextChangeOf(std::string_view before, std::string_view after) {
  // The comparison is by bytes and may stop inside a rune: "é" (C3 A9) and "è" (C3 A8) share their
  // first byte. Head then steps back from 1 to 0, so that whole runes are reported.
  size_t head = size_t(std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
  while (head > 0 && !(runeStart(before, head) && runeStart(after, head))) --head;
  // Keeps the tail from running into the head. For "aa" to "aaa" the head is 2, so most is 0 and
  // the result is one "a" added at 2; without the bound the same bytes would be counted twice.
  const size_t most = std::min(before.size(), after.size()) - head;
  // The tail is trimmed like the head: "é" (C3 A9) and "ĩ" (C4 A9) share their last byte, but that
  // byte begins no rune, so the tail falls back to 0.
  size_t tail = 0;
  while (tail < most && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  while (tail > 0 && !runeStart(before, before.size() - tail)) --tail;
  const std::string_view gone = before.substr(head, before.size() - head - tail);
  const std::string_view added = after.substr(head, after.size() - head - tail);
  TextChange c;
  // From here on the positions are in runes, not bytes. The lengths and the texts come from the
  // same decoded strings, so the count in an event agrees with the text it carries.
  c.at = int(RuneCount(before.substr(0, head)));
  const std::u32string g = decodeText(gone), a = decodeText(added);
  c.gone = int(g.size());
  c.added = int(a.size());
  c.goneText = encodeText(g);
  c.addedText = encodeText(a);
  return c;
}

namespace {

// parsePath reads this back: id 7 becomes the prefix followed by "/n7". Id 0 is no node; it stands
// for the window wherever a parent is meant.
std::string nodePath(uint32_t id) { return std::string(kPrefix) + "/n" + std::to_string(id); }

std::string parentPath(uint32_t id) { return id == 0 ? std::string(kWindowPath) : nodePath(id); }

// The tree as served: the nodes, their places by id and their children.
struct Served {
  // Held here so that the node pointers handed out by Find and LinksOf stay valid for as long as
  // the Served object does.
  std::shared_ptr<const Tree> tree;
  std::unordered_map<uint32_t, size_t> index;  // id -> position in tree->nodes
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;  // id (0: the window) -> child ids
  std::unordered_map<uint32_t, int32_t> place;  // id -> index among its parent's children

  explicit Served(std::shared_ptr<const Tree> t) : tree(std::move(t)) {
    // Without a tree an empty one stands in, so the code that uses Served never tests tree for
    // null. This covers the time before the first Publish as well as a null tree published later.
    if (!tree) tree = std::make_shared<Tree>();
    index.reserve(tree->nodes.size());
    place.reserve(tree->nodes.size());
    // One pass fills all three maps. With nodes 5 (in the window), 6 and 7 (both in 5), the
    // children of 0 are {5} and those of 5 are {6, 7}, with places 0 and 1.
    for (size_t i = 0; i < tree->nodes.size(); ++i) {
      const Node& n = tree->nodes[i];
      // The node is entered before its parent is looked up, so a node that names itself as parent
      // would be found; the n.parent != n.id test below sends it to the window instead of making
      // it its own child.
      index[n.id] = i;
      // A parent must stand before the node; anything else hangs from the window.
      std::vector<uint32_t>& kids = children[index.contains(n.parent) && n.parent != n.id ? n.parent : 0];
      // The place is the number of siblings already listed, so it must be taken before the
      // push_back.
      place[n.id] = int32_t(kids.size());
      kids.push_back(n.id);
    }
  }
  // Null for an unknown id, which is an ordinary case: a client may still ask about a node that
  // the latest tree no longer has.
  const Node* Find(uint32_t id) const {
    const auto it = index.find(id);
    return it == index.end() ? nullptr : &tree->nodes[it->second];
  }
  // The parent's id as served (0: the window).
  uint32_t ParentOf(const Node& n) const { return n.parent != n.id && index.contains(n.parent) ? n.parent : 0; }
  const std::vector<uint32_t>& ChildrenOf(uint32_t id) const {
    // Lets the function return a reference even for a node without children; being static, the
    // empty list outlives the call.
    static const std::vector<uint32_t> kNone;
    const auto it = children.find(id);
    return it == children.end() ? kNone : it->second;
  }
  // The links placed in the node's text, in text order.
  std::vector<const Node*> LinksOf(uint32_t id) const {
    // Nothing is sorted here: the order is that of the children in the tree. A link with a
    // negative link_from has no place in the text and is left out.
    std::vector<const Node*> out;
    for (uint32_t kid : ChildrenOf(id)) {
      const Node* n = Find(kid);
      if (n != nullptr && n->role == Role::kLink && n->link_from >= 0) out.push_back(n);
    }
    return out;
  }
  // -1 for an id that is not in the tree, which getIndexInParent passes on to the client.
  int32_t PlaceOf(uint32_t id) const {
    const auto it = place.find(id);
    return it == place.end() ? -1 : it->second;
  }
};

// The path of a parent id (0: the window).
std::string parentPath(uint32_t id);

// What a path names.
struct Target {
  // kNone is what a path outside our objects gives. id has a meaning for kNode alone.
  enum Kind { kNone, kRoot, kWindow, kNode } kind = kNone;
  uint32_t id = 0;
};

// Reads an object path back into what it names; whatever does not match exactly gives kNone. After
// the prefix, "/n12" runs id through 1 and 12 and yields node 12.
Target parsePath(std::string_view path) {
  const std::string_view prefix = kPrefix;
  if (path.substr(0, prefix.size()) != prefix) return {};
  path.remove_prefix(prefix.size());
  if (path == "/root") return {Target::kRoot};
  if (path == "/window") return {Target::kWindow};
  // The length test asks for at least one digit after "/n".
  if (path.size() < 3 || path.substr(0, 2) != "/n") return {};
  uint64_t id = 0;
  for (char c : path.substr(2)) {
    // The bound is checked before multiplying: id is at most 429496729 here, so the next value is
    // at most 4294967299. That fits in 64 bits, and the test after the loop turns away what
    // exceeds 32 bits.
    if (c < '0' || c > '9' || id > UINT32_MAX / 10) return {};
    id = id * 10 + uint64_t(c - '0');
  }
  // 0 is refused because it means the window in the children map and in parentPath.
  if (id == 0 || id > UINT32_MAX) return {};
  return {Target::kNode, uint32_t(id)};
}

}  // namespace

std::string AccessibilityBusAddress(const std::string& session_address) {
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) return env;
  BusPtr session = platform::OpenBus(session_address);
  if (!session) return {};
  platform::BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error.e,
                         &raw, "") < 0) {
    return {};
  }
  // Takes over the reply before it is read, so the early return below releases it too.
  platform::BusMessagePtr reply(raw);
  const char* address = nullptr;
  if (sd_bus_message_read(raw, "s", &address) < 0 || address == nullptr) return {};
  // address points into the reply message. Building the returned string copies it before reply and
  // session are released.
  return address;
}

// The state behind Bus. Publish and Quit leave their message in the fields under mu and wake the
// loop; the loop thread does all the talking on the bus. The sd-bus handlers are static functions
// that get this object as userdata.
struct Bus::Impl {
  Requests requests;
  Options options;
  // An eventfd that ServeBus is given beside the bus, so that a Publish or Quit ends the loop's
  // wait.
  int wake_fd = -1;
  std::string unique;  // our name on the bus; loop thread
  int32_t app_id = 0;  // set by the registry; loop thread

  mutable std::mutex mu;
  // The newest tree handed to Publish. It stays here after emitChanges has taken it; dirty, not a
  // null pointer, tells whether there is something new.
  std::shared_ptr<const Tree> pending;  // guarded by mu
  bool dirty = false;                   // guarded by mu
  bool quit = false;                    // guarded by mu
  // Set by the first Run and not cleared again, so a Bus is run once.
  bool running = false;                 // guarded by mu
  // Begins as an empty tree rather than null, so the result of current() can be used without a
  // test.
  std::shared_ptr<const Served> served = std::make_shared<Served>(nullptr);  // guarded by mu
  // Written by the loop thread and read through Connected() without taking mu, hence atomic.
  std::atomic<bool> connected{false};

  void wake() {
    // An eventfd adds up what is written, so several wakes before the loop reads it merge into
    // one. The result can be ignored: a non-blocking write fails on a full counter, and then the
    // descriptor is readable anyway.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }

  std::shared_ptr<const Served> current() const {
    // Copies the pointer under the lock and lets the caller read without it. Neither Served nor
    // the tree changes once built, and the copy keeps both alive when emitChanges puts a newer one
    // in place. A handler should call this once and work on that one snapshot, or its answer could
    // mix two trees.
    std::lock_guard lock(mu);
    return served;
  }

  // [SECTION] Events

  void emit(sd_bus* bus, const std::string& path, const char* iface, const char* member, const char* detail,
            int32_t d1, int32_t d2, const EventData& data) {
    // Builds and sends one AT-SPI event: a detail string, two integers, a variant and a dictionary
    // of properties. r carries the first failure past the later steps, and a message that could
    // not be completed is dropped without stopping the loop.
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(bus, &raw, path.c_str(), iface, member) < 0) return;
    platform::BusMessagePtr m(raw);
    int r = sd_bus_message_append(raw, "sii", detail, d1, d2);
    if (r >= 0) {
      if (data.kind == 's') {
        r = sd_bus_message_append(raw, "v", "s", data.text.c_str());
      } else if (data.kind == 'o') {
        // A reference is a struct inside the variant, so the container is opened and closed by
        // hand around appendRef. The string and integer cases need no such steps, since "v" takes
        // the inner type and its value in one call.
        if ((r = sd_bus_message_open_container(raw, 'v', "(so)")) >= 0 &&
            (r = appendRef(raw, unique.c_str(), data.text)) >= 0) {
          r = sd_bus_message_close_container(raw);
        }
      } else {
        r = sd_bus_message_append(raw, "v", "i", 0);
      }
    }
    // The 0 is the number of entries: the dictionary is empty, but it has to be there for the
    // signature to be complete.
    if (r >= 0) r = sd_bus_message_append(raw, "a{sv}", 0);
    if (r >= 0) sd_bus_send(bus, raw, nullptr);
  }

  void emitTextChange(sd_bus* bus, const std::string& path, std::string_view before, std::string_view after) {
    // A replacement goes out as a deletion followed by an insertion at the same offset: "abcd" to
    // "abxd" sends delete at 2 of "c", then insert at 2 of "x". In this order a client that
    // applies the events one by one arrives at the new text.
    TextChange c = TextChangeOf(before, after);
    if (c.gone > 0) {
      emit(bus, path, kEventObject, "TextChanged", "delete", c.at, c.gone, {'s', std::move(c.goneText)});
    }
    if (c.added > 0) {
      emit(bus, path, kEventObject, "TextChanged", "insert", c.at, c.added, {'s', std::move(c.addedText)});
    }
  }

  // Sends what changed from the served tree to the pending one. Loop thread.
  void emitChanges(sd_bus* bus) {
    // Takes the pending tree, makes it the served one and sends the differences as events in the
    // order removals, additions and changes node by node, then focus. It does nothing when no tree
    // was published since the last call.
    std::shared_ptr<const Tree> next;
    std::shared_ptr<const Served> before;
    {
      std::lock_guard lock(mu);
      // Clearing the flag and taking the tree happen under one lock, so a Publish that comes later
      // sets it again and is not lost. Several trees published in between give a single
      // comparison, against the newest.
      if (!std::exchange(dirty, false)) return;
      next = pending;
      before = served;
    }
    // Indexing the tree happens outside the lock, so Publish need not wait for it. That is sound
    // because served is written just here, on the loop thread, so before is still the current one.
    auto after = std::make_shared<const Served>(next);
    {
      std::lock_guard lock(mu);
      // Put in place before the first signal. Calls are answered on this same thread after the
      // events, so a client that asks about an event gets the new tree.
      served = after;
    }
    const Tree& old_tree = *before->tree;
    const Tree& new_tree = *after->tree;
    if (old_tree.title != new_tree.title) {
      emit(bus, kWindowPath, kEventObject, "PropertyChange", "accessible-name", 0, 0, {'s', new_tree.title});
    }
    // Children: removals from the end first, so that indices stay right,
    // then additions; a node that moved to another parent does both.
    for (size_t i = old_tree.nodes.size(); i-- > 0;) {
      // Each removal is given with its index in the old tree. If children 1 and 2 of three are
      // gone, 2 is sent first and then 1, and each index is still right when its signal arrives.
      const Node& n = old_tree.nodes[i];
      const Node* now = after->Find(n.id);
      if (now == nullptr || after->ParentOf(*now) != before->ParentOf(n)) {
        emit(bus, parentPath(before->ParentOf(n)), kEventObject, "ChildrenChanged", "remove", before->PlaceOf(n.id), 0,
             {'o', nodePath(n.id)});
      }
    }
    // 0 means that no node has the focus. Should several carry kFocused, the last one in the tree
    // counts.
    uint32_t focus_before = 0, focus_after = 0;
    for (const Node& n : old_tree.nodes) {
      if (n.states & kFocused) focus_before = n.id;
    }
    for (size_t i = 0; i < new_tree.nodes.size(); ++i) {
      const Node& n = new_tree.nodes[i];
      if (n.states & kFocused) focus_after = n.id;
      const Node* was = before->Find(n.id);
      const std::string path = nodePath(n.id);
      // The same test as for removals, seen from the new tree: a node that changed its parent was
      // sent as removed above and is sent as added here, with its index under the new parent.
      if (was == nullptr || before->ParentOf(*was) != after->ParentOf(n)) {
        emit(bus, parentPath(after->ParentOf(n)), kEventObject, "ChildrenChanged", "add", after->PlaceOf(n.id), 0,
             {'o', path});
        // A new node has no old values to compare with, and a client reads it afresh. A moved node
        // goes on, since its name, text or states may have changed as well.
        if (was == nullptr) continue;
      }
      // (A text that stayed is most often the same copy.)
      const std::string_view before = servedText(*was), text = servedText(n);
      // In the rest of the loop body before is the old text and hides the old Served of the same
      // name. The cheap tests come first: the same address and length mean the same text, and the
      // bytes are compared when they differ.
      if (hasText(n) && (before.data() != text.data() || before.size() != text.size()) && before != text) {
        emitTextChange(bus, path, before, text);
      }
      // A negative caret means there is no position to report, so it sends nothing.
      if (isTextField(n) && n.caret >= 0 && was->caret != n.caret) {
        emit(bus, path, kEventObject, "TextCaretMoved", "", n.caret, 0, {});
      }
      // The event carries no offsets; a client learns the new range through GetSelection.
      if (isTextField(n) && (was->sel_from != n.sel_from || was->sel_to != n.sel_to)) {
        emit(bus, path, kEventObject, "TextSelectionChanged", "", 0, 0, {});
      }
      if (was->name != n.name) emit(bus, path, kEventObject, "PropertyChange", "accessible-name", 0, 0, {'s', n.name});
      if (was->description != n.description) {
        emit(bus, path, kEventObject, "PropertyChange", "accessible-description", 0, 0, {'s', n.description});
      }
      if (was->states != n.states) {
        for (const StateEvent& e : kStateEvents) {
          // Comparing with inverse flips the bit where needed. When a node gains kDisabled,
          // "enabled" goes from (false != true) = on to (true != true) = off, and StateChanged is
          // sent with 0.
          const bool on_before = ((was->states & e.bit) != 0) != e.inverse;
          const bool on_after = ((n.states & e.bit) != 0) != e.inverse;
          if (on_before != on_after) emit(bus, path, kEventObject, "StateChanged", e.name, on_after ? 1 : 0, 0, {});
        }
      }
    }
    // Sent once, after the changes of all nodes, so the focused node is already known to the
    // client. When the focus merely goes away no Focus event follows; the old node's StateChanged
    // tells it, if the node is still there.
    if (focus_after != 0 && focus_after != focus_before) {
      const std::string path = nodePath(focus_after);
      // A new node was skipped by the continue above, so its focused state has not been sent yet.
      // A node that was there before has it from the table.
      if (const Node* was = before->Find(focus_after); was == nullptr) {
        emit(bus, path, kEventObject, "StateChanged", "focused", 1, 0, {});
      }
      emit(bus, path, kEventFocus, "Focus", "", 0, 0, {});
    }
  }

  // [SECTION] Lookup

  // The node at the message's path, null for the root and the window.
  static const Node* nodeOf(const Served& s, const char* path) {
    // Also null for an id that the tree does not have, so each caller handles both cases with one
    // test.
    const Target t = parsePath(path);
    return t.kind == Target::kNode ? s.Find(t.id) : nullptr;
  }

  // sd-bus asks this for each interface before it uses a fallback vtable: 1 means the object
  // exists and has the interface, 0 that it does not. The conditions have to match those in
  // getInterfaces, or a node would list an interface it then refuses to serve.
  static int find(sd_bus*, const char* path, const char* iface, void* userdata, void** found, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const Target t = parsePath(path);
    // As a string_view the comparisons below look at the characters; two char pointers would be
    // compared by address.
    const std::string_view i = iface;
    if (t.kind == Target::kNone) return 0;
    if (t.kind == Target::kRoot) {
      if (i != kAccessible && i != kApplication) return 0;
    } else if (t.kind == Target::kWindow) {
      if (i != kAccessible && i != kComponent) return 0;
    } else {
      const auto s = self->current();
      const Node* n = s->Find(t.id);
      // A node that has left the tree is no object any more, so a late call to it does not reach a
      // handler.
      if (n == nullptr) return 0;
      if (i == kAction && !n->action) return 0;
      if (i == kText && !hasText(*n)) return 0;
      if (i == kEditableText && (!isTextField(*n) || (n->states & kReadOnly))) return 0;
      if (i == kHyperlink && n->role != Role::kLink) return 0;
      if (i == kHypertext && s->LinksOf(n->id).empty()) return 0;
      if (i == kValue && !n->has_value) return 0;
      // Accessible and Component match none of these tests and are therefore served for every
      // node.
      if (i == kApplication) return 0;
    }
    *found = self;
    return 1;
  }

  static int enumerate(sd_bus*, const char*, void* userdata, char*** nodes, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const auto s = self->current();
    // The nodes plus the root and the window. With 3 nodes count is 5 and the array has 6 places;
    // calloc zeroes them, so the last one is the null that ends the list.
    const size_t count = s->tree->nodes.size() + 2;
    char** out = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    if (out == nullptr) return -ENOMEM;
    // sd-bus takes over the array and its strings and frees them, so both have to come from
    // malloc's family and not from new or a std::string.
    out[0] = strdup(kRootPath);
    out[1] = strdup(kWindowPath);
    for (size_t i = 0; i < s->tree->nodes.size(); ++i) out[i + 2] = strdup(nodePath(s->tree->nodes[i].id).c_str());
    *nodes = out;
    return 1;
  }

  // [SECTION] org.a11y.atspi.Accessible

  static int accessibleProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                                void* userdata, sd_bus_error*) {
    // One getter for all properties of the interface, told apart by name. n is null for the root
    // and the window, which is why they are tested first through t.
    auto* self = static_cast<Impl*>(userdata);
    const auto s = self->current();
    const Target t = parsePath(path);
    const Node* n = nodeOf(*s, path);
    const std::string_view p = property;
    if (p == "Name") {
      if (t.kind == Target::kRoot) return sd_bus_message_append(reply, "s", self->options.AppName.c_str());
      // D-Bus takes valid UTF-8 alone, and sd-bus refuses to append anything else, so text from
      // the tree is repaired first. The temporary string lives until the append has copied it.
      if (t.kind == Target::kWindow) return sd_bus_message_append(reply, "s", RepairUtf8(s->tree->title).c_str());
      return sd_bus_message_append(reply, "s", n ? RepairUtf8(n->name).c_str() : "");
    }
    if (p == "Description") return sd_bus_message_append(reply, "s", n ? RepairUtf8(n->description).c_str() : "");
    if (p == "Parent") {
      // The application hangs below the registry's root object, so this is the one parent
      // reference that does not carry our own bus name.
      if (t.kind == Target::kRoot) return sd_bus_message_append(reply, "(so)", kRegistry, kRootPath);
      if (t.kind == Target::kWindow) return appendRef(reply, self->unique.c_str(), kRootPath);
      // If the node is gone, the window is given, so that a client walking upwards still gets to
      // the root.
      return appendRef(reply, self->unique.c_str(), n ? parentPath(s->ParentOf(*n)) : std::string(kWindowPath));
    }
    if (p == "ChildCount") {
      if (t.kind == Target::kRoot) return sd_bus_message_append(reply, "i", 1);
      if (t.kind == Target::kWindow) return sd_bus_message_append(reply, "i", int32_t(s->ChildrenOf(0).size()));
      return sd_bus_message_append(reply, "i", n ? int32_t(s->ChildrenOf(n->id).size()) : 0);
    }
    if (p == "Locale") return sd_bus_message_append(reply, "s", "ru_RU.UTF-8");
    return sd_bus_message_append(reply, "s", "");  // AccessibleId, HelpText
  }

  // The children of the target as references.
  static std::vector<std::string> childrenOf(const Served& s, const Target& t) {
    // Gives paths without the bus name, which is ours for all of them. The root has the window as
    // its one child, the window has the nodes without a served parent (id 0), and an unknown node
    // has none.
    std::vector<std::string> out;
    if (t.kind == Target::kRoot) out.emplace_back(kWindowPath);
    if (t.kind == Target::kWindow || (t.kind == Target::kNode && s.Find(t.id) != nullptr)) {
      for (uint32_t id : s.ChildrenOf(t.kind == Target::kWindow ? 0 : t.id)) out.push_back(nodePath(id));
    }
    return out;
  }

  static int newReply(sd_bus_message* m, platform::BusMessagePtr& out) {
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_message_new_method_return(m, &raw);
    // out owns the message from here on, whatever the caller does next; on failure raw is still
    // null.
    out.reset(raw);
    return r;
  }

  static int getChildAtIndex(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const auto s = self->current();
    const auto children = childrenOf(*s, parsePath(sd_bus_message_get_path(m)));
    // An index out of range is answered with the null reference and not with an error.
    if (index < 0 || size_t(index) >= children.size()) return sd_bus_reply_method_return(m, "(so)", "", kNullPath);
    return sd_bus_reply_method_return(m, "(so)", self->unique.c_str(), children[size_t(index)].c_str());
  }

  static int getChildren(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const auto s = self->current();
    platform::BusMessagePtr reply;
    int r = newReply(m, reply);
    if (r < 0) return r;
    // The number of children is known at run time alone, so the array is opened, filled one
    // reference at a time and closed, where a fixed format string would not do.
    if ((r = sd_bus_message_open_container(reply.get(), 'a', "(so)")) < 0) return r;
    for (const std::string& c : childrenOf(*s, parsePath(sd_bus_message_get_path(m)))) {
      if ((r = appendRef(reply.get(), self->unique.c_str(), c)) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(reply.get())) < 0) return r;
    // With a null bus sd-bus sends over the connection the message belongs to. The handler has
    // then replied itself, and a result of 0 or more tells sd-bus so.
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }

  static int getIndexInParent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const auto s = self->current();
    const Target t = parsePath(sd_bus_message_get_path(m));
    // The window is child 0 of the root. The root's parent belongs to the registry, so its index
    // is not known here and stays -1.
    int32_t index = t.kind == Target::kWindow ? 0 : -1;
    if (t.kind == Target::kNode) index = s->PlaceOf(t.id);
    return sd_bus_reply_method_return(m, "i", index);
  }

  static int getRelationSet(sd_bus_message* m, void*, sd_bus_error*) {
    // The 0 is the element count of the outer array: no relations are reported.
    return sd_bus_reply_method_return(m, "a(ua(so))", 0);
  }

  static uint32_t roleOf(const Served& s, const char* path) {
    const Target t = parsePath(path);
    if (t.kind == Target::kRoot) return kRoleApplication;
    if (t.kind == Target::kWindow) return kRoleFrame;
    const Node* n = nodeOf(s, path);
    // A node gone from the tree is given as 29, a label, in line with the fallbacks of roleNumber
    // and roleName.
    return n ? roleNumber(n->role) : 29;
  }

  static int getRole(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    return sd_bus_reply_method_return(m, "u", roleOf(*s, sd_bus_message_get_path(m)));
  }

  static int getRoleName(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    return sd_bus_reply_method_return(m, "s", roleName(roleOf(*s, sd_bus_message_get_path(m))));
  }

  static int getState(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    const Target t = parsePath(sd_bus_message_get_path(m));
    std::vector<uint32_t> states;
    if (t.kind == Target::kNode) {
      if (const Node* n = s->Find(t.id)) states = atspiStates(*n);
      // A node gone since the caller found it reports no state at all.
    } else {
      states = {kEnabled, kSensitive, kVisible, kShowing};
      if (t.kind == Target::kWindow) states.push_back(kActive);
    }
    // The state set is sent as two 32-bit words, the low one first. kVisible (30) sets bit 30 of
    // the first word, kReadOnlyState (43) bit 11 of the second.
    uint32_t words[2] = {0, 0};
    for (uint32_t st : states) words[st / 32] |= 1u << (st % 32);
    platform::BusMessagePtr reply;
    int r = newReply(m, reply);
    if (r < 0) return r;
    // The size is in bytes, not elements: 8 for the two words.
    if ((r = sd_bus_message_append_array(reply.get(), 'u', words, sizeof words)) < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }

  static int getAttributes(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    if (n != nullptr && n->role == Role::kHeading && n->level > 0) {
      // The 2 is the number of key and value pairs that follow, so it has to grow with the list.
      // The level is sent as text, because the dictionary maps strings to strings.
      return sd_bus_reply_method_return(m, "a{ss}", 2, "toolkit", "nolt", "level", std::to_string(n->level).c_str());
    }
    return sd_bus_reply_method_return(m, "a{ss}", 1, "toolkit", "nolt");
  }

  static int getApplication(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    return sd_bus_reply_method_return(m, "(so)", self->unique.c_str(), kRootPath);
  }

  static int getInterfaces(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    const Target t = parsePath(sd_bus_message_get_path(m));
    // Has to give the same answer as find for each interface. The root has Application instead of
    // Component; the window and the nodes have Component.
    std::vector<const char*> names = {kAccessible};
    if (t.kind == Target::kRoot) {
      names.push_back(kApplication);
    } else {
      names.push_back(kComponent);
      if (const Node* n = t.kind == Target::kNode ? s->Find(t.id) : nullptr) {
        if (n->action) names.push_back(kAction);
        if (hasText(*n)) names.push_back(kText);
        if (isTextField(*n) && !(n->states & kReadOnly)) names.push_back(kEditableText);
        if (n->role == Role::kLink) names.push_back(kHyperlink);
        if (!s->LinksOf(n->id).empty()) names.push_back(kHypertext);
        if (n->has_value) names.push_back(kValue);
      }
    }
    // append_strv reads up to a null pointer, so this has to be the last entry. The const_cast
    // below merely fits its parameter type; the names are not written to.
    names.push_back(nullptr);
    platform::BusMessagePtr reply;
    int r = newReply(m, reply);
    if (r < 0) return r;
    if ((r = sd_bus_message_append_strv(reply.get(), const_cast<char**>(names.data()))) < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }

  // [SECTION] org.a11y.atspi.Application

  static int applicationProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const std::string_view p = property;
    // Read and written without the lock, since the getter and setApplicationId both run on the
    // loop thread.
    if (p == "Id") return sd_bus_message_append(reply, "i", self->app_id);
    if (p == "ToolkitName") return sd_bus_message_append(reply, "s", "nolt");
    if (p == "AtspiVersion") return sd_bus_message_append(reply, "s", "2.1");
    return sd_bus_message_append(reply, "s", "1.0");  // Version
  }

  static int setApplicationId(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                              sd_bus_error*) {
    // Reads the new value straight into app_id; a negative result goes back to sd-bus as the error
    // of the Set call.
    return sd_bus_message_read(value, "i", &static_cast<Impl*>(userdata)->app_id);
  }

  static int getLocale(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "ru_RU.UTF-8");
  }

  static int getBusAddress(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "");  // no private connection: use the bus
  }

  // [SECTION] org.a11y.atspi.Component

  struct Box {
    // All zero is the answer for a target without a box of its own.
    int x = 0, y = 0, w = 0, h = 0;
  };

  // The target's box; coord type 0 is the screen, 1 the window.
  static Box boxOf(const Served& s, const char* path, uint32_t coords) {
    // Boxes in the tree are relative to the window, and tree.x and tree.y are the window's place
    // on the screen. A node at x = 10 in a window at x = 200 is at 210 for coords 0 and at 10 for
    // any other value.
    const Tree& tree = *s.tree;
    Box b;
    const Target t = parsePath(path);
    if (t.kind == Target::kWindow) {
      b = {0, 0, tree.w, tree.h};
    } else if (const Node* n = nodeOf(s, path)) {
      b = {n->x, n->y, n->w, n->h};
    }
    if (coords == 0) {
      b.x += tree.x;
      b.y += tree.y;
    }
    return b;
  }

  static int contains(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t x = 0, y = 0;
    uint32_t coords = 0;
    int r = sd_bus_message_read(m, "iiu", &x, &y, &coords);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const Box b = boxOf(*s, sd_bus_message_get_path(m), coords);
    // The right and lower edges are outside: x = 10 with w = 5 covers 10 to 14, so boxes that
    // touch do not both claim a point. An empty box contains nothing.
    return sd_bus_reply_method_return(m, "b", x >= b.x && y >= b.y && x < b.x + b.w && y < b.y + b.h);
  }

  static int accessibleAtPoint(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t x = 0, y = 0;
    uint32_t coords = 0;
    int r = sd_bus_message_read(m, "iiu", &x, &y, &coords);
    if (r < 0) return r;
    const auto s = self->current();
    // The search runs from the window over all nodes at any depth, so the innermost node drawn
    // last is found in one step. Asked of another object, the answer is the null reference.
    if (parsePath(sd_bus_message_get_path(m)).kind == Target::kWindow) {
      const Tree& tree = *s->tree;
      // Moves the boxes to the screen when the point is given in screen coordinates, as boxOf
      // does, instead of moving the point.
      const int ox = coords == 0 ? tree.x : 0, oy = coords == 0 ? tree.y : 0;
      // The topmost node under the point: the last one painted.
      for (size_t i = tree.nodes.size(); i-- > 0;) {
        const Node& n = tree.nodes[i];
        if (x >= n.x + ox && y >= n.y + oy && x < n.x + ox + n.w && y < n.y + oy + n.h) {
          return sd_bus_reply_method_return(m, "(so)", self->unique.c_str(), nodePath(n.id).c_str());
        }
      }
    }
    return sd_bus_reply_method_return(m, "(so)", "", kNullPath);
  }

  static int getExtents(sd_bus_message* m, void* userdata, sd_bus_error*) {
    uint32_t coords = 0;
    int r = sd_bus_message_read(m, "u", &coords);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const Box b = boxOf(*s, sd_bus_message_get_path(m), coords);
    return sd_bus_reply_method_return(m, "(iiii)", b.x, b.y, b.w, b.h);
  }

  static int getPosition(sd_bus_message* m, void* userdata, sd_bus_error*) {
    uint32_t coords = 0;
    int r = sd_bus_message_read(m, "u", &coords);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const Box b = boxOf(*s, sd_bus_message_get_path(m), coords);
    return sd_bus_reply_method_return(m, "ii", b.x, b.y);
  }

  static int getSize(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    // The coordinate type matters for the position alone, so any value would give this size.
    const Box b = boxOf(*s, sd_bus_message_get_path(m), 1);
    return sd_bus_reply_method_return(m, "ii", b.w, b.h);
  }

  static int getLayer(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "u", uint32_t(3));  // the widget layer
  }

  static int getZOrder(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "n", 0); }

  static int getAlpha(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "d", 1.0); }

  static int grabFocus(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const Target t = parsePath(sd_bus_message_get_path(m));
    const auto s = self->current();
    const Node* n = t.kind == Target::kNode ? s->Find(t.id) : nullptr;
    // The tests go from left to right: the node must exist before its states are read, and a
    // request that was not set counts as a refusal. True means that the request was passed on, not
    // that the focus has moved yet; a later tree shows that.
    const bool ok = n != nullptr && (n->states & kFocusable) && self->requests.GrabFocus;
    // Called on the loop thread with mu free, so the receiver may call Publish or Quit from inside
    // it.
    if (ok) self->requests.GrabFocus(n->id);
    return sd_bus_reply_method_return(m, "b", ok);
  }

  static int refuse(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

  // [SECTION] org.a11y.atspi.Action

  static int actionProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                            sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 1);  // NActions: a node with the interface clicks
  }

  static int actionName(sd_bus_message* m, void*, sd_bus_error*) {
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    // A node with this interface has one action, number 0; any other index gets an empty string
    // and not an error.
    return sd_bus_reply_method_return(m, "s", index == 0 ? "click" : "");
  }

  static int actionDescription(sd_bus_message* m, void*, sd_bus_error*) {
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    // Serves GetLocalizedName as well as GetDescription, so both give the same words.
    return sd_bus_reply_method_return(m, "s", index == 0 ? "Нажать" : "");
  }

  static int actionKey(sd_bus_message* m, void*, sd_bus_error*) {
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    // The index is read to check the message, but no action has a key binding, so the answer does
    // not depend on it.
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "s", "");
  }

  static int getActions(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a(sss)", 1, "click", "Нажать", "");
  }

  static int doAction(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const Target t = parsePath(sd_bus_message_get_path(m));
    const auto s = self->current();
    const Node* n = t.kind == Target::kNode ? s->Find(t.id) : nullptr;
    // A disabled node keeps the interface, since find looks at action alone, but a click on it is
    // refused here. As with grabFocus, true tells that the request was handed over.
    const bool ok = index == 0 && n != nullptr && n->action && !(n->states & kDisabled) && self->requests.DoAction;
    if (ok) self->requests.DoAction(n->id);
    return sd_bus_reply_method_return(m, "b", ok);
  }

  // [SECTION] org.a11y.atspi.Text

  static std::u32string textOf(const Served& s, const char* path) {
    const Node* n = nodeOf(s, path);
    // Decoded anew for each call, which costs a pass over the whole text. An unknown node gives an
    // empty text, so callers need no test of their own.
    return n ? decodeText(servedText(*n)) : std::u32string();
  }

  static int textProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    if (std::string_view(property) == "CaretOffset") {
      const Node* n = nodeOf(*s, path);
      // A node without a caret, or one that is gone, answers 0.
      return sd_bus_message_append(reply, "i", n != nullptr && n->caret >= 0 ? n->caret : 0);
    }
    // CharacterCount, in runes, the same unit as the offsets that the other methods take.
    return sd_bus_message_append(reply, "i", int32_t(textOf(*s, path).size()));
  }

  // The piece of text around at: a character, a word, a line or (for
  // sentences and paragraphs) the line; granularity as AT-SPI numbers it.
  static std::pair<int32_t, int32_t> pieceAt(const std::u32string& text, int32_t at, uint32_t granularity) {
    // Returns a half-open range. For "ab cd" at 1 by words, from goes to 0 and to goes to 2, then
    // the blank is taken in: {0, 3}. The pieces thus follow one another without gaps, and a client
    // can step on by asking at the returned end.
    const int32_t count = int32_t(text.size());
    // at may equal count: the caret after the last character still belongs to the last word or
    // line. Beyond that the range is empty.
    if (at < 0 || at > count) return {0, 0};
    // At the very end the min makes this {count, count}, an empty piece.
    if (granularity == 0) return {at, std::min(at + 1, count)};
    // Words end at a blank, a tab or a line feed. All larger units end at a line feed alone, so a
    // sentence is given as its line.
    auto is_break = [&](char32_t c) { return granularity == 1 ? (c == U' ' || c == U'\n' || c == U'\t') : c == U'\n'; };
    int32_t from = at, to = at;
    while (from > 0 && !is_break(text[size_t(from - 1)])) --from;
    while (to < count && !is_break(text[size_t(to)])) ++to;
    // A word takes the blanks after it, a line its line feed.
    while (to < count && is_break(text[size_t(to)])) {
      ++to;
      // A line takes one line feed and no more, so an empty line remains a piece of its own:
      // "a\n\nb" at 0 gives {0, 2} and at 2 gives {2, 3}.
      if (granularity != 1) break;
    }
    return {from, to};
  }

  static int getStringAtOffset(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t at = 0;
    uint32_t granularity = 0;
    int r = sd_bus_message_read(m, "iu", &at, &granularity);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const std::u32string text = textOf(*s, sd_bus_message_get_path(m));
    // pieceAt keeps 0 <= from <= to <= the text's length, so the casts to size_t and the substr
    // below cannot go out of range.
    const auto [from, to] = pieceAt(text, at, granularity);
    return sd_bus_reply_method_return(m, "sii", encodeText(std::u32string_view(text).substr(size_t(from), size_t(to - from))).c_str(),
                                      from, to);
  }

  static int getTextAtOffset(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t at = 0;
    uint32_t boundary = 0;
    int r = sd_bus_message_read(m, "iu", &at, &boundary);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const std::u32string text = textOf(*s, sd_bus_message_get_path(m));
    // Boundaries: 0 a character, 1 and 2 a word, 3 and 4 a sentence, 5 and 6 a line.
    const uint32_t granularity = boundary == 0 ? 0 : boundary <= 2 ? 1 : 3;
    const auto [from, to] = pieceAt(text, at, granularity);
    return sd_bus_reply_method_return(m, "sii", encodeText(std::u32string_view(text).substr(size_t(from), size_t(to - from))).c_str(),
                                      from, to);
  }

  static int getSelection(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    // There is at most one selection, number 0. Equal ends mean nothing is selected, the same rule
    // as in getNSelections, so the two answers agree.
    if (index != 0 || n == nullptr || n->sel_from == n->sel_to) return sd_bus_reply_method_return(m, "ii", 0, 0);
    return sd_bus_reply_method_return(m, "ii", n->sel_from, n->sel_to);
  }

  static int getText(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t from = 0, to = 0;
    int r = sd_bus_message_read(m, "ii", &from, &to);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const std::u32string text = textOf(*s, sd_bus_message_get_path(m));
    const int32_t count = int32_t(text.size());
    // A negative end, such as -1, means the end of the text. to has to be settled before from,
    // since from is clamped against it. With 5 characters (2, -1) gives 2 to 5, and (4, 2) gives
    // the empty range at 2.
    if (to < 0 || to > count) to = count;
    from = std::clamp(from, 0, to);
    return sd_bus_reply_method_return(m, "s", encodeText(std::u32string_view(text).substr(size_t(from), size_t(to - from))).c_str());
  }

  static int getCharacterAtOffset(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t at = 0;
    int r = sd_bus_message_read(m, "i", &at);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const std::u32string text = textOf(*s, sd_bus_message_get_path(m));
    // 0 stands for an offset outside the text.
    const int32_t c = at >= 0 && size_t(at) < text.size() ? int32_t(text[size_t(at)]) : 0;
    return sd_bus_reply_method_return(m, "i", c);
  }

  static int getNSelections(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "i", n != nullptr && n->sel_from != n->sel_to ? 1 : 0);
  }

  // [SECTION] org.a11y.atspi.EditableText: changes go to the field in the next frame.

  // Asks for [from, to) of the field at the message's path to become text.
  bool edit(sd_bus_message* m, int32_t from, int32_t to, std::string text) {
    // Shared by the three editing methods. It checks the field again, because find does not look
    // at kDisabled, and passes the range on to requests.EditText. The tree itself is not touched:
    // the new text arrives with a later Publish, which sends the events.
    const auto s = current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    if (n == nullptr || !isTextField(*n) || (n->states & (kReadOnly | kDisabled)) || !requests.EditText) return false;
    const int32_t count = int32_t(decodeText(n->text.view()).size());
    // Offsets are in runes. A negative to means the end of the content, and both ends are brought
    // into it, since EditText gets the range without further checks here.
    if (to < 0 || to > count) to = count;
    from = std::clamp(from, 0, to);
    requests.EditText(n->id, from, to, RepairUtf8(text));
    return true;
  }

  static int setTextContents(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* text = nullptr;
    int r = sd_bus_message_read(m, "s", &text);
    if (r < 0) return r;
    // 0 to -1 covers the whole content, whatever its length.
    return sd_bus_reply_method_return(m, "b", static_cast<Impl*>(userdata)->edit(m, 0, -1, text ? text : ""));
  }

  static int insertText(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t at = 0, length = 0;
    const char* text = nullptr;
    int r = sd_bus_message_read(m, "isi", &at, &text, &length);
    if (r < 0) return r;
    std::u32string runes = decodeText(text ? text : "");
    // length counts characters, so the cut is made on runes: "hello" with 2 gives "he", and a rune
    // is not split. A negative or larger length keeps the whole text.
    if (length >= 0 && size_t(length) < runes.size()) runes.resize(size_t(length));
    auto* self = static_cast<Impl*>(userdata);
    // The same offset twice makes an empty range, that is, an insertion. A negative at is refused
    // here because edit would take it as the end of the field; one past the end is moved to the
    // end.
    const bool ok = at >= 0 && self->edit(m, at, at, encodeText(runes));
    return sd_bus_reply_method_return(m, "b", ok);
  }

  static int deleteText(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t from = 0, to = 0;
    int r = sd_bus_message_read(m, "ii", &from, &to);
    if (r < 0) return r;
    auto* self = static_cast<Impl*>(userdata);
    // Checked before edit for the same reason: a to of -1 would otherwise delete everything up to
    // the end. Reversed ends are refused, not swapped.
    const bool ok = from >= 0 && to >= from && self->edit(m, from, to, "");
    return sd_bus_reply_method_return(m, "b", ok);
  }

  // The clipboard stays the user's: copying, cutting and pasting are refused.
  static int refuseRange(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }
  // CopyText has no result in its signature, so its refusal is an empty reply where the others
  // answer false.
  static int refuseCopy(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  // [SECTION] org.a11y.atspi.Hyperlink: a link is its own one anchor over its whole text.

  static int hyperlinkProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                               void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    const std::string_view p = property;
    // The D-Bus type "n" is a 16-bit integer, unlike the "i" of the two indices.
    if (p == "NAnchors") return sd_bus_message_append(reply, "n", int16_t(1));
    // Inside a paragraph: its place in the paragraph's text; else its own whole text.
    const Node* n = nodeOf(*s, path);
    // Decides for both indices, so they refer to the same text: the parent's when the link has a
    // place in it, else the link's own from 0 to its length.
    const bool placed = n != nullptr && n->link_from >= 0;
    if (p == "StartIndex") return sd_bus_message_append(reply, "i", placed ? n->link_from : 0);
    return sd_bus_message_append(reply, "i", placed ? n->link_to : int32_t(textOf(*s, path).size()));  // EndIndex
  }

  static int hyperlinkObject(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    if (index != 0) return sd_bus_reply_method_return(m, "(so)", "", kNullPath);
    // A link is its own single anchor, so anchor 0 is the object that was asked.
    return sd_bus_reply_method_return(m, "(so)", self->unique.c_str(), sd_bus_message_get_path(m));
  }

  static int hyperlinkURI(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "s", index == 0 && n != nullptr ? RepairUtf8(n->uri).c_str() : "");
  }

  static int hyperlinkValid(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    // A link is valid while its node is in the served tree.
    return sd_bus_reply_method_return(m, "b", nodeOf(*s, sd_bus_message_get_path(m)) != nullptr);
  }

  // [SECTION] org.a11y.atspi.Hypertext: a paragraph's links, each its child.

  static int hypertextCount(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "i", n != nullptr ? int32_t(s->LinksOf(n->id).size()) : 0);
  }

  static int hypertextLink(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const auto s = self->current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    // The pointers lead into the tree held by s, so s has to live until the reply is made.
    const std::vector<const Node*> links = n != nullptr ? s->LinksOf(n->id) : std::vector<const Node*>{};
    // The valid indices run from 0 to one below what GetNLinks reports, since both use LinksOf.
    if (index < 0 || size_t(index) >= links.size()) return sd_bus_reply_method_return(m, "(so)", "", kNullPath);
    return sd_bus_reply_method_return(m, "(so)", self->unique.c_str(), nodePath(links[size_t(index)]->id).c_str());
  }

  static int hypertextLinkIndex(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t offset = 0;
    int r = sd_bus_message_read(m, "i", &offset);
    if (r < 0) return r;
    const auto s = static_cast<Impl*>(userdata)->current();
    const Node* n = nodeOf(*s, sd_bus_message_get_path(m));
    int32_t found = -1;
    if (n != nullptr) {
      const std::vector<const Node*> links = s->LinksOf(n->id);
      for (size_t k = 0; k < links.size() && found < 0; ++k) {
        // link_to is outside the link: one from 3 to 8 is found at offsets 3 to 7. The first match
        // ends the search, and an offset in plain text leaves found at -1.
        if (offset >= links[k]->link_from && offset < links[k]->link_to) found = int32_t(k);
      }
    }
    return sd_bus_reply_method_return(m, "i", found);
  }

  // [SECTION] org.a11y.atspi.Value (read only)

  static int valueProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
    const auto s = static_cast<Impl*>(userdata)->current();
    const Node* n = nodeOf(*s, path);
    const std::string_view p = property;
    if (p == "Text") return sd_bus_message_append(reply, "s", "");
    // Stays 0 for MinimumIncrement and for a node that is gone.
    double v = 0;
    if (n != nullptr) {
      if (p == "MinimumValue") v = n->min;
      if (p == "MaximumValue") v = n->max;
      if (p == "CurrentValue") v = n->value;
    }
    return sd_bus_message_append(reply, "d", v);  // MinimumIncrement: 0
  }

  // [SECTION] org.a11y.atspi.Cache: nothing is pushed; clients ask each object.

  static int getItems(sd_bus_message* m, void*, sd_bus_error*) {
    // An empty array. Its signature has to be the same as the one in the vtable entry below.
    return sd_bus_reply_method_return(m, "a((so)(so)(so)iiassusau)", 0);
  }

  Status loop(sd_bus* bus);

  // sd-bus keeps a pointer to a vtable and does not copy it, so the tables are static and outlive
  // every slot that Run registers.
  static const sd_bus_vtable kCacheVtable[];
  static const sd_bus_vtable kAccessibleVtable[];
  static const sd_bus_vtable kApplicationVtable[];
  static const sd_bus_vtable kComponentVtable[];
  static const sd_bus_vtable kActionVtable[];
  static const sd_bus_vtable kTextVtable[];
  static const sd_bus_vtable kEditableTextVtable[];
  static const sd_bus_vtable kHyperlinkVtable[];
  static const sd_bus_vtable kHypertextVtable[];
  static const sd_bus_vtable kValueVtable[];
};

const sd_bus_vtable Bus::Impl::kCacheVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", getItems, 0),
    SD_BUS_SIGNAL("AddAccessible", "((so)(so)(so)iiassusau)", 0),
    SD_BUS_SIGNAL("RemoveAccessible", "(so)", 0),
    SD_BUS_VTABLE_END,
};

// The signatures are the contract with the handlers: the first string is what a handler reads, the
// second what it replies with, and they have to change together. The offset 0 hands on the pointer
// from find unchanged as userdata. The flags tell clients which values they may cache: CONST ones
// for good.
const sd_bus_vtable Bus::Impl::kAccessibleVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", accessibleProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("Description", "s", accessibleProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("Parent", "(so)", accessibleProperty, 0, 0),
    SD_BUS_PROPERTY("ChildCount", "i", accessibleProperty, 0, 0),
    SD_BUS_PROPERTY("Locale", "s", accessibleProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AccessibleId", "s", accessibleProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HelpText", "s", accessibleProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", getChildAtIndex, 0),
    SD_BUS_METHOD("GetChildren", "", "a(so)", getChildren, 0),
    SD_BUS_METHOD("GetIndexInParent", "", "i", getIndexInParent, 0),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", getRelationSet, 0),
    SD_BUS_METHOD("GetRole", "", "u", getRole, 0),
    SD_BUS_METHOD("GetRoleName", "", "s", getRoleName, 0),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", getRoleName, 0),
    SD_BUS_METHOD("GetState", "", "au", getState, 0),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", getAttributes, 0),
    SD_BUS_METHOD("GetApplication", "", "(so)", getApplication, 0),
    SD_BUS_METHOD("GetInterfaces", "", "as", getInterfaces, 0),
    SD_BUS_VTABLE_END,
};

// Id is the one writable property, so it names a setter beside the getter; the registry uses it to
// give the application its number.
const sd_bus_vtable Bus::Impl::kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ToolkitName", "s", applicationProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Version", "s", applicationProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AtspiVersion", "s", applicationProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", applicationProperty, setApplicationId, 0, 0),
    SD_BUS_METHOD("GetLocale", "u", "s", getLocale, 0),
    SD_BUS_METHOD("GetApplicationBusAddress", "", "s", getBusAddress, 0),
    SD_BUS_VTABLE_END,
};

// The methods that would move, resize or scroll something all lead to refuse, so a client gets a
// plain false instead of an unknown-method error.
const sd_bus_vtable Bus::Impl::kComponentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Contains", "iiu", "b", contains, 0),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", accessibleAtPoint, 0),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", getExtents, 0),
    SD_BUS_METHOD("GetPosition", "u", "ii", getPosition, 0),
    SD_BUS_METHOD("GetSize", "", "ii", getSize, 0),
    SD_BUS_METHOD("GetLayer", "", "u", getLayer, 0),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", getZOrder, 0),
    SD_BUS_METHOD("GrabFocus", "", "b", grabFocus, 0),
    SD_BUS_METHOD("GetAlpha", "", "d", getAlpha, 0),
    SD_BUS_METHOD("SetExtents", "iiiiu", "b", refuse, 0),
    SD_BUS_METHOD("SetPosition", "iiu", "b", refuse, 0),
    SD_BUS_METHOD("SetSize", "ii", "b", refuse, 0),
    SD_BUS_METHOD("ScrollTo", "u", "b", refuse, 0),
    SD_BUS_METHOD("ScrollToPoint", "uii", "b", refuse, 0),
    SD_BUS_VTABLE_END,
};

// The interface is offered just for nodes with action set, which is why NActions and GetActions
// can answer without looking at the node.
const sd_bus_vtable Bus::Impl::kActionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("NActions", "i", actionProperty, 0, 0),
    SD_BUS_METHOD("GetDescription", "i", "s", actionDescription, 0),
    SD_BUS_METHOD("GetName", "i", "s", actionName, 0),
    SD_BUS_METHOD("GetLocalizedName", "i", "s", actionDescription, 0),
    SD_BUS_METHOD("GetKeyBinding", "i", "s", actionKey, 0),
    SD_BUS_METHOD("GetActions", "", "a(sss)", getActions, 0),
    SD_BUS_METHOD("DoAction", "i", "b", doAction, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable Bus::Impl::kTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("CharacterCount", "i", textProperty, 0, 0),
    SD_BUS_PROPERTY("CaretOffset", "i", textProperty, 0, 0),
    SD_BUS_METHOD("GetText", "ii", "s", getText, 0),
    SD_BUS_METHOD("GetCharacterAtOffset", "i", "i", getCharacterAtOffset, 0),
    SD_BUS_METHOD("GetStringAtOffset", "iu", "sii", getStringAtOffset, 0),
    SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", getTextAtOffset, 0),
    SD_BUS_METHOD("GetNSelections", "", "i", getNSelections, 0),
    SD_BUS_METHOD("GetSelection", "i", "ii", getSelection, 0),
    SD_BUS_VTABLE_END,
};

// Served for fields that are not read-only. The three clipboard methods are present but refuse, so
// a client gets an answer and not an error.
const sd_bus_vtable Bus::Impl::kEditableTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetTextContents", "s", "b", setTextContents, 0),
    SD_BUS_METHOD("InsertText", "isi", "b", insertText, 0),
    SD_BUS_METHOD("DeleteText", "ii", "b", deleteText, 0),
    SD_BUS_METHOD("CopyText", "ii", "", refuseCopy, 0),
    SD_BUS_METHOD("CutText", "ii", "b", refuseRange, 0),
    SD_BUS_METHOD("PasteText", "i", "b", refuseRange, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable Bus::Impl::kHyperlinkVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("NAnchors", "n", hyperlinkProperty, 0, 0),
    SD_BUS_PROPERTY("StartIndex", "i", hyperlinkProperty, 0, 0),
    SD_BUS_PROPERTY("EndIndex", "i", hyperlinkProperty, 0, 0),
    SD_BUS_METHOD("GetObject", "i", "(so)", hyperlinkObject, 0),
    SD_BUS_METHOD("GetURI", "i", "s", hyperlinkURI, 0),
    SD_BUS_METHOD("IsValid", "", "b", hyperlinkValid, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable Bus::Impl::kHypertextVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetNLinks", "", "i", hypertextCount, 0),
    SD_BUS_METHOD("GetLink", "i", "(so)", hypertextLink, 0),
    SD_BUS_METHOD("GetLinkIndex", "i", "i", hypertextLinkIndex, 0),
    SD_BUS_VTABLE_END,
};

// No property is writable, so a client can read a slider's or progress bar's value but not set it.
const sd_bus_vtable Bus::Impl::kValueVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MinimumValue", "d", valueProperty, 0, 0),
    SD_BUS_PROPERTY("MaximumValue", "d", valueProperty, 0, 0),
    SD_BUS_PROPERTY("MinimumIncrement", "d", valueProperty, 0, 0),
    SD_BUS_PROPERTY("CurrentValue", "d", valueProperty, 0, 0),
    SD_BUS_PROPERTY("Text", "s", valueProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

// Sends what is new, then serves the bus until ServeBus returns, and begins again. Testing quit
// and the tree before each wait means that a Publish or Quit made before Run is seen in the first
// round. An error from ServeBus ends the loop and becomes Run's result.
Status Bus::Impl::loop(sd_bus* bus) {
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (quit) return Ok();
    }
    emitChanges(bus);
    if (auto st = platform::ServeBus(bus, wake_fd, "доступность"); !st) return st;
  }
}

Bus::Bus(Requests requests, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->requests = std::move(requests);
  impl_->options = std::move(options);
  if (impl_->options.AppName.empty()) impl_->options.AppName = "nolt";
  // A failure is not reported here, as a constructor has no result; Run tests for a negative
  // descriptor.
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Run has to have returned before this: the destructor neither asks the loop to stop nor waits for
// it, and the loop uses impl_ and the descriptor. The order is Quit, join the thread that runs
// Run, then destroy.
Bus::~Bus() {
  if (impl_->wake_fd >= 0) close(impl_->wake_fd);
}

bool Bus::Connected() const { return impl_->connected.load(); }

// Blocks the calling thread, which becomes the loop thread, until Quit or an error. The order
// inside is fixed: connect, register the objects, announce them to the registry, then serve.
Status Bus::Run() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    // A second call, or one after Quit, returns at once with success and does not connect.
    if (d.quit || d.running) return Ok();
    d.running = true;
  }
  if (d.wake_fd < 0) return Fail("доступность недоступна");
  const std::string address = d.options.Address.empty() ? AccessibilityBusAddress() : d.options.Address;
  if (address.empty()) return Fail("доступность недоступна: нет шины доступности");
  BusPtr bus = platform::OpenBus(address);
  if (!bus) return Fail("доступность недоступна: шина доступности не отвечает");
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus.get(), &unique) < 0) return Fail("доступность недоступна");
  // Copied, because the name belongs to the connection. Every reference sent carries it, so it has
  // to be set before any handler can run.
  d.unique = unique;

  // A slot keeps its registration alive, so the vtables are served for as long as this list holds
  // them. Declared after bus, it is also destroyed before it on the early returns.
  std::vector<BusSlotPtr> slots;
  struct Registration {
    const char* iface;
    const sd_bus_vtable* vtable;
  } const registrations[] = {
      {kAccessible, Impl::kAccessibleVtable}, {kApplication, Impl::kApplicationVtable},
      {kComponent, Impl::kComponentVtable},   {kAction, Impl::kActionVtable},
      {kText, Impl::kTextVtable},             {kValue, Impl::kValueVtable},
      {kEditableText, Impl::kEditableTextVtable}, {kHyperlink, Impl::kHyperlinkVtable},
      {kHypertext, Impl::kHypertextVtable},
  };
  // Fallback vtables serve every path below the prefix, so nodes need no registration as they come
  // and go; find decides at each call whether the path and interface exist.
  for (const Registration& reg : registrations) {
    sd_bus_slot* raw = nullptr;
    if (sd_bus_add_fallback_vtable(bus.get(), &raw, kPrefix, reg.iface, reg.vtable, Impl::find, &d) < 0) {
      return Fail("доступность недоступна");
    }
    slots.emplace_back(raw);
  }
  sd_bus_slot* raw = nullptr;
  // The cache lies outside kPrefix, where the fallback vtables and find do not reach, so it is
  // registered as a single fixed object.
  if (sd_bus_add_object_vtable(bus.get(), &raw, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", Impl::kCacheVtable,
                               &d) < 0) {
    return Fail("доступность недоступна");
  }
  slots.emplace_back(raw);
  // Fallback objects are unknown to sd-bus until they are asked for; the enumerator lets
  // introspection list them.
  if (sd_bus_add_node_enumerator(bus.get(), &raw, kPrefix, Impl::enumerate, &d) < 0) {
    return Fail("доступность недоступна");
  }
  // All objects are in place from here on. The call to Embed has to come after this, since the
  // registry may ask about the application as soon as it hears of it.
  slots.emplace_back(raw);

  // The registry answers with the desktop, our parent; nothing to keep.
  sd_bus_call_method_async(bus.get(), nullptr, kRegistry, kRootPath, "org.a11y.atspi.Socket", "Embed", nullptr,
                           nullptr, "(so)", d.unique.c_str(), kRootPath);
  // Set before the callback, so that Connected() is already true inside it. It means that the bus
  // is up and Embed has been sent, not that the registry has answered.
  d.connected = true;
  if (d.requests.Connected) d.requests.Connected();
  Status result = d.loop(bus.get());
  d.connected = false;
  // The slots belong to the connection, so they are let go before it.
  slots.clear();
  bus.reset();
  return result;
}

// May be called from any thread, also before Run. The newest tree replaces one not yet taken, and
// null stands for an empty tree. The caller must not change a tree once it is handed over, since
// the loop reads it without a lock.
void Bus::Publish(std::shared_ptr<const Tree> tree) {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    d.pending = std::move(tree);
    d.dirty = true;
  }
  // After the lock is released, so that the woken loop does not run straight into it.
  d.wake();
}

// May be called from any thread and more than once. It asks the loop to end but does not wait for
// it, and it is final: a Run that starts later returns at once.
void Bus::Quit() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    if (d.quit) return;
    d.quit = true;
  }
  d.wake();
}

}  // namespace nolt::access
