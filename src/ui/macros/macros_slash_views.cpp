// Two builders for forms opened from the slash menu: the fork form's step
// choices and the read-only list of a dialogue's MCP servers.
#include "base/text/strings.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"

namespace nolt::ui {

// The widgets run after this function has returned, so they hold turn by reference and a pointer
// into clicks; the caller must keep both alive until the widgets are laid out. The history is read
// while building and isn't needed afterwards.
std::vector<Widget> slashForkTurns(const core::History* history, std::string& turn, bool busy,
                                   std::map<std::string, Clickable>& clicks) {
  std::vector<Widget> out;
  out.push_back(
      [](Ctx& c) { return label(c, "Выберите завершённый шаг — границу нового диалога", c.kit->p.Fg, 13).Layout(c); });
  if (history == nullptr || !history->Loaded) {
    out.push_back([](Ctx& c) { return label(c, "История ещё не загружена", c.kit->p.Muted, 12).Layout(c); });
    return out;
  }
  int n = 0;
  for (const Json& t : history->Turns) {
    // Counted before the filter, so the number is the turn's position in the whole history. With
    // turns completed, failed, completed, the tabs read "Шаг 1" and "Шаг 3".
    ++n;
    const Json* id = Member(t, "id");
    if (id == nullptr || !id->is_string() || id->get<std::string>().empty() || StrAt(t, "status") != "completed") {
      continue;
    }
    const std::string tid = id->get<std::string>();
    const std::string text = "Шаг " + std::to_string(n) + " · " + tid;
    // std::map keeps its nodes in place, so this pointer survives the insertions of later turns;
    // erasing the entry before layout would leave it dangling.
    Clickable* click = &clicks[tid];
    out.push_back([click, tid, text, &turn, busy](Ctx& c) {
      // The choice is stored before the tab is drawn, so the clicked tab already shows as selected
      // in this frame. A click while busy is dropped.
      if (click->Clicked(c) && !busy) turn = tid;
      return slashTab(c, *click, text, turn == tid);
    });
  }
  return out;
}

std::string_view mcpRuntimeText(std::string_view status) {
  if (status == "connected") return "Подключён";
  if (status == "starting") return "Подключается";
  if (status == "failed") return "Ошибка подключения";
  if (status == "disabled") return "Отключён";
  if (status == "cancelled") return "Отменено";
  if (status == "notStarted") return "Не запущен";
  if (status == "authenticationRequired") return "Требуется вход";
  return "Подключение: нет данных";
}

std::string_view mcpAuthText(std::string_view status) {
  if (status == "oAuth") return "OAuth настроен";
  if (status == "bearerToken") return "Токен настроен";
  if (status == "notLoggedIn") return "Не авторизован";
  if (status == "unsupported") return "Вход не требуется или не поддерживается";
  return "Авторизация: нет данных";
}

std::vector<Widget> slashMcpWidgets(const std::optional<SlashMcpCatalog>& catalog) {
  std::vector<Widget> out;
  out.push_back([](Ctx& c) {
    return label(c, "MCP · только просмотр. Вход и настройка подключений относятся к следующему этапу.", c.kit->p.Muted,
                 12)
        .Layout(c);
  });
  if (!catalog) {
    out.push_back(wsEmpty("Каталог ещё не получен"));
    return out;
  }
  // The loading and stale notes come on top of the list instead of replacing it, so servers
  // already known stay visible meanwhile.
  if (catalog->Loading) out.push_back([](Ctx& c) { return wsHint(nullptr, "Загружаем MCP…", c.kit->p.Accent)(c); });
  if (catalog->Stale) {
    out.push_back([](Ctx& c) { return wsHint(nullptr, "Снимок устарел — обновите раздел", c.kit->p.Amber)(c); });
  }
  if (!catalog->Error.empty()) {
    const std::string err = catalog->Error;
    out.push_back([err](Ctx& c) {
      Color tint = c.kit->p.Red;
      // Scales the tint to 140/255 of its own opacity in integers: alpha 255 becomes 140, alpha
      // 128 becomes 70.
      tint.a = uint8_t(int(tint.a) * 140 / 255);
      return wsCardTone(tint, "", nullptr, {wsHint(nullptr, err, c.kit->p.Red)})(c);
    });
  }
  // An empty list counts as "none found" only once loading has ended; until then the loading note
  // stands alone.
  if (catalog->Items.empty() && !catalog->Loading) out.push_back(wsEmpty("MCP-серверы не найдены"));
  for (const SlashMcpServer& s : catalog->Items) {
    // The server is copied into the widget, which therefore doesn't depend on the catalog after
    // this function returns.
    out.push_back([s](Ctx& c) {
      const Palette& p = c.kit->p;
      std::vector<Widget> body;
      const std::string state =
          std::string(mcpRuntimeText(s.RuntimeStatus)) + " · " + std::string(mcpAuthText(s.AuthStatus));
      body.push_back([state](Ctx& x) { return label(x, state, x.kit->p.Muted, 12).Layout(x); });
      if (!s.Origin.empty())
        body.push_back([o = s.Origin](Ctx& x) { return label(x, o, x.kit->p.Muted, 12).Layout(x); });
      // A failed discovery hides any tools the entry still lists. With no failure and no tools the
      // card ends after the state and origin lines.
      if (s.DiscoveryFailed) {
        body.push_back([](Ctx& x) { return wsHint(nullptr, "Каталог инструментов недоступен", x.kit->p.Amber)(x); });
      } else if (!s.Tools.empty()) {
        body.push_back([t = Join(s.Tools, " · ")](Ctx& x) {
          LabelStyle l = mono(x, t, x.kit->p.Fg);
          l.size = 12;
          return l.Layout(x);
        });
      }
      return wsCardTone(p.Line, s.Name, nullptr, std::move(body))(c);
    });
  }
  return out;
}

}  // namespace nolt::ui
