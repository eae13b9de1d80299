/*
 * Draws the settings screen as one scrolling list of cards and turns clicks into settings changes.
 * settingsPane takes a copy of the stored settings, handles the clicks, builds the cards as
 * widgets and lays them out before it returns. Changes go through tasks that call
 * Core::UpdateSettings, so the frame itself does not write the settings. The switches, the buttons
 * and the measured card heights live in LimitsUi between frames. The error text there is shared
 * with a task and is accessed under the app's mutex.
 */
#include "ui/tasks/tasks_ui.h"
#include "ui/screens/ui_settings_pane.h"

#include <algorithm>
#include <mutex>

#include "base/task.h"
#include "core/link/link_connection.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_limits_model.h"
#include "ui/screens/ui_limits_pane.h"
#include "ui/screens/ui_limits_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/ui_brand.h"
#include "ui/ui_edit_kit.h"
#include "ui/voice/voice_ui.h"

// The makers' web site, a setting of the build.
#ifndef NOLT_GUIDE_SITE
#define NOLT_GUIDE_SITE "https://nolt.app"
#endif

namespace nolt::ui {
namespace {

constexpr float kItemWidth = 720;  // dp
// The About card shows at most this many of the newest log entries.
constexpr size_t kLogLines = 12;
// An index into the items array at the end of settingsPane: 0 actions, 1 task defaults, 2 window,
// 3 notifications. Adding or moving a card ahead of it means changing this number too.
constexpr size_t kNotificationsItem = 3;  // the voice action scrolls this card to the top
constexpr double kScaleStep = 0.1;
// The note names the build this program is.
#ifdef _WIN32
constexpr std::string_view kBuildNote =
    "Nolt Desktop на C++23 и Dear ImGui (SDL2, OpenGL), статическая сборка для Windows. На одного "
    "пользователя работает один экземпляр; повторный запуск программы открывает это окно.";
#else
constexpr std::string_view kBuildNote =
    "Nolt Desktop на C++23 и Dear ImGui (SDL2, OpenGL), сборка для Linux с системными библиотеками. На одного "
    "пользователя работает один экземпляр; повторный запуск программы открывает это окно.";
#endif

// Turns a function that makes a styled text into a widget. The text is built at layout time with
// the context of that moment; make is copied in, but whatever it captured by reference must still
// be alive then.
template <class F>
Widget lab(F make) {
  return [make](Ctx& c) { return make(c).Layout(c); };
}

// A card's title: a heading under the screen's.
Widget cardTitle(std::string_view t) {
  return [t](Ctx& c) {
    const Dims d = medium(c, t, c.kit->p.Fg, 15).Layout(c);
    // The heading is described after the layout because it needs the measured size.
    describeHeading(c, d.size, t, 2);
    return d;
  };
}

// A title with its hint 2 dp below, taking the width it is given.
Widget titled(std::string title, std::string hint) {
  // The strings are moved into the widget, so callers may pass temporaries. The inner labels refer
  // to these copies, which works because column lays them out before the widget returns.
  return [title = std::move(title), hint = std::move(hint)](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    const Palette& p = c.kit->p;
    if (hint.empty()) return label(c, title, p.Fg, 14).Layout(c);
    return column(c, 2, {lab([&](Ctx& x) { return label(x, title, p.Fg, 14); }),
                         lab([&](Ctx& x) { return label(x, hint, p.Muted, 12); })});
  };
}

// A control at the right of a titled text.
Widget sideRow(Widget left, Widget right) {
  return [left = std::move(left), right = std::move(right)](Ctx& c) {
    // The full width is forced so that the flexed left side takes the spare room and the control
    // ends at the right edge.
    c.cs.min.w = c.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(c, {Flexed(1, left), Rigid(right)});
  };
}

// Stores one settings change on a task of its own.
void store(App& a, std::function<void(core::Settings&)> change) {
  // The change is moved into the task, so a lambda given to store must capture its values by copy:
  // it can run after the frame that created it is gone. That frame goes on drawing from its own
  // copy of the settings.
  a.Go([&c = a.core, change = std::move(change)] { c.UpdateSettings(change); });
}

// The factor is clamped before it is stored, so the plus and minus buttons can add or subtract a
// step without checking the limits.
void setScale(App& a, double factor) {
  const double v = clampScale(factor);
  store(a, [v](core::Settings& s) { s.Scale = v; });
}

}  // namespace

// The two literals are joined at compile time, so the returned view points to static storage.
// NOLT_GUIDE_SITE therefore has to be defined as a string literal, quotes included.
std::string_view settingsGuideURL() { return NOLT_GUIDE_SITE "/guide#desktop"; }

// Handles the click and draws in one call. The value is flipped before drawing, so the knob and
// the accessible state show the new position in the same frame. The result is true in the frame of
// the click alone, which is the caller's moment to store the change; dims may be null.
bool settingsSwitch(Ctx& ctx, Clickable& click, bool& value, Dims* dims, std::string_view name) {
  const bool flipped = click.Clicked(ctx);
  if (flipped) value = !value;
  const Semantics sem{.role = Role::kSwitch, .name = std::string(name), .states = uint16_t(value ? kStateChecked : 0),
                      .value = value ? 1.f : 0.f, .max = 1};
  const Dims d = semantic(ctx, &click, sem, [&](Ctx& sc) { return clickable(sc, click, [&](Ctx& c) {
    const Palette& p = c.kit->p;
    const Size track{c.Dp(36), c.Dp(20)};
    c.ops->FillRect(Rect::Of({0, 0}, track), p.Line, float(track.h / 2));
    const int inset = c.Dp(3);
    // The knob is a circle as high as the track less both insets. At one pixel per dp the track is
    // 36 by 20 and the inset 3, so the knob is 14 wide and starts at 3 when off and at 36 - 3 - 14
    // = 19 when on.
    const int knob = track.h - 2 * inset;
    const float x = float(value ? track.w - inset - knob : inset);
    c.ops->Ellipse(Rect{x, float(inset), x + knob, float(inset + knob)}, value ? p.Accent : p.Card2);
    return Dims{track};
  }); });
  if (dims != nullptr) *dims = d;
  return flipped;
}

// Draws a full-width row with an icon, two lines of text and a chevron. It does not react to the
// click itself; the owner of the Clickable has to poll it, as settingsPane does for the three rows
// of the actions card.
Dims settingsAction(App&, Clickable& click, const Icon& ic, std::string_view title, std::string_view subtitle,
                    Ctx& ctx) {
  return clickable(ctx, click, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    const Palette& p = c.kit->p;
    const Semantics sem{.role = Role::kButton, .name = std::string(title), .description = std::string(title)};
    return semantic(c, &click, sem, [&](Ctx& sc) { return Inset(sc, Edges{12, 12, 0, 0}, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          in, {Rigid([&](Ctx& x) {
                 const int s = x.Dp(22);
                 DrawIcon(x, ic, s, p.Accent);
                 // The reported width includes a gap of 14 dp, which separates the icon from the
                 // texts.
                 return Dims{Size{s + x.Dp(14), s}};
               }),
               Flexed(1,
                      [&](Ctx& x) {
                        x.cs.min.w = x.cs.max.w;
                        return column(x, 4, {lab([&](Ctx& y) { return label(y, title, p.Fg, 14); }),
                                             lab([&](Ctx& y) { return label(y, subtitle, p.Muted, 12); })});
                      }),
               Rigid([&](Ctx& x) {
                 const int s = x.Dp(16);
                 DrawIcon(x, iconChevronRight, s, p.Muted);
                 return Dims{Size{s, s}};
               })});
    }); });
  });
}

// The three Clickables belong to LimitsUi and are polled at the top of settingsPane, before this
// card is laid out, so a click reported by the layout is acted on in a later pass.
Dims settingsActionsCard(App& a, Ctx& ctx) {
  LimitsUi& st = limitsUi(a);
  const Widget rule = [](Ctx& c) { return hline(c, c.kit->p.Line); };
  return card(ctx, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return column(
        c, 0,
        {[&](Ctx& x) {
           return settingsAction(a, st.settingsArchive, iconArchiveBox, "Архив", "Открыть архивные диалоги", x);
         },
         rule,
         [&](Ctx& x) {
           return settingsAction(a, st.settingsVoice, iconSpeaker, "Голос и озвучивание",
                                 "Перейти к настройкам голоса ниже", x);
         },
         rule,
         [&](Ctx& x) {
           return settingsAction(a, st.settingsUpdate, iconDownloadTray, "Обновление Nolt",
                                 "Проверить актуальную версию и скачать", x);
         }});
  });
}

Dims settingsPane(App& a, Ctx& ctx) {
  LimitsUi& st = limitsUi(a);
  // 1.
  const core::Settings s = a.core.state.Settings;
  // 2.
  if (st.settingsArchive.Clicked(ctx)) {
    a.screen = Screen(kScreenArchive);
    // Both hooks are optional. The list is reset before the refresh starts, so the reset cannot
    // discard what the refresh brings.
    if (st.resetArchiveList) st.resetArchiveList();
    if (st.refreshArchives) st.refreshArchives();
    ctx.Redraw();
  }
  if (st.settingsVoice.Clicked(ctx)) {
    int y = 0;
    // The heights are those measured by the previous frame; with 100, 200 and 300 the list scrolls
    // to 600. The size test covers the first frame, when nothing has been measured and the scroll
    // stays 0.
    for (size_t i = 0; i < kNotificationsItem && i < st.itemHeights.size(); ++i) y += st.itemHeights[i];
    a.mainList.scroll = float(y);
  }
  // The guide's address is opened as a link; no version check is made here.
  if (st.settingsUpdate.Clicked(ctx)) openContextLink(a, "", std::string(settingsGuideURL()), "");
  // 3.
  if (!st.settingsInit) {
    // The switches work on their own copies, loaded once while settingsInit is false. A flipped
    // switch therefore keeps its new position while its task is still storing the change, instead
    // of jumping back to the old setting.
    st.autostart = s.Autostart;
    st.notifyReq = s.NotifyRequests;
    st.notifyOK = s.NotifyCompleted;
    st.notifyConn = s.NotifyConnection;
    // The switch says "sound on" while the setting says "muted", so the value is inverted here and
    // again where the switch stores its change.
    st.sound = !s.MuteSounds;
    st.notifyLimits = s.NotifyLimits;
    st.settingsInit = true;
  }
  // 4. The switches are handled where they are laid out (settingsSwitch
  // flips them on a click); each change starts its task there.
  // 5.
  if (st.limitDefaultBtn.Clicked(ctx)) {
    // The next threshold is computed from this frame's copy and passed by value, so the task
    // stores the step the user saw and does not compute it again from newer settings.
    const int64_t next = nextDefaultThreshold(s.LimitThreshold);
    store(a, [next](core::Settings& x) { x.LimitThreshold = next; });
  }
  // 6.
  if (st.quitBtn.Clicked(ctx) && a.OnQuit) a.Go([&a] { a.OnQuit(); });
  // 7.
  if (st.settingsTheme.Clicked(ctx)) a.SwitchTheme(s.Theme == "light" ? "dark" : "light");
  // 8.
  const double factor = scaleFactor(s.Scale);
  // Each click moves one step from the factor in use: at 1.2 minus asks for 1.1 and plus for 1.3.
  // Reset stores 1 from any factor.
  if (st.scaleMinus.Clicked(ctx)) setScale(a, factor - kScaleStep);
  if (st.scalePlus.Clicked(ctx)) setScale(a, factor + kScaleStep);
  if (st.scaleReset.Clicked(ctx)) setScale(a, 1);

  const Palette& p = ctx.kit->p;
  std::string err;
  {
    // The autostart task may write this text at the same time, so it is copied under the mutex.
    // The About card draws the copy after the lock is released.
    std::lock_guard lock(a.mu);
    err = st.settingsErr;
  }
  const std::string version = core::clientVersion();

  // A switch row whose change starts the task of onChange.
  auto switchRow = [&](std::string title, std::string hint, Clickable& click, bool& value,
                       std::function<void(bool)> onChange) -> Widget {
    // The title is used twice, as the visible text and as the accessible name, so it is copied and
    // not moved. The button and the value stay references into LimitsUi; a flip written to a copy
    // would be lost with the frame.
    return sideRow(titled(title, std::move(hint)), [&click, &value, onChange, title](Ctx& c) {
      Dims d;
      if (settingsSwitch(c, click, value, &d, title)) onChange(value);
      return d;
    });
  };

  // This card and the two after it are closures over the locals of settingsPane, such as s,
  // factor, p, err and version. They may refer to them because the list is laid out before the
  // function returns.
  const Widget windowCard = [&](Ctx& c) {
    return card(c, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return column(
          in, 12,
          {cardTitle("Окно и трей"),
           switchRow("Запускать при входе в систему", "Windows: автозагрузка · Ubuntu: ~/.config/autostart",
                     st.settingsAutostart, st.autostart,
                     [&a](bool on) {
                       // Autostart does not use store() because the system registration comes
                       // first, through the optional OnAutostart hook. The task captures the app
                       // and the new value, not the switch, and a failure is passed back as text
                       // under the mutex that guards settingsErr.
                       a.Go([&a, on] {
                         if (a.OnAutostart) {
                           if (Status r = a.OnAutostart(on); !r) {
                             std::lock_guard lock(a.mu);
                             limitsUi(a).settingsErr = "Автозапуск: " + r.error().Message();
                           }
                         }
                         a.core.UpdateSettings([on](core::Settings& x) { x.Autostart = on; });
                         a.Invalidate();
                       });
                     }),
           titled("Закрытие окна сворачивает в трей",
                  "Подключения и очередь решений не прерываются. Выход — через меню трея."),
           sideRow(titled("Тема", ""),
                   [&](Ctx& x) { return pill(x, st.settingsTheme, s.Theme == "light" ? "Светлая" : "Тёмная", false); }),
           sideRow(titled("Масштаб интерфейса", "Размер шрифта и элементов, 70–200 %"), [&](Ctx& x) {
             const std::string pct = scaleLabel(factor);
             // The middle pill does two jobs: it shows the current percentage and is the button
             // that resets the scale. The outer pills carry bare signs, so they get accessible
             // names of their own.
             return row(x, 6, {[&](Ctx& y) { return semantic(y, &st.scaleMinus, {.role = Role::kButton, .name = "Уменьшить масштаб"}, [&](Ctx& z) { return pill(z, st.scaleMinus, "−", false); }); },
                               [&](Ctx& y) { return pill(y, st.scaleReset, pct, false); },
                               [&](Ctx& y) { return semantic(y, &st.scalePlus, {.role = Role::kButton, .name = "Увеличить масштаб"}, [&](Ctx& z) { return pill(z, st.scalePlus, "+", false); }); }});
           })});
    });
  };

  const Widget notifyCard = [&](Ctx& c) {
    return card(c, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return column(
          in, 12,
          {cardTitle("Уведомления"),
           switchRow("Нужен ответ", "Запросы команд, изменений файлов и вопросы Codex", st.settingsNotifyReq,
                     st.notifyReq, [&a](bool on) { store(a, [on](core::Settings& x) { x.NotifyRequests = on; }); }),
           switchRow("Завершение ответа", "Только когда окно скрыто", st.settingsNotifyOK, st.notifyOK,
                     [&a](bool on) { store(a, [on](core::Settings& x) { x.NotifyCompleted = on; }); }),
           switchRow("Звуковой сигнал",
                     "Разные сигналы для «Завершение ответа» и «Нужен ответ», в том числе при открытом окне",
                     st.settingsSound, st.sound,
                     [&a](bool on) { store(a, [on](core::Settings& x) { x.MuteSounds = !on; }); }),
           switchRow("Потеря и восстановление связи", "После нескольких неудачных попыток подключения",
                     st.settingsNotifyConn, st.notifyConn,
                     [&a](bool on) { store(a, [on](core::Settings& x) { x.NotifyConnection = on; }); }),
           switchRow("Лимиты заканчиваются",
                     "Важное уведомление, остаётся на экране до закрытия. Лимиты проверяются в фоне каждые 3 минуты, в том числе при скрытом окне",
                     st.settingsNotifyLimits, st.notifyLimits,
                     [&a](bool on) {
                       // The server filter is copied when the switch changes, so the task works
                       // with the selection of that moment and does not read the app's field from
                       // another thread.
                       a.Go([&a, on, filter = a.serverFilter] {
                         a.core.UpdateSettings([on](core::Settings& x) { x.NotifyLimits = on; });
                         // Turning the switch on also requests the limits at once, after the
                         // setting is stored; turning it off requests nothing.
                         if (on) limitsOf(a, filter, false);
                       });
                     }),
           sideRow(titled("Порог по умолчанию",
                          "Для каждой модели порог меняется на экране «Лимиты» кнопкой под её названием"),
                   [&](Ctx& x) { return pill(x, st.limitDefaultBtn, thresholdLabel(s.LimitThreshold), false); })});
    });
  };

  const Widget aboutCard = [&](Ctx& c) {
    return card(c, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      // The list is built at layout time because its length varies: the error line and the log
      // appear only when there is something to show.
      std::vector<Widget> items;
      items.push_back(cardTitle("О приложении"));
      items.push_back([&](Ctx& x) {
        return Inset(x, Edges{6, 6, 0, 0},
                     [&](Ctx& y) { return brandLogo(y, 40, a.logoLight.get(), a.logoDark.get()); });
      });
      items.push_back(lab([&](Ctx& x) { return label(x, "Nolt Desktop " + version, p.Fg, 14); }));
      items.push_back(lab([&](Ctx& x) { return label(x, "Этот ПК", p.Muted, 12); }));
      items.push_back(lab([&](Ctx& x) { return label(x, kBuildNote, p.Muted, 12); }));
      items.push_back(lab([&](Ctx& x) {
        return label(x, "Файл состояния и ключи устройства (права только для владельца):", p.Muted, 12);
      }));
      items.push_back(lab([&](Ctx& x) { return mono(x, a.core.path(), p.Fg); }));
      if (!err.empty()) items.push_back(lab([&](Ctx& x) { return label(x, err, p.Red, 12); }));
      const std::deque<std::string>& log = a.core.Log;
      if (!log.empty()) {
        std::string lines;
        // Starts at the last 12 entries: with 30 in the log it runs from 18 to 29, with 5 from 0.
        // The comparison comes before the subtraction because the sizes are unsigned and 5 - 12
        // would wrap to a huge index.
        for (size_t i = log.size() > kLogLines ? log.size() - kLogLines : 0; i < log.size(); ++i) {
          // The break goes in front of an entry, not after it, so the text does not end with an
          // empty line.
          if (!lines.empty()) lines += "\n";
          lines += log[i];
        }
        items.push_back([&](Ctx& x) {
          const Dims d = label(x, "Журнал подключений", p.Muted, 12).Layout(x);
          describeHeading(x, d.size, "Журнал подключений", 3);
          return d;
        });
        // The text is captured by value because it is local to this block, while the widget runs
        // later, in the column call below.
        items.push_back(lab([lines, &p](Ctx& x) { return mono(x, lines, p.Muted); }));
      }
      items.push_back([&](Ctx& x) {
        return Inset(x, Edges{6, 0, 0, 0}, [&](Ctx& y) {
          return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
              y, {Rigid([&](Ctx& z) { return button(z, st.quitBtn, "Выйти из Nolt", false, true); }),
                  Rigid(spacerW(10)),
                  Flexed(1, lab([&](Ctx& z) {
                           // The quit button next to this text is polled at the top of
                           // settingsPane, which calls OnQuit on a task when that hook is set.
                           return label(z, "Разорвёт подключения к серверам. Задачи на серверах продолжат выполняться.",
                                        p.Muted, 12);
                         }))});
        });
      });
      return column(in, 8, items);
    });
  };

  // The order here is the order on the screen, and kNotificationsItem depends on it.
  const Widget items[] = {
      [&](Ctx& c) { return settingsActionsCard(a, c); },
      [&](Ctx& c) { return taskDefaultsCard(a, c); },
      windowCard,
      notifyCard,
      [&](Ctx& c) { return voiceSettingsCard(a, c); },
      aboutCard,
  };
  constexpr size_t kItems = std::size(items);
  // One slot per card must exist before the list callback writes by index. The reset also has to
  // stay below the voice action, which still needs the heights of the previous frame.
  st.itemHeights.assign(kItems, 0);

  // 9.
  Ctx full = ctx;
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full,
      {Rigid([&](Ctx& c) {
         const std::string sub_text = "Nolt Desktop " + version;
         const Widget sub = [&](Ctx& x) { return label(x, sub_text, x.kit->p.Muted, 12).Layout(x); };
         return screenHeader(c, "Настройки", sub, {}, a.sidebarCollapsed);
       }),
       Flexed(1, [&](Ctx& c) {
         // The list is given the whole remaining area, so it keeps its size when the cards are
         // shorter than the window.
         c.cs.min = c.cs.max;
         return Inset(c, Edges{14, 0, 22, 12}, [&](Ctx& in) {
           in.cs.min = in.cs.max;
           return listView(in, a.mainList, kItems, [&](Ctx& x, size_t i) {
             const Dims d = Inset(x, Edges{0, 12, 0, 10}, [&](Ctx& y) {
               // Cards are at most 720 dp wide; in a narrower window they take the width there is.
               y.cs.max.w = std::min(y.cs.max.w, y.Dp(kItemWidth));
               y.cs.min.w = y.cs.max.w;
               return items[i](y);
             });
             // The height is taken from the inset item, margins included, so the sums used for
             // scrolling match the positions in the list.
             st.itemHeights[i] = d.size.h;
             return d;
           });
         });
       })});
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
