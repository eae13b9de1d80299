// The integrations section of the tools panel: the MCP servers, apps and
// plugins of the dialogue on three tabs, with the MCP reconnect and logins,
// the app connections and the plugin cards (details read, website, install
// and removal behind a confirmation). Frame task, under the core's read lock
// the frame holds; server actions run in the form's one worker, the details
// read and the website opening on tasks of their own.
#include <cstdio>
#include <mutex>

#include "imgui.h"

#include "base/text/strings.h"
#include "core/core.h"
#include "core/integrations/integrations_logo_read.h"
#include "core/integrations/integrations_ops.h"
#include "ui/content/content_plugin_logo.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_links.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/macros/macros_ui.h"
#include "ui/ui_app.h"
#include "ui/workspace/workspace_panel.h"

namespace nolt::ui {
namespace {

constexpr int kDisabledAlpha = 110;
// Sizes are scaled by Dp before use. The glyph gets the side minus the inset on both edges, so 40
// - 2 * 10 leaves 20 for the drawing itself.
constexpr float kIconSide = 40, kIconInset = 10, kIconCorner = 8;
constexpr float kInsetBreak = 480, kInset = 52;

// Shown by syncPluginDetails when a read finishes for the card that is still open, but the catalog
// revision or the connection generation it was started for is no longer the live one.
constexpr std::string_view kDetailsChanged = "Каталог или подключение изменились. Обновите сведения.";
constexpr std::string_view kDetailsFailed = "Не удалось прочитать сведения. Сверните и откройте карточку ещё раз.";
constexpr std::string_view kWebsiteFailed = "Не удалось открыть сайт плагина в браузере";

// The colour is fixed when the widget is built, while monoLine below takes a palette role and
// looks the colour up in the kit at layout. Both own their string, since layout runs after the
// builder has returned.
Widget colored(std::string s, Color col, float sp) {
  return [s = std::move(s), col, sp](Ctx& c) { return label(c, s, col, sp).Layout(c); };
}

Widget monoLine(std::string s, Color Palette::*role, float sp) {
  return [s = std::move(s), role, sp](Ctx& c) {
    LabelStyle l = mono(c, s, c.kit->p.*role);
    l.size = sp;
    return l.Layout(c);
  };
}

Widget toneCard(Color tone, std::vector<Widget> body) {
  return [tone, body = std::move(body)](Ctx& c) { return wsCardTone(tone, "", {}, body)(c); };
}

// The warning colour of the plugins tab.
Color pluginWarning(const App& app) { return app.th.lightSetting ? Color{139, 94, 19, 255} : app.th.p.Amber; }

// On success err is left unset, so a worker job can return the result of any core call that yields
// nothing but a status.
WorkspaceResult statusResult(const core::WorkspaceStatus& st) {
  WorkspaceResult r;
  if (!st) r.err = st.error().Message();
  return r;
}

// A catalog's loading, stale and error notices and its empty note.
template <class T>
void catalogNotices(const App& app, const core::WorkspaceCatalog<T>& c, std::string_view empty,
                    std::vector<Widget>& out, bool withEmpty = true) {
  // The notices are independent and can stack: a stale catalog with an error shows both. The empty
  // note is held back while loading, so a first load does not claim that nothing was found.
  const Palette& p = app.th.p;
  if (c.Loading) out.push_back(wsHint(&iconHourglass, "Загружаем каталог…", p.Accent));
  if (c.Stale) out.push_back(wsHint(&iconWarning, "Снимок каталога устарел — обновите раздел", p.Amber));
  if (!c.Error.empty()) out.push_back(toneCard(fade(p.Red, 140), {wsHint(&iconWarning, c.Error, p.Red)}));
  if (withEmpty && c.Items.empty() && !c.Loading) out.push_back(wsEmpty(std::string(empty)));
}

// [SECTION] MCP and apps

bool mcpNeedsLogin(const core::WorkspaceMcp& m) {
  // Either signal is enough, so a server whose runtime asks for authentication gets the login
  // button even if its AuthStatus says something else.
  return m.AuthStatus == "notLoggedIn" || m.RuntimeStatus == "authenticationRequired";
}

// A status outside this list, an empty one included, falls through to the muted colour.
Color mcpRuntimeColor(const Palette& p, std::string_view status) {
  if (status == "connected") return p.Green;
  if (status == "starting") return p.Accent;
  if (status == "authenticationRequired") return p.Amber;
  if (status == "failed") return p.Red;
  return p.Muted;
}

// Login need decides three things here: the button in place of the auth text, the wording for an
// empty tool list and the amber frame. The card is rebuilt from the catalog, so a finished login
// changes it once the catalog itself reports the new status.
Widget mcpCard(App& app, WorkspaceForm& f, const core::CodexWorkspaceState& w, const core::WorkspaceMcp& m) {
  const Palette& p = app.th.p;
  const bool login = mcpNeedsLogin(m);
  std::vector<Widget> first{wsText(m.Name, &Palette::Fg, 14, Face::kMedium),
                            wsBadge(std::string(mcpRuntimeText(m.RuntimeStatus)), mcpRuntimeColor(p, m.RuntimeStatus)),
                            Widget{}};
  if (login) {
    core::Core* core = &app.core;
    // Two closures run in different places. The outer one is the click handler and may touch the
    // form; the inner one is the worker job, so it takes copies of the key and name plus the core
    // pointer, and hands the login address back in r.link instead of writing to the form.
    first.push_back(workspaceAction(app, f, "oauth:" + m.Name, !w.Mcp.Stale, [&app, &f, core, name = m.Name] {
      workspaceRun(app, f, [core, key = f.key, name] {
        WorkspaceResult r;
        auto got = core::LoginWorkspaceMcp(*core, key, name);
        if (got) {
          r.link = got->URL;
        } else {
          r.err = got.error().Message();
        }
        return r;
      });
    }, "Войти через браузер", wsAccent));
  } else {
    first.push_back(wsText(std::string(mcpAuthText(m.AuthStatus)), &Palette::Muted, 11.5));
  }
  std::vector<Widget> body{wsRow(std::move(first), 8)};
  if (!m.Origin.empty()) body.push_back(wsText(m.Origin, &Palette::Muted, 12));
  // A failed discovery wins over the tool list: tools still present in the entry are not listed
  // next to the notice.
  if (m.DiscoveryFailed) {
    body.push_back(wsHint(&iconWarning, "Каталог инструментов недоступен", p.Amber));
  } else if (!m.Tools.empty()) {
    body.push_back(monoLine(Join(m.Tools, "  ·  "), &Palette::Fg, 12));
  } else {
    body.push_back(wsText(login ? "Инструменты появятся после входа" : "В каталоге пока нет инструментов",
                        &Palette::Muted, 12));
  }
  // Login progress is kept by server name, apart from the catalog entry. That is why "completed"
  // can stand beside a card that still asks for a login, and why the text tells the user to
  // refresh. A status not named here adds no line.
  if (auto it = w.Logins.find(m.Name); it != w.Logins.end()) {
    const std::string& st = it->second.Status;
    if (st == "failed") body.push_back(wsHint(&iconWarning, "Вход не завершён", p.Red));
    if (st == "pending") body.push_back(wsHint(&iconHourglass, "Ожидаем завершения входа в браузере", p.Accent));
    if (st == "unknown") body.push_back(wsHint(&iconWarning, "Подключение изменилось. Проверьте авторизацию.", p.Amber));
    if (st == "completed") {
      body.push_back(wsHint(&iconCheckMark, "Вход завершён. Обновите каталог для проверки подключения.", p.Green));
    }
  }
  return toneCard(login ? fade(p.Amber, 120) : p.Line, std::move(body));
}

// A worker job that opens an address in the browser.
WorkspaceJob openJob(std::string address, std::string message) {
  // The address and message are moved into the job, which can then outlive the card that made it.
  // The message is reported only if the launcher succeeds; authAppCard passes an empty one.
  return [address = std::move(address), message = std::move(message)] {
    WorkspaceResult r;
    if (Status st = linkLauncher()(address); !st) {
      r.err = st.error().Message();
    } else {
      r.message = message;
    }
    return r;
  };
}

Widget appCard(App& app, WorkspaceForm& f, const core::WorkspaceApp& a) {
  const Palette& p = app.th.p;
  std::vector<Widget> first{wsText(a.Name, &Palette::Fg, 14, Face::kMedium),
                            a.Accessible ? wsBadge("Доступно аккаунту", p.Green) : wsBadge("Недоступно аккаунту", p.Muted),
                            Widget{}};
  if (!a.InstallURL.empty()) {
    first.push_back(workspaceAction(app, f, "appInstall:" + a.ID, true, [&app, &f, url = a.InstallURL] {
      workspaceRun(app, f, openJob(url, "Завершите подключение в браузере и обновите каталог"));
    }, "Подключить в браузере", wsPlain));
  }
  std::vector<Widget> body{wsRow(std::move(first), 8)};
  std::vector<std::string> notes;
  if (!a.Enabled) notes.push_back("отключено");
  // Callable has three states: unset adds no note, while true and false each add their own. An app
  // that is not enabled and has Callable false reads "отключено · инструменты не активны".
  if (a.Callable) notes.push_back(*a.Callable ? "инструменты готовы" : "инструменты не активны");
  if (!notes.empty()) body.push_back(wsText(Join(notes, " · "), &Palette::Muted, 12));
  if (!a.Description.empty()) body.push_back(wsText(a.Description, &Palette::Fg, 12.5));
  return toneCard(p.Line, std::move(body));
}

Widget authAppCard(App& app, WorkspaceForm& f, const core::WorkspaceApp& a) {
  const Palette& p = app.th.p;
  std::vector<Widget> first{wsText(a.Name, &Palette::Fg, 14, Face::kMedium), wsBadge("Требуется вход", p.Amber),
                            Widget{}};
  if (!a.InstallURL.empty()) {
    first.push_back(workspaceAction(app, f, "authApp:" + a.ID, true, [&app, &f, url = a.InstallURL] {
      workspaceRun(app, f, openJob(url, ""));
    }, "Завершить вход в браузере", wsAccent));
  }
  return toneCard(fade(p.Amber, 120), {wsRow(std::move(first), 8)});
}

// [SECTION] Plugin cards

// A text line under the title on wide cards.
Widget pluginTextInset(Widget w) {
  // The width is tested at layout, so the same widget follows a panel resize: at 479 scaled units
  // the text uses the full width, at 480 it gets the inset.
  return [w = std::move(w)](Ctx& c) {
    if (c.cs.max.w < c.Dp(kInsetBreak)) return w(c);
    return Inset(c, Edges{0, 0, kInset, 0}, w);
  };
}

// An icon button with a tooltip that also opens on keyboard focus. The key names its clickable,
// its tip and its permission check, so it must be unique within the form, hence the action prefix
// before the plugin id. Whether it is live is settled here at build time; clicks and focus are
// handled at layout.
Widget pluginIcon(App& app, WorkspaceForm& f, Color col, bool enabled, std::string key, std::function<void()> action,
                  std::string tipText, const Icon& ic) {
  const bool live = enabled && !f.busy && workspaceActionAllowed(app, f, key);
  // The icon is captured by reference, so callers must pass one that outlives the widget, as the
  // named icon objects do. The strings and the action are owned by the closure.
  return [&f, col, live, key = std::move(key), action = std::move(action), tipText = std::move(tipText),
          &ic](Ctx& ctx) {
    Clickable& click = f.button(key);
    // Clicked is asked first so that it is polled in every layout, also when the icon is not live;
    // such a click then does nothing. It reads the caller's context, while everything below uses
    // the blocked one for an icon that is not live.
    if (click.Clicked(ctx) && live && action) action();
    Ctx c = live ? ctx : ctx.Blocked();
    hoverTip& tip = f.tip(key);
    // pluginFocusKey holds the one icon whose tip was opened by focus, so Appear runs once when
    // focus arrives and not in every frame. If focus moves from A to B and A is laid out first, A
    // hides its tip and clears the key, then B takes it. If B comes first, B hides A's tip and
    // takes the key, and A finds nothing left to do.
    if (live && wsFocused(c, click)) {
      if (f.pluginFocusKey != key) {
        if (!f.pluginFocusKey.empty()) f.tip(f.pluginFocusKey).area.Hide();
        f.pluginFocusKey = key;
        tip.area.Appear(c.now);
      }
    } else if (f.pluginFocusKey == key) {
      tip.area.Hide();
      f.pluginFocusKey.clear();
    }
    const Color iconColor = live ? col : fade(col, kDisabledAlpha);
    return tip.Layout(c, desktopTip(tipText), [&](Ctx& t) {
      return wsClickable(t, click, [&](Ctx& x) {
        const int side = x.Dp(kIconSide);
        const Size sz{side, side};
        const float r = float(x.Dp(kIconCorner));
        if (live && click.Hovered(x)) x.ops->FillRect(Rect::Of({0, 0}, sz), x.kit->p.Card2, r);
        const uint32_t outline = fade(x.kit->p.Muted, 90).U32();
        // The outline is drawn later, when the recorded operations are painted, so the closure
        // holds plain values and not the layout context. The corners move in by 1.5 pixels: a 40
        // pixel side runs from 1.5 to 38.5 and the stroke stays inside the box.
        x.ops->Paint([sz, r, outline](const PaintState& ps) {
          if (ps.dl == nullptr) return;
          ps.dl->AddRect(ImVec2(ps.origin.x + 1.5f, ps.origin.y + 1.5f),
                         ImVec2(ps.origin.x + float(sz.w) - 1.5f, ps.origin.y + float(sz.h) - 1.5f), outline, r, 0,
                         1.0f);
        });
        // Offsetting by the inset centres the glyph, because twice the same inset was taken from
        // its size. The pop must match the push, or whatever is drawn next would be shifted too.
        const int in = x.Dp(kIconInset);
        x.ops->PushOffset(Point{float(in), float(in)});
        DrawIcon(x, ic, side - 2 * in, iconColor);
        x.ops->PopOffset();
        // The button shows no text, so the tooltip wording doubles as its accessible name.
        describe(x, &click, sz, Semantics{Role::kButton, tipText});
        return Dims{sz};
      });
    });
  };
}

// An id with no entry and an entry set to false both mean that the outcome is known.
bool uncertainPlugin(const core::CodexWorkspaceState& w, const std::string& id) {
  auto it = w.UncertainIntegrations.find(std::string(core::kPluginKeyPrefix) + id);
  return it != w.UncertainIntegrations.end() && it->second;
}

// The "plugin" object of the loaded details; null without one.
const Json* detailPlugin(const WorkspaceForm& f) {
  // The expected shape is {"pluginDetail": {"plugin": {...}}}, the wrapper syncPluginDetails
  // builds around a finished read. A level that is absent gives null, which callers treat as
  // details not loaded.
  if (!f.details) return nullptr;
  const Json* d = ObjAt(*f.details, "pluginDetail");
  return d != nullptr ? ObjAt(*d, "plugin") : nullptr;
}

// The gate for installing and removing. The loaded details must belong to this plugin and to the
// very generation and revision the panel shows now, with no stale catalog, pending refresh or
// unsettled earlier action. It is evaluated for each build of an open card, so details that were
// valid when they arrived stop counting as soon as the catalog moves on.
bool detailsCurrent(const WorkspaceForm& f, const core::CodexWorkspaceState& w, const core::WorkspacePlugin& pl) {
  const Json* plugin = detailPlugin(f);
  const Json* summary = plugin != nullptr ? ObjAt(*plugin, "summary") : nullptr;
  return summary != nullptr && workspaceText(*summary, "id") == pl.ID && !w.Plugins.Stale && !f.needsRefresh &&
         f.pluginGeneration == w.Generation && f.pluginRevision == w.Plugins.Revision && !uncertainPlugin(w, pl.ID);
}

// A missing member or one that is not an array counts as zero.
size_t listLength(const Json& o, std::string_view name) {
  const Json* v = Member(o, name);
  return v != nullptr && v->is_array() ? v->size() : 0;
}

// What the details say the plugin brings: the lines of the expanded card,
// which the install confirmation repeats for a plugin that asks for them to
// be shown before it is installed.
std::vector<Widget> detailLines(const Json& plugin) {
  // Absent or empty texts are skipped, but the line with the counts is always added, so the result
  // is never empty. The order is description, developer, long description, counts, hooks, skills,
  // apps.
  std::vector<Widget> out;
  if (const std::string d = workspaceText(plugin, "description"); !d.empty()) {
    out.push_back(wsText(d, &Palette::Muted, 12));
  }
  const Json* summary = ObjAt(plugin, "summary");
  const Json* iface = summary != nullptr ? ObjAt(*summary, "interface") : nullptr;
  if (iface != nullptr) {
    if (const std::string dev = workspaceText(*iface, "developerName"); !dev.empty()) {
      out.push_back(wsText("Разработчик: " + dev, &Palette::Muted, 12));
    }
    if (const std::string l = workspaceText(*iface, "longDescription"); !l.empty()) {
      out.push_back(wsText(l, &Palette::Muted, 12));
    }
  }
  const std::vector<const Json*> skills = workspaceObjects(Member(plugin, "skills"));
  const std::vector<const Json*> apps = workspaceObjects(Member(plugin, "apps"));
  const std::vector<const Json*> hooks = workspaceObjects(Member(plugin, "hooks"));
  // The fixed text takes 60 bytes in UTF-8, Cyrillic letters being two bytes each. Four 64-bit
  // counts need at most 20 digits each, which makes 140 bytes and a terminator. Longer wording
  // needs this sum redone, since snprintf would cut the line, possibly inside a letter.
  char counts[160];
  std::snprintf(counts, sizeof counts, "Навыки: %zu · приложения: %zu · MCP: %zu · hooks: %zu", skills.size(),
                apps.size(), listLength(plugin, "mcpServers"), hooks.size());
  out.push_back(wsText(counts, &Palette::Fg, 12));
  for (const Json* h : hooks) {
    out.push_back(monoLine("Hook: " + workspaceText(*h, "eventName") + " · " + workspaceText(*h, "key"),
                           &Palette::Muted, 12));
  }
  for (const Json* s : skills) out.push_back(wsText("Навык: " + workspaceText(*s, "name"), &Palette::Muted, 12));
  for (const Json* a : apps) out.push_back(wsText("Приложение: " + workspaceText(*a, "name"), &Palette::Muted, 12));
  return out;
}

std::string trustText(const core::WorkspacePlugin& pl) {
  return "Плагин может добавлять инструменты, навыки и исполняемые hooks. Устанавливайте только из доверенного "
         "источника: " +
         pl.Marketplace;
}

void openWebsite(App& app, WorkspaceForm& f, std::string address) {
  // One opening at a time for the whole form: while the slot is set, a click on any card's website
  // icon is ignored. syncPluginDetails frees the slot once the task is done.
  if (f.pluginOpen) return;
  auto slot = std::make_shared<PluginWebsiteOpen>();
  f.pluginOpen = slot;
  // The task shares the slot and does not touch the form, which belongs to the frame. It fills in
  // the error before done, both under the mutex, and asks for a redraw after releasing it, so the
  // next frame can collect the result.
  app.Go([&app, slot, address = std::move(address)] {
    Status st = linkLauncher()(address);
    {
      std::lock_guard lock(slot->mu);
      if (!st) slot->err = st.error().Message();
      slot->done = true;
    }
    app.Invalidate();
  });
}

Widget pluginHeader(App& app, WorkspaceForm& f, const core::CodexWorkspaceState& w, std::string badge, Color badgeColor,
                    const core::WorkspacePlugin& pl) {
  // Selection is by id, so at most one plugin id is expanded at a time; it sets the chevron, the
  // tip and whether the toggle may be used.
  const bool expanded = f.selected == pl.ID;
  std::shared_ptr<pluginLogoImage> logo;
  // The cache is created by the first card drawn and then shared by the form's cards. Its hooks
  // give it the means to read a logo through the core, start a task and request a redraw.
  if (!f.pluginLogos) {
    const core::Core* core = &app.core;
    f.pluginLogos = std::make_shared<PluginLogoCache>(PluginLogoCache::Hooks{
        [core](const Context& ctx, const std::string& server, const std::string& source,
               const std::vector<std::string>& folders) {
          return core::ReadPluginLogoContext(ctx, *core, server, source, folders);
        },
        [&app](std::function<void()> fn) { app.Go(std::move(fn)); }, [&app] { app.Invalidate(); }});
  }
  const bool dark = pluginLogoDark(app.th.lightSetting ? "light" : "");
  // The server part of the form key and the connection generation go in with the request, and the
  // same dark flag chooses both the sources and the variant asked for.
  logo = f.pluginLogos->Logo(std::string(core::SplitKey(f.key).first), w.Generation, dark, pl.LogoSources(dark),
                             pl.Folders());
  // Whether the badge fits beside the title is measured at layout. With a gap of 8, a title of 200
  // and a badge of 90 need 298: they share a row in 300 and are stacked in 290.
  Widget title = [title = pl.Title, badge = wsBadge(std::move(badge), badgeColor)](Ctx& c) {
    Ctx loose = c;
    // The minimum is dropped for measuring; otherwise a forced width would count as the text's own
    // and push the badge below without need.
    loose.cs.min = {};
    const Recording t = Record(loose, wsText(title, &Palette::Fg, 14, Face::kMedium));
    const Recording b = Record(loose, badge);
    if (t.dims.size.w + c.Dp(8) + b.dims.size.w <= c.cs.max.w) {
      return wsRow({wsText(title, &Palette::Fg, 14, Face::kMedium), badge, Widget{}}, 8)(c);
    }
    return column(c, 5, {wsText(title, &Palette::Fg, 14, Face::kMedium), badge});
  };
  std::vector<Widget> trailing;
  if (!pl.WebsiteURL.empty()) {
    trailing.push_back(pluginIcon(app, f, app.th.p.Accent, true, "pluginWebsite:" + pl.ID,
                                  [&app, &f, url = pl.WebsiteURL] { openWebsite(app, f, url); },
                                  "Открыть сайт " + pl.Title + " в браузере", iconBoxArrowOut));
  }
  // An open card may be closed even when stale or offline, because closing needs no read. Opening
  // starts one, so it needs a fresh catalog and a connection. The checks inside pluginIcon apply
  // in both cases.
  const bool canExpand = expanded || (!w.Plugins.Stale && workspaceOnline(app, f.key));
  trailing.push_back(pluginIcon(app, f, app.th.p.Muted, canExpand, "pluginDetails:" + pl.ID,
                                [&app, &f, pl] { togglePluginDetails(app, f, pl); },
                                (expanded ? "Скрыть сведения о " : "Показать сведения о ") + pl.Title,
                                expanded ? iconChevronUp : iconChevronDown));
  return wsLine([logo](Ctx& c) { return pluginLogoCell(c, logo); }, title, std::move(trailing));
}

Widget pluginCard(App& app, WorkspaceForm& f, const core::CodexWorkspaceState& w, const core::WorkspacePlugin& pl) {
  const Palette& p = app.th.p;
  const Color warn = pluginWarning(app);
  // Installed decides first: a plugin that is not installed keeps this badge whatever its Enabled
  // flag says.
  std::string badge = "Не установлен";
  Color badgeColor = p.Muted;
  if (pl.Installed && pl.Enabled) {
    badge = "Установлен", badgeColor = p.Green;
  } else if (pl.Installed) {
    badge = "Установлен · отключён", badgeColor = warn;
  }
  std::vector<Widget> body{pluginHeader(app, f, w, badge, badgeColor, pl)};
  if (!pl.DisabledReason.empty()) body.push_back(colored("Недоступен: " + pl.DisabledReason, warn, 12));
  if (!pl.Description.empty()) body.push_back(pluginTextInset(wsText(pl.Description, &Palette::Fg, 12.5)));
  body.push_back(pluginTextInset(wsText(pl.WebsiteLabel(), &Palette::Muted, 12)));
  // While the mark is set, detailsCurrent is false, so the install and remove icons of this card
  // are not live. This keeps an action with an unknown outcome from being sent a second time
  // before someone has looked.
  if (uncertainPlugin(w, pl.ID)) {
    body.push_back(
        wsHint(&iconWarning, "Результат прошлого действия неизвестен. Обновите каталог; запрос не повторяется.", warn));
    // The catalog settles it when it shows the wanted state; otherwise the
    // user, having looked, lets new actions through.
    core::Core* core = &app.core;
    body.push_back(wsRow({workspaceAction(app, f, "ackPlugin:" + pl.ID, !w.Plugins.Stale && !f.needsRefresh,
                                          [&app, &f, core, id = pl.ID] {
                                            workspaceRun(app, f, [core, key = f.key, id] {
                                              return statusResult(core::AcknowledgeWorkspacePlugin(*core, key, id));
                                            });
                                          },
                                          "Я проверил плагин", wsPlain),
                          Widget{}},
                         8));
  }
  if (f.selected == pl.ID) {
    // pluginRead stays set from the start of a read until syncPluginDetails collects it, so it
    // serves as the loading flag.
    if (f.pluginRead) body.push_back(wsText("Загружаем сведения…", &Palette::Muted, 12));
    if (!f.pluginError.empty()) body.push_back(wsHint(&iconWarning, f.pluginError, warn));
    body.push_back(wsHint(&iconAlertCircle, trustText(pl), warn));
    const Json* plugin = detailPlugin(f);
    if (plugin != nullptr) {
      for (Widget& l : detailLines(*plugin)) body.push_back(std::move(l));
    }
    // One value goes to the icons and to the confirmation. If the catalog changes while the
    // question is open, the question is rebuilt with false rather than acting on details the user
    // has not seen.
    const bool current = detailsCurrent(f, w, pl);
    std::vector<Widget> actions;
    if (pl.CanInstall()) {
      // The click only records which question to ask. The request itself is sent from the
      // confirmation further down.
      actions.push_back(pluginIcon(app, f, p.Accent, current, "install:" + pl.ID,
                                   [&f, id = pl.ID] { f.confirm = "install:" + id; }, "Установить " + pl.Title,
                                   iconDownloadTray));
    }
    if (pl.Installed) {
      actions.push_back(pluginIcon(app, f, p.Red, current, "uninstall:" + pl.ID,
                                   [&f, id = pl.ID] { f.confirm = "uninstall:" + id; }, "Удалить " + pl.Title,
                                   iconTrash));
    }
    if (!actions.empty()) {
      actions.push_back(Widget{});
      body.push_back(wsRow(std::move(actions), 8));
    }
    // The pending question is a single string of verb and id, such as "install:" followed by the
    // id, so asking about one action replaces the question about another.
    const bool install = f.confirm == "install:" + pl.ID, remove = f.confirm == "uninstall:" + pl.ID;
    if (install || remove) {
      core::Core* core = &app.core;
      // A plugin that asks for its installation terms to be shown gets them
      // in the confirmation that accepts them.
      std::vector<Widget> terms;
      if (install && pl.NeedsInterstitial) {
        terms.push_back(wsText("Условия установки", &Palette::Fg, 13, Face::kMedium));
        terms.push_back(wsHint(&iconAlertCircle, trustText(pl), warn));
        // Without loaded details the terms hold just the trust text, but then current is false as
        // well, because detailsCurrent needs the same object.
        if (plugin != nullptr) {
          for (Widget& l : detailLines(*plugin)) terms.push_back(std::move(l));
        }
        terms.push_back(wsText("Подтверждая установку, вы принимаете эти условия.", &Palette::Muted, 12));
      }
      body.push_back(wsConfirm(
          app, f, "confirmPlugin:" + pl.ID,
          (install ? "Установить плагин «" : "Удалить плагин «") + pl.Title + "»?",
          "Каталог " + pl.Marketplace + ". Авторизация приложений может потребоваться отдельно.", current,
          install ? "Установить" : "Удалить",
          [&app, &f, core, pl, install] {
            // The question is cleared before the job starts, so it does not stay open while the
            // action runs. The plugin goes to the worker as a copy, because the catalog entry it
            // came from may be replaced meanwhile.
            f.confirm.clear();
            workspaceRun(app, f, [core, key = f.key, pl, install] {
              return statusResult(install ? core::InstallWorkspacePlugin(*core, key, true, pl)
                                          : core::UninstallWorkspacePlugin(*core, key, pl));
            });
          },
          std::move(terms)));
    }
  }
  return toneCard(p.Line, std::move(body));
}

}  // namespace

void WorkspaceForm::cancelPluginAssets() {
  // The cache does not exist until a plugin card has been drawn.
  if (pluginLogos) pluginLogos->Cancel();
}

void togglePluginDetails(App& app, WorkspaceForm& f, const core::WorkspacePlugin& plugin) {
  // 1.
  f.confirm.clear();
  // The state is reset before the branch below, so closing, reopening and switching cards all
  // start clean. Dropping pluginRead does not stop a running task: it keeps its own share of the
  // slot and finishes there, and its result is not looked at again.
  f.pluginError.clear();
  f.details.reset();
  f.pluginRead.reset();
  // 2.
  if (f.selected == plugin.ID) {
    f.selected.clear();
    return;
  }
  // 3.
  f.selected = plugin.ID;
  const std::string server(core::SplitKey(f.key).first);
  const int64_t generation = workspaceGeneration(app, server);
  // A negative generation means there is no live connection. The card stays selected so that the
  // message has a place to show, and no read is started.
  if (generation < 0) {
    f.pluginError = std::string(core::kWorkspaceOffline);
    return;
  }
  // 4.
  const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key);
  // These stamps record what the read was made against, and detailsCurrent later compares them
  // with the live state. With no workspace state the revision is stored as -1.
  f.pluginGeneration = generation;
  f.pluginRevision = w != nullptr ? w->Plugins.Revision : -1;
  auto slot = std::make_shared<PluginDetailRead>();
  slot->id = plugin.ID;
  slot->generation = generation;
  slot->revision = f.pluginRevision;
  f.pluginRead = slot;
  core::Core* core = &app.core;
  // The task works on copies of the key and plugin and reports through the slot alone. The read
  // runs outside the mutex, which is held just to publish the outcome, so a frame polling the slot
  // does not wait for the server.
  app.Go([&app, core, slot, key = f.key, plugin] {
    auto got = core::ReadWorkspacePlugin(*core, key, plugin);
    {
      std::lock_guard lock(slot->mu);
      if (got) {
        slot->data = std::move(*got);
      } else {
        slot->err = got.error().Message();
      }
      slot->done = true;
    }
    app.Invalidate();
  });
}

void syncPluginDetails(App& app, WorkspaceForm& f, const core::CodexWorkspaceState* w) {
  // The local copy of the pointer matters: pluginRead is reset below while the lock is held, and
  // without this copy the mutex could be destroyed while locked. The lock is declared after it and
  // so is released first.
  if (std::shared_ptr<PluginDetailRead> read = f.pluginRead) {
    std::unique_lock lock(read->mu);
    if (read->done) {
      f.pluginRead.reset();
      const int64_t live = workspaceGeneration(app, std::string(core::SplitKey(f.key).first));
      // The generation is checked against both the state being drawn and the live connection,
      // since the state may lag behind a reconnect. A read begun at revision 7 is rejected if the
      // catalog has reached 8.
      const bool current = w != nullptr && read->id == f.selected && read->generation == w->Generation &&
                           read->generation == live && read->revision == w->Plugins.Revision;
      if (!current) {
        // Changing tabs clears the selection but leaves the read running. Its result then matches
        // no open card and is dropped without a message.
        if (read->id == f.selected) {
          f.details.reset();
          f.pluginError = std::string(kDetailsChanged);
        }
      } else if (read->err) {
        // The card shows a general text; the error kept in the slot is not displayed.
        f.pluginError = std::string(kDetailsFailed);
      } else {
        // The wrapper key is the one detailPlugin looks up; both places must change together.
        f.details = Json{{"pluginDetail", std::move(read->data)}};
      }
    }
  }
  // The same pattern as above: the copy keeps the mutex alive past the reset. A failure goes to
  // the form's general error, not to a card, as the card may be closed by now.
  if (std::shared_ptr<PluginWebsiteOpen> open = f.pluginOpen) {
    std::lock_guard lock(open->mu);
    if (open->done) {
      f.pluginOpen.reset();
      if (open->err) f.error = std::string(kWebsiteFailed);
    }
  }
}

std::vector<Widget> workspaceIntegrationWidgets(App& app, WorkspaceForm& f) {
  const core::CodexWorkspaceState* w = app.core.WorkspaceState(f.key);
  // 1.
  if (f.slashReadOnly) {
    // The read-only view gets its own copy of the MCP catalog and none of the actions. The
    // optional stays empty when there is no state yet, which keeps that case distinct from a
    // catalog with no servers.
    std::optional<SlashMcpCatalog> catalog;
    if (w != nullptr) {
      catalog.emplace();
      catalog->Loading = w->Mcp.Loading;
      catalog->Stale = w->Mcp.Stale;
      catalog->Error = w->Mcp.Error;
      for (const core::WorkspaceMcp& m : w->Mcp.Items) {
        catalog->Items.push_back({m.Name, m.AuthStatus, m.RuntimeStatus, m.Origin, m.Tools, m.DiscoveryFailed});
      }
    }
    return slashMcpWidgets(catalog);
  }
  // 2, 3.
  auto tabLabel = [](const char* name, size_t n) {
    // A count of zero is left out: three servers give "MCP · 3", none or no state gives "MCP".
    return n > 0 ? std::string(name) + " · " + std::to_string(n) : std::string(name);
  };
  const std::vector<SegmentOption> tabs{
      {"mcp", tabLabel("MCP", w ? w->Mcp.Items.size() : 0)},
      {"apps", tabLabel("Приложения", w ? w->Apps.Items.size() : 0)},
      {"plugins", tabLabel("Плагины", w ? w->Plugins.Items.size() : 0)}};
  // An open question or card must not survive a tab change, or it would reappear unasked on
  // return.
  Widget segments = wsSegments(f.buttons, f.busy, "tab:", tabs, f.tab, [&f](const std::string& id) {
    f.tab = id;
    f.confirm.clear();
    f.selected.clear();
    f.details.reset();
  });
  // 4.
  if (w == nullptr) return {segments, wsEmpty("Каталог ещё не получен")};
  // 5.
  const Palette& p = app.th.p;
  std::vector<Widget> first{segments, Widget{}};
  std::vector<Widget> out;
  if (f.tab == "mcp") {
    // The button only opens the question. Both it and the confirmation follow
    // AgentMutationPending, so a change that begins while the question is open is taken into
    // account too.
    first.push_back(workspaceAction(app, f, "reloadMcp", !w->AgentMutationPending, [&f] { f.confirm = "reloadMcp"; },
                                    "Переподключить MCP…", wsPlain));
    out.push_back(wsRow(std::move(first), 8));
    if (f.confirm == "reloadMcp") {
      core::Core* core = &app.core;
      out.push_back(wsConfirm(app, f, "confirmReloadMcp", "Переподключить MCP?",
                              "Сервер перечитает конфигурацию MCP и обновит подключения.", !w->AgentMutationPending,
                              "Переподключить", [&app, &f, core] {
                                f.confirm.clear();
                                workspaceRun(app, f, [core, key = f.key] {
                                  return statusResult(core::ReloadWorkspaceMcp(*core, key));
                                });
                              }));
    }
    catalogNotices(app, w->Mcp, "MCP-серверы не найдены", out);
    for (const core::WorkspaceMcp& m : w->Mcp.Items) out.push_back(mcpCard(app, f, *w, m));
    out.push_back(
        wsHint(&iconInfo, "Запросы инструментов на заполнение форм пока отклоняются без выдачи разрешения.", p.Muted));
    return out;
  }
  out.push_back(wsRow(std::move(first), 8));
  if (f.tab == "apps") {
    catalogNotices(app, w->Apps, "Приложения не найдены", out);
    for (const core::WorkspaceApp& a : w->Apps.Items) out.push_back(appCard(app, f, a));
  } else if (f.tab == "plugins") {
    // Finished reads are collected before the cards are built, so they appear in this same frame.
    // The call may also clear details that the cards would otherwise show.
    syncPluginDetails(app, f, w);
    // The built-in empty note is switched off so that marketplace errors can come between the
    // notices and the note added below.
    catalogNotices(app, w->Plugins, "", out, false);
    for (const std::string& e : w->MarketplaceErrors) out.push_back(wsHint(&iconWarning, e, p.Amber));
    if (w->Plugins.Items.empty() && !w->Plugins.Loading) out.push_back(wsEmpty("Плагины не найдены"));
    for (const core::WorkspacePlugin& pl : w->Plugins.Items) out.push_back(pluginCard(app, f, *w, pl));
    for (const core::WorkspaceApp& a : w->AppsNeedingAuth) out.push_back(authAppCard(app, f, a));
  }
  return out;
}

}  // namespace nolt::ui
