// The settings card of the default model and effort of new Codex dialogues,
// with the catalog load of every online server behind its menus.
#include <algorithm>
#include <mutex>

#include "base/task.h"
#include "base/text/unicode.h"
#include "core/send/send_model_choice.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// Shown both as the closed model field while no model is chosen and as the first row of the model
// menu, whose id is empty.
constexpr std::string_view kFromServer = "Из настроек сервера";
constexpr float kMenuMaxHeight = 245;
constexpr float kNarrow = 330;

std::vector<std::string> onlineServers(const core::Core& c) {
  std::vector<std::string> out;
  for (const core::Server& s : c.state.Servers) {
    if (taskOnline(c, s.ID)) out.push_back(s.ID);
  }
  return out;
}

// Draws a muted title above a pill that acts as a button. The accessible name joins both, as in
// "Модель: " plus the value, because the value alone would not say which setting it belongs to.
Dims selectorField(Ctx& ctx, Clickable& click, std::string_view title, std::string_view value, bool enabled) {
  const Palette& p = ctx.kit->p;
  const std::string name = std::string(title) + ": " + std::string(value);
  return column(ctx, 4,
                {[&](Ctx& c) { return muted(c, title).Layout(c); },
                 [&](Ctx& c) {
                   // A disabled field is laid out in a blocked context; together with the muted
                   // text this covers the effort field while no model is chosen.
                   Ctx x = enabled ? c : c.Blocked();
                   x.cs.min.w = x.cs.max.w;
                   return semantic(x, &click, {.role = Role::kButton, .name = name}, [&](Ctx& s) {
                     return outlinedPill(s, click, false, Edges{7, 7, 10, 8}, [&](Ctx& in) {
                       in.cs.min.w = in.cs.max.w;
                       return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                           in, {Flexed(1,
                                       [&](Ctx& y) {
                                         y.cs.min.w = y.cs.max.w;
                                         LabelStyle l = label(y, value, enabled ? p.Fg : p.Muted, 13);
                                         l.maxLines = 1;
                                         return l.Layout(y);
                                       }),
                                Rigid([&](Ctx& y) {
                                  return Exact(y, {y.Dp(16), y.Dp(16)}, [&](Ctx& z) { return icon(z, iconChevronDown, p.Muted); });
                                })});
                     });
                   });
                 }});
}

}  // namespace

std::string_view taskEffortLabel(std::string_view effort) {
  if (effort.empty()) return "По умолчанию";
  if (effort == "none") return "Без рассуждений";
  if (effort == "minimal") return "Минимальный";
  if (effort == "low") return "Низкий";
  if (effort == "medium") return "Средний";
  if (effort == "high") return "Высокий";
  if (effort == "xhigh") return "Очень высокий";
  if (effort == "max") return "Максимальный";
  if (effort == "ultra") return "Ультра";
  // An unknown level keeps its own id in the option and in the settings; only its label is
  // generic, so two unknown levels read the same in the menu.
  return "Другой уровень";
}

std::vector<TaskModelOption> taskModelOptions(const std::map<std::string, std::string>& names) {
  std::vector<TaskModelOption> out;
  for (const auto& [id, name] : names) out.push_back({id, name});
  // Sorts by lowercased label, then by id, so models with equal names keep a fixed order: {b:
  // "Alpha", a: "alpha"} gives a, then b.
  std::sort(out.begin(), out.end(), [](const TaskModelOption& a, const TaskModelOption& b) {
    const std::string la = ToLower(a.label), lb = ToLower(b.label);
    if (la != lb) return la < lb;
    return a.id < b.id;
  });
  // Inserted after the sort so that it stays first whatever the labels are. Its empty id is what
  // the settings store for "no model chosen".
  out.insert(out.begin(), TaskModelOption{"", std::string(kFromServer)});
  return out;
}

// A non-null td.load marks a load in progress, so repeated calls start nothing until
// taskDefaultsCard has received the result and reset the pointer. The server list is taken here,
// before the background work starts; a server that comes online later waits for the next load.
void loadTaskSettingsCatalogs(App& app) {
  TaskDefaultsControls& td = app.taskDefaults;
  // 1.
  if (td.load) return;
  // 2, 3.
  const std::vector<std::string> servers = onlineServers(app.core);
  auto out = std::make_shared<Chan<bool>>(1);
  td.load = out;
  // 4. One task per server and one that collects them.
  App* a = &app;
  app.Go([a, out, servers] {
    // One slot per server, and each task sends once, so no result is dropped for lack of room.
    // With no servers the capacity is still 1, nothing is sent and the load ends as not failed.
    auto errors = std::make_shared<Chan<bool>>(std::max<size_t>(1, servers.size()));
    auto wg = std::make_shared<WaitGroup>();
    for (const std::string& id : servers) {
      wg->Add();
      Go([a, errors, wg, id] {
        (void)errors->TrySend(!a->core.LoadModels(id).has_value());
        wg->Done();
      });
    }
    // Closing must wait for all tasks, since each of them sends before Done. After that the
    // channel holds the full set, and the drain below reports failure if even one server failed.
    wg->Wait();
    errors->Close();
    bool failed = false;
    while (auto e = errors->TryRecv()) failed = failed || *e;
    (void)out->TrySend(failed);
    // Comes after the result is sent, so the frame it asks for can already find it in the channel.
    a->Invalidate();
  });
}

// Handles the clicks first and lays out afterwards, so a menu opened or closed by a click shows
// correctly in the same frame. Menu, scroll position, load and option clickables live in
// app.taskDefaults between frames; the rest is rebuilt each time.
Dims taskDefaultsCard(App& app, Ctx& ctx) {
  TaskDefaultsControls& td = app.taskDefaults;
  const Palette& p = ctx.kit->p;
  // 1.
  const std::string M = app.core.state.Settings.DefaultTaskModel;
  const std::string E = app.core.state.Settings.DefaultTaskEffort;
  // 2.
  if (td.load) {
    // Polls without blocking. Resetting the pointer is what allows the next load.
    if (auto got = td.load->TryRecv()) {
      td.failed = *got;
      td.load.reset();
    }
  }
  // 3.
  if (td.model.Clicked(ctx)) {
    if (td.menu == "model") {
      td.menu.clear();
    } else {
      td.menu = "model";
      // Both menus share one list, so the offset left by the other menu has to be cleared.
      td.list.scroll = 0;
      loadTaskSettingsCatalogs(app);
    }
  }
  // 4.
  if (td.effort.Clicked(ctx) && !M.empty()) {
    if (td.menu == "effort") {
      td.menu.clear();
    } else {
      td.menu = "effort";
      td.list.scroll = 0;
      loadTaskSettingsCatalogs(app);
    }
  }
  // 5.
  if (td.retry.Clicked(ctx)) loadTaskSettingsCatalogs(app);
  // 6, 7.
  const std::vector<std::string> online = onlineServers(app.core);
  std::map<std::string, std::string> names;
  std::vector<std::string> efforts;
  for (const std::string& id : online) {
    auto it = app.core.Models.find(id);
    if (it == app.core.Models.end()) continue;
    // Collects one server's rows first, so a later row can supply a display name that an earlier
    // row for the same model left empty.
    std::map<std::string, std::string> here;
    for (const Json& row : it->second) {
      const std::string model = StrAt(row, "model");
      if (model.empty()) continue;
      const std::string dn = StrAt(row, "displayName");
      auto& name = here[model];
      if (name.empty()) name = dn;
      if (model == M) {
        // Merges the levels of the chosen model across all online servers in order of first
        // appearance: low, high from one and high, max from another give low, high, max.
        for (const std::string& e : core::TaskModelEfforts(&row)) {
          if (std::find(efforts.begin(), efforts.end(), e) == efforts.end()) efforts.push_back(e);
        }
      }
    }
    // The first server that lists a model decides its label, and the id stands in for a missing
    // name. Later servers only add models not yet present.
    for (auto& [model, name] : here) names.try_emplace(model, name.empty() ? model : name);
  }
  // 8.
  std::string model_value, effort_value;
  if (M.empty()) {
    model_value = std::string(kFromServer);
    effort_value = "Сервер";
  } else {
    auto it = names.find(M);
    // A stored model that no loaded catalog lists, for instance before the first load, is shown by
    // its raw id.
    model_value = it != names.end() && !it->second.empty() ? it->second : M;
    effort_value = std::string(taskEffortLabel(E));
  }
  // 9.
  std::vector<TaskModelOption> options;
  if (td.menu == "model") {
    options = taskModelOptions(names);
  } else if (td.menu == "effort") {
    options.push_back({"", "По умолчанию"});
    for (const std::string& e : efforts) options.push_back({e, std::string(taskEffortLabel(e))});
  }
  // 10.
  for (const TaskModelOption& o : options) {
    // The menu name in the key keeps "model:" and "effort:" apart, as both menus have a row with
    // an empty id. Clickables are created when a row is laid out, so a row not drawn yet has none
    // and is skipped.
    auto it = td.options.find(td.menu + ":" + o.id);
    if (it == td.options.end() || !it->second.Clicked(ctx)) continue;
    std::pair<std::string, std::string> pick{M, E};
    // Levels belong to a model, so another model clears the effort: from (m1, high), picking m2
    // gives (m2, ""). Picking m1 again leaves the pair as it was and only closes the menu.
    if (td.menu == "model" && o.id != M) {
      pick = {o.id, ""};
    } else if (td.menu == "effort") {
      pick = {M, o.id};
    }
    td.menu.clear();
    // Leaves o dangling and ends the validity of the loop's iterators, so pick is copied
    // beforehand and the loop must break without touching either.
    options.clear();
    if (pick != std::make_pair(M, E)) {
      core::Core* c = &app.core;
      // The pair is captured by value, independent of this frame's locals, and both fields are
      // written in one update so that a new model is not stored with the old effort.
      queueDraftMutation(app, [c, pick] {
        c->UpdateSettings([&](core::Settings& s) {
          s.DefaultTaskModel = pick.first;
          s.DefaultTaskEffort = pick.second;
        });
      });
    }
    break;
  }
  // 11.
  const std::string selected = td.menu == "model" ? M : E;
  return card(ctx, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    std::vector<Widget> parts;
    parts.push_back([&](Ctx& x) {
      const Dims d = medium(x, "Модель по умолчанию", p.Fg, 15).Layout(x);
      describeHeading(x, d.size, "Модель по умолчанию", 2);
      return d;
    });
    parts.push_back([&](Ctx& x) { return label(x, "Для новых диалогов", p.Muted, 12).Layout(x); });
    parts.push_back([&](Ctx& x) {
      const Widget mf = [&](Ctx& y) { return selectorField(y, td.model, "Модель", model_value, true); };
      const Widget ef = [&](Ctx& y) { return selectorField(y, td.effort, "Уровень рассуждений", effort_value, !M.empty()); };
      if (x.cs.max.w < x.Dp(kNarrow)) return column(x, 8, {mf, ef});
      x.cs.min.w = x.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kStart}.Layout(
          x, {Flexed(0.6f, mf), Rigid([](Ctx& y) { return Spacer(y, 10, 0); }), Flexed(0.4f, ef)});
    });
    // Each open menu has at least its empty-id row, so a non-empty list also means that a menu is
    // open.
    if (!options.empty()) {
      parts.push_back([&](Ctx& x) {
        const auto row = [&](Ctx& ix, size_t i) {
          ix.cs.min.w = ix.cs.max.w;
          const TaskModelOption& o = options[i];
          // Must build the same key as the click lookup above, or picks would go unnoticed.
          Clickable& click = td.options[td.menu + ":" + o.id];
          // Shows the id under a differing label, which tells apart models that share a display
          // name.
          const std::string second = td.menu == "model" && !o.id.empty() && o.id != o.label ? o.id : std::string();
          return menuRadio(ix, click, o.label, "", second, o.id == selected);
        };
        return modelMenuFrame(x, [&](Ctx& y) {
          // As tall as the options, scrolling past 245 dp.
          int h = 0;
          // Measures rows only until the limit is reached, so a long catalog is not measured
          // whole. At 40 dp a row, three rows give a 120 dp box; a longer list stops after the
          // seventh, at 280, and is cut to 245.
          for (size_t i = 0; i < options.size() && h < y.Dp(kMenuMaxHeight); ++i) {
            Ctx probe = y;
            probe.cs.min.h = 0;
            h += Record(probe, [&](Ctx& z) { return row(z, i); }).dims.size.h;
          }
          Ctx box = y;
          box.cs.max.h = std::min({box.cs.max.h, box.Dp(kMenuMaxHeight), h});
          box.cs.min.h = 0;
          return listView(box, td.list, options.size(), row);
        });
      });
      parts.push_back([&](Ctx& x) -> Dims {
        // Checked before td.failed, which keeps the previous outcome while a retry runs.
        if (td.load) return label(x, "Загрузка моделей…", p.Muted, 12).Layout(x);
        // Some servers may still have delivered models, so this can appear below a filled menu.
        if (td.failed) return pill(x, td.retry, "Не удалось загрузить все модели. Повторить", false);
        if (!online.empty()) return names.empty() ? label(x, "Серверы не предложили модели", p.Muted, 12).Layout(x) : Dims{};
        return label(x, "Подключите сервер, чтобы выбрать модель", p.Muted, 12).Layout(x);
      });
    }
    return column(c, 8, parts);
  });
}

}  // namespace nolt::ui
