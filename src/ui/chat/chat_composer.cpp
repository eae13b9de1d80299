/*
 * Draws the composer of a dialogue and turns its editor's events into draft saves and attachments.
 * composerPane is the way in: an archived dialogue gets a notice and its errors, any other gets a
 * ComposerView that goes by reference through composerControls into the box, the editor and the
 * bottom row. Error texts and the voice state are copied out under a short hold of App::mu and
 * drawn after its release. Two heights tie the parts together: the bottom row's limits the editor
 * in the same frame, and that of the selector row and the box limits the model menu in the next.
 */
#include "ui/chat/chat_composer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <set>

#include "base/text/strings.h"
#include "core/live/live_events.h"
#include "ui/chat/chat_attach.h"
#include "ui/chat/chat_context_ring.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_labels.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/handoff/handoff_records.h"
#include "ui/kit/kit_list_edit.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_theme.h"
#include "ui/voice/voice_ui.h"
#include "ui/claude/claude_chat.h"
#include "ui/tasks/tasks_form.h"

namespace nolt::ui {

namespace {

// Sizes (dp, sp).
constexpr float kColumnMax = 1200;
// Names of the icon-only circles for assistive technology.
constexpr std::string_view kAttachName = "Прикрепить файл";
constexpr std::string_view kStopName = "Остановить ответ";
constexpr std::string_view kSendName = "Отправить";
constexpr float kBoxCorner = 22;
constexpr float kCircle = 34;
constexpr float kCircleIconInset = 8;
constexpr float kSpinnerInset = 7;
constexpr float kEditorMinHeight = 44;
// A cap, not a promise: messageEditor lowers both heights to the room it is given when that is
// smaller.
constexpr float kEditorMaxHeight = 200;
constexpr float kEditorText = 15;
constexpr float kErrorText = 13;
constexpr float kStatusText = 12;
constexpr float kGhostCorner = 10;

LabelStyle redText(Ctx& ctx, std::string_view s, float sp) { return label(ctx, s, ctx.kit->p.Red, sp); }

// The send slot's spinner: a 270 degree arc in Accent turning every 900 ms.
Dims accentSpinner(Ctx& ctx) {
  const int side = ctx.Dp(kCircle);
  const float in = ctx.metric.DpF(kSpinnerInset);
  // At one pixel per dp the side is 34 and the inset 7, so s is 20; with a stroke of 2 the radius
  // is 9, which keeps the stroke's outer edge on the 20 px square around the centre (17, 17).
  const float s = float(side) - 2 * in, w = ctx.metric.DpF(2);
  const SpinnerPhase phase = SpinnerPhaseAt(ctx.now, kSpinnerTurnMs, kSpinnerStepMs);
  ctx.ops->Arc({in + s / 2, in + s / 2}, (s - w) / 2, phase.theta, phase.theta + float(1.5 * std::numbers::pi), w,
               ctx.kit->p.Accent);
  // Asks for a frame at the phase's next step, so the arc keeps turning without input.
  ctx.RedrawAt(phase.next);
  return Dims{{side, side}};
}

// Percent-decodes s; false on a broken escape.
bool percentDecode(std::string_view s, std::string& out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: "%4" at the end fails, while "%41" passes and gives "A". On a
    // failure out keeps what was decoded so far, so a caller must look at the result first.
    if (i + 2 >= s.size()) return false;
    const int h = hex(s[i + 1]), l = hex(s[i + 2]);
    if (h < 0 || l < 0) return false;
    out += char(h * 16 + l);
    i += 2;
  }
  return true;
}

// The local path of one file URL line; empty when the line is not one.
std::string fileURLPath(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(line.substr(0, colon));
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme != "file") return {};
  std::string_view rest = line.substr(colon + 1);
  // Looked for before decoding, so a query or fragment refuses the line while an escaped %3F or
  // %23 stays an ordinary character of the file name.
  if (rest.find('?') != std::string_view::npos || rest.find('#') != std::string_view::npos) return {};
  if (rest.empty() || rest[0] != '/') return {};  // an opaque URL
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (authority.find('@') != std::string_view::npos) return {};
    if (!authority.empty() && authority != "localhost") return {};
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string path;
  if (!percentDecode(rest, path) || path.empty() || path[0] != '/') return {};
  // A drive path (/C:/x) is a Windows path: C:\x. Any other path is this
  // system's own and keeps its slashes.
  if (path.size() > 2 && path[2] == ':') {
    // "/C:/x" loses its leading slash first, then its other slashes turn, so the result has no
    // backslash before the drive.
    path.erase(0, 1);
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

}  // namespace

// [SECTION] Pure parts

std::string dialogueStatusType(const core::Thread& t) { return core::threadStatusType(t.Data); }

std::string_view composerHint(bool online, bool active) {
  // Offline wins over an active dialogue, since the delayed sending is what the user has to know
  // then.
  if (!online) return kOfflineHint;
  return active ? kActiveHint : kIdleHint;
}

std::string attachHint(bool attach, bool voice) {
  std::string out;
  if (attach) out = kAttachFilesHint;
  // The separator appears only between two hints, so the voice hint alone starts without a dot.
  if (voice) out += std::string(out.empty() ? "" : " · ") + std::string(kVoiceHint);
  return out;
}

ComposerStatus statusLineKind(bool voice, std::string_view progress, bool deliveryError, std::string_view sendErr,
                          TimePoint sendErrAt, TimePoint now) {
  if (voice) return ComposerStatus::kVoice;
  if (!progress.empty()) return ComposerStatus::kProgress;
  // A delivery error has a row of its own above the box, so the line keeps the hint then. The age
  // test is inclusive: at exactly kSendErrShown the error is gone, which fits the redraw that
  // statusLine asks for at that very moment.
  if (deliveryError || sendErr.empty() || now - sendErrAt >= kSendErrShown) return ComposerStatus::kAttachHint;
  return ComposerStatus::kSendError;
}

ModelChip modelChip(App& app, const core::Thread& t, const core::History& h) {
  const std::string key = t.Key();
  ModelChip chip;
  // Set before the early return, so a chip that shows the switching text still carries the flag;
  // only its effort stays empty.
  chip.later = modelChoicePending(app, t, h);
  if (switchingModelLocked(app, key)) {
    chip.label = std::string(kSwitchingModel);
    return chip;
  }
  const auto [model, effort] = modelChoiceView(app, key, h);
  chip.label = model.empty() ? std::string(kServerDefaultModel)
                             : dialogueModelLabel(model, modelDisplayName(app.core, t.ServerID, model));
  chip.effort = effortLabel(effort);
  return chip;
}

std::vector<std::string> clipboardPaths(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t start = 0;
  // The bound is inclusive so that an empty last line ends the loop normally: "a\n" gives "a",
  // then an empty line at start 2, then start is 3 and the loop stops. Without a newline, end is
  // the text's size and the next start lies past it.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimSpace(text.substr(start, end - start));
    start = end + 1;
    // Lines that begin with # are comments in the text/uri-list format.
    if (line.empty() || line[0] == '#') continue;
    std::string path = fileURLPath(line);
    // The set drops repeated paths and the vector keeps the order of first appearance. Two URLs
    // that differ only in their escapes count as one, since the decoded paths are compared.
    if (!path.empty() && seen.insert(path).second) out.push_back(std::move(path));
  }
  return out;
}

// [SECTION] Editor events

bool updateMessageEditor(App& app, EditorModel& editor, const std::string& key) {
  std::vector<EditorEvent> events = editor.TakeEvents();
  for (size_t i = 0; i < events.size(); ++i) {
    const EditorEvent& e = events[i];
    switch (e.kind) {
      case EditorEventKind::kChange:
        saveEditorDraft(app, key, editor);
        break;
      case EditorEventKind::kPasteFiles:
        // The handoff is asked about for each event, so files pasted during one leave an error for
        // the status line instead of an attachment. Text without a usable local path is dropped
        // without a message.
        if (runtimeHandoffPending(app, key)) {
          setSendErr(app, kNoAttachDuringHandoff);
        } else if (const auto paths = clipboardPaths(e.data); !paths.empty()) {
          attachPaths(app, key, paths);
        }
        break;
      case EditorEventKind::kPasteImage:
        if (runtimeHandoffPending(app, key)) {
          setSendErr(app, kNoAttachDuringHandoff);
        } else {
          addPasted(app, key, e.data);
        }
        break;
      case EditorEventKind::kSubmit:
        // Saved before the return, so that the caller which acts on the submit finds the editor's
        // text handed to the draft.
        saveEditorDraft(app, key, editor);
        // The events were taken out as one batch, so those after the submit go back in their old
        // order; otherwise the early return would lose them.
        for (size_t j = i + 1; j < events.size(); ++j) editor.PushEvent(events[j]);
        return true;
      default:
        break;
    }
  }
  return false;
}

// [SECTION] Shared pieces

Dims composerBox(Ctx& ctx, const Widget& content) {
  const Palette& p = ctx.kit->p;
  // Works on a copy, so the forced full width does not leak into the caller's constraints.
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  // Recorded before anything is painted: the background needs the content's size, yet must lie
  // under it.
  const Recording r = Record(wide, [&](Ctx& c) {
    return Inset(c, Edges{14, 10, 14, 10}, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return content(in);
    });
  });
  const Size sz = r.dims.size;
  const float radius = float(ctx.Dp(kBoxCorner));
  ctx.ops->FillRect(Rect::Of({0, 0}, sz), p.Line, radius);
  // The border is the outer rectangle showing around this one. The radius shrinks with the 1 px
  // inset, 22 to 21 at one pixel per dp, so that the line stays even around the corners.
  ctx.ops->FillRect(Rect{1, 1, float(sz.w - 1), float(sz.h - 1)}, p.Card, std::max(0.f, radius - 1));
  Place(ctx, r, {0, 0});
  return r.dims;
}

Dims actionCircle(Ctx& ctx, Clickable& click, const Icon& ic, bool primary, std::string_view name) {
  return semantic(ctx, &click, {.role = Role::kButton, .name = std::string(name)}, [&](Ctx& sc) { return clickable(sc, click, [&](Ctx& c) {
    const Palette& p = c.kit->p;
    const int side = c.Dp(kCircle);
    Color circle = primary ? p.Fg : p.Card2;
    if (primary && click.Hovered(c)) {
      // Seven parts foreground to one part background: 16 over 240 gives (112 + 240) / 8 = 44. The
      // weights add up to 8, so the result never leaves 0..255.
      auto mix = [](uint8_t fg, uint8_t bg) { return uint8_t((7 * unsigned(fg) + unsigned(bg)) / 8); };
      circle = Color{mix(p.Fg.r, p.Bg.r), mix(p.Fg.g, p.Bg.g), mix(p.Fg.b, p.Bg.b), p.Fg.a};
    }
    c.ops->Ellipse(Rect::Of({0, 0}, Size{side, side}), circle);
    const int in = c.Dp(kCircleIconInset);
    // The icon is drawn from its own origin, so the offset centres it: 34 - 2 * 8 leaves 18 dp.
    // Each push needs its pop, or whatever is drawn next would shift too.
    c.ops->PushOffset(Point{float(in), float(in)});
    DrawIcon(c, ic, side - 2 * in, primary ? p.Bg : p.Muted);
    c.ops->PopOffset();
    return Dims{{side, side}};
  }); });
}

Dims ghost(Ctx& ctx, Clickable& click, const Widget& content) {
  return clickable(ctx, click, [&](Ctx& c) {
    // The content is recorded first, because the hover background takes its size and has to be
    // painted beneath it.
    const Recording r = Record(c, [&](Ctx& x) { return Inset(x, Edges{6, 6, 8, 8}, content); });
    if (click.Hovered(c)) c.ops->FillRect(Rect::Of({0, 0}, r.dims.size), c.kit->p.Card2, float(c.Dp(kGhostCorner)));
    Place(c, r, {0, 0});
    return r.dims;
  });
}

// [SECTION] Layout

namespace {

// What the parts of one frame share, worked out once so that they agree on it. t and h are
// references, so a view must not outlive the composerPane call that made it.
struct ComposerView {
  const core::Thread& t;
  const core::History& h;
  std::string key;
  bool online = false;
  bool active = false;
};

Dims selectorChip(App& app, Ctx& ctx, const ComposerView& v) {
  const ModelChip chip = modelChip(app, v.t, v.h);
  return modelSelector(app, ctx, chip.label, chip.effort, chip.later);
}

Dims messageEditor(App& app, Ctx& ctx, const ComposerView& v) {
  const Palette& p = ctx.kit->p;
  Editor& ed = app.composer;
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  const int avail = c.cs.max.h;
  c.cs.max.h = std::min(c.Dp(kEditorMaxHeight), avail);
  const int min_h = std::min(c.Dp(kEditorMinHeight), avail);
  // Keeps the minimum within the lowered maximum. With 30 px of room at one pixel per dp, max.h
  // and min_h both become 30 instead of the usual 200 and 44.
  c.cs.min.h = std::min(c.cs.min.h, c.cs.max.h);
  LabelStyle style = label(c, "", p.Fg, kEditorText);
  // Scales the accent's own alpha rather than replacing it, so a translucent accent gives a
  // fainter selection.
  style.selection = p.Accent.WithAlpha(uint8_t(unsigned(p.Accent.a) * kSelectionAlpha / 255));
  LabelStyle hint = label(c, composerHint(v.online, v.active), p.Muted, kEditorText);
  const Widget lay = [&](Ctx& x) { return ed.Layout(x, style, hint, min_h); };
  const Dims d = app.th.editorWithMenu ? app.th.editorWithMenu(c, ed, lay) : lay(c);
  // Runs before the save, so that a list edit made by Tab reaches the draft in the same frame.
  // saveEditorDraft returns early when the text equals the draft's, which makes a call in every
  // frame acceptable.
  handleListTab(ed, c);
  saveEditorDraft(app, v.key, ed);
  focusIfRequested(c, ed);
  // In the Tab order where it stands: Tab goes on to the controls below it.
  describe(c, &ed, d.size, editorSemantics(ed, std::string(hint.text)));
  return d;
}

Dims statusLine(App& app, Ctx& ctx, const ComposerView& v, const std::string& progress, bool delivery) {
  std::string err;
  TimePoint at;
  bool voice;
  {
    // The block ends before the switch: the layout calls below must run without App::mu, so they
    // work on copies.
    std::lock_guard lock(app.mu);
    err = app.sendErr;
    at = app.sendErrAt;
    voice = voiceBusyLocked(app, v.key);
  }
  const Palette& p = ctx.kit->p;
  switch (statusLineKind(voice, progress, delivery, err, at, app.clock().Now())) {
    case ComposerStatus::kVoice:
      return voiceIndicator(app, ctx, v.key);
    case ComposerStatus::kProgress:
      return label(ctx, progress, p.Link, kStatusText).Layout(ctx);
    case ComposerStatus::kAttachHint: {
      const std::string hint = attachHint(true, true);
      if (hint.empty()) return Dims{};
      // Two lines at most, as the send error it stands for: a narrow line
      // (a large scale) cuts it rather than taking the editor's height.
      LabelStyle s = label(ctx, hint, p.Muted, kStatusText);
      s.maxLines = 2;
      return s.Layout(ctx);
    }
    case ComposerStatus::kSendError: {
      ctx.RedrawAt(at + kSendErrShown);  // the line goes back to the hint then
      LabelStyle s = redText(ctx, err, kStatusText);
      s.maxLines = 2;
      return s.Layout(ctx);
    }
  }
  return Dims{};
}

// Lays out the row from left to right, with the status line as the one flexible child between the
// macros button and the circles. The children capture locals by reference, so they must be laid
// out before the function returns.
Dims bottomRow(App& app, Ctx& ctx, const ComposerView& v, const std::string& progress, bool sending,
               bool delivery) {
  ChatState& st = chatState(app);
  const bool in_handoff = runtimeHandoffPending(app, v.key);
  std::vector<FlexChild> kids;
  kids.push_back(Rigid([&](Ctx& c) { return st.hooks.textMacrosButton ? st.hooks.textMacrosButton(c, v.t) : Dims{}; }));
  kids.push_back(Rigid([](Ctx& c) { return Spacer(c, 8, 0); }));
  kids.push_back(Flexed(1, [&](Ctx& c) {
    return Inset(c, Edges{0, 0, 4, 10}, [&](Ctx& x) {
      x.cs.min.w = 0;
      return statusLine(app, x, v, progress, delivery);
    });
  }));
  kids.push_back(Rigid([&](Ctx& c) {
    return Inset(c, Edges{0, 0, 0, 8}, [&](Ctx& x) {
      if (!in_handoff) return actionCircle(x, st.attach.pickBtn, iconPaperclip, false, kAttachName);
      // During a handoff the same circle is drawn through a blocked context, so the row keeps its
      // shape.
      Ctx off = x.Blocked();
      return actionCircle(off, st.attach.pickBtn, iconPaperclip, false, kAttachName);
    });
  }));
  if (v.active) {
    kids.push_back(Rigid([&](Ctx& c) {
      return Inset(c, Edges{0, 0, 0, 8}, [&](Ctx& x) { return actionCircle(x, st.stopBtn, iconStopSquare, true, kStopName); });
    }));
  }
  kids.push_back(Rigid([&](Ctx& c) {
    // The first match takes the slot: a running upload shows the spinner even during a handoff.
    // The spinner has the side of an actionCircle, which keeps it in line with its neighbours.
    if (sending) return accentSpinner(c);
    if (in_handoff) return claudeSendButton(app, c, false);
    return voiceSend(app, c, v.t);
  }));
  return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(ctx, kids);
}

Dims composerControls(App& app, Ctx& ctx, const ComposerView& v) {
  ChatState& st = chatState(app);
  const auto [progress, sending] = uploadState(app, v.key);
  std::string delivery;
  {
    // Copied under the lock, because the rows below draw the text after its release. The copy also
    // tells statusLine whether a delivery error is on show.
    std::lock_guard lock(app.mu);
    if (auto it = st.deliveryErrors.find(v.key); it != st.deliveryErrors.end()) delivery = it->second;
  }
  std::vector<FlexChild> rows;
  // 1. The runtime handoff notice.
  rows.push_back(Rigid([&](Ctx& c) {
    return runtimeHandoffNotice(app, c, v.key);
  }));
  // 2. The delivery error.
  if (!delivery.empty()) {
    rows.push_back(Rigid([&](Ctx& c) {
      return Inset(c, Edges{0, 8, 4, 4}, [&](Ctx& x) { return redText(x, delivery, kErrorText).Layout(x); });
    }));
  }
  // 4. The selector row.
  const Widget selector = [&](Ctx& c) {
    return Inset(c, Edges{0, 6, 2, 2}, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Rigid([&](Ctx& y) { return selectorChip(app, y, v); }),
              Rigid([&](Ctx& y) { return taskSkillsButton(app, y, &v.t); }),
              Rigid([&](Ctx& y) { return contextIndicator(app, y, v.key); }),
              Flexed(1, [](Ctx& y) { return Dims{{y.cs.max.w, 0}}; }),
              Rigid([&](Ctx& y) {
                return approvalsIndicator(app, y, v.t);
              })});
    });
  };
  // 5. The composer box.
  int row_h = 0;
  const Widget editor_box = [&](Ctx& c) {
    return composerBox(c, [&](Ctx& box) {
      // The bottom row is measured first: the editor grows only into the
      // room it leaves, so a tall text never pushes the row out of the box.
      Ctx brow = box;
      // The row spans the box, but its height is free, so the recording gives its natural height.
      brow.cs.min = {box.cs.max.w, 0};
      const Recording bottom = Record(brow, [&](Ctx& x) { return bottomRow(app, x, v, progress, sending, !delivery.empty()); });
      row_h = bottom.dims.size.h;
      return Flex{Axis::kVertical}.Layout(
          box, {Rigid([&](Ctx& x) { return attachedStrip(app, x, v.key); }),
                Rigid([&](Ctx& x) { return draftSyncStatus(app, x, v.key, v.online); }),
                Rigid([&](Ctx& x) {
                  // With 300 px here, a row of 34 px and one pixel per dp, 300 - 34 - 8 leaves 258
                  // for the editor and its inset. The 8 matches the spacer under the editor, and
                  // max keeps a tiny pane from giving a negative height.
                  x.cs.max.h = std::max(0, x.cs.max.h - row_h - x.Dp(8));
                  return Inset(x, Edges{0, 0, 4, 4}, [&](Ctx& y) { return messageEditor(app, y, v); });
                }),
                Rigid([](Ctx& x) { return Spacer(x, 0, 8); }),
                Rigid([&](Ctx& x) {
                  // Replays the recording made above instead of laying the row out again, so
                  // bottomRow and its controls run once per frame.
                  Place(x, bottom, {0, 0});
                  return bottom.dims;
                })});
    });
  };
  // 3. The model menu, in the room the selector row and the composer box
  // left in the last frame (a change of theirs asks for the next).
  if (app.modelOpen) {
    rows.push_back(Rigid([&](Ctx& c) {
      // Uses the height stored by an earlier frame, because the rows under the menu are laid out
      // after it.
      c.cs.max.h = std::max(0, c.cs.max.h - st.belowModelMenu);
      return Inset(c, Edges{0, 8, 0, 0}, [&](Ctx& x) { return modelMenu(app, x, v.t, v.h); });
    }));
  }
  // In a short pane the open slash menu takes the selector row's room.
  const bool slash_room =
      app.slash.open && app.slash.key == v.key && app.macros.chatHeight < ctx.Dp(kShortChatPane);
  int below = 0;
  // Wraps a widget so that its height is added to below. It keeps a reference to the widget, so
  // pass only named ones that live until the Flex layout, as selector and editor_box do.
  const auto measured = [&below](const Widget& w) {
    return Rigid([&below, &w](Ctx& c) {
      const Dims d = w(c);
      below += d.size.h;
      return d;
    });
  };
  // A selector row left out here is not counted in below either, so the menu's room follows what
  // is really drawn.
  if (!slash_room) rows.push_back(measured(selector));
  rows.push_back(measured(editor_box));
  const Dims d = Flex{Axis::kVertical}.Layout(ctx, rows);
  // If the box grows from 120 to 140 px, the menu still uses 120 in this frame, 140 is stored and
  // a redraw follows; the next frame finds them equal and asks for nothing. With the menu closed
  // the new height is only stored.
  if (below != st.belowModelMenu) {
    st.belowModelMenu = below;
    if (app.modelOpen) ctx.Redraw();
  }
  if (st.hooks.layoutTextMacrosPopover) {
    st.hooks.layoutTextMacrosPopover(ctx, app.macros.chatHeight - row_h - ctx.Dp(10) - ctx.Dp(16));
  }
  return d;
}

}  // namespace

Dims composerPane(App& app, Ctx& ctx, const core::Thread& t, const core::History& h) {
  ChatState& st = chatState(app);
  const std::string key = t.Key();
  if (app.core.Archived.contains(key)) {
    std::string archive_err, send_err;
    {
      std::lock_guard lock(app.mu);
      archive_err = st.archiveErr;
      // Uses the same time limit as the status line and asks for a frame at its end, so the error
      // also disappears without input.
      if (!app.sendErr.empty() && app.clock().Now() - app.sendErrAt < kSendErrShown) {
        send_err = app.sendErr;
        ctx.RedrawAt(app.sendErrAt + kSendErrShown);
      }
    }
    return Inset(ctx, Edges::All(18), [&](Ctx& c) {
      std::vector<Widget> lines;
      lines.push_back([](Ctx& x) { return label(x, kArchivedNotice, x.kit->p.Muted, 12).Layout(x); });
      if (!archive_err.empty()) lines.push_back([&](Ctx& x) { return redText(x, archive_err, kErrorText).Layout(x); });
      // One failure can leave the same text in both places; it is shown once.
      if (!send_err.empty() && send_err != archive_err) {
        lines.push_back([&](Ctx& x) { return redText(x, send_err, kErrorText).Layout(x); });
      }
      return column(c, 8, lines);
    });
  }
  bool online = false;
  // An unknown server or an empty entry counts as offline.
  if (auto it = app.core.hosts.find(t.ServerID); it != app.core.hosts.end() && it->second) {
    online = it->second->Status == core::HostOnline;
  }
  ensureApprovalsLocked(app, key, online);
  const ComposerView v{t, h, key, online, dialogueStatusType(t) == "active"};
  return Inset(ctx, Edges{4, 16, 18, 18}, [&](Ctx& c) {
    return centerColumn(c, kColumnMax, [&](Ctx& col) {
      col.cs.min.w = col.cs.max.w;
      const Widget controls = [&](Ctx& x) { return composerControls(app, x, v); };
      // The slash layout wraps the controls only outside a handoff; during one, or without the
      // hook, they are drawn directly.
      if (runtimeHandoffPending(app, key) || !st.hooks.slashComposerLayout) return controls(col);
      return st.hooks.slashComposerLayout(col, key, controls);
    });
  });
}

}  // namespace nolt::ui
