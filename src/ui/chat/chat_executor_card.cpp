#include "ui/chat/chat_executor_card.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/core.h"
#include "core/executor/executor.h"
#include "core/executor/executor_cards.h"
#include "ui/chat/chat_view.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

Dims accentCard(Ctx& ctx, Color accent, const Widget& content) {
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

Dims execButton(Ctx& ctx, Clickable& click, const std::string& text, bool primary, bool enabled) {
  if (enabled) return button(ctx, click, text, primary, false);
  // Drawn without a border or hover, and with input off: it never clicks.
  Ctx off = ctx.Blocked();
  const Palette& p = ctx.kit->p;
  return surface(off, p.Card2, 10, Edges{8, 8, 14, 14}, [&](Ctx& c) { return label(c, text, p.Muted, 13).Layout(c); });
}

namespace {

constexpr float kCardWidth = 640;

std::shared_ptr<execApprovalButtons> buttonsFor(App& a, const std::string& key) {
  std::lock_guard lock(a.mu);
  auto& slot = a.execApprovalBtns[key];
  if (!slot) slot = std::make_shared<execApprovalButtons>();
  return slot;
}

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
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

Widget monoBox(std::string text, int max_lines) {
  return [text = std::move(text), max_lines](Ctx& c) {
    const Palette& p = c.kit->p;
    Ctx wide = c;
    wide.cs.min.w = wide.cs.max.w;
    return surface(wide, p.Panel, 8, Edges{7, 7, 10, 10}, [&](Ctx& in) {
      LabelStyle m = mono(in, text, p.Fg);
      m.maxLines = max_lines;
      return m.Layout(in);
    });
  };
}

Widget line(std::string text, Color c, float sp = 12) {
  return [text = std::move(text), c, sp](Ctx& x) { return label(x, text, c, sp).Layout(x); };
}

std::string systemName(const std::string& os) {
  std::string lower;
  for (char ch : os) lower += char(std::tolower(static_cast<unsigned char>(ch)));
  if (lower == "darwin") return "macOS";
  if (lower == "windows") return "Windows";
  if (lower == "linux") return "Linux";
  return core::Shown(os, false);
}

std::string scopeText(const std::string& name) {
  return "Программа, все аргументы и папка должны совпасть точно; любое отличие — новый запрос. Таймаут и "
         "содержимое файлов (например, скрипта) не проверяются. Только компьютер «" +
         name + "». Действует до отзыва в Nolt → Исполнители → " + name +
         " → «Постоянные разрешения». Каждый запуск виден в диалоге.";
}

// The widgets that show what would run.
std::vector<Widget> approvalBody(const core::ExecutorApproval& a, execApprovalButtons& b) {
  std::vector<Widget> out;
  const executor::Operation& op = a.Job.Operation;
  if (op.Kind == executor::kKindExec) {
    const core::FirstLines first = core::execFirstLines(core::execCommandLine(op.Argv), 6);
    out.push_back(monoBox(b.fullOpen ? core::execFullCommandLine(op.Argv) : first.shown, 0));
    if (first.cut) {
      out.push_back([&b](Ctx& c) { return execLink(c, b.full, b.fullOpen ? "Свернуть" : "Показать полностью", b.fullOpen); });
    }
    const int64_t timeout = op.TimeoutSeconds > 0 ? op.TimeoutSeconds : 30;
    std::string place = op.Argv.empty() ? "" : "Программа: " + core::Shown(op.Argv[0], false) + "\n";
    place += "Папка: " + (op.Cwd.empty() ? std::string("по умолчанию исполнителя") : core::Shown(op.Cwd, false)) +
             " · таймаут " + std::to_string(timeout) + " с";
    out.push_back([place](Ctx& c) { return muted(c, place).Layout(c); });
  } else if (op.Kind == executor::kKindWrite) {
    out.push_back(monoBox(core::Shown(op.Path, false), 0));
    const core::WritePreview w = core::execWritePreview(op);
    out.push_back([size = w.size, lines = w.lines, binary = w.binary](Ctx& c) {
      return muted(c, binary ? "Двоичные данные · " + std::to_string(size) + " байт"
                             : std::to_string(size) + " байт · строк: " + std::to_string(lines))
          .Layout(c);
    });
    if (!w.binary) {
      const std::string shown = core::Shown(w.text, true);
      const core::FirstLines first = core::execFirstLines(shown, 3);
      out.push_back(monoBox(b.fullOpen || !first.cut ? shown : first.shown, b.fullOpen ? 0 : 4));
      if (first.cut) {
        out.push_back([&b](Ctx& c) { return execLink(c, b.full, b.fullOpen ? "Свернуть" : "Показать полностью", b.fullOpen); });
      }
    }
  } else if (op.Kind == executor::kKindSystemPowerShell) {
    out.push_back([](Ctx& c) { return medium(c, "SYSTEM · фоновый PowerShell", c.kit->p.Amber, 13).Layout(c); });
    out.push_back([t = op.TimeoutSeconds](Ctx& c) {
      return muted(c, "Без видимого окна и UAC · таймаут " + std::to_string(t) + " с").Layout(c);
    });
    out.push_back(monoBox(core::Shown(op.Text, true), 0));
  } else {
    std::string text = core::execInputText(op);
    if (text.empty()) text = core::Shown(op.Kind, false);
    out.push_back(monoBox(text, 0));
  }
  return out;
}

Dims fullWidth(Ctx& ctx, const Widget& w) {
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

Dims requestCard(App& a, Ctx& ctx, const core::ExecutorApproval& ap, execApprovalButtons& b, bool inQueue,
                 TimePoint now_t, bool current) {
  const Palette& p = ctx.kit->p;
  const int64_t now = unixSeconds(now_t);
  const bool pending = ap.Waiting(now);
  bool busy, busyAlways, unknown;
  std::string err;
  {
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
    const std::string key = a.core.dialogueKeyLocked(ap.ServerID, ap.Job.ThreadID);
    if (auto it = a.core.Threads.find(key); it != a.core.Threads.end()) {
      const std::string cwd = StrAt(it->second.Data, "cwd");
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
  for (Widget& w : approvalBody(ap, b)) items.push_back(std::move(w));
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
      pausedHint = ap.RuleHint->Field.empty();
      items.push_back(line(hint, pausedHint ? p.Fg : p.Amber));
    }
  }
  // Status, or the scope box / the script note in its place.
  const bool expired = execLike && !pending && ap.Approval.State != "auto_approved" &&
                       (ap.Approval.State == "expired" || (ap.Approval.State == "pending" && now >= ap.Approval.ExpiresAt));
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
  if (b.detailsOpen) {
    const std::string details = core::Shown("Исполнитель " + ap.Executor.Name + " · ID " + ap.Executor.ID +
                                                "\nЗадание " + ap.Job.ID + " · запрос " + ap.Approval.ID,
                                            true);
    items.push_back(line(details, p.Muted));
  }
  if (!err.empty()) items.push_back(line(err, p.Red));
  return accentCard(ctx, p.Amber, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return column(c, 8, items);
  });
}

Dims outcomeCard(App& a, Ctx& ctx, const core::ExecutorApproval& ap, execApprovalButtons& b, TimePoint now_t) {
  const Palette& p = ctx.kit->p;
  const int64_t now = unixSeconds(now_t);
  const bool autoRun = ap.Approval.State == "auto_approved";
  bool revokeBusy, revokeDone, revokeAsk;
  std::string revokeErr;
  {
    std::lock_guard lock(a.mu);
    revokeBusy = b.revokeBusy;
    revokeDone = b.revokeDone;
    revokeAsk = b.revokeAsk;
    revokeErr = b.revokeErr;
  }
  const executor::Operation& op = ap.Job.Operation;
  std::string what;
  if (op.Kind == executor::kKindExec) {
    what = core::execCommandLine(op.Argv);
  } else if (op.Kind == executor::kKindWrite) {
    what = core::Shown(op.Path, false);
  } else if (op.Kind == executor::kKindSystemPowerShell) {
    what = "SYSTEM · фоновый PowerShell · " + core::Shown(op.Text, true);
  } else {
    what = core::execInputText(op);
  }
  const core::FirstLines first = core::execFirstLines(what, 6);
  const std::string outcome = ap.Outcome(now);
  Color accent = p.Line;
  if (autoRun) {
    accent = ap.Job.State == "succeeded" ? p.Green : ap.Job.State == "failed" ? p.Red : p.Line;
  }
  const bool canRevoke = autoRun && ap.NamesRule() && !revokeBusy && !revokeDone;
  return accentCard(ctx, accent, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    std::vector<Widget> items;
    items.push_back([&](Ctx& x) {
      return fullWidth(x, [&](Ctx& w) {
        std::vector<FlexChild> kids;
        kids.push_back(Rigid([&](Ctx& y) {
          return Exact(y, {y.Dp(16), y.Dp(16)},
                       [&](Ctx& z) { return icon(z, autoRun ? iconShieldCheck : iconMonitor, p.Muted); });
        }));
        kids.push_back(Rigid([](Ctx& y) { return Spacer(y, 8, 0); }));
        kids.push_back(Flexed(1, [&](Ctx& y) {
          y.cs.min.w = y.cs.max.w;
          return medium(y, core::ExecutorApprovalTitle(ap), p.Fg, 13).Layout(y);
        }));
        if (canRevoke) {
          kids.push_back(Rigid([&](Ctx& y) { return iconBtn(y, b.revoke, iconTrash, p.Muted, "Отозвать постоянное разрешение"); }));
        }
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(w, kids);
      });
    });
    items.push_back(monoBox(first.shown, 0));
    items.push_back(line(outcome, p.Muted));
    if (revokeAsk && canRevoke) {
      items.push_back([&](Ctx& x) {
        return row(x, 8, {[&](Ctx& y) { return label(y, "Отозвать постоянное разрешение?", p.Fg, 12).Layout(y); },
                          [&](Ctx& y) { return execButton(y, b.revokeYes, "Отозвать", true, true); },
                          [&](Ctx& y) { return execButton(y, b.revokeNo, "Отмена", false, true); }});
      });
    }
    if (revokeBusy) items.push_back(line("Отзываем разрешение…", p.Fg));
    if (revokeDone) items.push_back(line("Постоянное разрешение отозвано", p.Muted));
    if (!revokeErr.empty()) items.push_back(line(revokeErr, p.Red));
    return column(c, 6, items);
  });
}

void revokeExecRule(App& a, const core::ExecutorApproval& ap, const std::shared_ptr<execApprovalButtons>& b) {
  {
    std::lock_guard lock(a.mu);
    if (b->revokeBusy || b->revokeDone) return;
    b->revokeAsk = false;
    b->revokeBusy = true;
    b->revokeErr.clear();
  }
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

}  // namespace

void decideExecutorApproval(App& a, const core::ExecutorApproval& approval, const std::string& decision) {
  const std::shared_ptr<execApprovalButtons> b = buttonsFor(a, approval.Key());
  {
    std::lock_guard lock(a.mu);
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
  if (b.approve.Clicked(ctx) && canApprove) decideExecutorApproval(a, ap, "approve");
  if (b.always.Clicked(ctx) && canApprove && ap.AlwaysOffered()) decideExecutorApproval(a, ap, "approve_always");
  if (b.reject.Clicked(ctx) && canReject) decideExecutorApproval(a, ap, "reject");
  if (b.revoke.Clicked(ctx)) {
    std::lock_guard lock(a.mu);
    b.revokeAsk = true;
  }
  if (b.revokeNo.Clicked(ctx)) {
    std::lock_guard lock(a.mu);
    b.revokeAsk = false;
  }
  bool ask;
  {
    std::lock_guard lock(a.mu);
    ask = b.revokeAsk;
  }
  if (b.revokeYes.Clicked(ctx) && ask) revokeExecRule(a, ap, held);

  Ctx c = ctx;
  c.cs.max.w = std::min(c.cs.max.w, c.Dp(kCardWidth));
  c.cs.min.w = c.cs.max.w;
  const executor::Operation& op = ap.Job.Operation;
  const bool execLike = op.Kind == executor::kKindExec || op.Kind == executor::kKindSystemPowerShell;
  const bool expired = execLike && !pending && ap.Approval.State != "auto_approved" &&
                       (ap.Approval.State == "expired" || (ap.Approval.State == "pending" && now >= ap.Approval.ExpiresAt));
  if (pending || expired) return requestCard(a, c, ap, b, inQueue, now_t, current);
  return outcomeCard(a, c, ap, b, now_t);
}

// [SECTION] Timeline placement

namespace {

int64_t numOf(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number()) return static_cast<int64_t>(v->get<double>());
  return 0;
}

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
    for (const Json& w : *command) {
      if (w.is_string()) out.push_back(w.get<std::string>());
    }
    return out;
  }
  if (!command->is_string()) return out;
  std::string word;
  char quote = 0;
  bool escape = false, any = false;
  for (char ch : command->get<std::string>()) {
    if (escape) {
      word += ch;
      escape = false;
      any = true;
    } else if (ch == '\\' && quote != '\'') {
      escape = true;
    } else if (quote != 0) {
      if (ch == quote) {
        quote = 0;
      } else {
        word += ch;
      }
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
      any = true;
    } else if (std::string_view(" \t\r\n&();|<>").find(ch) != std::string_view::npos) {
      if (any || !word.empty()) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += ch;
      any = true;
    }
  }
  if (any || !word.empty()) out.push_back(word);
  return out;
}

bool callsOperation(const Json* command, const std::string& op) {
  const std::vector<std::string> words = commandWords(command);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--operation-id=" + op) return true;
    if (words[i] == "--operation-id" && i + 1 < words.size() && words[i + 1] == op) return true;
  }
  return false;
}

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
  const Json* picked = turns.front();
  for (const Json* t : turns) {
    const int64_t start = turnTime(*t);
    if (start > 0 && start <= at) picked = t;
  }
  const int64_t start = turnTime(*picked);
  const std::vector<const Json*> items = objectItems(*picked);
  for (size_t k = 0; k < items.size(); ++k) {
    int64_t t = numOf(Member(*items[k], "startedAtMs"));
    if (t <= 0) t = start;
    if (t > at) return executorItemKey(*picked, *items[k], k);
  }
  return turnEnd(*picked);
}

}  // namespace

anchorMap<core::ExecutorApproval> executorTimelineBefore(const std::vector<const Json*>& turns,
                                                         const std::vector<const core::ExecutorApproval*>& approvals) {
  std::vector<const core::ExecutorApproval*> sorted = approvals;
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
          anchor = k + 1 < items.size() ? executorItemKey(*t, *items[k + 1], k + 1) : turnEnd(*t);
          found = true;
        }
        if (found) break;
      }
    }
    if (!found) anchor = timeAnchor(turns, a->Job.CreatedAt * 1000 + 999);
    out[anchor].push_back({a, a->Key()});
  }
  return out;
}

anchorMap<core::GUISession> guiTimelineBefore(const std::vector<const Json*>& turns,
                                             const std::vector<std::shared_ptr<const core::GUISession>>& sessions) {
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
    return row.exec != nullptr ? executorApprovalCard(*a, c, *row.exec, false) : Dims{};
  };
  app.screenHooks.executorApprovalCard = [a](Ctx& c, const core::ExecutorApproval& ap, bool inQueue) {
    return executorApprovalCard(*a, c, ap, inQueue);
  };
}

}  // namespace nolt::ui
