/*
 * Draws the card of one executor approval and places approvals and GUI sessions in a dialogue's
 * timeline. On each layout executorApprovalCard handles the clicks first, then picks one of three
 * forms: a request waiting for a decision or expired, a command that ran under a permanent rule,
 * or a closed outcome. The state between frames is an execApprovalButtons per approval key:
 * background tasks write its busy, error and result fields under App::mu, while the open-or-closed
 * flags are touched by layout alone. Tasks hold that state by shared pointer, call the core
 * without App::mu, store the result under it and then ask for a redraw.
 */
#include "ui/chat/chat_executor_card.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

#include "base/json/json_strict.h"
#include "base/json/json_writer.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "core/executor/executor.h"
#include "core/executor/executor_cards.h"
#include "core/executor/executor_jobs.h"
#include "core/executor/executors_screen.h"
#include "platform/local_time.h"
#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_selectable.h"
#include "ui/chat/chat_view.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

// A card sized by its content with a 3 dp stripe in accent on its left edge.
Dims accentCard(Ctx& ctx, Color accent, const Widget& content) {
  // The content is recorded before anything is painted, because the card's size is the content's
  // size. Paint order matters: a full-size fill in the line colour, a fill 2 px smaller placed at
  // (1, 1) so that 1 px of the first remains as a border, the stripe, and the content last, on top
  // of them all.
  const Recording r = Record(ctx, [&](Ctx& c) { return Inset(c, Edges{12, 12, 16, 14}, content); });
  const Palette& p = ctx.kit->p;
  const float radius = float(ctx.Dp(12));
  fillRounded(ctx, r.dims.size, p.Line, radius);
  {
    Ctx in = ctx;
    const Recording inner = Record(in, [&](Ctx& c) {
      fillRounded(c, {r.dims.size.w - 2, r.dims.size.h - 2}, p.Card, radius - 1);
      return Dims{{r.dims.size.w - 2, r.dims.size.h - 2}};
    });
    Place(ctx, inner, {1, 1});
  }
  fillRounded(ctx, {ctx.Dp(3), r.dims.size.h}, accent, float(ctx.Dp(2)));
  Place(ctx, r, {0, 0});
  return r.dims;
}

// The flag governs only the look and the input. Code that acts on a click tests its own condition
// again, as executorApprovalCard does with canApprove, so the two conditions must be changed
// together.
Dims execButton(Ctx& ctx, Clickable& click, const std::string& text, bool primary, bool enabled) {
  if (enabled) {
    const Dims d = button(ctx, click, text, primary, false);
    if (!ctx.disabled && wsFocused(ctx, click)) wsFocusRing(ctx, d.size);
    return d;
  }
  // Drawn without a border or hover, and with input off: it never clicks,
  // and is read as the disabled button it is.
  Ctx off = ctx.Blocked();
  const Palette& p = ctx.kit->p;
  return semantic(off, &click, {.role = Role::kButton, .name = text}, [&](Ctx& b) {
    return surface(b, p.Card2, 10, Edges{8, 8, 14, 14}, [&](Ctx& c) {
      return Stack(c, Direction::kCenter, {Stacked([&](Ctx& l) { return label(l, text, p.Muted, 13).Layout(l); })});
    });
  });
}

namespace {

constexpr float kCardWidth = 640;
// Appended to the error of a failed load. The retry it promises happens in outcomeCard, which
// clears the stored error when the card is opened again.
constexpr std::string_view kSystemRetry = "\nСверните и снова раскройте карточку, чтобы повторить загрузку результата.";
constexpr std::string_view kRevokeSystemTip = "Отозвать разрешение SYSTEM";

// Finds or creates the state for an approval key. The pointer is shared so that a running task can
// still write its result after pruneExecApprovalButtons has dropped the map entry. It takes
// App::mu itself, so both callers call it before their own lock.
std::shared_ptr<execApprovalButtons> buttonsFor(App& a, const std::string& key) {
  std::lock_guard lock(a.mu);
  auto& slot = a.execApprovalBtns[key];
  if (!slot) slot = std::make_shared<execApprovalButtons>();
  return slot;
}

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// strftime returns 0 when the result does not fit, which gives an empty string here. The longest
// format in use, "%d.%m %H:%M:%S", needs 14 characters of the 32.
std::string localTime(int64_t t, const char* format) {
  const std::time_t tt = static_cast<std::time_t>(t);
  const std::tm tm = platform::LocalTime(tt);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

Dims execLink(Ctx& ctx, Clickable& click, const std::string& text, bool expanded) {
  const Palette& p = ctx.kit->p;
  return clickable(ctx, click, [&](Ctx& c) {
    return Inset(c, Edges{6, 6, 0, 0}, [&](Ctx& x) {
      return row(x, 2, {[&](Ctx& y) { return label(y, text, p.Link, 12).Layout(y); },
                        [&](Ctx& y) {
                          return Exact(y, {y.Dp(16), y.Dp(16)},
                                       [&](Ctx& z) { return icon(z, expanded ? iconArrowUp : iconChevronDown, p.Link); });
                        }});
    });
  });
}

// Raising the minimum width to the maximum makes the box fill the row however short its content
// is. The context is copied so the caller's constraints stay as they were.
Dims panelBox(Ctx& ctx, const Widget& content) {
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  return surface(wide, ctx.kit->p.Panel, 8, Edges{7, 7, 10, 10}, content);
}

// The text is moved into the widget, since widgets are collected in a list and laid out after the
// strings they were built from may be gone. Callers pass 0 for max_lines where the whole text has
// to show.
Widget monoBox(std::string text, int max_lines) {
  return [text = std::move(text), max_lines](Ctx& c) {
    return panelBox(c, [&](Ctx& in) {
      LabelStyle m = mono(in, text, in.kit->p.Fg);
      m.maxLines = max_lines;
      return m.Layout(in);
    });
  };
}

Widget line(std::string text, Color c, float sp = 12) {
  return [text = std::move(text), c, sp](Ctx& x) { return label(x, text, c, sp).Layout(x); };
}

Dims fullWidth(Ctx& ctx, const Widget& w) {
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

Dims iconSized(Ctx& ctx, const Icon& ic, float dp, Color c) {
  return Exact(ctx, {ctx.Dp(dp), ctx.Dp(dp)}, [&](Ctx& y) { return icon(y, ic, c); });
}

// Compares without regard to ASCII case, so "Darwin" gives "macOS". An unrecognised name is shown
// as it came, in its own case, through core::Shown.
std::string systemName(const std::string& os) {
  std::string lower;
  for (char ch : os) lower += char(std::tolower(static_cast<unsigned char>(ch)));
  if (lower == "darwin") return "macOS";
  if (lower == "windows") return "Windows";
  if (lower == "linux") return "Linux";
  return core::Shown(os, false);
}

// This text tells the user what a permanent rule for a command covers, so it has to stay in step
// with how the core matches rules. Scripts get a different text in requestCard, because for them
// the timeout is part of the match.
std::string scopeText(const std::string& name) {
  return "Программа, все аргументы и папка должны совпасть точно; любое отличие — новый запрос. Таймаут и "
         "содержимое файлов (например, скрипта) не проверяются. Только компьютер «" +
         name + "». Действует до отзыва в Nolt → Исполнители → " + name +
         " → «Постоянные разрешения». Каждый запуск виден в диалоге.";
}

// The Russian word for a number of lines.
std::string linesWord(int64_t n) {
  // The last digit decides, except for 11 to 14, which take the last form: 1 and 21 give "строка",
  // 2 and 22 give "строки", while 5, 11, 12 and 112 give "строк" (for 112, tens is 12).
  const int64_t tens = n % 100, ones = n % 10;
  if (ones == 1 && tens != 11) return "строка";
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return "строки";
  return "строк";
}

// The words of a command flowing like text in the panel box, the word at
// marked in Amber and bold.
Dims commandFlow(Ctx& ctx, const std::vector<std::string>& words, size_t marked) {
  return panelBox(ctx, [&](Ctx& in) {
    const Palette& p = in.kit->p;
    // Records one word without placing it, so its width is known before a line is chosen. The huge
    // width limit and wrap = false keep a word in one piece, even one wider than the box.
    auto word = [&](std::string_view text, bool mark) {
      Ctx w = in;
      w.cs = Constraints::Loose({1 << 20, in.cs.max.h});
      return Record(w, [&](Ctx& x) {
        LabelStyle s = mono(x, text, mark ? p.Amber : p.Fg);
        if (mark) s.face = Face::kBold;
        s.wrap = false;
        return s.Layout(x);
      });
    };
    // One blank of the monospaced style.
    const int gap = word("x x", false).dims.size.w - word("xx", false).dims.size.w;
    const int room = in.cs.max.w;
    int x = 0, y = 0, lineHeight = 0, widest = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      const Recording r = word(words[i], i == marked);
      // A word moves to a new line only when something already stands on the current one;
      // otherwise a word wider than the box would leave an empty line above it. With room 100 and
      // gap 8, words of 40, 50 and 30 go to x = 0, x = 48 (ending at 98) and, since 98 + 8 + 30 =
      // 136, to the start of the next line.
      if (x > 0 && x + gap + r.dims.size.w > room) {
        y += lineHeight;
        x = lineHeight = 0;
      } else if (x > 0) {
        x += gap;
      }
      Place(in, r, {float(x), float(y)});
      x += r.dims.size.w;
      lineHeight = std::max(lineHeight, r.dims.size.h);
      widest = std::max(widest, x);
    }
    // y is the top of the last line, so its height is added here. The width grows past the room
    // when a single word is wider than the box.
    return Dims{{std::max(room, widest), y + lineHeight}};
  });
}

// The widgets that show what would run; with flow, a command that differs
// from a permanent rule in one argument shows that argument marked.
std::vector<Widget> approvalBody(const core::ExecutorApproval& a, execApprovalButtons& b, bool flow) {
  // The fold links capture b by reference, so the returned widgets must be laid out while the
  // caller still holds that state. The flow flag comes from requestCard, which passes true only
  // while the request is waiting and its outcome is not in doubt.
  std::vector<Widget> out;
  const executor::Operation& op = a.Job.Operation;
  if (op.Kind == executor::kKindExec) {
    const std::string command = core::execCommandLine(op.Argv);
    const core::FirstLines first = core::execFirstLines(command, 6);
    // Marking needs a command that is not cut, because commandFlow has no folded form. Index 0 is
    // the program itself and is not marked: with three words in Argv, 1 and 2 pass while 0 and 3
    // fall back to the plain box. The upper bound also guards against a hint that does not fit
    // this command.
    const bool marked = flow && !first.cut && a.RuleHint && a.RuleHint->Field == "argument" &&
                        a.RuleHint->Index >= 1 && size_t(a.RuleHint->Index) < op.Argv.size();
    if (marked) {
      out.push_back([words = core::execCommandTokens(op.Argv), at = size_t(a.RuleHint->Index)](Ctx& c) {
        return commandFlow(c, words, at);
      });
    } else {
      out.push_back(b.fullOpen || !first.cut ? monoBox(command, 0) : monoBox(first.shown, 6));
    }
    if (first.cut) {
      out.push_back([&b](Ctx& c) { return execLink(c, b.full, b.fullOpen ? "Свернуть" : "Показать полностью", b.fullOpen); });
    }
    // A timeout of zero or less is shown as 30 seconds, so the line names a number in either case.
    // A job with 120 shows 120.
    const int64_t timeout = op.TimeoutSeconds > 0 ? op.TimeoutSeconds : 30;
    std::string place = op.Argv.empty() ? "" : "Программа: " + core::Shown(op.Argv[0], false) + "\n";
    place += "Папка: " + (op.Cwd.empty() ? std::string("по умолчанию исполнителя") : core::Shown(op.Cwd, false)) +
             " · таймаут " + std::to_string(timeout) + " с";
    out.push_back([place](Ctx& c) { return muted(c, place).Layout(c); });
  } else if (op.Kind == executor::kKindWrite) {
    out.push_back(monoBox(core::Shown(op.Path, false), 0));
    const core::WritePreview w = core::execWritePreview(op);
    const std::string size = w.binary ? "Двоичные данные · " + std::to_string(w.size) + " Б"
                                      : "Запись файла · " + std::to_string(w.size) + " Б · " + std::to_string(w.lines) +
                                            " " + linesWord(w.lines);
    out.push_back([size](Ctx& c) { return muted(c, size).Layout(c); });
    if (!w.binary) {
      // The text is made displayable before it is cut, so the three-line preview counts lines of
      // what the user will see. Binary content is described by its size alone and its bytes are
      // not printed.
      const std::string shown = core::Shown(w.text, true);
      const core::FirstLines first = core::execFirstLines(shown, 3);
      out.push_back(b.fullOpen || !first.cut ? monoBox(shown, 0) : monoBox(first.shown, 4));
      if (first.cut) {
        out.push_back([&b](Ctx& c) { return execLink(c, b.full, b.fullOpen ? "Свернуть" : "Показать полностью", b.fullOpen); });
      }
    }
  } else if (op.Kind == executor::kKindSystemPowerShell) {
    out.push_back([](Ctx& c) { return medium(c, "SYSTEM · фоновый PowerShell", c.kit->p.Amber, 13).Layout(c); });
    out.push_back([t = op.TimeoutSeconds](Ctx& c) {
      return muted(c, "Без видимого окна и UAC · таймаут " + std::to_string(t) + " с").Layout(c);
    });
    // The script has no fold link, unlike a command or a file: everything that would run as SYSTEM
    // is in view before the buttons.
    out.push_back(monoBox(core::Shown(op.Text, true), 0));
  } else if (op.Kind == executor::kKindKey || op.Kind == executor::kKindType || op.Kind == executor::kKindClick) {
    out.push_back(monoBox(core::execInputText(op), 0));
  } else {
    // A kind with no form of its own still shows its operation as text, so a request does not
    // reach the buttons without saying what it asks.
    out.push_back(monoBox(core::executorOperationText(op), 0));
  }
  return out;
}

// Draws the waiting or expired request. Clicks on its decision buttons have already been handled
// by executorApprovalCard; the conditions computed here only enable or disable the buttons and
// must match the ones there. The item widgets capture locals by reference, which holds because
// accentCard lays them out before this function returns.
Dims requestCard(App& a, Ctx& ctx, const core::ExecutorApproval& ap, execApprovalButtons& b, bool inQueue,
                 TimePoint now_t, bool current) {
  const Palette& p = ctx.kit->p;
  const int64_t now = unixSeconds(now_t);
  const bool pending = ap.Waiting(now);
  bool busy, busyAlways, unknown;
  std::string err;
  {
    // One copy is taken for the whole layout, so a task that finishes meanwhile cannot make the
    // status line and the buttons disagree, and App::mu is not held while drawing.
    std::lock_guard lock(a.mu);
    busy = b.busy;
    busyAlways = b.busyAlways;
    unknown = b.alwaysUnknown;
    err = b.err;
  }
  const executor::Operation& op = ap.Job.Operation;
  const bool script = op.Kind == executor::kKindSystemPowerShell;
  const bool exact = ap.Exact();
  const bool offered = ap.AlwaysOffered();
  const bool online = ap.Executor.ConnectionState == "online" && ap.Executor.AccessEnabled;
  const bool canApprove = pending && current && exact && online && !busy && !unknown;
  // Rejection asks for less than approval: it stays possible when the executor is offline, when
  // the action no longer matches exactly and after an unconfirmed "always".
  const bool canReject = pending && current && !busy;
  const std::string name = core::Shown(ap.Executor.Name, false);
  const std::string title = core::ExecutorApprovalTitle(ap);

  std::vector<Widget> items;
  // Header: computer icon, title, countdown.
  items.push_back([&](Ctx& c) {
    return fullWidth(c, [&](Ctx& w) {
      std::vector<FlexChild> kids;
      kids.push_back(Rigid([&](Ctx& x) {
        return Exact(x, {x.Dp(16), x.Dp(16)}, [&](Ctx& y) { return icon(y, iconMonitor, p.Amber); });
      }));
      kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 8, 0); }));
      kids.push_back(Flexed(1, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return medium(x, title, p.Fg, 14).Layout(x);
      }));
      if (pending && !unknown) {
        // Uses the full clock value, not the whole seconds in now, and asks for another frame in a
        // second so the countdown moves without input. The clock turns red below 60 seconds:
        // exactly 60 is still amber, 59.9 is red.
        const Duration left = std::chrono::seconds(ap.Approval.ExpiresAt) - now_t.time_since_epoch();
        w.RedrawAt(now_t + std::chrono::seconds(1));
        const Color tint = left >= std::chrono::seconds(60) ? p.Amber : p.Red;
        const std::string text = core::execCountdown(left);
        kids.push_back(Rigid([](Ctx& x) { return Spacer(x, 8, 0); }));
        kids.push_back(Rigid([text, tint](Ctx& x) {
          return row(x, 4, {[&](Ctx& y) {
                              return Exact(y, {y.Dp(14), y.Dp(14)}, [&](Ctx& z) { return icon(z, iconClock, tint); });
                            },
                            [&](Ctx& y) { return label(y, text, tint, 12).Layout(y); }});
        }));
      }
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(w, kids);
    });
  });
  // Context line.
  if (inQueue) {
    std::string ctxLine = "Диалог";
    // The core's maps are read here without taking a lock, so the caller must already hold the
    // core's. A dialogue that is not in Threads leaves the line without a title and project, and
    // the server name is still added.
    const std::string key = a.core.dialogueKeyLocked(ap.ServerID, ap.Job.ThreadID);
    if (auto it = a.core.Threads.find(key); it != a.core.Threads.end()) {
      const std::string cwd = std::string(it->second.Data.Text("cwd"));
      ctxLine += " «" + it->second.Title() + "» · " + a.core.ProjectTitle(ap.ServerID, cwd.empty() ? "/" : cwd);
    }
    for (const core::Server& s : a.core.state.Servers) {
      if (s.ID == ap.ServerID) ctxLine += " · " + s.Name;
    }
    items.push_back(line(ctxLine, p.Muted));
  } else {
    std::string ctxLine = "Исполнитель";
    if (!ap.Executor.OS.empty()) ctxLine += " · " + systemName(ap.Executor.OS);
    ctxLine += online ? " · в сети" : " · не в сети";
    items.push_back(line(ctxLine, online ? p.Muted : p.Red));
  }
  for (Widget& w : approvalBody(ap, b, pending && !unknown)) items.push_back(std::move(w));
  if (core::execHidden(op)) {
    items.push_back(line("В действии есть скрытые или управляющие символы — они показаны как \\u{…}. "
                         "Проверьте его внимательно.",
                         p.Red));
  }
  bool hintShown = false;
  bool pausedHint = false;
  const bool execLike = op.Kind == executor::kKindExec || script;
  if (execLike && pending && !busy && !unknown) {
    const std::string hint = core::execRuleHintText(ap.RuleHint);
    if (!hint.empty()) {
      hintShown = true;
      // A hint without a Field is the paused case. It is drawn in the normal colour and also
      // suppresses the "one time only" status below, while a hint that names a field is amber and
      // leaves that status in place.
      pausedHint = ap.RuleHint->Field.empty();
      items.push_back(line(hint, pausedHint ? p.Fg : p.Amber));
    }
  }
  // Status, or the scope box / the script note in its place.
  const bool expired = execLike && !pending && ap.Approval.State != "auto_approved" &&
                       (ap.Approval.State == "expired" || (ap.Approval.State == "pending" && now >= ap.Approval.ExpiresAt));
  // The order of the tests is the order of importance. An unconfirmed save hides everything else,
  // and busyAlways must be tested before busy because decideExecutorApproval sets both for
  // "approve_always"; the other way round its own text would never show.
  std::string status;
  Color statusColor = p.Fg;
  bool scope = false;
  if (unknown) {
    status = "Сохранение не подтверждено. Обновите «Постоянные разрешения»; команда автоматически не повторяется.";
    statusColor = p.Amber;
  } else if (busyAlways) {
    status = "Сохраняем постоянное разрешение… Повторные нажатия заблокированы.";
  } else if (busy) {
    status = "Отправляем решение…";
  } else if (expired) {
    status = ap.Outcome(now);
  } else if (current && exact && online) {
    // The explanation of "always" appears only when that choice is offered and there is no hint
    // about an existing rule. With a hint that is not paused, the choice may still be offered, but
    // the status speaks of the single run.
    if (offered && !ap.RuleHint) {
      scope = true;
    } else if (!(hintShown && pausedHint)) {
      status = "Разрешение — один раз, только для этого действия на этом компьютере.";
    }
  } else if (current && exact) {
    status = offered ? name + " не в сети — подтвердить и сохранить правило сейчас нельзя."
                     : name + " не в сети — подтвердить сейчас нельзя. Запрос ждёт до истечения срока.";
    statusColor = offered ? p.Red : p.Fg;
  } else {
    status = "Запрос изменился или связь обновилась. Дождитесь обновления карточки и проверьте действие заново.";
    statusColor = p.Red;
  }
  if (scope && script) {
    items.push_back(line("Разрешать всегда: только этот точный скрипт и таймаут на этом компьютере, пока разрешение не "
                         "отозвано в Nolt. Изменение скрипта, таймаута или привязки потребует нового подтверждения.",
                         p.Fg));
  } else if (scope) {
    items.push_back([&, name](Ctx& c) {
      return fullWidth(c, [&](Ctx& w) {
        const Recording r = Record(w, [&](Ctx& x) {
          return Inset(x, Edges{8, 8, 10, 10}, [&](Ctx& in) {
            in.cs.min.w = in.cs.max.w;
            return column(in, 2, {[&](Ctx& y) { return medium(y, "«Разрешать всегда» — только эта команда", p.Fg, 12).Layout(y); },
                                  [&](Ctx& y) { return label(y, scopeText(name), p.Fg, 12).Layout(y); }});
          });
        });
        // The same layering as in accentCard: the outline colour at full size, the panel colour 1
        // px inside it, then the recorded text. The inner recording reports no size because it
        // only paints.
        fillRounded(w, r.dims.size, p.Link, float(w.Dp(10)));
        const Recording inner = Record(w, [&](Ctx& x) {
          fillRounded(x, {r.dims.size.w - 2, r.dims.size.h - 2}, p.Panel, float(x.Dp(10) - 1));
          return Dims{};
        });
        Place(w, inner, {1, 1});
        Place(w, r, {0, 0});
        return r.dims;
      });
    });
  } else if (!status.empty()) {
    items.push_back(line(status, statusColor));
  }
  // Buttons: after an unconfirmed "approve always" only the rejection stays.
  items.push_back([&](Ctx& c) {
    std::vector<Widget> buttons;
    if (!unknown) {
      const std::string approveText = busy && !busyAlways ? "Отправка…" : "Разрешить один раз";
      // The label is captured by value because it lives in this block, which ends before the
      // buttons are laid out. The other captures outlive the layout.
      buttons.push_back([&, approveText](Ctx& x) { return execButton(x, b.approve, approveText, true, canApprove); });
      if (offered) {
        const std::string alwaysText = busyAlways ? "Сохраняем…"
                                       : script   ? "Разрешать этот скрипт всегда"
                                                  : "Разрешать эту команду всегда";
        buttons.push_back([&, alwaysText](Ctx& x) { return execButton(x, b.always, alwaysText, false, canApprove); });
      }
    }
    buttons.push_back([&](Ctx& x) { return execButton(x, b.reject, "Отклонить", false, canReject); });
    if (inQueue) buttons.push_back([&](Ctx& x) { return button(x, b.open, "Открыть диалог", false, false); });
    buttons.push_back([&](Ctx& x) { return execLink(x, b.details, "Подробности", b.detailsOpen); });
    // A command's buttons stay on one line as far as the width allows.
    return script ? column(c, 8, buttons) : wrapRow(c, 8, buttons);
  });
  if (b.detailsOpen) items.push_back(line(executorApprovalDetails(ap), p.Muted));
  if (!err.empty()) items.push_back(line(err, p.Red));
  return accentCard(ctx, p.Amber, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return column(c, 8, items);
  });
}

// [SECTION] Revocation of the rule that ran a job

void revokeExecRule(App& a, const core::ExecutorApproval& ap, const std::shared_ptr<execApprovalButtons>& b) {
  {
    // The check and the setting of revokeBusy share one lock, so two presses cannot start two
    // revocations. revokeDone is not cleared again, so a rule revoked from this card is not
    // revoked twice; after a failure only the error is set and the user can try again.
    std::lock_guard lock(a.mu);
    if (b->revokeBusy || b->revokeDone) return;
    b->revokeAsk = false;
    b->revokeBusy = true;
    b->revokeErr.clear();
  }
  // The approval is copied into the task because the caller's reference may not last until it
  // runs. The core call is made without App::mu, which is taken afterwards only to store the
  // result.
  a.Go([&a, ap, b] {
    const Status st = a.core.RevokeExecRule(ap);
    {
      std::lock_guard lock(a.mu);
      b->revokeBusy = false;
      if (st) {
        b->revokeDone = true;
      } else {
        b->revokeErr = st.error().Message();
      }
    }
    a.Invalidate();
  });
}

struct revokeFlags {
  bool ask = false, busy = false, done = false;
  std::string err;
};

// Copies the flags in one step so a layout works with a consistent set. Callers then change the
// copy along with the shared state, which makes a click visible in the same frame.
revokeFlags copyRevokeFlags(App& a, const execApprovalButtons& b) {
  std::lock_guard lock(a.mu);
  return revokeFlags{b.revokeAsk, b.revokeBusy, b.revokeDone, b.revokeErr};
}

// [SECTION] SYSTEM PowerShell output

std::string systemResultKeyOf(const core::ExecutorApproval& ap) {
  // The zero bytes keep neighbouring parts from running together: without them generation 1 with
  // job "23" and generation 12 with job "3" would both read "123". Including the generation and
  // the revision means that a change in either loads the output anew.
  std::string key = ap.ServerID;
  key += '\0';
  key += std::to_string(ap.Generation);
  key += '\0';
  key += ap.Job.ID;
  key += '\0';
  key += std::to_string(ap.Job.Revision);
  return key;
}

void fetchSystemResult(App& a, const core::ExecutorApproval& ap, const std::shared_ptr<execApprovalButtons>& b,
                       const std::string& key) {
  a.Go([&a, ap, b, key] {
    const Result<core::SystemPowerShellResult> r = a.core.ExecutorSystemPowerShellResult(ap);
    {
      std::lock_guard lock(a.mu);
      // The card may have moved on to another revision while this load ran. A late result is then
      // dropped, and the loading flag is left alone because it now belongs to the newer load.
      if (b->systemResultKey == key) {
        if (r) {
          b->systemResultText = systemPowerShellResultText(*r);
          b->systemResultError.clear();
        } else {
          b->systemResultError = r.error().Message();
        }
        b->systemResultLoading = false;
      }
    }
    a.Invalidate();
  });
}

// The crossed-out shield in a 44 dp square, with its own tip; no input
// while a revocation runs or the approval is not current.
Dims systemRevokeIcon(Ctx& ctx, execApprovalButtons& b, bool enabled) {
  Ctx c = enabled ? ctx : ctx.Blocked();
  const Palette& p = ctx.kit->p;
  return b.revokeTip.Layout(c, desktopTip(kRevokeSystemTip), [&](Ctx& x) {
    // Named as every icon-only control is, and described by its tip.
    return semantic(x, &b.revoke,
                    {.role = Role::kButton, .name = std::string(kRevokeSystemTip),
                     .description = std::string(kRevokeSystemTip)},
                    [&](Ctx& s) {
                      return clickable(s, b.revoke, [&](Ctx& in) {
                        // The pressable square is 44 dp although the icon is only 20 dp, which
                        // leaves a target large enough for a finger.
                        return Exact(in, {in.Dp(44), in.Dp(44)}, [&](Ctx& box) {
                          return Stack(box, Direction::kCenter,
                                       {Expanded([](Ctx& e) { return Dims{e.cs.min}; }),
                                        Stacked([&](Ctx& i) { return iconSized(i, iconShieldOff, 20, p.Muted); })});
                        });
                      });
                    });
  });
}

// The output of an opened SYSTEM PowerShell card, loaded once per job
// revision, and the revocation of the SYSTEM rule that ran it.
Dims systemPowerShellOutput(App& a, Ctx& ctx, const core::ExecutorApproval& ap,
                            const std::shared_ptr<execApprovalButtons>& held, bool current) {
  if (ap.Job.Operation.Kind != executor::kKindSystemPowerShell) return Dims{};
  execApprovalButtons& b = *held;
  const Palette& p = ctx.kit->p;
  const std::string key = systemResultKeyOf(ap);
  std::string shown;
  bool start = false;
  {
    std::lock_guard lock(a.mu);
    // A new key discards the text, the error and the loading mark of the previous one, so the
    // output of one revision cannot appear under another.
    if (b.systemResultKey != key) {
      b.systemResultKey = key;
      b.systemResultText.clear();
      b.systemResultError.clear();
      b.systemResultLoading = false;
    }
    // This runs on every frame, so a load starts only when there is no text, no error and no load
    // in progress. A stored error therefore stops further attempts until outcomeCard clears it,
    // and a finished load counts as text because systemPowerShellResultText is never empty.
    if (b.systemResultText.empty() && b.systemResultError.empty() && !b.systemResultLoading) {
      b.systemResultLoading = true;
      start = true;
    }
    shown = b.systemResultError.empty() ? b.systemResultText : b.systemResultError + std::string(kSystemRetry);
  }
  // Started after the lock above is released; the loading mark set under it already keeps the next
  // frame from starting a second load.
  if (start) fetchSystemResult(a, ap, held, key);
  const Widget output = monoBox(shown.empty() ? std::string("Загружаем stdout и stderr…") : shown, 0);
  // Without a rule ID the script was not run by a permanent permission, so there is nothing to
  // revoke and only the output is drawn.
  if (ap.Approval.SystemPowerShellRuleID.empty()) return output(ctx);

  revokeFlags f = copyRevokeFlags(a, b);
  if (b.revoke.Clicked(ctx) && !f.busy && !f.done) {
    std::lock_guard lock(a.mu);
    b.revokeAsk = f.ask = true;
  }
  if (b.revokeNo.Clicked(ctx)) {
    std::lock_guard lock(a.mu);
    b.revokeAsk = f.ask = false;
  }
  // f.ask is required so that a press counts only while the question is open. revokeExecRule takes
  // App::mu itself, so no lock is held here, and the two assignments after it repeat in the local
  // copy what it has just stored.
  if (b.revokeYes.Clicked(ctx) && f.ask && !f.busy) {
    revokeExecRule(a, ap, held);
    f.ask = false;
    f.busy = true;
  }
  std::vector<Widget> items{output};
  items.push_back(line("Запуск по разрешению SYSTEM. Отзыв запрещает новые выдачи; уже переданная команда может "
                       "завершиться. Выполненное не отменяется.",
                       p.Muted));
  if (f.ask) {
    items.push_back([&, busy = f.busy](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) { return execButton(x, b.revokeYes, "Отозвать", false, !busy); },
                        [&](Ctx& x) { return execButton(x, b.revokeNo, "Отмена", false, true); }});
    });
  } else if (!f.done) {
    items.push_back([&, enabled = current && !f.busy](Ctx& c) { return systemRevokeIcon(c, b, enabled); });
  }
  if (f.done) items.push_back(line("Разрешение SYSTEM отозвано", p.Muted));
  if (!f.err.empty()) items.push_back(line(f.err, p.Muted));
  return column(ctx, 8, items);
}

// [SECTION] Outcome card

std::string outcomeSummary(const executor::Operation& op) {
  // The text for a closed card, where monoBox cuts it to two lines. outcomeBodyText gives the
  // uncut form for the opened card.
  if (op.Kind == executor::kKindKey || op.Kind == executor::kKindType || op.Kind == executor::kKindClick) {
    return core::execInputText(op);
  }
  if (op.Kind == executor::kKindExec) return core::execCommandLine(op.Argv);
  if (op.Kind == executor::kKindWrite) return core::Shown(op.Path, false);
  if (op.Kind == executor::kKindSystemPowerShell) return "SYSTEM · фоновый PowerShell · " + core::Shown(op.Text, true);
  return core::Shown(op.Kind, false);
}

// The whole operation of an opened outcome card.
std::string outcomeBodyText(const executor::Operation& op) {
  if (op.Kind == executor::kKindSystemPowerShell) {
    return "SYSTEM · фоновый PowerShell · без окна и UAC · таймаут " + std::to_string(op.TimeoutSeconds) + " с\n" +
           core::Shown(op.Text, true);
  }
  if (op.Kind == executor::kKindExec) return core::execFullCommandLine(op.Argv);
  if (op.Kind == executor::kKindWrite) {
    std::string text = core::Shown(op.Path, false);
    const core::WritePreview w = core::execWritePreview(op);
    // For binary content the opened card shows the path alone.
    if (!w.binary) text += "\n" + core::Shown(w.text, true);
    return text;
  }
  return core::executorOperationText(op);
}

// The whole operation as selectable monospaced text in the panel box, read
// out whole by assistive technology.
Dims outcomeBody(App& a, Ctx& ctx, const core::ExecutorApproval& ap, const execApprovalButtons& b) {
  const std::string text = outcomeBodyText(ap.Job.Operation);
  return panelBox(ctx, [&](Ctx& in) {
    return semantic(in, &b, {.role = Role::kLabel, .name = text}, [&](Ctx& s) {
      return Clipped(s, [&](Ctx& x) {
        // The approval's key is part of the selection's name, so each card's text is selected
        // separately from the others.
        return selectableMessageText(x, a.menus, "executor:" + ap.Key(), text, x.kit->p.Fg, 12, Face::kMono);
      });
    });
  });
}

Widget outcomeHeader(const core::ExecutorApproval& ap, const std::string& title, bool open) {
  // ap is captured by reference, so this widget must be laid out before the approval can change or
  // go away; title and open are copied. States other than approved, auto_approved and rejected,
  // expired among them, keep the clock.
  return [&ap, title, open](Ctx& c) {
    const Palette& p = c.kit->p;
    Icon state = iconClock;
    Color tint = p.Muted;
    if (ap.Approval.State == "approved" || ap.Approval.State == "auto_approved") {
      state = iconCheckMark;
      tint = p.Green;
    } else if (ap.Approval.State == "rejected") {
      state = iconCross;
    }
    return fullWidth(c, [&](Ctx& w) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          w, {Rigid([&](Ctx& x) { return iconSized(x, state, 16, tint); }), Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
              Flexed(1,
                     [&](Ctx& x) {
                       x.cs.min.w = x.cs.max.w;
                       return medium(x, title, p.Fg, 13).Layout(x);
                     }),
              Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
              Rigid([&](Ctx& x) { return iconSized(x, open ? iconArrowUp : iconChevronDown, 18, p.Muted); })});
    });
  };
}

// The open-and-close toggle: its tip, the button it is for assistive
// technology (selected while open), at least 44 dp high, with the focus ring.
Dims outcomeToggle(Ctx& ctx, execApprovalButtons& b, const Widget& content) {
  const std::string tip = b.outcomeOpen ? "Свернуть команду" : "Раскрыть команду";
  Semantics sem{.role = Role::kButton, .description = tip};
  if (b.outcomeOpen) sem.states = kStateSelected;
  return ownMessageFocus(ctx, b.outcome, 12, [&](Ctx& f) {
    return b.outcomeTip.Layout(f, desktopTip(tip), [&](Ctx& t) {
      return semantic(t, &b.outcome, sem, [&](Ctx& s) {
        return clickable(s, b.outcome, [&](Ctx& in) {
          const Recording r = Record(in, content);
          // Content lower than 44 dp is centred in that height: at one pixel per dp, a 30 px
          // header is placed 7 px down. Taller content keeps its own height and starts at 0.
          const int h = std::max(r.dims.size.h, in.Dp(44));
          Place(in, r, {0, float((h - r.dims.size.h) / 2)});
          return Dims{{r.dims.size.w, h}};
        });
      });
    });
  });
}

Dims outcomeCard(App& a, Ctx& ctx, const core::ExecutorApproval& ap, const std::shared_ptr<execApprovalButtons>& held,
                 TimePoint now_t, bool current) {
  execApprovalButtons& b = *held;
  const Palette& p = ctx.kit->p;
  const bool script = ap.Job.Operation.Kind == executor::kKindSystemPowerShell;
  // The click is handled before anything is built, so the card opens or closes in the same frame.
  if (b.outcome.Clicked(ctx)) {
    b.outcomeOpen = !b.outcomeOpen;
    if (b.outcomeOpen && script) {
      // Opening again after a failed load loads once more.
      std::lock_guard lock(a.mu);
      // An empty error together with an empty text is what makes systemPowerShellOutput start a
      // load. Text that has already arrived is kept, so opening the card again does not fetch it
      // twice, and a load in progress is left undisturbed.
      if (!b.systemResultLoading) b.systemResultError.clear();
    }
  }
  const std::string title = core::ExecutorApprovalTitle(ap);
  const std::string outcome = ap.Outcome(unixSeconds(now_t));
  const Widget header = outcomeHeader(ap, title, b.outcomeOpen);
  // When closed, the whole card is the toggle. When open, only the header is, so pressing or
  // selecting text in the body does not close the card.
  if (!b.outcomeOpen) {
    return outcomeToggle(ctx, b, [&](Ctx& c) {
      return accentCard(c, p.Line, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return column(x, 6, {header, monoBox(outcomeSummary(ap.Job.Operation), 2), line(outcome, p.Muted)});
      });
    });
  }
  return accentCard(ctx, p.Line, [&](Ctx& x) {
    x.cs.min.w = x.cs.max.w;
    std::vector<Widget> items;
    items.push_back([&](Ctx& c) { return outcomeToggle(c, b, header); });
    items.push_back([&](Ctx& c) { return outcomeBody(a, c, ap, b); });
    if (script) items.push_back([&](Ctx& c) { return systemPowerShellOutput(a, c, ap, held, current); });
    items.push_back(line(outcome, p.Muted));
    return column(x, 6, items);
  });
}

// [SECTION] Auto-run card

Dims autoRunCard(App& a, Ctx& ctx, const core::ExecutorApproval& ap, const std::shared_ptr<execApprovalButtons>& held,
                 bool current) {
  execApprovalButtons& b = *held;
  const Palette& p = ctx.kit->p;
  revokeFlags f = copyRevokeFlags(a, b);
  const bool namesRule = ap.NamesRule();
  // Reads f each time it is called, so after a press on "yes" has set f.busy it answers false for
  // the rest of the frame. A run that names no rule can be shown but not revoked.
  auto canRevoke = [&] { return namesRule && current && !f.busy && !f.done; };
  if (b.revoke.Clicked(ctx) && canRevoke()) {
    std::lock_guard lock(a.mu);
    b.revokeAsk = f.ask = true;
    b.revokeErr.clear();
    // The old error is cleared in both the shared state and the local copy; otherwise it would
    // stay on screen for this frame beside the new question.
    f.err.clear();
  }
  if (b.revokeNo.Clicked(ctx)) {
    std::lock_guard lock(a.mu);
    b.revokeAsk = f.ask = false;
  }
  if (b.revokeYes.Clicked(ctx) && f.ask && canRevoke()) {
    revokeExecRule(a, ap, held);
    f.ask = false;
    f.busy = true;
  }
  const execStatus status = execAutoStatus(p, ap.Job);
  std::string note = "Запущено без запроса по постоянному разрешению «Только эта команда»";
  if (const std::string at = execClock(ap.Job.CreatedAt); !at.empty()) note += " · " + at;
  std::vector<Widget> items;
  items.push_back([&](Ctx& c) {
    return fullWidth(c, [&](Ctx& w) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          w, {Flexed(1,
                     [&](Ctx& x) {
                       x.cs.min.w = x.cs.max.w;
                       return medium(x, core::ExecutorApprovalTitle(ap), p.Fg, 13).Layout(x);
                     }),
              Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
              Rigid([&](Ctx& x) { return label(x, status.text, status.color, 12).Layout(x); })});
    });
  });
  items.push_back(monoBox(core::execCommandLine(ap.Job.Operation.Argv), 2));
  items.push_back(line(note, p.Muted));
  // Exactly one stage is shown, the furthest one first: revoked, in progress, the question, then
  // the button that opens the question.
  if (f.done) {
    items.push_back(line("Разрешение отозвано. Следующий запуск этой команды потребует подтверждения. Уже "
                         "выполненное не отменяется.",
                         p.Fg));
  } else if (f.busy) {
    items.push_back(line("Отзываем разрешение… Повторные нажатия заблокированы.", p.Muted));
  } else if (f.ask) {
    items.push_back(line("Отозвать постоянное разрешение «Только эта команда» для «" +
                             core::Shown(ap.Executor.Name, false) +
                             "»? Следующий запуск этой команды потребует подтверждения. Уже выполненное не отменяется.",
                         p.Fg));
    items.push_back([&](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) { return button(x, b.revokeYes, "Отозвать", false, true); },
                        [&](Ctx& x) { return execButton(x, b.revokeNo, "Отмена", false, true); }});
    });
  } else if (namesRule) {
    items.push_back([&, enabled = canRevoke()](Ctx& c) {
      return execButton(c, b.revoke, "Отозвать разрешение…", false, enabled);
    });
  }
  if (!f.err.empty()) items.push_back(line(f.err + ". Действие автоматически не повторяется.", p.Amber));
  // The muted colour is meant for text, so a cancelled or unknown result gets the ordinary line
  // colour as its stripe. Other results lend the stripe their own colour.
  const Color accent = status.color == p.Muted ? p.Line : status.color;
  return accentCard(ctx, accent, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return column(c, 8, items);
  });
}

}  // namespace

Widget execMonoBox(std::string text, int maxLines) { return monoBox(std::move(text), maxLines); }

Dims execCommandFlow(Ctx& ctx, const std::vector<std::string>& words, size_t marked) {
  return commandFlow(ctx, words, marked);
}

// Names, IDs and the hash pass through core::Shown, as they come from outside the interface. The
// expiry is given as a time without a date, while the creation carries both.
std::string executorApprovalDetails(const core::ExecutorApproval& a) {
  std::string out = "Задание " + core::Shown(a.Job.ID, false) + " · версия запроса " + std::to_string(a.Approval.Revision);
  out += "\nИсполнитель " + core::Shown(a.Executor.Name, false) + " · ID " + core::Shown(a.Executor.ID, false);
  out += "\nСоздано " + localTime(a.Job.CreatedAt, "%d.%m %H:%M:%S") + " · истекает " +
         localTime(a.Approval.ExpiresAt, "%H:%M:%S");
  out += "\nХэш запроса: " + core::Shown(a.Approval.RequestHash, false);
  out += "\n" + core::executorOperationText(a.Job.Operation);
  return out;
}

execStatus execAutoStatus(const Palette& p, const executor::Job& job) {
  const std::optional<int64_t> code = core::ExecResultCode(job);
  // Reads the code without checking it, so it may be called only where code holds a value, as each
  // call below ensures.
  auto withCode = [&](const char* word) { return std::string(word) + " · код " + std::to_string(*code); };
  if (job.State == "succeeded") {
    if (!code) return {"Завершено", p.Green};
    // The job's state alone does not mean success: "succeeded" with exit code 2 gives a red
    // "Ошибка · код 2", and with code 0 a green "Завершено · код 0".
    return *code != 0 ? execStatus{withCode("Ошибка"), p.Red} : execStatus{withCode("Завершено"), p.Green};
  }
  if (job.State == "failed") return code ? execStatus{withCode("Ошибка"), p.Red} : execStatus{"Ошибка", p.Red};
  if (job.State == "cancelled") return {"Отменено", p.Muted};
  if (job.State == "unknown") return {"Результат неизвестен", p.Muted};
  // A state that matches none of the names above is shown as still running.
  return {"Выполняется", p.Link};
}

// Zero or a negative value means no time is known. autoRunCard takes the empty string as a sign to
// leave the time out of its note.
std::string execClock(int64_t unix_seconds) { return unix_seconds > 0 ? localTime(unix_seconds, "%H:%M") : ""; }

std::string systemPowerShellResultText(const core::SystemPowerShellResult& r) {
  // The exit code line comes first in every case, so the result is not empty even when both
  // streams are. systemPowerShellOutput relies on that to tell a finished load from one that has
  // not started.
  std::string out = "Код завершения: " + std::to_string(r.ExitCode);
  if (r.TimedOut) out += " · таймаут";
  if (r.Cancelled) out += " · отменено";
  if (r.Truncated) out += " · вывод обрезан до 64 КиБ на поток";
  out += "\nstdout:\n" + core::Shown(r.Stdout, true);
  out += "\nstderr:\n" + core::Shown(r.Stderr, true);
  return out;
}

void pruneExecApprovalButtons(App& a) {
  std::lock_guard lock(a.mu);
  std::erase_if(a.execApprovalBtns, [&](const auto& e) {
    const execApprovalButtons& b = *e.second;
    const bool working = b.busy || b.revokeBusy || b.systemResultLoading;
    // An entry whose approval is gone is still kept while a task works on it or while an "always"
    // remains unconfirmed. Dropping it would give the card a fresh state if the approval came
    // back, with its buttons enabled again.
    return !working && !b.alwaysUnknown && !a.core.ExecutorApprovals.contains(e.first);
  });
}

void decideExecutorApproval(App& a, const core::ExecutorApproval& approval, const std::string& decision) {
  const std::shared_ptr<execApprovalButtons> b = buttonsFor(a, approval.Key());
  {
    std::lock_guard lock(a.mu);
    // The check and the marking happen under one lock, so a second decision cannot start before
    // the first has ended. After an unconfirmed answer only "reject" gets through, since a
    // repeated approval could act twice.
    if (b->busy || (b->alwaysUnknown && decision != "reject")) return;
    b->busyAlways = decision == "approve_always";
    b->busy = true;
    b->err.clear();
  }
  a.Go([&a, approval, decision, b] {
    const core::DecisionStatus st = a.core.DecideExecutorApproval(approval, decision);
    {
      std::lock_guard lock(a.mu);
      b->busy = false;
      b->busyAlways = false;
      // An unknown error means the decision may have taken effect, so it is remembered in a flag
      // that is not cleared here. A plain error is only shown as text, and the buttons work again.
      if (!st && st.error().Unknown) {
        b->alwaysUnknown = true;
      } else if (!st) {
        b->err = st.error().Text;
      }
    }
    a.Invalidate();
  });
}

Dims executorApprovalCard(App& a, Ctx& ctx, const core::ExecutorApproval& ap, bool inQueue) {
  const std::shared_ptr<execApprovalButtons> held = buttonsFor(a, ap.Key());
  execApprovalButtons& b = *held;
  const TimePoint now_t = a.clock().Now();
  const int64_t now = unixSeconds(now_t);
  bool current = false;
  if (auto h = a.core.hosts.find(ap.ServerID); h != a.core.hosts.end()) {
    auto it = a.core.ExecutorApprovals.find(ap.Key());
    // Compares addresses, not contents: the card counts as current only when ap is the very entry
    // held in the core's map, on an online host of the same generation. A copy of the approval
    // would draw correctly but with its decision buttons disabled.
    current = h->second->Status == core::HostOnline && h->second->Generation == ap.Generation &&
              it != a.core.ExecutorApprovals.end() && &it->second == &ap;
  }
  const bool pending = ap.Waiting(now);
  const bool online = ap.Executor.ConnectionState == "online" && ap.Executor.AccessEnabled;
  bool busy, unknown;
  {
    std::lock_guard lock(a.mu);
    busy = b.busy;
    unknown = b.alwaysUnknown;
  }
  const bool canApprove = pending && current && ap.Exact() && online && !busy && !unknown;
  const bool canReject = pending && current && !busy;
  if (b.open.Clicked(ctx)) a.openThread(a.core.dialogueKeyLocked(ap.ServerID, ap.Job.ThreadID));
  if (b.details.Clicked(ctx)) b.detailsOpen = !b.detailsOpen;
  if (b.full.Clicked(ctx)) b.fullOpen = !b.fullOpen;
  // canApprove was computed before these lines, so two presses arriving in one frame could both
  // pass it. decideExecutorApproval tests busy again under the lock and drops the second.
  if (b.approve.Clicked(ctx) && canApprove) decideExecutorApproval(a, ap, "approve");
  if (b.always.Clicked(ctx) && canApprove && ap.AlwaysOffered()) decideExecutorApproval(a, ap, "approve_always");
  if (b.reject.Clicked(ctx) && canReject) decideExecutorApproval(a, ap, "reject");

  Ctx c = ctx;
  // The card takes the width available up to 640 dp. Equal minimum and maximum make all its forms
  // the same width.
  c.cs.max.w = std::min(c.cs.max.w, c.Dp(kCardWidth));
  c.cs.min.w = c.cs.max.w;
  const executor::Operation& op = ap.Job.Operation;
  const bool execLike = op.Kind == executor::kKindExec || op.Kind == executor::kKindSystemPowerShell;
  // A command or script counts as expired as soon as its time has passed, even while its State
  // still says "pending". requestCard holds the same expression for its status line, so the two
  // have to change together.
  const bool expired = execLike && !pending && ap.Approval.State != "auto_approved" &&
                       (ap.Approval.State == "expired" || (ap.Approval.State == "pending" && now >= ap.Approval.ExpiresAt));
  // The card reads its title and what is asked before its buttons.
  const Semantics sem{.role = Role::kPanel, .name = core::ExecutorApprovalTitle(ap),
                      .description = boundedText(core::executorJobTitle(op))};
  return group(c, &b.detailsOpen, sem, [&](Ctx& g) {
    // Only a command goes to the auto-run card; a script that ran by a rule falls through to the
    // outcome card, which can load its output and revoke the rule. An expired request keeps the
    // request form, with its decision buttons disabled because it is no longer pending.
    if (ap.Approval.State == "auto_approved" && op.Kind == executor::kKindExec) return autoRunCard(a, g, ap, held, current);
    if (pending || expired) return requestCard(a, g, ap, b, inQueue, now_t, current);
    return outcomeCard(a, g, ap, held, now_t, current);
  });
}

// [SECTION] Timeline placement

std::vector<std::string> executorCommandTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  char32_t quote = 0;
  bool escape = false;
  auto end = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  for (size_t at = 0; at < text.size();) {
    const DecodedRune d = DecodeRune(text.substr(at));
    const std::string_view raw = text.substr(at, d.size);
    const char32_t r = d.rune;
    at += d.size;
    if (escape) {
      word += raw;
      // The mark lasts for one character, which is taken literally whatever it is. Inside single
      // quotes a backslash is ordinary text and does not reach this branch.
      escape = false;
    } else if (r == U'\\' && quote != U'\'') {
      escape = true;
    } else if (quote != 0) {
      // Within quotes only the same quote character closes them; spaces, separators and the other
      // kind of quote are text. A quote that is never closed takes in the rest of the line.
      if (r == quote) {
        quote = 0;
      } else {
        word += raw;
      }
    } else if (r == U'\'' || r == U'"') {
      quote = r;
    } else if (IsSpaceRune(r) || std::u32string_view(U"&();|<>").find(r) != std::u32string_view::npos) {
      end();
    } else {
      word += raw;
    }
  }
  // A backslash at the very end has nothing to escape and is kept as text.
  if (escape) word += '\\';
  end();
  return out;
}

namespace {

// A missing value or one that is not a number gives 0, which callers read as "no time". Fractions
// are cut off, so 1.9 gives 1.
int64_t numOf(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number()) return static_cast<int64_t>(v->get<double>());
  return 0;
}

// Gives the turn's start in milliseconds, or 0 when none is known. Values below 100'000'000'000
// are taken as seconds: 1'700'000'000 becomes 1'700'000'000'000, while that larger number is left
// unchanged. Without a time of its own, the turn takes the first one found among its items.
int64_t turnTime(const Json& turn) {
  for (const char* k : {"startedAt", "createdAt"}) {
    const int64_t t = numOf(Member(turn, k));
    if (t > 0) return t < 100'000'000'000 ? t * 1000 : t;
  }
  if (const Json* items = ArrAt(turn, "items")) {
    for (const Json& it : *items) {
      if (!it.is_object()) continue;
      if (const int64_t t = numOf(Member(it, "startedAtMs")); t > 0) return t;
    }
  }
  return 0;
}

std::vector<std::string> commandWords(const Json* command) {
  std::vector<std::string> out;
  if (command == nullptr) return out;
  if (command->is_array()) {
    // An array already holds separate words, so they are used as they are. Only a command given as
    // one string goes through the tokenizer.
    for (const Json& w : *command) {
      if (w.is_string()) out.push_back(w.get<std::string>());
    }
    return out;
  }
  if (!command->is_string()) return out;
  return executorCommandTokens(command->get_ref<const std::string&>());
}

bool callsOperation(const Json* command, const std::string& op) {
  const std::vector<std::string> words = commandWords(command);
  for (size_t i = 0; i < words.size(); ++i) {
    // Whole words are compared, so ID "12" does not match "--operation-id=123". In the two-word
    // form the option must have a word after it.
    if (words[i] == "--operation-id=" + op) return true;
    if (words[i] == "--operation-id" && i + 1 < words.size() && words[i + 1] == op) return true;
  }
  return false;
}

// Entries that are not objects are left out, so the positions later passed to executorItemKey
// count objects only. The pointers refer into the turn, which must outlive them.
std::vector<const Json*> objectItems(const Json& turn) {
  std::vector<const Json*> out;
  if (const Json* items = ArrAt(turn, "items")) {
    for (const Json& it : *items) {
      if (it.is_object()) out.push_back(&it);
    }
  }
  return out;
}

std::string turnEnd(const Json& turn) { return "turnEnd:" + StrAt(turn, "id"); }

std::string timeAnchor(const std::vector<const Json*>& turns, int64_t at) {
  if (turns.empty()) return "";
  // Picks the last turn in list order that had started by the given time. Turns with no known
  // start are passed over, and if none qualifies the first turn is used.
  const Json* picked = turns.front();
  for (const Json* t : turns) {
    const int64_t start = turnTime(*t);
    if (start > 0 && start <= at) picked = t;
  }
  const int64_t start = turnTime(*picked);
  const std::vector<const Json*> items = objectItems(*picked);
  for (size_t k = 0; k < items.size(); ++k) {
    int64_t t = numOf(Member(*items[k], "startedAtMs"));
    // An item without its own time takes the turn's start, so it does not stop the search unless
    // the whole turn began later. The card goes before the first item that started after the given
    // moment, or at the end of the turn if there is none.
    if (t <= 0) t = start;
    if (t > at) return executorItemKey(*picked, *items[k], k);
  }
  return turnEnd(*picked);
}

}  // namespace

anchorMap<core::ExecutorApproval> executorTimelineBefore(const std::vector<const Json*>& turns,
                                                         const std::vector<const core::ExecutorApproval*>& approvals) {
  std::vector<const core::ExecutorApproval*> sorted = approvals;
  // Cards that share an anchor are appended in this order, so they appear oldest first, with the
  // approval ID settling equal times.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* x, const auto* y) {
    if (x->Job.CreatedAt != y->Job.CreatedAt) return x->Job.CreatedAt < y->Job.CreatedAt;
    return x->Approval.ID < y->Approval.ID;
  });
  anchorMap<core::ExecutorApproval> out;
  for (const core::ExecutorApproval* a : sorted) {
    std::string anchor;
    bool found = false;
    if (!turns.empty() && !a->Job.OperationID.empty()) {
      for (const Json* t : turns) {
        const std::vector<const Json*> items = objectItems(*t);
        for (size_t k = 0; k < items.size() && !found; ++k) {
          if (StrAt(*items[k], "type") != "commandExecution" ||
              !callsOperation(Member(*items[k], "command"), a->Job.OperationID)) {
            continue;
          }
          // Anchors name the row a card stands before. To put the card right after the command
          // that asked for it, the next item is used, or the end of the turn if the command was
          // the last item.
          anchor = k + 1 < items.size() ? executorItemKey(*t, *items[k + 1], k + 1) : turnEnd(*t);
          found = true;
        }
        if (found) break;
      }
    }
    // Used when no command names the operation. CreatedAt is in whole seconds, so 999 ms are added
    // to cover the rest of that second: a job at 100 gives 100999, and an item that started at
    // 100500 still stays above the card.
    if (!found) anchor = timeAnchor(turns, a->Job.CreatedAt * 1000 + 999);
    // The pointer is passed on as received, which lets executorApprovalCard compare it with the
    // entry in the core's map.
    out[anchor].push_back({a, a->Key()});
  }
  return out;
}

anchorMap<core::GUISession> guiTimelineBefore(const std::vector<const Json*>& turns,
                                             const std::vector<std::shared_ptr<const core::GUISession>>& sessions) {
  // The sorted list and the returned map hold plain pointers and share no ownership, so something
  // else must keep the sessions alive while the map is in use.
  std::vector<const core::GUISession*> sorted;
  for (const auto& s : sessions) sorted.push_back(s.get());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* x, const auto* y) {
    if (x->Session.CreatedAt != y->Session.CreatedAt) return x->Session.CreatedAt < y->Session.CreatedAt;
    return x->Key() < y->Key();
  });
  anchorMap<core::GUISession> out;
  for (const core::GUISession* s : sorted) {
    out[timeAnchor(turns, s->Session.CreatedAt * 1000 + 999)].push_back({s, s->Key()});
  }
  return out;
}

void WireExecutorCards(App& app) {
  // The hooks keep this pointer, so the App must outlive every call to them. They take no lock of
  // their own around the core's data.
  App* a = &app;
  ChatView& v = chatView(app);
  v.sources.executorHistoryError = [a](const std::string& key) { return a->core.ExecutorHistoryError(key); };
  v.sources.executorAnchors = [a](const std::string& key, const std::vector<const Json*>& turns) {
    return executorTimelineBefore(turns, a->core.ExecutorApprovalsFor(key));
  };
  v.sources.guiAnchors = [a](const std::string& key, const std::vector<const Json*>& turns) {
    return guiTimelineBefore(turns, a->core.GUISessionsFor(key));
  };
  v.hooks.executorApprovalCard = [a](Ctx& c, const chatRow& row) {
    // A row without an approval takes no space. Cards in the timeline pass false for inQueue, so
    // they omit the button that opens the dialogue they are already in.
    return row.exec != nullptr ? executorApprovalCard(*a, c, *row.exec, false) : Dims{};
  };
  app.screenHooks.executorApprovalCard = [a](Ctx& c, const core::ExecutorApproval& ap, bool inQueue) {
    return executorApprovalCard(*a, c, ap, inQueue);
  };
}

}  // namespace nolt::ui
