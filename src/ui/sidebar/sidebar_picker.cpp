/*
 * Shows a modal in which the user walks through the folders of a server and takes one as the path
 * of the add-project form. openProjectDirectory creates the picker state and starts the first
 * read. loadProjectDirectory hands a read to sidebarGo, and the answer comes back through a
 * one-slot channel that projectDirectoryLayer polls while drawing. Within a frame the layer takes
 * the answer first, then acts on clicks and Enter, then draws from the state those left behind. A
 * folder can be chosen only while the listing, the path text and the host's connection generation
 * agree.
 */
#include "ui/sidebar/sidebar_picker.h"

#include <algorithm>

#include "base/task.h"
#include "base/text/strings.h"
#include "core/core.h"
#include "core/projects/projects.h"
#include "ui/chat/chat_header.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// Upper bounds of the card: layoutProjectModal shrinks both sides when the window is too small for
// them plus the margins.
constexpr float kPickerWidth = 680, kPickerHeight = 520;  // dp
constexpr float kModalMargin = 16;                        // dp

// Runs when the picker opens and again when it closes, so text menu state set on one side of the
// switch does not carry over to the other.
void closeTextMenus(App& a) {
  a.editorMenu = nullptr;
  a.messageMenuKey.clear();
  a.messageMenuText.clear();
}

// Looks up with find, so an unknown id adds nothing to the map and gives null. The pointer is
// borrowed from a.core.hosts; callers test it for null before reading Status or Generation.
const core::Host* hostOf(const App& a, const std::string& id) {
  auto it = a.core.hosts.find(id);
  return it == a.core.hosts.end() ? nullptr : it->second.get();
}

// Mixes one part of the text colour into seven parts of the background, per channel in integers:
// bg 40 with text 240 gives (240 + 280) / 8 = 65. Alpha stays that of the background.
Color hovered(Color bg, Color text) {
  return Color{uint8_t((text.r + 7 * bg.r) / 8), uint8_t((text.g + 7 * bg.g) / 8), uint8_t((text.b + 7 * bg.b) / 8),
               bg.a};
}

}  // namespace

// Cuts at the last slash: "/srv/app" gives "/srv". With the only slash in front ("/srv", "/") or
// with no slash at all the result is "/", so going up stops at the root.
std::string parentPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The picker takes shared ownership of the form, which keeps the browse pointer into it valid for
// the picker's life. The form's fields must be read before the std::move below empties the
// parameter.
void openProjectDirectory(App& a, const std::string& serverID, std::shared_ptr<addProjectForm> form) {
  auto picker = std::make_shared<projectDirectoryPicker>();
  picker->serverID = serverID;
  picker->browse = &form->browse;
  picker->path.SingleLine = true;
  picker->path.Submit = true;
  std::string start(TrimSpace(form->path.Text()));
  // Browsing needs an absolute path, so empty or relative text in the form starts at the root
  // instead.
  if (start.empty() || start[0] != '/') start = "/";
  picker->form = std::move(form);
  a.projectPicker = picker;
  closeTextMenus(a);
  a.th.focusNext = &picker->path;
  a.focusNext = &picker->path;
  loadProjectDirectory(a, *picker, start);
}

// Resets the picker to a loading state for the new directory and starts the read. The path field
// gets the cleaned text, so it equals picker.directory again; that equality is one of the
// conditions for choosing.
void loadProjectDirectory(App& a, projectDirectoryPicker& picker, std::string_view path) {
  picker.directory = core::CleanServerPath(TrimSpace(path));
  picker.path.SetText(picker.directory);
  picker.path.SetCaret(picker.path.Len(), picker.path.Len());
  picker.loading = true;
  picker.err.clear();
  picker.folders.clear();
  picker.list.scroll = 0;
  // Remembers which connection the listing belongs to. The layer compares this with the host's
  // current Generation and stops offering the folders once they differ.
  if (const core::Host* h = hostOf(a, picker.serverID)) picker.generation = h->Generation;
  // Each load gets its own channel, so the answer of an earlier, slower read lands in a channel
  // the picker no longer polls and cannot overwrite the newer listing. The task shares ownership
  // of it, so sending stays valid after the picker closes.
  auto ch = std::make_shared<Chan<projectDirectoryResult>>(1);
  picker.result = ch;
  App* app = &a;
  sidebarGo(a, [app, ch, id = picker.serverID, asked = std::string(path)] {
    auto names = app->core.ReadProjectDirectories(id, asked);
    projectDirectoryResult r;
    if (names) {
      r.folders = std::move(*names);
    } else {
      r.err = names.error();
    }
    (void)ch->TrySend(std::move(r));
    // Comes after the send, so the frame it asks for finds the answer waiting.
    app->Invalidate();
  });
}

// Centres the content in the window and reports the whole window as its size; the card's own
// rectangle goes out through bounds. With fixedHeight the card is forced to the computed height,
// otherwise that height is only a limit.
Dims layoutProjectModal(Ctx& ctx, Size size, bool fixedHeight, Rect& bounds, const Widget& content) {
  const Size win = ctx.cs.max;
  // Capped at half the shorter window side so the width and height below cannot turn negative. A
  // window 360 px wide with a 16 px margin leaves 328 px for the card.
  const int margin = std::min(ctx.Dp(kModalMargin), std::min(win.w, win.h) / 2);
  const int w = std::min(size.w, win.w - 2 * margin);
  const int h = std::min(size.h, win.h - 2 * margin);
  Ctx c = ctx;
  c.cs.min = {w, fixedHeight ? h : 0};
  c.cs.max = {w, h};
  // Recorded before it is placed, because the centred position depends on the measured size.
  const recorded card = recordWidget(c, content);
  const Point at{float((win.w - card.dims.size.w) / 2), float((win.h - card.dims.size.h) / 2)};
  bounds = Rect::Of(at, card.dims.size);
  ctx.ops->PushClip(bounds);
  card.Place(ctx, at);
  ctx.ops->PopClip();
  return Dims{win};
}

// Lays two actions side by side when they fit, else one under the other. With widths 100 and 120
// and a gap of 8, a row needs 228. Spread pushes the second one to the right edge.
Dims projectModalActions(Ctx& ctx, bool spread, const Widget& first, const Widget& second) {
  Ctx loose = ctx;
  loose.cs.min = {0, 0};
  const recorded a = recordWidget(loose, first);
  const recorded b = recordWidget(loose, second);
  const int gap = ctx.Dp(8), avail = ctx.cs.max.w;
  const Size sa = a.dims.size, sb = b.dims.size;
  a.Place(ctx, {0, 0});
  if (avail >= sa.w + gap + sb.w) {
    b.Place(ctx, {float(spread ? avail - sb.w : sa.w + gap), 0});
    return Dims{{avail, std::max(sa.h, sb.h)}};
  }
  // In the stacked layout a second action wider than the available space starts at 0, since
  // aligning it right would give a negative x.
  const float x = spread && sb.w <= avail ? float(avail - sb.w) : 0;
  b.Place(ctx, {x, float(sa.h + gap)});
  return Dims{{avail, sa.h + gap + sb.h}};
}

Dims projectDirectoryButton(App& a, Ctx& ctx, Clickable& click, std::string_view text, bool primary, bool enabled) {
  const Palette& p = a.th.p;
  const Widget w = [&](Ctx& c) {
    // A primary button that is disabled keeps the card background and gets muted text; the accent
    // colours need both flags.
    Color bg = p.Card, fg = p.Fg;
    if (primary && enabled) bg = p.Accent, fg = p.AccentInk;
    if (!enabled) fg = p.Muted;
    if (enabled && click.Hovered(c)) bg = hovered(bg, fg);
    return clickable(c, click, [&](Ctx& x) {
      return semantic(x, &click, {.role = Role::kButton, .name = std::string(text)}, [&](Ctx& s) {
        return surface(s, bg, 10, Edges{8, 8, 14, 14}, [&](Ctx& in) {
          // The minimum covers the content alone: 28 - 16 = 12 dp, and the two 8 dp paddings bring
          // the button back to 28 dp.
          in.cs.min.h = std::max(in.cs.min.h, in.Dp(28) - in.Dp(16));
          LabelStyle l = label(in, text, fg, 13);
          l.face = Face::kMedium;
          return l.Layout(in);
        });
      });
    });
  };
  return enabled ? w(ctx) : disabledWidget(ctx, w);
}

Dims projectDirectoryLayer(App& a, Ctx& ctx) {
  if (!a.projectPicker) return Dims{ctx.cs.min};
  // This local owner keeps the picker alive until the function returns, even after close() has
  // reset a.projectPicker; pk and the lambdas below refer into it.
  auto picker = std::static_pointer_cast<projectDirectoryPicker>(a.projectPicker);
  projectDirectoryPicker& pk = *picker;
  const Palette& p = a.th.p;
  const Size win = ctx.cs.max;
  // 1.
  ctx.ops->AddArea(Rect::Of({0, 0}, win), &pk.block, 0);
  // 2.
  if (pk.result) {
    // Does not wait: with no answer yet the picker stays in its loading state. Once an answer
    // arrives the channel is dropped, so it is applied a single time.
    if (auto r = pk.result->TryRecv()) {
      pk.loading = false;
      pk.result.reset();
      if (r->err) {
        pk.err = r->err->Message();
      } else {
        pk.folders = std::move(r->folders);
      }
    }
  }
  // 3.
  const core::Host* host = hostOf(a, pk.serverID);
  const bool online = host != nullptr && host->Status == core::HostOnline;
  const bool sameGen = host != nullptr && host->Generation == pk.generation;
  // Editing the path makes this false until Enter reloads: with "/srv" listed and "/srv/a" typed,
  // neither choosing nor opening a row works. What gets chosen is thus a directory whose listing
  // arrived without an error.
  const bool ready = online && sameGen && !pk.loading && pk.err.empty() && pk.path.Text() == pk.directory;
  auto close = [&] {
    closeTextMenus(a);
    a.projectPicker.reset();
    if (ctx.input != nullptr && !ctx.disabled) ctx.Redraw();
  };
  // 4.
  if (pk.cancel.Clicked(ctx) || pk.close.Clicked(ctx)) {
    // Closing without a choice leaves the form's path as it was and names the browse button as the
    // place for focus to return to.
    a.projectReturnFocus = &pk.form->browse;
    close();
    return Dims{win};
  }
  // 5.
  if (pk.choose.Clicked(ctx) && ready) {
    // Takes the directory that was listed. The form is written before close(), and the early
    // return keeps the closed picker from being drawn in this frame.
    pk.form->path.SetText(pk.directory);
    a.th.focusNext = &pk.form->path;
    a.focusNext = &pk.form->path;
    close();
    return Dims{win};
  }
  // 6.
  bool submit = pk.retry.Clicked(ctx);
  // Enter and the retry button do the same thing: both load the typed text. They need only a
  // connection, not ready, which makes them the way out of an error, an edited path or a changed
  // generation.
  for (const EditorEvent& e : pk.path.TakeEvents()) submit = submit || e.kind == EditorEventKind::kSubmit;
  if (submit && online) {
    loadProjectDirectory(a, pk, pk.path.Text());
  } else if (pk.up.Clicked(ctx) && online) {  // 7.
    // Goes up from the listed directory, ignoring unsubmitted edits in the path field.
    loadProjectDirectory(a, pk, parentPath(pk.directory));
  } else {
    // 8.
    for (const std::string& name : std::vector<std::string>(pk.folders)) {
      auto it = pk.rows.find(name);
      if (it != pk.rows.end() && it->second.Clicked(ctx) && ready) {
        loadProjectDirectory(a, pk, core::CleanServerPath(pk.directory + "/" + name));
        break;
      }
    }
  }
  // The state after this frame's requests.
  const bool online_now = online;
  // Tested again because a load started above stores the current Generation and sets loading.
  // After Enter on a changed connection this frame already shows the loading text rather than the
  // stale warning.
  const bool gen_now = host != nullptr && host->Generation == pk.generation;
  const bool ready_now = online_now && gen_now && !pk.loading && pk.err.empty() && pk.path.Text() == pk.directory;
  std::string message;
  // The first matching case wins, from the most basic obstacle down: a lost connection hides a
  // read error, and an error hides the hint about edited text. An empty message means there are
  // folders to list.
  if (!online_now) {
    message = "Нет связи с сервером. Подключитесь и откройте каталог клавишей Enter.";
  } else if (!gen_now) {
    message = "Подключение изменилось. Откройте каталог заново клавишей Enter.";
  } else if (pk.loading) {
    message = "Загрузка папок…";
  } else if (!pk.err.empty()) {
    message = pk.err;
  } else if (pk.path.Text() != pk.directory) {
    message = "Нажмите Enter, чтобы открыть каталог.";
  } else if (pk.folders.empty()) {
    message = "В этом каталоге нет папок";
  }
  // Offered after a failed read or a changed connection, but not offline, where a retry could not
  // start a load.
  const bool retry = online_now && !pk.loading && (!pk.err.empty() || !gen_now);
  // Falls back to the id when the server is not in the state's list.
  std::string serverName = pk.serverID;
  for (const core::Server& s : a.core.state.Servers) {
    if (s.ID == pk.serverID) serverName = s.Name;
  }
  // Entry 0 is the header with the server and path field; after it come either the folders or one
  // message. Three folders give 4 entries, a message gives 2.
  const size_t n = 1 + (message.empty() ? pk.folders.size() : 1);
  // 9.
  return layoutProjectModal(ctx, {ctx.Dp(kPickerWidth), ctx.Dp(kPickerHeight)}, true, pk.bounds, [&](Ctx& c) {
    return surface(c, p.Card2, 12, Edges::All(16), [&](Ctx& in) {
      // Makes the column fill the fixed card, so the list takes the height left over and the
      // actions sit at the bottom.
      in.cs.min = in.cs.max;
      return Flex{Axis::kVertical}.Layout(
          in,
          {Rigid([&](Ctx& x) {
             x.cs.min.w = x.cs.max.w;
             return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                 x, {Flexed(1,
                            [&](Ctx& y) {
                              LabelStyle t = label(y, "Каталог проекта", p.Fg, 18);
                              t.face = Face::kMedium;
                              return fullWidth(y, t);
                            }),
                     Rigid([&](Ctx& y) {
                       return headerIconBtn(y, pk.closeTip, pk.close, iconCross, p.Muted, "Отменить выбор каталога");
                     })});
           }),
           Rigid([](Ctx& x) { return Spacer(x, 0, 8); }),
           Flexed(1,
                  [&](Ctx& x) {
                    return listView(x, pk.list, n, [&](Ctx& y, size_t i) -> Dims {
                      y.cs.min.w = y.cs.max.w;
                      if (i == 0) {
                        return Inset(y, Edges{0, 10, 0, 0}, [&](Ctx& b) {
                          b.cs.min.w = b.cs.max.w;
                          return column(
                              b, 12,
                              {[&](Ctx& z) { return label(z, "Сервер: " + serverName, p.Muted, 12).Layout(z); },
                               [&](Ctx& z) {
                                 z.cs.min.w = z.cs.max.w;
                                 const Widget upBtn = [&](Ctx& u) {
                                   return headerIconBtn(u, pk.upTip, pk.up, iconArrowUp, p.Muted, "На уровень выше");
                                 };
                                 return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                                     z, {Rigid([&](Ctx& u) {
                                           return online_now && pk.directory != "/" ? upBtn(u) : disabledWidget(u, upBtn);
                                         }),
                                         Rigid([](Ctx& u) { return Spacer(u, 6, 0); }),
                                         Flexed(1, [&](Ctx& u) {
                                           u.cs.min.w = u.cs.max.w;
                                           return semantic(u, &pk.directory,
                                                           {.role = Role::kNone,
                                                            .description = "Текущий каталог на сервере"},
                                                           [&](Ctx& v) {
                                                             // A 2 dp Accent ring while it has the focus.
                                                             const Recording f = Record(v, [&](Ctx& w) {
                                                               return field(w, pk.path, "/", false, 0);
                                                             });
                                                             Place(v, f, {0, 0});
                                                             // Drawn after the field is placed so the ring lies
                                                             // on top of it; recording the field first gives the
                                                             // size the ring needs.
                                                             if (pk.path.Focused()) {
                                                               roundedOutline(v, f.dims.size, p.Accent, v.metric.DpF(2),
                                                                              float(v.Dp(8)));
                                                             }
                                                             return f.dims;
                                                           });
                                         })});
                               }});
                        });
                      }
                      if (!message.empty()) {
                        std::vector<Widget> parts;
                        parts.push_back([&](Ctx& z) {
                          LabelStyle l = label(z, message, p.Muted, 12);
                          l.wrap = true;
                          return l.Layout(z);
                        });
                        if (retry) {
                          parts.push_back([&](Ctx& z) { return button(z, pk.retry, "Повторить", false, false); });
                        }
                        return column(y, 12, parts);
                      }
                      const std::string& name = pk.folders[i - 1];
                      // Creates the click state on the first drawing of a row. The input step
                      // above only looks it up, so a folder not drawn yet cannot be clicked.
                      Clickable& row = pk.rows[name];
                      return clickable(y, row, [&](Ctx& z) {
                        z.cs.min.w = z.cs.max.w;
                        return semantic(z, &row, {.role = Role::kButton, .name = name, .description = "Открыть " + name},
                                        [&](Ctx& s) {
                          return Inset(s, Edges{10, 10, 8, 8}, [&](Ctx& r) {
                            r.cs.min.w = r.cs.max.w;
                            return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                                r, {Rigid([&](Ctx& q) { return iconAt(q, iconFolder, 24, p.Accent); }),
                                    Rigid([](Ctx& q) { return Spacer(q, 12, 0); }),
                                    Flexed(1, [&](Ctx& q) { return fullWidth(q, label(q, name, p.Fg, 14)); }),
                                    Rigid([&](Ctx& q) { return iconAt(q, iconChevronRight, 20, p.Muted); })});
                          });
                        });
                      });
                    });
                  }),
           Rigid([](Ctx& x) { return Spacer(x, 0, 14); }),
           Rigid([&](Ctx& x) {
             return projectModalActions(
                 x, true, [&](Ctx& y) { return projectDirectoryButton(a, y, pk.cancel, "Отмена", false, true); },
                 [&](Ctx& y) { return projectDirectoryButton(a, y, pk.choose, "Выбрать", true, ready_now); });
           })});
    });
  });
}

}  // namespace nolt::ui
