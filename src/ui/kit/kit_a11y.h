// Accessibility semantics of the drawing kit: controls record a node (role,
// name, description, states) beside their pointer area; replaying the frame
// places the nodes on the window, and BuildTree turns them into the tree that
// assistive technology reads. The tree is rebuilt from every frame drawn, so
// it never disagrees with the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/shared_text.h"
#include "ui/kit/kit_geom.h"

namespace nolt::ui {

class Ctx;

enum class Role : uint8_t {
  kNone,  // no explicit role: a click area's default (a button)
  kButton, kCheckBox, kSwitch, kRadio, kTextField, kList, kListItem,
  kMenu, kMenuItem, kTab, kHeading, kImage, kProgress, kLabel,
  kPanel,      // a group of controls: a card, a pane
  kParagraph,  // a block of text
  kLink,
  kPassword,   // a text field whose text is masked
};

// States a node reports; focused is the kit's keyboard focus, set by BuildTree.
enum State : uint16_t {
  kStateFocused = 1,
  kStateSelected = 2,
  kStateChecked = 4,
  kStateExpanded = 8,
  kStateCollapsed = 16,
  kStateDisabled = 32,
  kStateBusy = 64,
  kStateMultiLine = 128,
  kStateReadOnly = 256,   // a text field the user cannot change
  kStateOffscreen = 512,  // placed out of view (a list's next rows); set by the replay
};

// What a control tells assistive technology about itself.
struct Semantics {
  Role role = Role::kNone;
  std::string name;         // the label; icon-only controls always carry one
  std::string description;  // said after the name
  uint16_t states = 0;
  SharedText text;          // the content of a text field, a paragraph or a message (passed on, not copied)
  float value = 0, min = 0, max = 0;  // switches and bars (max > min)
  bool editor = false;      // the tag is an Editor: focus goes to it by RequestFocus
  int level = 0;            // a heading's level, 1 to 6
  std::string uri;          // a link's target
  // A text field's caret and selection, in code points of text (-1: none).
  int caret = -1, selFrom = 0, selTo = 0;
  // A link's code points in the text of the paragraph holding it (-1: none).
  int linkFrom = -1, linkTo = -1;

  friend bool operator==(const Semantics&, const Semantics&) = default;
};

// A node as placed on the window by the replay (window pixels, clipped).
struct PlacedNode {
  Rect rect;
  const void* tag = nullptr;
  const Semantics* sem = nullptr;  // into the frame's ops
  bool implicit = false;           // recorded by a click area, not by its owner
  bool disabled = false;           // under a modal layer
  bool offscreen = false;          // out of view, pressed onto its clip's edge
  int parent = -1;                 // the group it lies in: its index in the placed nodes
  bool tip = false;                // a tooltip's text (sem->description) for the control inside rect
};

// One node of the published tree.
struct AccessNode {
  const void* tag = nullptr;  // the control; compared, never dereferenced
  Rect rect;
  Semantics sem;
  bool actionable = false;  // a click area: "do action" and Enter click it
  bool focusable = false;
  int parent = -1;  // the index of the group holding it, always before it; -1: the window

  friend bool operator==(const AccessNode&, const AccessNode&) = default;
};

// The tree of one frame: the nodes in reading (paint) order, each under the
// window or the group it was laid out in.
struct AccessTree {
  std::vector<AccessNode> nodes;
  Size window;

  const AccessNode* Find(const void* tag) const;
  friend bool operator==(const AccessTree&, const AccessTree&) = default;
};

// A run of text as placed on the window: it names an unnamed button drawn
// over it; outside any control it is read as a label.
struct PlacedRun {
  Point at;  // its top left
  std::string_view text;
  float size = 0;              // the font's size: the line's height
  const void* font = nullptr;  // the font it is drawn in (for its width); null: unmeasured
  int group = -1;              // the group open where it was drawn: its index in the placed nodes
  int before = 0;              // how many nodes were placed before it
};

// Builds the tree from the replay's nodes: nodes of one tag merge (the
// owner's semantics over the click area's default, the click area's bounds
// first, the first place's group); a button without a name takes the text
// drawn inside it; a tooltip names the control under it that has no name
// and describes one that has no description; text drawn outside every
// control, paragraph, heading, item or card is a label (runs of a line and
// the lines under it joined), in reading order among the nodes; focus marks
// the node of that tag focused.
AccessTree BuildTree(const std::vector<PlacedNode>& placed, const std::vector<PlacedRun>& runs, Size window,
                     const void* focus);

// The next focusable node after current in reading order (before it when
// backwards), wrapping round; current may be absent. Null without any.
const void* NextFocus(const AccessTree& tree, const void* current, bool backwards);
// The next focusable control after current in reading order (before it when
// backwards) that stands in its column, its width overlapping at least half
// of the narrower one's; editors are passed over (their arrows move the
// caret). Current when there is none: the arrows do not wrap.
const void* NextInColumn(const AccessTree& tree, const void* current, bool backwards);

// Records the semantics of the control tagged tag over the box of size at
// the context's origin.
void describe(Ctx& ctx, const void* tag, Size size, Semantics sem);
// Marks the text laid out over size at the context's origin as a heading
// of level (1: a screen's title, 2: a section of it).
void describeHeading(Ctx& ctx, Size size, std::string_view text, int level);
// Records the tooltip text of the control laid out over size at the
// context's origin (the control's name or description; enabled or not).
void describeTip(Ctx& ctx, Size size, std::string_view text);
// Marks the text drawn over size at the context's origin as read elsewhere
// (a tooltip's, the window's title): it is no label.
void describeReadElsewhere(Ctx& ctx, Size size);
// Lays content out as a group (a list, a list item, a menu, a card): the
// nodes it records are the group's children. tag may be null for a group
// that holds no control of its own.
Dims group(Ctx& ctx, const void* tag, Semantics sem, const std::function<Dims(Ctx&)>& content);

}  // namespace nolt::ui
