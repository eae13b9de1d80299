/*
 * Runs a text field inside the frame: it takes input, edits the underlying model, wraps the text
 * and paints it. Layout drives everything: it sets the font measure, delivers pasted data, handles
 * pointer and keys, then scrolls and draws the result. Text under composition is kept apart from
 * the model and spliced in only for display, so positions must pass through ShownPos and TextPos
 * whenever they cross between the two. One static pointer says which editor has the focus, and
 * only that one takes keys.
 */
#include "ui/kit/kit_editor.h"

#include <SDL.h>

#include "base/text/utf8.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_style.h"

namespace nolt::ui {

Semantics editorSemantics(const EditorModel& ed, std::string name) {
  Semantics sem{.role = ed.Mask != 0 ? Role::kPassword : Role::kTextField, .name = std::move(name), .editor = true};
  if (!ed.SingleLine) sem.states |= kStateMultiLine;
  if (ed.ReadOnly) sem.states |= kStateReadOnly;
  if (ed.Mask != 0) {
    std::string masked;
    // One mask rune stands for each rune of the text, so the caret and selection indices below
    // remain valid while the content stays hidden.
    for (size_t i = 0; i < ed.Len(); ++i) AppendRune(masked, ed.Mask);
    sem.text = masked;
  } else {
    sem.text = ed.Text();
  }
  sem.caret = int(ed.Caret());
  sem.selFrom = int(ed.SelectionStart());
  sem.selTo = int(ed.SelectionStop());
  return sem;
}

void textInputTarget(Ops& ops, Rect r) {
  // Done at paint time, because only then is the origin known that turns the local rectangle into
  // window coordinates.
  ops.Paint([r](const PaintState& ps) {
    if (ps.dl == nullptr) return;
    SDL_Rect at{int(r.x0 + ps.origin.x), int(r.y0 + ps.origin.y), std::max(1, int(r.x1 - r.x0)),
                std::max(1, int(r.y1 - r.y0))};
    SDL_SetTextInputRect(&at);
  });
}

namespace {

// Presses closer than this in time and space count as a double (triple) click.
constexpr auto kMultiClickTime = std::chrono::milliseconds(400);
constexpr float kMultiClickSlopDp = 4;
// Rows one wheel notch scrolls.
constexpr float kWheelLines = 3;
// Wider than any window: constraints this wide mean "no wrapping width".
constexpr int kNoWrapWidth = 1 << 24;

float Advance(ImFont* font, float size, char32_t r) {
  // This ImGui build keeps 16-bit glyph codes, like its text drawing.
  ImWchar c = r > 0xFFFF ? ImWchar(0xFFFD) : ImWchar(r);
  // The font reports advances at its own base size. An advance of 9 at base size 18 becomes 6 when
  // the text is drawn at 12.
  return font->GetCharAdvance(c) * (size / font->FontSize);
}

bool IsControl(char32_t r) { return r < 0x20 || r == 0x7F; }

// The result is as long as the text, so positions match one to one. Line breaks stay unmasked,
// which keeps the wrapping into hard lines intact.
std::u32string Shown(std::u32string_view text, char32_t mask) {
  if (mask == 0) return std::u32string(text);
  std::u32string out(text.size(), mask);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') out[i] = '\n';
  }
  return out;
}

// Finds the corner of the area registered for tag, used to turn window positions into local ones.
// With no input or no such area the origin is zero.
Point OriginOf(const Input* in, const void* tag) {
  if (in == nullptr) return {};
  for (const Area& a : in->areas()) {
    if (a.tag == tag) return {a.rect.x0, a.rect.y0};
  }
  return {};
}

}  // namespace

Editor* Editor::focused_ = nullptr;

Editor::~Editor() {
  // Without this the static pointer would outlive the editor, and the next Focus would write
  // through it.
  if (focused_ == this) focused_ = nullptr;
}

void Editor::Focus() {
  if (focused_ == this) return;
  // The editor losing the focus drops its unfinished composition, since input from now on goes to
  // another one.
  if (focused_ != nullptr) focused_->preedit_.clear();
  focused_ = this;
}

void Editor::Blur() {
  if (focused_ != this) return;
  focused_ = nullptr;
  preedit_.clear();
  dragging_ = false;
}

void Editor::ResetView() {
  layout_dirty_ = true;
  scroll_ = Point{};
  // The all-ones value stands for "never scrolled", so the next Layout brings the caret into view.
  scrolled_rev_ = ~uint64_t{0};
  sticky_x_ = -1;
  dragging_ = false;
  preedit_.clear();
  preedit_cursor_ = 0;
}

void Editor::SetMeasure(float wrap_width, float line_height, AdvanceFn advance) {
  wrap_width_ = wrap_width;
  line_height_ = line_height;
  advance_ = std::move(advance);
  layout_dirty_ = true;
}

// Returns the wrapped form of the displayed text, rebuilt only when the text, measure, mask or
// composition changed. The reference points at the member, so a later rebuild changes what it
// shows.
const TextLayout& Editor::layout() {
  std::string key = preedit_;
  key.push_back('\0');
  // The caret is part of the key only during a composition, which is spliced in there; otherwise
  // caret moves would force needless rebuilds. Composition "ab" at caret 3 without a mask gives
  // "ab", a NUL, then "0:3".
  key += std::to_string(uint32_t(Mask)) + ":" + std::to_string(preedit_.empty() ? 0 : Caret());
  if (layout_dirty_ || layout_text_rev_ != text_revision() || key != layout_key_) {
    std::u32string shown = Shown(Runes(), Mask);
    if (!preedit_.empty()) shown.insert(std::min(Caret(), shown.size()), ToRunes(preedit_));
    AdvanceFn adv = advance_ ? advance_ : AdvanceFn([](char32_t) { return 8.f; });
    layout_ = TextLayout::Build(shown, wrap_width_, line_height_, adv);
    layout_text_rev_ = text_revision();
    layout_key_ = std::move(key);
    layout_dirty_ = false;
  }
  return layout_;
}

// Maps a text position to the displayed text. With the caret at 3 and a composition of two runes,
// 2 stays 2, 3 becomes 5 and 4 becomes 6.
size_t Editor::ShownPos(size_t pos) const {
  if (preedit_.empty() || pos < Caret()) return pos;
  return pos + ToRunes(preedit_).size();
}

// The reverse of ShownPos. In the same case 4 lies inside the composition and maps to the caret,
// 3, while 6 maps back to 4.
size_t Editor::TextPos(size_t shown) const {
  if (preedit_.empty() || shown <= Caret()) return shown;
  size_t n = ToRunes(preedit_).size();
  return shown < Caret() + n ? Caret() : shown - n;
}

void Editor::ScrollToCaret() {
  const TextLayout& l = layout();
  size_t at = ShownPos(Caret()) + (preedit_.empty() ? 0 : size_t(preedit_cursor_));
  Point c = l.CaretPoint(at);
  const float w = float(view_.w), h = float(view_.h);
  if (SingleLine) {
    if (c.x < scroll_.x) scroll_.x = c.x;
    // The extra pixel leaves room for a caret behind the last glyph: with a view 100 px wide and
    // the caret at 120, the scroll becomes 21.
    if (c.x + 1 > scroll_.x + w) scroll_.x = c.x + 1 - w;
  } else {
    if (c.y < scroll_.y) scroll_.y = c.y;
    if (c.y + l.line_height() > scroll_.y + h) scroll_.y = c.y + l.line_height() - h;
  }
  scroll_.x = std::clamp(scroll_.x, 0.f, std::max(0.f, l.Width() + 1 - w));
  scroll_.y = std::clamp(scroll_.y, 0.f, std::max(0.f, l.Height() - h));
}

// Extending keeps the selection's other end where it is; otherwise both ends move to pos. The
// remembered column is dropped, as it belongs to vertical moves only.
void Editor::MoveTo(size_t pos, bool extend) {
  sticky_x_ = -1;
  SetCaret(pos, extend ? SelectionEnd() : pos);
}

void Editor::MoveLines(int lines, bool extend) {
  const TextLayout& l = layout();
  size_t shown = ShownPos(Caret());
  size_t line = l.LineOf(shown);
  float x = sticky_x_ >= 0 ? sticky_x_ : l.XOf(shown);
  long target = long(line) + lines;
  size_t pos;
  // Moving above the first line goes to the start of the text, and below the last line to its end.
  if (target < 0) {
    pos = 0;
  } else if (target >= long(l.lines().size())) {
    pos = Len();
  } else {
    pos = TextPos(l.PosInLine(size_t(target), x));
  }
  SetCaret(pos, extend ? SelectionEnd() : pos);
  sticky_x_ = x;
}

std::pair<size_t, size_t> Editor::WordAt(size_t pos) const { return WordSpan(Runes(), pos); }

void Editor::MoveCaretTo(Point p) {
  const TextLayout& l = layout();
  size_t pos = TextPos(l.HitTest(p.x + scroll_.x, p.y + scroll_.y));
  sticky_x_ = -1;
  SetCaret(pos, pos);
  ScrollToCaret();
  // Marks this caret position as already scrolled to, so Layout does not do it again.
  scrolled_rev_ = revision();
}

bool Editor::Copy() {
  // Callers that cut rely on this result: they delete only after a true, so masked text is neither
  // copied nor cut.
  if (Mask != 0 || SelectionLen() == 0) return false;
  CurrentClipboard().Write(kTypeText, SelectedText());
  return true;
}

void Editor::DeliverPaste(const ClipboardData& data) {
  // Data over the limit is dropped whole, not shortened.
  if (ReadOnly || !data.ok || data.data.size() > kMaxPasteBytes) return;
  // Files and images never enter the text; they are queued as events for the owner. What remains
  // is inserted as text.
  if (data.type == kTypeUriList || data.type == kTypeGnomeFiles) {
    PushEvent({EditorEventKind::kPasteFiles, data.data});
    return;
  }
  if (data.type == kTypePng) {
    if (!data.data.empty()) PushEvent({EditorEventKind::kPasteImage, data.data});
    return;
  }
  sticky_x_ = -1;
  Insert(data.data);
}

// Handles one key. True means consumed, and TakeKeys removes the event; false leaves it in the
// queue for others, as with releases and Alt or Super combinations.
bool Editor::HandleKey(const KeyEvent& e) {
  if (!e.press) return false;
  const bool ctrl = e.mods & kModCtrl;
  const bool shift = e.mods & kModShift;
  if (e.mods & (kModAlt | kModSuper)) return false;
  // A view into the model's text, so new positions must be computed from it before the edit that
  // changes it.
  std::u32string_view t = Runes();
  switch (e.key) {
    case Key::kLeft:
    case Key::kRight: {
      const bool left = e.key == Key::kLeft;
      // A plain arrow collapses a selection to its edge instead of moving: with 2 to 5 selected,
      // left goes to 2 and right to 5.
      if (!shift && !ctrl && SelectionLen() > 0) {
        MoveTo(left ? SelectionStart() : SelectionStop(), false);
      } else if (left) {
        MoveTo(ctrl ? PrevWord(t, Caret()) : PrevCluster(t, Caret()), shift);
      } else {
        MoveTo(ctrl ? NextWord(t, Caret()) : NextCluster(t, Caret()), shift);
      }
      return true;
    }
    case Key::kUp:
    case Key::kDown:
      if (SingleLine || ctrl) return false;
      MoveLines(e.key == Key::kUp ? -1 : 1, shift);
      return true;
    case Key::kPageUp:
    case Key::kPageDown: {
      if (SingleLine) return false;
      const float lh = layout().line_height();
      // Whole rows that fit the view, at least one: a view of 100 px with lines of 18 px moves by
      // 5.
      int rows = std::max(1, lh > 0 ? int(float(view_.h) / lh) : 1);
      MoveLines(e.key == Key::kPageUp ? -rows : rows, shift);
      return true;
    }
    case Key::kHome:
    case Key::kEnd: {
      const bool home = e.key == Key::kHome;
      size_t pos;
      if (ctrl) {
        pos = home ? 0 : Len();
      } else {
        // Without Ctrl these keys go by the wrapped line as displayed, not by the hard line.
        const TextLayout& l = layout();
        size_t line = l.LineOf(ShownPos(Caret()));
        pos = TextPos(home ? l.lines()[line].start : l.LineEndPos(line));
      }
      MoveTo(pos, shift);
      return true;
    }
    case Key::kBackspace:
    case Key::kDelete:
      if (e.key == Key::kDelete && shift && !ctrl) {  // Shift+Delete cuts
        if (Copy() && !ReadOnly) DeleteTo(Caret());
        return true;
      }
      // A read-only editor still consumes the key, so it triggers nothing elsewhere.
      if (ReadOnly) return true;
      sticky_x_ = -1;
      if (SelectionLen() > 0) {
        DeleteTo(Caret());
      } else if (e.key == Key::kBackspace) {
        DeleteTo(ctrl ? PrevWord(t, Caret()) : PrevCluster(t, Caret()));
      } else {
        DeleteTo(ctrl ? NextWord(t, Caret()) : NextCluster(t, Caret()));
      }
      return true;
    case Key::kInsert:
      if (ctrl && !shift) {
        Copy();
      } else if (shift && !ctrl && !ReadOnly) {
        // Read only queues a request tagged with this editor; the data comes back through Take in
        // a later Layout. The flag makes Layout ask for that frame, as no Ctx is at hand here.
        CurrentClipboard().Read(this);
        paste_asked_ = true;
      }
      return true;
    case Key::kReturn:
    case Key::kKeypadEnter:
      if (ctrl) return false;
      // With Submit set, plain Enter sends the text and Shift+Enter goes on to insert a line
      // break. In a single-line editor that case leaves the key unconsumed.
      if (Submit && !shift) {
        PushEvent({EditorEventKind::kSubmit, Text()});
        return true;
      }
      if (SingleLine) return false;
      if (!ReadOnly) {
        sticky_x_ = -1;
        Insert("\n");
      }
      return true;
    case Key::kA:
      if (!ctrl || shift) return false;
      sticky_x_ = -1;
      SetCaret(0, Len());
      return true;
    case Key::kC:
      if (!ctrl) return false;
      Copy();
      return true;
    case Key::kX:
      if (!ctrl) return false;
      // In a read-only editor this still copies but deletes nothing.
      if (Copy() && !ReadOnly) DeleteTo(Caret());
      return true;
    case Key::kV:
      if (!ctrl) return false;
      if (!ReadOnly) {
        CurrentClipboard().Read(this);
        paste_asked_ = true;
      }
      return true;
    case Key::kZ:
    case Key::kY:
      if (!ctrl) return false;
      if (!ReadOnly) {
        sticky_x_ = -1;
        // Ctrl+Z undoes; with Shift added, or with Y, it redoes.
        if (e.key == Key::kZ && !shift) {
          Undo();
        } else {
          Redo();
        }
      }
      return true;
    default:
      return false;
  }
}

void Editor::HandleText(std::string_view text) {
  // Committed text ends the composition, so the preview must go before the final text is typed.
  preedit_.clear();
  if (ReadOnly) return;
  std::u32string r = ToRunes(text);
  // Control characters, line breaks included, are removed: "a", tab, "b" becomes "ab". Line breaks
  // come in through the Enter key or a paste.
  std::erase_if(r, IsControl);
  if (r.empty()) return;
  sticky_x_ = -1;
  Type(FromRunes(r));
}

// Stores the composition for display only; the model's text does not change until HandleText
// receives the committed result. The cursor is counted in runes and clamped to the composition's
// length.
void Editor::SetPreedit(std::string_view text, int cursor) {
  if (ReadOnly) return;
  preedit_ = std::string(text);
  preedit_cursor_ = std::clamp(cursor, 0, int(ToRunes(preedit_).size()));
  if (!preedit_.empty()) ClearSelection();
}

void Editor::TakePointer(Ctx& ctx) {
  Input* in = ctx.input;
  const Point origin = OriginOf(in, this);
  bool pressed_here = false;
  // Primary events are taken before the general Take further down, which skips everything but
  // scrolling and would lose the presses.
  for (const PointerEvent& e : in->TakeButton(this, Button::kPrimary)) {
    if (e.kind == PointerEvent::kRelease) {
      dragging_ = false;
      continue;
    }
    if (e.kind != PointerEvent::kPress) continue;
    pressed_here = true;
    Focus();
    const float slop = ctx.metric.DpF(kMultiClickSlopDp);
    const bool again = ctx.now - last_press_ < kMultiClickTime &&
                       std::fabs(e.pos.x - last_press_pos_.x) <= slop &&
                       std::fabs(e.pos.y - last_press_pos_.y) <= slop;
    // Each press is compared with the one just before it. The count stops at 3, so a fourth quick
    // press selects the whole hard line again.
    press_count_ = again ? std::min(press_count_ + 1, 3) : 1;
    last_press_ = ctx.now;
    last_press_pos_ = e.pos;
    const Point local = e.pos - origin + scroll_;
    // Resolved while the composition is still part of the layout, because the user pressed on the
    // text as displayed with it.
    const size_t pos = TextPos(layout().HitTest(local.x, local.y));
    preedit_.clear();
    sticky_x_ = -1;
    if (press_count_ == 1) {
      SetCaret(pos, (e.mods & kModShift) ? SelectionEnd() : pos);
      // Only a single press starts a drag; after a double or triple press the drag step below
      // would replace the word or line just selected.
      dragging_ = true;
    } else if (press_count_ == 2) {
      auto [a, b] = WordAt(pos);
      SetCaret(b, a);
    } else {
      std::u32string_view t = Runes();
      size_t a = HardLineStart(t, pos), b = HardLineEnd(t, pos);
      SetCaret(b, a);
    }
  }
  if (dragging_ && in->Pressed(this)) {
    const Point local = in->pointer() - origin + scroll_;
    const size_t pos = TextPos(layout().HitTest(local.x, local.y));
    // The end set by the press stays fixed while the caret follows the pointer.
    SetCaret(pos, SelectionEnd());
  } else if (!in->Pressed(this)) {
    dragging_ = false;
  }
  for (const PointerEvent& e : in->Take(this)) {
    if (e.kind != PointerEvent::kScroll) continue;
    // Wheel notches; a positive y turns the wheel away from the user, which
    // brings the text above into view.
    const float step = layout().line_height() * kWheelLines;
    if (SingleLine) {
      // A single line has nothing to scroll vertically, so an ordinary wheel moves it sideways,
      // and turning away from the user goes left. With lines of 18 px one notch is 54 px.
      scroll_.x += (e.scroll_x != 0 ? e.scroll_x : -e.scroll_y) * step;
    } else {
      scroll_.y -= e.scroll_y * step;
    }
    const TextLayout& l = layout();
    scroll_.x = std::clamp(scroll_.x, 0.f, std::max(0.f, l.Width() + 1 - float(view_.w)));
    scroll_.y = std::clamp(scroll_.y, 0.f, std::max(0.f, l.Height() - float(view_.h)));
    ctx.Redraw();
  }
  // A primary press anywhere else takes the focus away.
  for (const PointerEvent& e : in->Take(&focus_watch_)) {
    // The watch area covers the whole window and so also reports presses on this editor;
    // pressed_here keeps those from undoing the focus they just gave.
    if (e.kind == PointerEvent::kPress && e.button == Button::kPrimary && !pressed_here) Blur();
  }
}

void Editor::TakeKeys(Ctx& ctx) {
  if (!Focused()) return;
  const size_t keys = ctx.input->keys().size();
  // Keys the editor does not handle stay queued for the rest of the frame. The change in queue
  // size later tells whether one was consumed.
  std::erase_if(ctx.input->mutable_keys(), [this](const KeyEvent& e) { return HandleKey(e); });
  std::vector<TextEvent> text = ctx.input->TakeText();
  for (TextEvent& t : text) {
    if (t.preedit) {
      SetPreedit(t.text, t.cursor);
    } else {
      HandleText(t.text);
    }
  }
  // The owner reads what they did (a submit, a change) before the layout of
  // the next frame, which a key pressed and released in this one brings no
  // other cause for: ask for it.
  if (ctx.input->keys().size() != keys || !text.empty()) ctx.Redraw();
}

// The order matters: the measure is set before input, since hit tests and line moves need a
// wrapped layout, and size and scroll follow the input, so this frame already paints its effect.
Dims Editor::Layout(Ctx& ctx, const LabelStyle& style, const LabelStyle& hint, int min_height) {
  FontSet* fonts = ctx.kit != nullptr ? ctx.kit->fonts : nullptr;
  FontRef f;
  if (fonts != nullptr) {
    f = fonts->Get(style.face, ctx.Sp(style.size));
    // A masked editor asks only for the mask's glyph, so the real characters are not requested
    // from the font.
    fonts->Require(style.face, Mask != 0 ? FromRunes(std::u32string(1, Mask)) : Text());
    if (!preedit_.empty()) fonts->Require(style.face, preedit_);
  }
  const float wrap = SingleLine || ctx.cs.max.w >= kNoWrapWidth ? 0.f : float(ctx.cs.max.w);
  if (f.font != nullptr) {
    const float line_h = std::ceil(f.size);
    // Compared first, because SetMeasure marks the layout as dirty and calling it each frame would
    // wrap the text again every time.
    if (f.font != measure_font_ || f.size != measure_size_ || wrap != wrap_width_ ||
        line_h != line_height_) {
      ImFont* font = f.font;
      const float size = f.size;
      SetMeasure(wrap, line_h, [font, size](char32_t r) { return Advance(font, size, r); });
      measure_font_ = f.font;
      measure_size_ = f.size;
    }
  } else if (wrap != wrap_width_) {
    wrap_width_ = wrap;
    layout_dirty_ = true;
  }

  if (want_focus_ && !ctx.disabled) Focus();
  // Cleared even when the editor is disabled, so an unmet request does not take the focus later.
  want_focus_ = false;
  if (!ctx.disabled && ctx.input != nullptr) {
    // Paste data is taken before the keys. Take answers waiting reads at once, so in the opposite
    // order a paste key would be answered within its own frame.
    for (const ClipboardData& d : CurrentClipboard().Take(this)) {
      DeliverPaste(d);
      ctx.Redraw();
    }
    TakePointer(ctx);
    TakeKeys(ctx);
  } else {
    dragging_ = false;
  }
  if (paste_asked_) {
    paste_asked_ = false;
    ctx.Redraw();  // the data arrives as an event of a later frame
  }

  const TextLayout& l = layout();
  const int caret_w = std::max(1, ctx.Dp(1));
  // The caret's width is added so that a caret behind the last glyph is not clipped.
  Size content{int(std::ceil(l.Width())) + caret_w, int(std::ceil(l.Height()))};
  const bool show_hint = Len() == 0 && preedit_.empty() && !hint.text.empty();
  if (show_hint) {
    Ctx hc = ctx.With(Constraints::Loose(ctx.cs.max));
    LabelStyle hs = hint;
    if (SingleLine) hs.maxLines = 1;
    Dims hd = hs.Layout(hc);
    content.w = std::max(content.w, hd.size.w);
    content.h = std::max(content.h, hd.size.h);
  }
  content.h = std::max(content.h, min_height);
  const Size size = ctx.cs.Constrain(content);
  if (size != view_) {
    view_ = size;
    scrolled_rev_ = ~uint64_t{0};
  }
  // Scrolls to the caret only after a change of the model or the view size; doing so each frame
  // would undo wheel scrolling.
  if (scrolled_rev_ != revision()) {
    ScrollToCaret();
    scrolled_rev_ = revision();
  }

  Ops& ops = *ctx.ops;
  const Rect box = Rect::Of({0, 0}, size);
  ops.PushClip(box);
  const float lh = l.line_height();
  const size_t ss = ShownPos(SelectionStart()), se = ShownPos(SelectionStop());
  const bool paint_selection = Focused() || PaintSelectionWhenUnfocused;
  // Must be built the same way as in layout(), because the line offsets used below index into this
  // string.
  const std::u32string shown_text = [&] {
    std::u32string s = Shown(Runes(), Mask);
    if (!preedit_.empty()) s.insert(std::min(Caret(), s.size()), ToRunes(preedit_));
    return s;
  }();
  for (size_t i = 0; i < l.lines().size(); ++i) {
    const WrappedLine& line = l.lines()[i];
    const float y = lh * float(i) - scroll_.y;
    if (y + lh <= 0 || y >= float(size.h)) continue;
    // True when the selection passes the hard line break. For a line with end 2 and next 3, a
    // selection from 1 to 4 runs on, and the bar grows by a third of the line height, 6 px for 18.
    // A selection of just the break is painted as well.
    const bool runs_on = se > line.end && line.hard && line.next > line.end;
    if (paint_selection && se > ss && se > line.start && (ss < line.end || (ss == line.end && runs_on))) {
      const float x0 = l.XOf(std::max(ss, line.start));
      // A selection that runs on past the line shows its line break too.
      float x1 = se < line.end ? l.XOf(se) : line.full;
      if (runs_on) x1 += lh / 3;
      ops.FillRect(Rect{x0 - scroll_.x, y, x1 - scroll_.x, y + lh}, style.selection);
    }
    if (line.end > line.start && f.font != nullptr) {
      std::string s = FromRunes(std::u32string_view(shown_text).substr(line.start, line.end - line.start));
      ops.Text(f.font, f.size, Point{-scroll_.x, y}, style.color, s);
    }
  }
  if (!preedit_.empty()) {
    // The composition is underlined where it sits.
    const size_t a = Caret(), b = Caret() + ToRunes(preedit_).size();
    for (size_t i = 0; i < l.lines().size(); ++i) {
      const WrappedLine& line = l.lines()[i];
      // Skips lines the composition does not touch; one that wraps is underlined on each of its
      // lines.
      if (b <= line.start || a >= std::max(line.end, line.start + 1)) continue;
      const float y = lh * float(i + 1) - scroll_.y - float(caret_w);
      const float x0 = l.XOf(std::max(a, line.start)) - scroll_.x;
      const float x1 = (b > line.end ? line.full : l.XOf(b)) - scroll_.x;
      ops.FillRect(Rect{x0, y, x1, y + float(caret_w)}, style.color);
    }
  }
  const bool focused = Focused() && !ctx.disabled;
  Rect caret_rect{};
  if (focused) {
    const size_t at = ShownPos(Caret()) + (preedit_.empty() ? 0 : size_t(preedit_cursor_));
    const Point c = l.CaretPoint(at);
    caret_rect = Rect{c.x - scroll_.x, c.y - scroll_.y, c.x - scroll_.x + float(caret_w),
                      c.y - scroll_.y + lh};
    // A read-only editor shows no caret, but the rectangle is still needed as the text input
    // target.
    if (!ReadOnly) ops.FillRect(caret_rect, style.color);
  }
  ops.PopClip();

  ops.AddArea(box, this, uint8_t(ctx.disabled ? kAreaDisabled : 0), Cursor::kText);
  // Only the focused editor registers the window-wide watch, whose presses TakePointer reads to
  // give up the focus.
  if (focused) {
    // Above everything: any primary press elsewhere ends the focus.
    int32_t m = ops.BeginMacro();
    constexpr float kFar = 1e7f;
    ops.AddArea(Rect{-kFar, -kFar, kFar, kFar}, &focus_watch_, kAreaPassThrough);
    ops.EndMacro(m);
    ops.Defer(m);
    textInputTarget(ops, caret_rect);  // at the caret
  }
  // The baseline is the font's ascent, or 0 while no font is available.
  return Dims{size, f.font != nullptr ? RoundPx(f.ascent) : 0};
}

}  // namespace nolt::ui
