// The window's accessibility tree on the desktop's accessibility bus
// (AT-SPI2): the application registers with the registry and serves its
// nodes through the Accessible, Component, Action, Text, EditableText,
// Hyperlink, Hypertext and Value interfaces; focus, state and text
// changes go out as events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text/shared_text.h"

namespace nolt::access {

enum class Role : uint8_t {
  kButton, kCheckBox, kSwitch, kRadio, kTextField, kList, kListItem,
  kMenu, kMenuItem, kTab, kHeading, kImage, kProgress, kLabel,
  kPanel, kParagraph, kLink, kPassword,
};

enum State : uint16_t {
  kFocused = 1,
  kSelected = 2,
  kChecked = 4,
  kExpanded = 8,
  kCollapsed = 16,
  kDisabled = 32,
  kBusy = 64,
  kMultiLine = 128,
  kFocusable = 256,
  kCheckable = 512,
  kReadOnly = 1024,   // a text field the user cannot change
  kOffscreen = 2048,  // in the tree but not on screen
};

// One node of the window, in window pixels.
struct Node {
  uint32_t id = 0;  // stable while the control stays on screen; never 0
  uint32_t parent = 0;  // the node holding it, before it in the tree; 0: the window
  Role role = Role::kLabel;
  std::string name, description;
  SharedText text;  // a frame's copy is the last one's while it stays
  int level = 0;    // a heading's level
  std::string uri;  // a link's target
  int caret = -1, sel_from = 0, sel_to = 0;  // code points of text; caret -1: none
  int link_from = -1, link_to = -1;  // a link's code points in its parent's text; -1: its own whole text
  uint16_t states = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool action = false;     // "do action" clicks it
  bool has_value = false;  // value within [min, max]
  double value = 0, min = 0, max = 0;

  friend bool operator==(const Node&, const Node&) = default;
};

// The window's nodes in reading order; each node's children are the nodes
// naming it as parent, in that order.
struct Tree {
  std::string title;  // the window's title
  int x = 0, y = 0, w = 0, h = 0;  // the window on the screen
  std::vector<Node> nodes;
};

// A text's change as the bus tells it: one deletion and one insertion
// between the common start and the common end, in code points. The texts
// are compared by their bytes; only what lies between them is decoded, so a
// text that grew costs its new end.
struct TextChange {
  int at = 0;                       // code points before the change
  int gone = 0, added = 0;          // code points deleted and inserted there
  std::string goneText, addedText;  // those code points
};
TextChange TextChangeOf(std::string_view before, std::string_view after);

// What assistive technology asks of the program; called on the bus task.
struct Requests {
  std::function<void(uint32_t id)> DoAction;   // click the node
  std::function<void(uint32_t id)> GrabFocus;  // move the keyboard focus to it
  // Replace code points [from, to) of a text field's text by text.
  std::function<void(uint32_t id, int from, int to, std::string text)> EditText;
  std::function<void()> Connected;             // registered: publish the tree
};

// The address of the accessibility bus: AT_SPI_BUS_ADDRESS when set, else
// what org.a11y.Bus answers on the session bus (session_address, or the
// user's session bus when empty). Empty when there is none.
std::string AccessibilityBusAddress(const std::string& session_address = {});

class Bus {
 public:
  struct Options {
    std::string Address;     // the accessibility bus; empty: AccessibilityBusAddress()
    std::string AppName;     // empty: "nolt"
  };
  Bus(Requests requests, Options options = {});
  // Run must have returned (Quit, then wait for it).
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Connects, registers the application and serves the bus until Quit. An
  // error at once when there is no accessibility bus. Blocks: run it on a
  // task of its own.
  Status Run();
  // Whether Run is serving the bus. Any thread.
  bool Connected() const;
  // Publishes the tree: the nodes that differ from the last one are sent as
  // events (children, names, states, focus). Any thread.
  void Publish(std::shared_ptr<const Tree> tree);
  // Ends Run's loop, once. Any thread.
  void Quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nolt::access
