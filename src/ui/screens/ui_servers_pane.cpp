// The servers screen and its cards: status, load, local access, relay and
// pairing facts, device and key fingerprints, projects, and the connect,
// refresh, rename and two-click remove actions.
#include "ui/screens/ui_servers_pane.h"

#include <algorithm>
#include <mutex>

#include "base/task.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_invitation.h"
#include "ui/kit/kit_keys.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_pairing_card.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/screens/ui_servers_model.h"
#include "ui/sidebar/sidebar_load.h"
#include "ui/sidebar/sidebar_projects_card.h"
#include "ui/ui_app.h"
#include "ui/claude/claude_chat.h"

namespace nolt::ui {
namespace {

constexpr float kItemWidth = 720;
constexpr float kRenameMaxWidth = 360;

Color roleColor(StatusRole r, const Palette& p) {
  switch (r) {
    case StatusRole::kLink:
      return p.Link;
    case StatusRole::kGreen:
      return p.Green;
    case StatusRole::kAmber:
      return p.Amber;
    default:
      return p.Muted;
  }
}

// The stored projects without the general folder and the hidden ones.
std::vector<std::string> visibleProjects(const App& a, const core::Server& s) {
  // When the hook is set its answer is used as it is; the filter below is the fallback and does
  // not run on top of it.
  if (a.screenHooks.VisibleProjects) return a.screenHooks.VisibleProjects(s.ID);
  std::vector<std::string> out;
  for (const std::string& path : s.Projects) {
    if (path == s.GeneralPath) continue;
    // Hidden is matched by a key made from the server ID and the path together, not by the path
    // alone.
    const std::string key = core::ProjectKey(s.ID, path);
    if (std::find(a.core.state.Hidden.begin(), a.core.state.Hidden.end(), key) != a.core.state.Hidden.end()) continue;
    out.push_back(path);
  }
  return out;
}

// Stores the local-access flag when no local-access service is wired.
void storeLocalAccess(core::Core& c, const std::string& id, bool on) {
  // This takes Mu for writing, while the frame holds it for reading. It must therefore run on a
  // task, as serverCard does; a direct call from the UI thread would wait for a lock its own frame
  // holds.
  std::unique_lock lock(c.Mu);
  for (core::Server& s : c.state.Servers) {
    // An unchanged flag is not reported through changed(), so repeating the same value has no
    // effect.
    if (s.ID == id && s.LocalAccess != on) {
      s.LocalAccess = on;
      c.changed(true);
    }
  }
}

// The end of the server's last complete dialogue list; zero while the live
// model keeps none.
template <class H>
TimePoint syncedAt(const H& h) {
  // The test depends on the template parameter, so a host type without SyncedAt selects the other
  // branch instead of failing to compile. That is why this is a template although it is called
  // with one type.
  if constexpr (requires { h.SyncedAt; }) {
    return h.SyncedAt;
  } else {
    // The zero time is the "no list yet" value; serverCard compares against it and leaves the row
    // out.
    return TimePoint{};
  }
}

void renameTask(App& a, const std::string& id, std::string name) {
  // The ID and name are captured by value because the task can run after this frame, when the
  // editor text may already differ.
  a.Go([&a, id, name = std::move(name)] { a.core.RenameServer(id, name); });
}

}  // namespace

// The order inside matters: clicks are read first, the values to show are computed next, and the
// widgets are built last, so a click changes the card in the same frame. Work that changes the
// core is handed to tasks through a.Go; state that belongs to the screen alone, such as the open
// form, the armed removal and the rename, is changed directly.
Dims serverCard(App& a, Ctx& ctx, const core::Server& server) {
  // The tasks below capture this copy, since the server reference points into core state that may
  // change before they run.
  const std::string id = server.ID;
  // 1.
  auto& slot = a.srvBtns[id];
  // The buttons live in a map by server ID and are created when the card is first drawn. They have
  // to outlast the frame: click state, the armed removal and the open project form are all kept
  // here.
  if (!slot) slot = std::make_shared<serverButtons>();
  serverButtons& b = *slot;
  const core::Host* host = nullptr;
  // A server without a runtime entry leaves host null. The online flag implies a non-null host,
  // and later code relies on that when it dereferences host after testing online alone.
  if (auto it = a.core.hosts.find(id); it != a.core.hosts.end()) host = it->second.get();
  const bool online = host != nullptr && host->Status == core::HostOnline;
  // 2. Local access: a user change starts a task; otherwise the stored flag wins.
  if (b.localAccessBox.Clicked(ctx)) {
    // The new value is the opposite of the stored flag, and the box shows it at once. On frames
    // without a click the stored flag is copied back, so the box ends up showing what the task
    // really stored.
    const bool on = !server.LocalAccess;
    b.localAccess = on;
    if (a.screenHooks.SetLocalAccess) {
      a.Go([&a, id, on] { a.screenHooks.SetLocalAccess(id, on); });
    } else {
      a.Go([&a, id, on] { storeLocalAccess(a.core, id, on); });
    }
  } else {
    b.localAccess = server.LocalAccess;
  }
  // 3.
  pollServerLoad(a, ctx, id, host);
  // 4.
  if (b.connect.Clicked(ctx)) a.Go([&a, id] { a.core.Connect(id); });
  // Connect and disconnect are both polled in each frame, although the action row draws one of
  // them at a time.
  if (b.disconnect.Clicked(ctx)) a.Go([&a, id] { a.core.Disconnect(id); });
  if (b.refresh.Clicked(ctx) && a.screenHooks.Refresh) a.Go([&a, id] { a.screenHooks.Refresh(id); });
  // 5.
  if (b.addProject.Clicked(ctx) && !b.projectForm && online) {
    // The form exists only from this click on, and its presence is what switches the layout below
    // from the button to the form. The path editor receives the focus; Submit is set on the name
    // editor.
    b.projectForm = std::make_shared<addProjectForm>();
    b.projectForm->path.SingleLine = true;
    b.projectForm->name.SingleLine = true;
    b.projectForm->name.Submit = true;
    ctx.kit->focusNext = &b.projectForm->path;
  }
  // 6. Two clicks remove; the arming lasts until the next click.
  if (b.remove.Clicked(ctx)) {
    // The flag toggles: the first click makes it true and arms the button, the second makes it
    // false again, and that change back to false starts the removal.
    b.confirmRemove = !b.confirmRemove;
    if (!b.confirmRemove) {
      a.Go([&a, id] {
        a.core.Remove(id);
        // The handoff cleanup is queued from inside the task, after Remove has returned, and not
        // directly from the click.
        queueClaudeUI(a, [&a, id] { forgetRuntimeHandoffServer(a, id); });
      });
    }
  }
  // 7. The pencil moves the rename here.
  if (b.rename.Clicked(ctx)) {
    // One editor and one ID serve all cards, so at most one server is being renamed. Using the
    // pencil on a second card moves the editor there and drops the unsaved text of the first.
    a.renameSrv = id;
    a.renameEd.SetText(server.Name);
    ctx.kit->focusNext = &a.renameEd;
  }
  // 8.
  if (a.renameSrv == id) {
    const bool ctrl_enter = saveShortcut(&a.renameEd, ctx);
    for (const EditorEvent& e : a.renameEd.TakeEvents()) {
      // The ID is tested again for each event because a submit clears it. A second submit, the
      // tick button or the shortcut arriving in the same frame then finds no match, and one rename
      // starts one task.
      if (e.kind == EditorEventKind::kSubmit && a.renameSrv == id) {
        renameTask(a, id, a.renameEd.Text());
        a.renameSrv.clear();
      }
    }
    if (a.renameSrv == id && (b.renameOK.Clicked(ctx) || ctrl_enter)) {
      renameTask(a, id, a.renameEd.Text());
      a.renameSrv.clear();
    }
    if (b.renameX.Clicked(ctx)) a.renameSrv.clear();
  }
  // 9 to 11.
  const StatusLine line = ServerStatusLine(host, ctx.now);
  size_t chats = 0;
  // Threads are counted by server ID alone; the hidden-project filter affects the project number
  // but not this one.
  for (const auto& [k, t] : a.core.Threads) chats += t.ServerID == id ? 1 : 0;
  std::string device;
  // If no identity can be made from the seed, device stays empty and its row is drawn with the
  // caption and no ID.
  if (auto ident = cloud::NewIdentity(server.Seed)) device = ident->DeviceID();
  const std::string fingerprint = cloud::Fingerprint(server.PublicKey);
  const std::vector<std::string> projects = visibleProjects(a, server);

  const Palette& p = ctx.kit->p;
  // Read after the input above, so the pencil, tick and cross switch the header in the frame of
  // the click.
  const bool renaming = a.renameSrv == id;
  std::vector<Widget> items;
  // 1. Header row.
  items.push_back([&](Ctx& c) {
    Ctx wide = c;
    // The minimum width is raised to the maximum so that the flexed name takes the spare room and
    // the status sits at the right edge.
    wide.cs.min.w = wide.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        wide, {Flexed(1,
                      [&](Ctx& x) {
                        if (!renaming) {
                          return row(x, 6, {[&](Ctx& y) { return medium(y, server.Name, p.Fg, 15).Layout(y); },
                                            [&](Ctx& y) { return iconBtn(y, b.rename, iconPencil, p.Muted, "Переименовать сервер"); }});
                        }
                        return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                            x, {Rigid([&](Ctx& y) {
                                  y.cs.max.w = std::min(y.cs.max.w, y.Dp(kRenameMaxWidth));
                                  return field(y, a.renameEd, kRenameHint, false, 0);
                                }),
                                Rigid([](Ctx& y) { return Spacer(y, 6, 0); }),
                                Rigid([&](Ctx& y) { return iconBtn(y, b.renameOK, iconCheckMark, p.Green, "Сохранить название"); }),
                                Rigid([](Ctx& y) { return Spacer(y, 6, 0); }),
                                Rigid([&](Ctx& y) { return iconBtn(y, b.renameX, iconCross, p.Muted, "Отменить переименование"); })});
                      }),
               Rigid([&](Ctx& x) { return status(x, roleColor(line.role, p), line.text); })});
  });
  // 2. Load gauges.
  std::optional<core::ServerLoad> load;
  // Gauges need a live connection and a load that decodes; otherwise the optional stays empty and
  // no item is added, so the column leaves no gap for it.
  if (online && host->Load) load = core::DecodeServerLoad(*host->Load);
  if (load) items.push_back([&](Ctx& c) { return serverLoad(a, c, *load); });
  // 3. Connection error.
  if (host != nullptr && !host->Error.empty() && !online) {
    // An error text left over from an earlier attempt is not shown while the host is online.
    items.push_back([&](Ctx& c) {
      LabelStyle e = label(c, host->Error, p.Red, 12);
      e.maxLines = 3;
      return e.Layout(c);
    });
  }
  // 4. Local access.
  items.push_back([&](Ctx& c) {
    std::vector<Widget> parts;
    parts.push_back([&](Ctx& x) {
      Dims d;
      // The checkbox gets a local copy, so whatever it writes there does not reach b.localAccess a
      // second time.
      bool value = b.localAccess;
      // The click was taken above; this only draws.
      checkbox(x, b.localAccessBox, value, kLocalAccessLabel, &d);
      return d;
    });
    parts.push_back([&](Ctx& x) { return muted(x, kLocalAccessNote).Layout(x); });
    if (host != nullptr && !host->LocalError.empty()) {
      parts.push_back([&](Ctx& x) { return label(x, host->LocalError, p.Red, 12).Layout(x); });
    }
    return column(c, 4, parts);
  });
  // 5 to 7. Information rows.
  items.push_back([&](Ctx& c) { return infoRow(c, "Relay", RelayText(server.Relay)); });
  items.push_back([&](Ctx& c) { return infoRow(c, "Проекты · чаты", ProjectsChatsText(projects.size(), chats)); });
  items.push_back([&](Ctx& c) { return infoRow(c, "Привязан", PairedAtText(server.PairedAt)); });
  // 8, 9. Device and key.
  items.push_back([&](Ctx& c) {
    return column(c, 2, {[&](Ctx& x) { return muted(x, kDeviceCaption).Layout(x); },
                         [&](Ctx& x) { return mono(x, device, p.Muted).Layout(x); }});
  });
  items.push_back([&](Ctx& c) {
    return column(c, 2, {[&](Ctx& x) { return muted(x, kFingerprintCaption).Layout(x); },
                         [&](Ctx& x) { return mono(x, fingerprint, p.Muted).Layout(x); }});
  });
  // 10.
  if (online && syncedAt(*host) != TimePoint{}) {
    items.push_back([&](Ctx& c) { return infoRow(c, "Список чатов обновлён", SyncedAtText(syncedAt(*host))); });
  }
  // 11.
  if (!projects.empty()) items.push_back([&](Ctx& c) { return projectList(a, c, server); });
  // 12. Drawn only with a form to open.
  {
    items.push_back([&](Ctx& c) {
      // An open form stays visible when the connection drops, keeping what was typed. Without a
      // form the button is drawn disabled while offline, and the click handler above checks online
      // as well.
      if (b.projectForm) return addProjectPane(a, c, id, b);
      const Widget w = [&](Ctx& x) { return button(x, b.addProject, kAddProjectButton, false, false); };
      return online ? w(c) : disabledWidget(c, w);
    });
  }
  // 13.
  if (!online) {
    items.push_back([&](Ctx& c) { return muted(c, kAddProjectOffline).Layout(c); });
  }
  // 14. Actions.
  items.push_back([&](Ctx& c) {
    // The choice uses the same host as the status line, so the two agree within a frame. Both
    // kConnect and kConnectNow draw b.connect and lead to Core::Connect; they differ in the label
    // only.
    const ConnectAction act = ConnectActionFor(server, host);
    Ctx wide = c;
    wide.cs.min.w = wide.cs.max.w;
    // While offline the refresh button and its gap return empty Dims and take no width. The empty
    // flexed child absorbs what is left and pushes the remove button to the right edge.
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        wide, {Rigid([&](Ctx& x) {
                 if (act == ConnectAction::kDisconnect) {
                   return button(x, b.disconnect, ConnectActionLabel(act), false, false);
                 }
                 return button(x, b.connect, ConnectActionLabel(act), true, false);
               }),
               Rigid([&](Ctx& x) { return online ? Spacer(x, 8, 0) : Dims{}; }),
               Rigid([&](Ctx& x) { return online ? button(x, b.refresh, kRefreshButton, false, false) : Dims{}; }),
               Flexed(1, [](Ctx& x) { return Dims{{x.cs.max.w, 0}}; }),
               Rigid([&](Ctx& x) {
                 return button(x, b.remove, b.confirmRemove ? kRemoveArmedButton : kRemoveButton, false, true);
               })});
  });
  // The widgets hold references to locals of this function, such as line, load and projects. They
  // are valid because the layout runs here, before the return; a widget stored for later would
  // refer to dead variables.
  return card(ctx, [&](Ctx& in) { return column(in, 10, items); });
}

Dims serversPane(App& a, Ctx& ctx) {
  a.renameEd.SingleLine = true;
  a.renameEd.Submit = true;
  takePairingOutcome(a);
  // 1.
  if (a.addServerBtn.Clicked(ctx)) togglePairCard(a, ctx);
  // 2.
  const std::vector<core::Server>& servers = a.core.state.Servers;
  // Counting walks the stored servers and looks up their hosts, so a host entry without a stored
  // server is not counted and the online number cannot exceed the total.
  size_t online = 0;
  for (const core::Server& s : servers) {
    auto it = a.core.hosts.find(s.ID);
    if (it != a.core.hosts.end() && it->second->Status == core::HostOnline) ++online;
  }
  bool open;
  {
    // pairOpen is guarded by a.mu, not by the core's lock. It is copied once so that the header
    // button and the list agree for the whole frame, and the lock is released before any layout.
    std::lock_guard lock(a.mu);
    open = a.pairOpen;
  }
  // A removed server's rename ends with its card.
  if (!a.renameSrv.empty() &&
      std::none_of(servers.begin(), servers.end(), [&](const core::Server& s) { return s.ID == a.renameSrv; })) {
    a.renameSrv.clear();
  }
  const std::string subtitle = ServersSubtitle(online, servers.size());
  const std::string save_error = a.core.SaveError.empty() ? std::string() : std::string(kSaveFailed) + a.core.SaveError;
  Ctx full = ctx;
  // With the minimum equal to the maximum the column fills the window, and the flexed list gets
  // the height the header and the error leave.
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full,
      {Rigid([&](Ctx& c) {
         const Widget sub = [&](Ctx& x) { return muted(x, subtitle).Layout(x); };
         const Widget action = [&](Ctx& x) { return button(x, a.addServerBtn, kAddServerButton, !open, false); };
         return screenHeader(c, kServersTitle, sub, std::span<const Widget>(&action, 1), a.sidebarCollapsed);
       }),
       Rigid([&](Ctx& c) {
         // Without a save error this child has no size, so the list moves up directly below the
         // header.
         if (save_error.empty()) return Dims{};
         return Inset(c, Edges{10, 0, 22, 12}, [&](Ctx& in) {
           LabelStyle e = label(in, save_error, ctx.kit->p.Red, 12);
           e.maxLines = 3;
           return e.Layout(in);
         });
       }),
       Flexed(1, [&](Ctx& c) {
         c.cs.min = c.cs.max;
         return Inset(c, Edges{14, 0, 22, 12}, [&](Ctx& in) {
           in.cs.min = in.cs.max;
           // The pairing card adds one item, and the empty note stands in for the servers when the
           // card is closed. Closed with 0 servers gives 1, closed with 3 gives 3, open with 0
           // gives 1, open with 3 gives 4.
           const size_t n = (open ? 1 : 0) + (servers.empty() && !open ? 1 : servers.size());
           return listView(in, a.mainList, n, [&](Ctx& x, size_t i) {
             return Inset(x, Edges{0, 12, 0, 10}, [&](Ctx& y) {
               y.cs.max.w = std::min(y.cs.max.w, y.Dp(kItemWidth));
               y.cs.min.w = y.cs.max.w;
               if (open && i == 0) return pairCard(a, y);
               if (servers.empty()) return muted(y, kServersEmpty).Layout(y);
               // With the pairing card open the servers begin at item 1, so item 1 maps to
               // servers[0]. The two checks above must come first: they take item 0 and the empty
               // list, which have no server to index.
               return serverCard(a, y, servers[i - (open ? 1 : 0)]);
             });
           });
         });
       })});
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
