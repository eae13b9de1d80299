/*
 * Draws the pairing card, handles its clicks and runs the pairing task. A click on connect passes
 * PairCheck, sets pairBusy and starts runPairing, which writes each step and then the outcome into
 * App for later frames to show. App::mu guards the open, busy and clear flags, the step and the
 * error, while the two editors are touched only on the UI thread. That is why a successful task
 * just raises pairClear, and takePairingOutcome empties the fields.
 */
#include "ui/screens/ui_pairing_card.h"

#include <mutex>

#include "base/context.h"
#include "base/task.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_pairing_model.h"
#include "ui/ui_app.h"
#include "ui/ui_patterns.h"

namespace nolt::ui {
namespace {

struct MarkLook {
  Color color;
  const Icon* icon;
};

// Colour and icon of a row mark; the default branch serves kWaiting.
MarkLook lookOf(StepMark m, const Palette& p) {
  switch (m) {
    case StepMark::kDone:
      return {p.Green, &iconCheckMark};
    case StepMark::kActive:
      return {p.Link, &iconRefresh};
    case StepMark::kFailed:
      return {p.Red, &iconWarning};
    default:
      return {p.Muted, &iconClock};
  }
}

Dims stepList(Ctx& ctx, const std::string& step, bool busy, bool has_error) {
  const Palette& p = ctx.kit->p;
  std::vector<Widget> rows;
  for (size_t i = 0; i < kPairSteps.size(); ++i) {
    // i is captured by value because the rows are laid out in column, after the loop has ended;
    // the other captures live until then.
    rows.push_back([&, i](Ctx& c) {
      const MarkLook look = lookOf(PairStepMark(i, step, busy, has_error), p);
      return row(c, 8, {[&](Ctx& x) { return Exact(x, {x.Dp(14), x.Dp(14)}, [&](Ctx& y) { return icon(y, *look.icon, look.color); }); },
                        [&](Ctx& x) { return label(x, kPairSteps[i].text, look.color, 12).Layout(x); }});
    });
  }
  return column(ctx, 4, rows);
}

}  // namespace

void takePairingOutcome(App& a) {
  std::lock_guard lock(a.mu);
  // Reads and resets the flag in one step, so the fields are emptied once and text typed later
  // stays. This can't be left to pairCard, which no longer runs once success has closed the card.
  if (std::exchange(a.pairClear, false)) {
    a.pairLink.SetText("");
    a.pairName.SetText("");
  }
}

// Leaves pairBusy alone: a running pairing goes on, and its next report fills pairStep again after
// the clearing here.
void togglePairCard(App& a, Ctx& ctx) {
  std::lock_guard lock(a.mu);
  const bool was_open = a.pairOpen;
  a.pairOpen = !a.pairOpen;
  a.pairStep.clear();
  a.pairErr.clear();
  if (!was_open && ctx.kit != nullptr) ctx.kit->focusNext = &a.pairName;
}

// The lock is held only for the writes, never during Pair itself or Invalidate, so frames can read
// the state while the pairing runs. A failure keeps pairStep so that the list can mark the row: a
// failure at "secure" shows three rows done, the fourth failed and two waiting.
void runPairing(App& a, const std::string& link, const std::string& name) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(a.core.clock()), kPairTimeout);
  bool reported = false;  // the pairing reached the relay at least
  auto result = a.core.Pair(ctx, link, name, [&a, &reported](std::string_view step) {
    {
      std::lock_guard lock(a.mu);
      a.pairStep = std::string(step);
      reported = true;
    }
    a.Invalidate();
  });
  {
    std::lock_guard lock(a.mu);
    a.pairBusy = false;
    if (!result) {
      a.pairErr = result.error().Message();
      // Failed before any step (the vault, a changed key): no row failed.
      if (!reported) a.pairStep.clear();
    } else {
      a.pairOpen = false;
      a.pairClear = true;  // the editors belong to the UI thread
    }
  }
  a.Invalidate();
  cancel();
}

Dims pairCard(App& a, Ctx& ctx) {
  a.pairName.SingleLine = true;
  // 1, 2. Clipboard text read for the card's tag.
  const void* tag = PairingClipboardTag();
  bool read_asked = false;
  for (const ClipboardData& d : CurrentClipboard().Take(tag)) {
    if (auto text = PairClipboardText(d)) {
      // The editor needs no lock on this thread; the lock below is for the strings shared with the
      // task.
      a.pairLink.SetText(*text);
      std::lock_guard lock(a.mu);
      a.pairErr.clear();
      // A new link: the steps of an earlier attempt no longer describe it.
      if (!a.pairBusy) a.pairStep.clear();
    }
  }
  // 3. Paste: the text arrives in a later frame.
  if (a.pairPaste.Clicked(ctx)) {
    CurrentClipboard().Read(tag);
    read_asked = true;
  }
  // 4. Cancel only closes; a running pairing goes on.
  if (a.pairCancel.Clicked(ctx)) {
    std::lock_guard lock(a.mu);
    a.pairOpen = false;
  }
  // 5. Connect.
  if (a.pairGo.Clicked(ctx)) {
    std::lock_guard lock(a.mu);
    // Check and start share one lock, so pairBusy can't change between them and a second click
    // can't start a second task.
    const PairStart s = PairCheck(a.pairLink.Text(), a.pairName.Text(), a.pairBusy);
    // While busy PairCheck returns an empty result, and its empty error must not replace pairErr.
    if (!a.pairBusy) {
      if (!s.start) {
        a.pairErr = s.err;
      } else {
        a.pairBusy = true;
        a.pairErr.clear();
        // Shows the first row as active at once, before the task has reported anything.
        a.pairStep = "relay";
        a.Go([&a, link = s.link, name = s.name] { runPairing(a, link, name); });
      }
    }
  }
  if (read_asked) ctx.Redraw();

  bool busy;
  std::string step, err;
  {
    // Copied after the clicks are handled, so this frame already shows their effect, and the
    // drawing below works on one consistent set of values without the lock.
    std::lock_guard lock(a.mu);
    busy = a.pairBusy;
    step = a.pairStep;
    err = a.pairErr;
  }
  const Palette& p = ctx.kit->p;
  std::vector<Widget> items;
  items.push_back([&](Ctx& c) { return medium(c, kPairTitle, p.Fg, 15).Layout(c); });
  items.push_back([&](Ctx& c) { return muted(c, kPairHint).Layout(c); });
  items.push_back([&](Ctx& c) { return field(c, a.pairName, kPairNameHint, false, 0); });
  items.push_back([&](Ctx& c) { return field(c, a.pairLink, kPairLinkHint, true, 56); });
  // A link refused on the first click leaves the step empty and busy off, so only the error shows
  // and no list.
  if (PairStepsShown(step, busy)) items.push_back([&](Ctx& c) { return stepList(c, step, busy, !err.empty()); });
  if (!err.empty()) {
    items.push_back([&](Ctx& c) {
      LabelStyle e = label(c, err, p.Red, 12);
      e.maxLines = 3;
      return e.Layout(c);
    });
  }
  items.push_back([&](Ctx& c) {
    Ctx wide = c;
    wide.cs.min.w = wide.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        wide, {Rigid([&](Ctx& x) { return busy ? a.spinner(x, 28) : button(x, a.pairGo, kPairGo, true, false); }),
               Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
               Rigid([&](Ctx& x) { return button(x, a.pairPaste, kPairPaste, false, false); }),
               Flexed(1, [](Ctx& x) { return Dims{{x.cs.max.w, 0}}; }),
               Rigid([&](Ctx& x) { return button(x, a.pairCancel, kPairCancel, false, false); })});
  });
  return card(ctx, [&](Ctx& in) { return column(in, 10, items); });
}

}  // namespace nolt::ui
