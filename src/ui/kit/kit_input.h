// Input of the drawing kit: the pointer and key events of one frame, routed
// to the pointer areas that the previous frame placed, and the click areas
// (`Clickable`) that the callers own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/kit_geom.h"
#include "ui/kit/kit_ops.h"

namespace nolt::ui {

enum class Button : uint8_t { kPrimary, kSecondary, kMiddle };

enum Modifiers : uint8_t {
  kModCtrl = 1,
  kModShift = 2,
  kModAlt = 4,
  kModSuper = 8,
};

// kCancel comes from the window only: it lost the focus mid-press. A kLeave
// while no button is held (the release went elsewhere) cancels as well. The
// areas that hold a press get a cancel as a kRelease with cancelled set.
struct PointerEvent {
  enum Kind : uint8_t { kPress, kRelease, kMove, kScroll, kLeave, kCancel } kind = kMove;
  Button button = Button::kPrimary;
  Point pos;
  uint8_t mods = 0;
  float scroll_x = 0, scroll_y = 0;
  bool inside = true;  // kRelease: over the area that took the press
  bool cancelled = false;  // kRelease: the press was cancelled, not released (inside is false)
  uint8_t buttons = 0;  // kPress: every button held, this one included (bit 1 << Button); kLeave: those held
  bool touch = false;   // made by a touch screen, not the mouse
};

// Keys the shell and the kit read; everything else goes to ImGui only.
enum class Key : uint8_t {
  kOther, kEscape, kReturn, kKeypadEnter, kTab, kLeft, kRight, kUp, kDown,
  // editing keys of the editor
  kHome, kEnd, kPageUp, kPageDown, kBackspace, kDelete, kInsert, kA, kC, kV, kX, kY, kZ,
  kSpace,
};

struct KeyEvent {
  Key key = Key::kOther;
  bool press = true;
  uint8_t mods = 0;
  std::string name;  // the toolkit's name of the key ("B", "F5", "Left Shift"); "" for none
};

// Text from the keyboard or the input method, for the focused editor.
struct TextEvent {
  std::string text;     // committed text (UTF-8), or the composition when preedit
  bool preedit = false;  // the input method's composition in progress ("" ends it)
  int cursor = 0;        // preedit: caret within the composition, in code points
};

// The events of one frame and their routing.
class Input {
 public:
  // Starts a frame: routes the pointer events against the areas of the
  // previous frame. Events that reach a disabled area stop there.
  void BeginFrame(std::vector<PointerEvent> pointer, std::vector<KeyEvent> keys);
  // Ends a frame: the areas of this frame, bottom first, for the next one.
  void SetAreas(std::vector<Area> areas);

  // Queues a click of the primary button on the tag, as a press and release
  // inside its area would; false when no enabled area of this tag was placed
  // by the last frame. Call between BeginFrame and the layout.
  bool Activate(const void* tag);

  // Takes the queued pointer events of a tag (all, or those of one button).
  std::vector<PointerEvent> Take(const void* tag);
  std::vector<PointerEvent> TakeButton(const void* tag, Button button);
  // Takes the presses of a key with exactly these modifiers; counts them.
  int TakeKeyPresses(Key key, uint8_t mods = 0);
  // The key events not yet taken.
  const std::vector<KeyEvent>& keys() const { return keys_; }
  std::vector<KeyEvent>& mutable_keys() { return keys_; }
  // Text events of this frame (set after BeginFrame); taken by the focused editor.
  void SetText(std::vector<TextEvent> text) { text_ = std::move(text); }
  std::vector<TextEvent> TakeText() { return std::exchange(text_, {}); }

  // Whether the pointer is over the tag's area (through pass-through areas above it).
  bool Hovered(const void* tag) const;
  // Whether a press of the primary button is held on the tag.
  bool Pressed(const void* tag) const;
  // The pointer shape of the topmost area under the pointer.
  Cursor CursorShape() const;

  uint64_t frame() const { return frame_; }
  // Whether a pointer button went down in this frame.
  bool PressedThisFrame() const { return pressed_this_frame_; }
  Point pointer() const { return pointer_; }
  bool pointer_inside() const { return pointer_inside_; }
  const std::vector<Area>& areas() const { return areas_; }

 private:
  // The areas under p, topmost first, down to and including the first one
  // that does not pass events through.
  std::vector<const Area*> HitChain(Point p) const;
  void UpdateHover();
  // Ends every held press: its areas get a cancelled release.
  void CancelGrabs();

  uint64_t frame_ = 0;
  std::vector<Area> areas_;  // placed by the previous frame
  std::map<const void*, std::vector<PointerEvent>> queues_;
  std::vector<KeyEvent> keys_;
  std::vector<TextEvent> text_;
  std::vector<const void*> hovered_;
  std::map<uint8_t, std::vector<std::pair<const void*, Rect>>> grabs_;  // by button
  Point pointer_;
  bool pointer_inside_ = false;
  bool pressed_this_frame_ = false;
};

class Ctx;

// A click area owned by its caller across frames. Its tag is its address.
class Clickable {
 public:
  // ImGui's voice: true once per click of the primary button in this frame.
  bool Clicked(Ctx& ctx);
  // Clicks of this frame not yet taken.
  int Clicks(Ctx& ctx);
  bool Hovered(const Ctx& ctx) const;
  bool Pressed(const Ctx& ctx) const;

 private:
  void Update(Ctx& ctx);
  uint64_t frame_ = 0;
  int clicks_ = 0;
};

}  // namespace nolt::ui
