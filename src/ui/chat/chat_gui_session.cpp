#include "ui/chat/chat_gui_session.h"

#include <chrono>

#include "core/core.h"
#include "core/executor/executor.h"
#include "core/executor/executor_cards.h"
#include "ui/chat/chat_executor_card.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/chat_view.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

namespace {

constexpr float kCardWidth = 640;

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

guiSessionButtons& buttonsOf(App& a, const std::string& key) {
  auto& slot = a.guiSessionBtns[key];
  if (!slot) slot = std::make_shared<guiSessionButtons>();
  return *slot;
}

// The stored record of s, when s is it.
std::shared_ptr<const core::GUISession> storedRecord(App& a, const core::GUISession& s) {
  auto it = a.core.GUISessions.find(s.Key());
  if (it == a.core.GUISessions.end() || it->second.get() != &s) return nullptr;
  return it->second;
}

Widget line(std::string text, Color c, float sp = 12) {
  return [text = std::move(text), c, sp](Ctx& x) { return label(x, text, c, sp).Layout(x); };
}

Dims fullWidth(Ctx& ctx, const Widget& w) {
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

// A one-pixel Link frame around a Panel box with the scope of the request.
Dims guiScopeBox(Ctx& ctx, const std::string& name) {
  const Palette& p = ctx.kit->p;
  return fullWidth(ctx, [&](Ctx& w) {
    const Recording r = Record(w, [&](Ctx& x) {
      return Inset(x, Edges{12, 12, 12, 12}, [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        return column(in, 4,
                      {[&](Ctx& y) { return medium(y, "Только этот диалог · Только ПК «" + name + "»", p.Fg, 13).Layout(y); },
                       [&](Ctx& y) {
                         return label(y, "Все последующие действия мышью и клавиатурой — без повторных запросов.", p.Fg,
                                      13)
                             .Layout(y);
                       }});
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
}

Dims guiStop(App& a, Ctx& ctx, const core::GUISession& s, guiSessionButtons& b, bool current) {
  const bool enabled = current && s.Busy.empty();
  if (b.stop.Clicked(ctx) && enabled) guiDecision(a, s, "revoke");
  const Palette& p = ctx.kit->p;
  const std::string tip = "Остановить управление компьютером";
  return b.stopTip.Layout(ctx, desktopTip(tip), [&](Ctx& c) {
    Ctx in = enabled ? c : c.Blocked();
    return semantic(in, &b.stop, {.role = Role::kButton, .name = tip, .description = tip}, [&](Ctx& x) {
      return clickable(x, b.stop, [&](Ctx& y) {
        return Exact(y, {y.Dp(48), y.Dp(48)}, [&](Ctx& z) {
          return Inset(z, Edges{14, 14, 14, 14}, [&](Ctx& i) { return icon(i, iconStopSquare, p.Red); });
        });
      });
    });
  });
}

}  // namespace

guiSessionLook guiSessionLookOf(const core::GUISession& s, bool current, int64_t now) {
  guiSessionLook l;
  l.current = current;
  l.mayDecide = current && s.Busy.empty() && !s.Unknown;
  const bool pending = s.Pending(now);
  const bool active = s.Session.State == "active";
  if (active && current && !s.Unknown) {
    l.tone = guiSessionLook::Tone::kGreen;
  } else if (pending) {
    l.tone = guiSessionLook::Tone::kAmber;
  }
  if (s.Busy == "approve") {
    l.status = "Отправляем разрешение…";
  } else if (s.Busy == "reject") {
    l.status = "Отклоняем управление…";
  } else if (s.Busy == "revoke") {
    l.status = "Останавливаем управление…";
  } else if (s.Unknown || (!current && (pending || active))) {
    l.status = "Проверяем состояние…";
  } else {
    l.status = s.Outcome(now);
  }
  l.requestBlock = pending && s.Busy.empty() && !s.Unknown;
  l.unconfirmed = s.Unknown || (!current && !core::guiTerminal(s.Session.State)) || !s.Error.empty();
  return l;
}

std::string guiStatusText(const core::GUISession& s, bool current) {
  if (s.Busy == "revoke") return "Останавливаем управление…";
  if (!current || s.Unknown) return "Проверяем состояние · " + s.Title();
  return s.Title() + " · разрешено";
}

void guiDecision(App& a, const core::GUISession& s, const std::string& decision) {
  auto record = storedRecord(a, s);
  if (!record) return;
  a.Go([&a, record, decision] {
    (void)a.core.DecideGUISession(record, decision);
    a.Invalidate();
  });
}

void guiRetry(App& a, const core::GUISession& s) {
  a.Go([&a, server = s.ServerID] {
    a.core.LoadGUISessions(server);
    a.Invalidate();
  });
}

Dims guiSessionCard(App& a, Ctx& ctx, const core::GUISession& s, bool inQueue) {
  guiSessionButtons& b = buttonsOf(a, s.Key() + (inQueue ? "/respond" : "/chat"));
  const TimePoint now_t = a.clock().Now();
  const int64_t now = unixSeconds(now_t);
  const bool current = a.core.GUISessionCurrent(s);
  const guiSessionLook l = guiSessionLookOf(s, current, now);
  const bool pending = s.Pending(now);
  const std::string threadKey = a.core.dialogueKeyLocked(s.ServerID, s.Session.ThreadID);

  if (b.details.Clicked(ctx)) b.detailsOpen = !b.detailsOpen;
  if (b.approve.Clicked(ctx) && l.mayDecide && pending && s.ExecutorReady()) guiDecision(a, s, "approve");
  if (b.reject.Clicked(ctx) && l.mayDecide && pending) guiDecision(a, s, "reject");
  if (b.retry.Clicked(ctx) && s.Busy.empty()) guiRetry(a, s);
  if (b.open.Clicked(ctx)) a.openThread(threadKey);

  const Palette& p = ctx.kit->p;
  const Color tone = l.tone == guiSessionLook::Tone::kGreen   ? p.Green
                     : l.tone == guiSessionLook::Tone::kAmber ? p.Amber
                                                              : p.Muted;
  const bool check = s.Session.State == "active" && current && !s.Unknown;
  const std::string name = core::Shown(s.Session.ExecutorName, false);

  std::vector<Widget> items;
  items.push_back([&](Ctx& c) {
    return fullWidth(c, [&](Ctx& w) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          w, {Rigid([&](Ctx& x) {
                return Exact(x, {x.Dp(18), x.Dp(18)},
                             [&](Ctx& y) { return icon(y, check ? iconCheckMark : iconLaptop, tone); });
              }),
              Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
              Flexed(1, [&](Ctx& x) {
                x.cs.min.w = x.cs.max.w;
                return medium(x, s.Title(), p.Fg, 14).Layout(x);
              })});
    });
  });
  items.push_back([&](Ctx& c) { return medium(c, l.status, tone, 13).Layout(c); });
  if (inQueue) {
    if (auto it = a.core.Threads.find(threadKey); it != a.core.Threads.end()) {
      items.push_back([title = it->second.Title()](Ctx& c) { return muted(c, title).Layout(c); });
    }
  }
  if (!s.Executor.ID.empty()) {
    items.push_back(line("Исполнитель · " + core::Shown(s.Executor.Info.OS, false) + " · " +
                             (s.Executor.ConnectionState == "online" ? "В сети" : "Не в сети"),
                         p.Muted));
  }
  if (l.requestBlock) {
    items.push_back(line("Агент сможет перемещать мышь, нажимать её кнопки, вводить текст и нажимать клавиши в "
                         "активном окне.",
                         p.Fg, 13));
    items.push_back([&](Ctx& c) { return guiScopeBox(c, name); });
    items.push_back(line("До остановки управления, отключения ПК или перезапуска агента. Остановить можно в шапке "
                         "диалога.",
                         p.Muted));
    items.push_back([&](Ctx& c) {
      c.RedrawAt(now_t + std::chrono::seconds(1));
      const Duration left = std::chrono::seconds(s.Session.ExpiresAt) - now_t.time_since_epoch();
      return muted(c, "Ожидает ответа · " + core::execCountdown(left)).Layout(c);
    });
    items.push_back([&](Ctx& c) {
      Ctx r = l.mayDecide ? c : c.Blocked();
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          r, {Rigid([&](Ctx& x) {
                x.cs.min.h = x.Dp(44);
                return execButton(x, b.approve, "Разрешить управление", true, l.mayDecide && s.ExecutorReady());
              }),
              Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
              Rigid([&](Ctx& x) {
                x.cs.min.h = x.Dp(44);
                return execButton(x, b.reject, "Отклонить", false, l.mayDecide);
              })});
    });
  }
  if (s.Session.State == "active") {
    items.push_back(line("Мышь и клавиатура · В активном окне\nПовторное подтверждение каждого действия не требуется.",
                         p.Muted));
  }
  if (s.Session.State == "revoked" || s.Session.State == "closed") {
    items.push_back(line("Новые действия не выполняются. Для нового сеанса потребуется подтверждение.", p.Muted));
  }
  if (b.detailsOpen) {
    const std::string details = core::Shown("Сеанс: " + s.Session.ID + "\nКомпьютер: " + s.Session.ExecutorID +
                                                "\nДиалог: " + s.Session.ThreadID + "\nПоколение: " +
                                                s.Session.Generation + "\nРевизия: " +
                                                std::to_string(s.Session.Revision),
                                            true);
    items.push_back(line(details, p.Muted));
  }
  items.push_back([&](Ctx& c) { return button(c, b.details, "Подробности", false, false); });
  if (!s.Error.empty()) items.push_back(line(s.Error, p.Red));
  if (l.unconfirmed) {
    items.push_back(line("Ответ агента не подтверждён. Проверьте состояние; решение автоматически не отправляется "
                         "повторно.",
                         p.Muted));
    items.push_back([&](Ctx& c) { return execButton(c, b.retry, "Проверить снова", false, s.Busy.empty()); });
  }
  if (inQueue) items.push_back([&](Ctx& c) { return button(c, b.open, "Открыть диалог", false, false); });

  Ctx c = ctx;
  c.cs.max.w = std::min(c.cs.max.w, c.Dp(kCardWidth));
  c.cs.min.w = c.cs.max.w;
  std::string detail = l.status;
  if (l.requestBlock) {
    detail += ". Агент сможет перемещать мышь, нажимать её кнопки, вводить текст и нажимать клавиши в активном окне.";
  }
  return group(c, &b.detailsOpen, {.role = Role::kPanel, .name = s.Title(), .description = detail}, [&](Ctx& g) {
    return accentCard(g, tone, [&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return column(x, 8, items);
    });
  });
}

Dims guiSessionStatus(App& a, Ctx& ctx, const std::string& key) {
  std::vector<std::shared_ptr<const core::GUISession>> shown;
  for (auto& s : a.core.GUISessionsFor(key)) {
    if (s->Session.State == "active" || s->Busy == "revoke") shown.push_back(s);
  }
  if (shown.empty()) return Dims{};
  const Palette& p = ctx.kit->p;
  std::vector<Widget> rows;
  for (const auto& s : shown) {
    rows.push_back([&a, s, &p](Ctx& c) {
      guiSessionButtons& b = buttonsOf(a, s->Key() + "/status");
      const bool current = a.core.GUISessionCurrent(*s);
      const std::string text = guiStatusText(*s, current);
      c.cs.min.w = c.cs.max.w;
      return surface(c, p.Panel, 0, Edges{0, 0, 18, 12}, [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
            in, {Flexed(1,
                        [&](Ctx& x) {
                          x.cs.min.w = x.cs.max.w;
                          return muted(x, text).Layout(x);
                        }),
                 Rigid([&](Ctx& x) { return guiStop(a, x, *s, b, current); })});
      });
    });
  }
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return column(c, 0, rows);
}

void WireGUISessions(App& app) {
  App* a = &app;
  ChatView& v = chatView(app);
  v.hooks.guiSessionCard = [a](Ctx& c, const chatRow& row) {
    return row.gui != nullptr ? guiSessionCard(*a, c, *row.gui, false) : Dims{};
  };
  chatState(app).hooks.guiSessionStatus = [a](Ctx& c, const std::string& key) { return guiSessionStatus(*a, c, key); };
}

}  // namespace nolt::ui
