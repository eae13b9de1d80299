// The executors screen: header, the body list with server buttons, notices,
// the invitation, confirmation and form cards, pairing requests, and the
// executors beside (or above) the selected executor's detail with its jobs,
// scenarios and access tabs. The state and its request loop are the core's
// ExecutorScreen; this file draws it and turns clicks into its requests.
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

#include "core/core.h"
#include "core/core_keys.h"
#include "core/executor/executor.h"
#include "core/executor/executor_cards.h"
#include "core/executor/executor_enroll.h"
#include "core/executor/executor_jobs.h"
#include "core/executor/executor_policy.h"
#include "platform/local_time.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_invitation.h"
#include "remote/executor/executor_checks.h"
#include "base/text/strings.h"
#include "ui/chat/chat_executor_card.h"
#include "ui/chat/chat_header.h"
#include "ui/content/content_images.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_executors_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

// Finds the click state stored under a key, making it on first use, so a button rebuilt from
// nothing on the next frame still sees its press. The unique_ptr keeps the entry's address fixed
// while the container grows; the group() calls below use that address as their tag. Two controls
// with one key would share a press, which is why keys carry a prefix and an id.
executorAction& executorsView::action(const std::string& key) {
  auto& slot = actions[key];
  if (!slot) slot = std::make_unique<executorAction>();
  return *slot;
}

executorsView& executorsOf(App& a) {
  // Built once and handed out from then on. The closures below hold a plain pointer to the App, so
  // the App must outlive whatever calls them, tasks started through go included.
  if (a.executorsUi) return *a.executorsUi;
  a.executorsUi = std::make_shared<executorsView>();
  core::ExecutorScreenLink& l = a.executorsUi->link;
  App* app = &a;
  l.clock = &a.clock();
  l.host = [app](const std::string& id) {
    core::ExecutorScreenLink::HostView v;
    auto it = app->core.hosts.find(id);  // the frame holds Core::Mu
    if (it == app->core.hosts.end()) return v;
    v.exists = true;
    v.online = it->second->Status == core::HostOnline;
    // hostLinked, body and the refresh button compare this number with the generation the screen
    // has stored and treat a difference as no link, even when the server is online.
    v.generation = it->second->Generation;
    return v;
  };
  l.call = [app](const std::string& server, int64_t generation, const std::string& action,
                 const Json& params) -> Result<RawJson> {
    RawJson raw;
    auto c = app->core.callExecutorRaw(server, generation, action, params, raw);
    // The reply is handed on only after the call succeeded; on failure the caller gets the error
    // alone.
    if (!c) return std::unexpected(c.error());
    return raw;
  };
  // The selected key is copied under App::mu and split after the lock is released. The halves are
  // returned as strings of their own, since the local key dies with the call; with nothing
  // selected both are empty.
  l.selectedThread = [app]() -> std::pair<std::string, std::string> {
    std::string key;
    {
      std::lock_guard lock(app->mu);
      key = app->selected;
    }
    if (key.empty()) return {};
    auto [server, thread] = core::SplitKey(key);
    return {std::string(server), std::string(thread)};
  };
  l.imageSize = [](const std::string& bytes) -> std::optional<std::pair<int64_t, int64_t>> {
    int w = 0, h = 0, n = 0;
    // stb takes the length as an int, so a larger buffer has to be turned away before the cast.
    // The info call reads the dimensions without decoding the pixels; nullopt covers both a buffer
    // that is too large and an image stb doesn't recognise.
    if (bytes.size() > size_t(INT32_MAX)) return std::nullopt;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &n)) {
      return std::nullopt;
    }
    return std::pair<int64_t, int64_t>{w, h};
  };
  l.invalidate = [app] { app->Invalidate(); };
  l.go = [app](std::function<void()> fn) { app->Go(std::move(fn)); };
  return *a.executorsUi;
}

namespace {

using Exec = executor::Executor;

// The heading of a system approval, which names its panel.
constexpr std::string_view kPrivilegedTitle = "Нужно системное подтверждение · v2";
// The line above the enrolment code's field, which names it.
constexpr std::string_view kEnrollCodeCaption = "Введите последние 4 символа кода с экрана ПК";

// The condition for giving an executor work: connected, bound and switched on. One that is online
// and approved but has its access off still gets a card and can be edited, while its run and task
// buttons stay inert.
bool ready(const Exec& e) {
  return e.ConnectionState == "online" && e.BindingState == "approved" && e.AccessEnabled;
}

// Ids of up to 16 bytes are shown whole. Longer ones keep the first 8 and the last 4:
// "0123456789abcdefXYZ" becomes "01234567…fXYZ". Meant for display; the copy button beside it
// writes the full id.
std::string shortID(const std::string& id) {
  if (id.size() <= 16) return id;
  return id.substr(0, 8) + "…" + id.substr(id.size() - 4);
}

// The widget owns its string, so a caller may pass a temporary and lay the widget out later.
Widget text(std::string s, Color c, float sp = 12) {
  return [s = std::move(s), c, sp](Ctx& x) { return label(x, s, c, sp).Layout(x); };
}

Widget mutedText(std::string s) { return [s = std::move(s)](Ctx& x) { return muted(x, s).Layout(x); }; }

// A title in the medium face; read as a heading of level when level > 0.
Widget heading(std::string s, float sp = 16, int level = 0) {
  return [s = std::move(s), sp, level](Ctx& x) {
    const Dims d = medium(x, s, x.kit->p.Fg, sp).Layout(x);
    // Described after the layout because the size comes from it. Level 0 leaves the text without a
    // heading role.
    if (level > 0) describeHeading(x, d.size, s, level);
    return d;
  };
}

// Draws one frame. executorsPane makes a new one each time, so nothing kept in it would survive;
// what must last goes into the view or the core state it refers to. The widgets capture this
// object and references to its callers' locals, so they may run only within that same
// executorsPane call.
struct ExecutorsScreen {
  App& a;
  executorsView& v;
  core::ExecutorScreen& s;
  const Palette& p;
  // Unix seconds, read once per frame, so the expiry tests that use it agree with each other
  // throughout the frame. The system approvals go by core::privilegedNow and a clock deadline
  // instead.
  int64_t now;

  bool fresh() const { return s.Fresh(v.link); }

  // A text button bound to an action key; inert while busy or disabled.
  Dims textButton(Ctx& ctx, const std::string& key, bool enabled, const std::function<void()>& onClick,
                  const std::string& labelText) {
    executorAction& act = v.action(key);
    // Callers pass their own condition and the busy test is added here, so a button can't send a
    // second request while one is waiting. Clicked is called first in the condition, so a press on
    // an inert button is read and dropped.
    const bool live = enabled && !s.busy;
    if (act.button.Clicked(ctx) && live) onClick();
    const bool isTab = key.starts_with("tab:");
    // An empty tab name means the jobs tab, matching the final branch of detail: with no tab
    // chosen yet, "tab:jobs" is the one marked as selected.
    const bool current = isTab && key == "tab:" + (s.tab.empty() ? std::string("jobs") : s.tab);
    const bool primary = key == "invite" || key == "confirm";
    Semantics sem{.role = isTab ? Role::kTab : Role::kButton, .name = labelText};
    if (current) sem.states |= kStateSelected;
    return semantic(ctx, &act.button, sem, [&](Ctx& c) {
      const Recording r = Record(c, [&](Ctx& x) {
        if (live) return button(x, act.button, labelText, primary, false);
        Ctx off = x.Blocked();
        return surface(off, p.Card2, 10, Edges{8, 8, 14, 14},
                       [&](Ctx& y) { return label(y, labelText, p.Muted, 13).Layout(y); });
      });
      // The button is recorded first because the marker of the current tab needs its size: on a
      // button 36 pixels high the 2-pixel bar is placed at 34, along the lower edge.
      Place(c, r, {0, 0});
      if (current) {
        const Recording bar = Record(c, [&](Ctx& x) {
          fillRounded(x, {r.dims.size.w, 2}, p.Accent, 0);
          return Dims{{r.dims.size.w, 2}};
        });
        Place(c, bar, {0, float(r.dims.size.h - 2)});
      }
      return r.dims;
    });
  }

  // The icon counterpart of textButton, with the same keyed press and the same rule that a running
  // request makes it inert.
  Dims iconButton(Ctx& ctx, const std::string& key, bool enabled, const std::function<void()>& onClick,
                  const Icon& ic, const std::string& tip) {
    executorAction& act = v.action(key);
    const bool live = enabled && !s.busy;
    if (act.button.Clicked(ctx) && live) onClick();
    return taskIconButton(ctx, act.tip, act.button, ic, tip, live);
  }

  Dims fieldOf(Ctx& ctx, Editor& ed, bool multi, const std::string& caption) {
    // Set on each layout, because the editors are shared between forms: one path editor holds a
    // file path, a host and port or a manifest address, depending on the kind of operation.
    ed.SingleLine = !multi;
    return column(ctx, 4, {mutedText(caption), [&](Ctx& x) {
                             x.cs.min.w = x.cs.max.w;
                             Ctx in = s.busy ? x.Blocked() : x;
                             return field(in, ed, caption, false, float(in.Dp(multi ? 90 : 44)));
                           }});
  }

  // Searches the current snapshot by id on each call, so a selection whose executor has vanished
  // gives null. The pointer leads into the snapshot, so detail and body copy the executor before
  // they build widgets that can change state.
  const Exec* selectedExecutor() const {
    for (const Exec& e : s.snapshot.Executors) {
      if (e.ID == s.selected) return &e;
    }
    return nullptr;
  }

  // Opens the confirmation card; nothing is sent until the card's own button is pressed. A card
  // that was already open is replaced. The privileged part stays unset, which makes confirmation()
  // judge the card by fresh() and expires alone.
  void confirm(std::string title, std::string detail, std::string action, Json params, int64_t expires) {
    s.confirmation = core::ExecutorConfirmation{std::move(title), std::move(detail), std::move(action),
                                                std::move(params), expires};
  }

  // [SECTION] Pairing

  Dims pairing(Ctx& ctx) {
    // The link and the fingerprint are shown only while the invitation runs and the data is fresh.
    // At the second of expiry itself the test already fails, and the card asks for a new
    // invitation.
    const bool valid = now < s.invitation.ExpiresAt && fresh();
    std::vector<Widget> items;
    items.push_back(heading("Подключение исполнителя · Windows / Ubuntu", 16, 2));
    items.push_back(mutedText("1. На компьютере исполнителя запустите nolt-executor pair. Вставьте приглашение в "
                              "скрытый ввод, сверьте полный отпечаток основного агента и подтвердите его."));
    if (valid) {
      items.push_back(text(core::Shown(s.invitation.URL, false), p.Fg));
      items.push_back([&](Ctx& c) {
        return iconButton(c, "invitation:copy", true, [&] {
          CurrentClipboard().Write(kTypeText, s.invitation.URL);
          // Remembered so that clearUsedInvitation can recognise the link on the clipboard later
          // and remove it.
          v.copiedInvite = s.invitation.URL;
        }, iconTwoSheets, "Скопировать одноразовое приглашение");
      });
      items.push_back(mutedText("Истекает: " + core::executorDate(s.invitation.ExpiresAt) + " · одноразовое приглашение"));
      items.push_back(text("Основной агент: " + core::Shown(s.invitation.ServerFingerprint, false), p.Fg));
    } else {
      items.push_back(text("Приглашение истекло или связь изменилась. Создайте новое через «Подключить».", p.Amber, 13));
    }
    items.push_back(mutedText("2. На основном агенте: nolt-agent executors requests. Сверьте полный отпечаток "
                              "исполнителя, затем подтвердите в Nolt или командой nolt-agent executors approve "
                              "REQUEST_ID. Отклонить: nolt-agent executors reject REQUEST_ID."));
    items.push_back(mutedText("Полная CLI-привязка без приложений: nolt-agent executors invite → nolt-executor pair → "
                              "nolt-agent executors requests → approve REQUEST_ID. Приглашение не передавайте "
                              "аргументом командной строки и не сохраняйте в истории shell."));
    items.push_back(mutedText("Привязка не разрешает опасные команды. До подтверждения обеих сторон доступ выключен."));
    items.push_back([&](Ctx& c) {
      return textButton(c, "pair:close", true, [&] {
        // Dropping the invitation together with the card also ends the condition under which
        // clearUsedInvitation leaves a copied link on the clipboard.
        s.pairing = false;
        s.invitation = core::ExecutorInvite{};
      }, "Закрыть");
    });
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 10, items);
    });
  }

  Dims pairRequest(Ctx& ctx, const executor::PairRequest& r) {
    const std::string fp = cloud::Fingerprint(r.PublicKey);
    // A key that yields no fingerprint leaves both buttons inert, since there would be nothing to
    // compare with the other computer.
    const bool actionable = fresh() && !fp.empty() && now < r.ExpiresAt;
    const std::string name = core::Shown(r.Info.Name, false);
    const std::string headline = "Запрос привязки · " + name;
    const std::string device = core::Shown(r.Info.OS, false) + " · " + core::Shown(r.Info.Hostname, false) +
                               " · пользователь " + core::Shown(r.Info.User, false);
    const std::string print = "Отпечаток исполнителя: " + fp;
    std::vector<Widget> items;
    items.push_back(heading(headline, 15));
    items.push_back(mutedText(device));
    items.push_back(text(print, p.Fg));
    items.push_back(mutedText("ID: " + core::Shown(r.ExecutorID, false) + " · истекает " + core::executorDate(r.ExpiresAt)));
    items.push_back(mutedText("Сверьте отпечаток с компьютером. Начальные права: только диагностика. Команды, файлы и "
                              "экран выключены; настройте их после привязки."));
    items.push_back([&, fp, name](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) {
                          return iconButton(x, "pair:approve:" + r.ID, actionable, [&] {
                            // Approval goes through the confirmation card, which repeats the full
                            // fingerprint and expires with the request itself rather than after a
                            // fixed minute. Rejection below is sent at once. Both carry the
                            // revision that was on screen.
                            confirm("Подтвердить привязку",
                                    name + " · ID " + core::Shown(r.ExecutorID, false) + "\nОтпечаток: " + fp +
                                        "\nНачальные разрешения: только диагностика; файлы, команды и экран "
                                        "выключены. Подтвердите совпадение устройства и полного отпечатка.",
                                    "approve", Json{{"requestId", r.ID}, {"revision", r.Revision}}, r.ExpiresAt);
                          }, iconCheckMark, "Подтвердить привязку «" + name + "»");
                        },
                        [&](Ctx& x) {
                          return iconButton(x, "pair:reject:" + r.ID, actionable, [&] {
                            s.Request(v.link, "reject", Json{{"requestId", r.ID}, {"revision", r.Revision}});
                          }, iconCross, "Отклонить привязку «" + name + "»");
                        }});
    });
    // The headline and fingerprint are given to assistive technology as the panel's name and
    // description, so they are heard before the approve and reject buttons.
    return group(ctx, &v.action("a11y:pair:" + r.ID),
                 {.role = Role::kPanel, .name = headline, .description = device + "\n" + print}, [&](Ctx& g) {
      return card(g, [&](Ctx& c) {
        c.cs.min.w = c.cs.max.w;
        return column(c, 8, items);
      });
    });
  }

  // [SECTION] Confirmation

  Dims confirmation(Ctx& ctx) {
    // A copy, because the buttons below reset or change the stored confirmation while this card is
    // still being laid out from its fields.
    const core::ExecutorConfirmation conf = *s.confirmation;
    bool active = false;
    std::string validity;
    std::string confirmLabel = "Подтвердить";
    if (!conf.privileged) {
      // An ordinary confirmation needs fresh data and time left. Once expires is reached the
      // button goes inert, but the card stays open until it is cancelled.
      active = fresh() && now < conf.expires;
      validity = "Действует до: " + core::executorDate(conf.expires) +
                 ". Решение относится только к показанной цели и версии запроса.";
    } else {
      const executor::PrivilegedApproval& ap = *conf.privileged;
      const TimePoint clockNow = a.clock().Now();
      // Two time limits have to hold: the approval's own check in the core and the deadline that
      // openPrivileged put on the local clock.
      const bool timing = core::privilegedActive(s, v.link, ap) && clockNow < conf.deadline;
      const Exec* sel = selectedExecutor();
      // The executor must still be the one selected when the card was opened, the one named in the
      // approval, and ready. Selecting another executor meanwhile disables the button.
      const bool executorOK = timing && s.selected == conf.selected && sel != nullptr &&
                              sel->ID == ap.Capability.ExecutorID && ready(*sel);
      bool snapshotOK = false;
      // The approval is looked up again in the latest snapshot and has to match by id, revision
      // and envelope hash and still be pending. If the snapshot now holds a newer revision, this
      // older card can't be confirmed.
      for (const executor::PrivilegedApproval& x : s.snapshot.PrivilegedApprovals) {
        if (x.ID == ap.ID && x.Revision == ap.Revision && x.EnvelopeHash == ap.EnvelopeHash &&
            core::privilegedValid(x) && x.State == "pending") {
          snapshotOK = true;
        }
      }
      active = executorOK && snapshotOK;
      validity = "Текущий запрос: до " + core::executorDate(conf.expires) + ".";
      if (conf.policySupported) validity += " Постоянное правило действует до отзыва в Nolt.";
      if (!active) validity += " Подтверждение недоступно: срок, связь или состояние изменились.";
      // Whole seconds, cut down and held at zero: 12.9 seconds left shows 12, and a deadline
      // already passed shows 0 rather than a negative number.
      const int64_t left =
          std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(conf.deadline - clockNow).count());
      validity += " Осталось " + std::to_string(left) + " с";
      confirmLabel = "Разрешить один раз";
    }
    std::vector<Widget> items;
    items.push_back(heading(conf.title));
    items.push_back(text(conf.detail, p.Fg, 14));
    if (conf.privileged) {
      if (conf.policySupported) {
        items.push_back([&](Ctx& c) {
          return card(c, [&](Ctx& x) {
            x.cs.min.w = x.cs.max.w;
            return column(x, 8, {heading("Если разрешить всегда", 14),
                                 text(core::privilegedWrap(core::privilegedScope(*conf.privileged)), p.Fg, 14)});
          });
        });
      }
      items.push_back([&](Ctx& c) {
        // The new value is taken from the copy and written to the stored confirmation, so this
        // frame still draws the old state and the details open or close on the next one.
        return textButton(c, "confirm:details", true, [&] { s.confirmation->detailsOpen = !conf.detailsOpen; },
                          "Подробности текущего запроса");
      });
      if (conf.detailsOpen) items.push_back(text(core::privilegedWrap(core::privilegedDetail(*conf.privileged)), p.Fg));
    }
    items.push_back(mutedText(validity));
    items.push_back([&](Ctx& c) {
      std::vector<Widget> buttons;
      buttons.push_back([&](Ctx& x) {
        return textButton(x, "confirm", active, [&] {
          // For a call the operation id is remembered as pending before the request goes out. A
          // missing or non-string id clears it instead of leaving the id of an earlier call.
          if (conf.action == "call") {
            const Json* id = Member(conf.params, "operationId");
            s.pendingOperationID = id != nullptr && id->is_string() ? id->get<std::string>() : "";
          }
          s.Request(v.link, conf.action, conf.params);
        }, confirmLabel);
      });
      if (conf.privileged && conf.policySupported) {
        // The lasting decision needs the policy version in the current snapshot as well as the
        // flag stored when the card was opened, since the server's answer may have changed in
        // between.
        const bool policy = s.snapshot.PrivilegedPolicyVersion == executor::kPrivilegedPolicyVersion;
        buttons.push_back([&, policy](Ctx& x) {
          return textButton(x, "confirm:always", active && policy, [&] {
            const executor::PrivilegedApproval& ap = *conf.privileged;
            // Sends to the same action as the one-time button, but builds its own parameters
            // because the stored ones already carry the decision "approve".
            s.Request(v.link, conf.action,
                      Json{{"approvalId", ap.ID}, {"revision", ap.Revision}, {"decision", "approve_always"},
                           {"envelopeHash", ap.EnvelopeHash}});
          }, "Разрешать всегда");
        });
      }
      buttons.push_back([&](Ctx& x) {
        return textButton(x, "confirm:cancel", true, [&] { s.confirmation.reset(); }, "Отмена");
      });
      return row(c, 8, buttons);
    });
    return group(ctx, &s.confirmation, {.role = Role::kPanel, .name = conf.title, .description = conf.detail},
                 [&](Ctx& g) {
      return card(g, [&](Ctx& c) {
        c.cs.min.w = c.cs.max.w;
        return column(c, 10, items);
      });
    });
  }

  // [SECTION] Operations and scenarios

  std::optional<executor::Operation> buildOperation(bool scenario) {
    // Turns the form's fields into an operation. On invalid input it puts the message into the
    // screen's error text and returns nullopt, so the caller has just to stop.
    executor::Operation op;
    // Editing a scenario starts from its stored operation, so values the form has no field for
    // survive: a saved timeout of 45 seconds is still 45 after the program was changed. If the
    // kind was switched, a blank operation is used and nothing of the old kind remains.
    if (scenario && s.scenarioOperation.Kind == s.taskKind) op = s.scenarioOperation;
    else op.Kind = s.taskKind;
    const std::string path(TrimSpace(v.path.Text()));
    if (s.taskKind == "exec") {
      const std::string program(TrimSpace(v.program.Text()));
      if (program.empty()) {
        s.err = "Укажите программу";
        return std::nullopt;
      }
      std::vector<std::string> argv{program};
      const std::string& args = v.args.Text();
      // Each line is one argument with no quoting or trimming: "-l" and "/tmp" on two lines after
      // the program ls give three entries. An empty field adds none, while a line break at the end
      // adds an empty last argument.
      if (!args.empty()) {
        size_t start = 0;
        for (;;) {
          const size_t nl = args.find('\n', start);
          argv.push_back(args.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
      }
      bool keep = false;
      // The form joins arguments with line breaks, which can't tell one argument containing a
      // break from two arguments. If program and joined text are unchanged, the stored list is
      // kept: the single argument "a\nb" stays single instead of being split on saving.
      if (scenario && !s.scenarioOperation.Argv.empty() && s.scenarioOperation.Argv[0] == program) {
        std::string rest;
        for (size_t i = 1; i < s.scenarioOperation.Argv.size(); ++i) {
          if (i > 1) rest += '\n';
          rest += s.scenarioOperation.Argv[i];
        }
        keep = rest == args;
      }
      if (!keep) op.Argv = std::move(argv);
      op.Cwd = std::string(TrimSpace(v.cwd.Text()));
      // A new task gets 120 seconds. A scenario is saved without a default here, and runForm
      // offers 30 seconds when it finds 0.
      if (!scenario && op.TimeoutSeconds == 0) op.TimeoutSeconds = 120;
    } else if (s.taskKind == "read" || s.taskKind == "write") {
      if (path.empty()) {
        s.err = "Укажите путь к файлу";
        return std::nullopt;
      }
      op.Path = path;
      if (s.taskKind == "write") {
        // The content travels as Base64. When a scenario's text still equals its decoded stored
        // data, the stored encoding is kept byte for byte; otherwise the text is encoded anew.
        auto stored = cloud::Base64Decode(s.scenarioOperation.Data, cloud::Base64Form::kStd);
        if (!(scenario && stored && *stored == v.data.Text())) {
          op.Data = cloud::Base64Encode(v.data.Text(), cloud::Base64Form::kStd);
        }
      }
    } else if (s.taskKind == "network") {
      if (path.empty()) {
        s.err = "Укажите хост:порт";
        return std::nullopt;
      }
      op.Resource = path;
    } else if (s.taskKind == "update-check") {
      // The prefix test also covers an empty field, so no separate message is needed for it.
      if (!path.starts_with("https://")) {
        s.err = "Укажите HTTPS-адрес манифеста";
        return std::nullopt;
      }
      op.Resource = path;
    }
    return op;
  }

  Dims operationForm(Ctx& ctx, const Exec& e) {
    const bool scenario = s.scenarioForm;
    // The first name is the value stored as the operation kind, which buildOperation and the field
    // tests below compare by text; the second is the button's label.
    static const std::pair<const char*, const char*> kinds[] = {
        {"network", "Проверка сети"}, {"info", "Сведения об окружении"}, {"exec", "Команда"},
        {"read", "Чтение файла"},     {"write", "Запись файла"},         {"screen", "Снимок экрана"},
        {"windows", "Окна программ"}, {"update-check", "Проверить обновление"},
    };
    const std::string name = core::Shown(e.Name, false);
    std::vector<Widget> items;
    items.push_back(heading(scenario ? "Сохранить сценарий" : "Новое поручение · " + name));
    if (scenario) {
      items.push_back([&](Ctx& c) { return fieldOf(c, v.scenarioName, false, "Название сценария"); });
      items.push_back([&](Ctx& c) { return fieldOf(c, v.scenarioDescription, true, "Описание"); });
    } else {
      items.push_back(mutedText("Цель: " + name + " · ID " + core::Shown(e.ID, false)));
    }
    items.push_back(mutedText("Действие: " + core::Shown(s.taskKind, false)));
    items.push_back([&](Ctx& c) {
      std::vector<Widget> buttons;
      for (const auto& [kind, labelText] : kinds) {
        buttons.push_back([&, kind, labelText](Ctx& x) {
          return textButton(x, std::string("kind:") + kind, true, [&, kind] { s.taskKind = kind; }, labelText);
        });
      }
      // Two rows, with the first fixed at four buttons. The rest all fall into the second row, so
      // an added kind would lengthen that one; with fewer than four kinds the subspan would reach
      // past the end.
      return column(c, 6, {[&](Ctx& x) { return row(x, 6, std::span(buttons).subspan(0, 4)); },
                           [&](Ctx& x) { return row(x, 6, std::span(buttons).subspan(4)); }});
    });
    const std::string& k = s.taskKind;
    if (k == "network") items.push_back([&](Ctx& c) { return fieldOf(c, v.path, false, "Адрес ресурса: хост:порт"); });
    if (k == "exec") {
      items.push_back([&](Ctx& c) { return fieldOf(c, v.program, false, "Программа или полный путь к приложению"); });
      items.push_back(
          [&](Ctx& c) { return fieldOf(c, v.args, true, "Аргументы: по одному на строку, без shell-кавычек"); });
      items.push_back([&](Ctx& c) { return fieldOf(c, v.cwd, false, "Рабочий каталог"); });
      items.push_back(mutedText("Произвольная команда требует отдельного подтверждения точных параметров."));
    }
    if (k == "read" || k == "write") {
      items.push_back([&](Ctx& c) { return fieldOf(c, v.path, false, "Полный путь к файлу"); });
    }
    if (k == "write") items.push_back([&](Ctx& c) { return fieldOf(c, v.data, true, "Содержимое файла"); });
    if (k == "update-check") {
      items.push_back([&](Ctx& c) { return fieldOf(c, v.path, false, "HTTPS-адрес манифеста издателя"); });
      items.push_back(mutedText("Проверка не устанавливает обновление. Для установки потребуется подтверждение в Nolt "
                                "и заранее настроенный ключ издателя на ПК."));
    }
    items.push_back([&](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) {
                          // A scenario isn't tied to one computer, so saving it needs fresh data
                          // alone. A task also needs the selected executor to be ready.
                          return textButton(x, "task:submit", fresh() && (scenario || ready(e)), [&] { submitForm(e); },
                                            scenario ? "Сохранить сценарий" : "Продолжить");
                        },
                        [&](Ctx& x) { return textButton(x, "task:close", true, [&] { s.newTask = false; }, "Отмена"); }});
    });
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 10, items);
    });
  }

  // Handles both uses of the form. A scenario is sent for saving at once, since nothing runs yet;
  // a task opens the confirmation card. On bad input the function returns before either, leaving
  // the form open with its message.
  void submitForm(const Exec& e) {
    const bool scenario = s.scenarioForm;
    std::optional<executor::Operation> op = buildOperation(scenario);
    if (!op) return;
    if (scenario) {
      const std::string name(TrimSpace(v.scenarioName.Text()));
      if (name.empty()) {
        s.err = "Введите название сценария";
        return;
      }
      executor::Scenario sc{.ID = s.scenarioID, .Name = name, .Description = v.scenarioDescription.Text(),
                            .Version = s.scenarioVersion, .Operation = *op};
      // The record is encoded and parsed back to get a Json value to nest. The dereference relies
      // on the encoder having produced valid JSON.
      s.Request(v.link, "scenarios/save", Json{{"scenario", *ParseJson(executor::EncodeRecord(sc))}});
      return;
    }
    // The id is made before the card opens and travels in its parameters, so the operation the
    // user confirms and the one confirmation() marks as pending are the same.
    const std::string id = core::newID(a.clock());
    confirm("Запустить поручение",
            core::Shown(e.Name, false) + " · ID " + core::Shown(e.ID, false) + "\n" + core::executorOperationText(*op),
            "call",
            Json{{"executorId", e.ID}, {"operationId", id}, {"operation", *ParseJson(executor::EncodeRecord(*op))}},
            now + 60);
    s.newTask = false;
  }

  Dims runForm(Ctx& ctx, const Exec& e) {
    // A copy: both "continue" and "cancel" reset the stored scenario while this form is still
    // using it, and continueRun receives a reference to this copy.
    const executor::Scenario sc = *s.runScenario;
    const bool network = sc.Operation.Kind == "network";
    std::vector<Widget> items;
    items.push_back(heading("Запустить сценарий", 16, 2));
    items.push_back(mutedText(core::Shown(e.Name, false) + " · ID " + core::Shown(e.ID, false)));
    items.push_back(mutedText(core::Shown(sc.Name, false) + " · версия " + std::to_string(sc.Version)));
    if (network) items.push_back([&](Ctx& c) { return fieldOf(c, v.path, false, "Ресурс: хост:порт"); });
    items.push_back([&](Ctx& c) { return fieldOf(c, v.runtimeTimeout, false, "Ограничение времени, секунды (1–120)"); });
    items.push_back([&](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) {
                          return textButton(x, "scenario:continue", fresh() && ready(e), [&] { continueRun(e, sc); },
                                            "Продолжить");
                        },
                        [&](Ctx& x) {
                          return textButton(x, "scenario:cancel", true, [&] { s.runScenario.reset(); }, "Отмена");
                        }});
    });
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 10, items);
    });
  }

  void continueRun(const Exec& e, const executor::Scenario& sc) {
    const std::string& t = v.runtimeTimeout.Text();
    int64_t timeout = 0;
    // The digits and the length are checked before std::stoll, which would throw on other text or
    // on a number out of range. At most four digits get through, and the range test then leaves 1
    // to 120: "120" passes, "121", "0" and "-5" don't.
    bool ok = !t.empty() && t.size() <= 4 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ok) timeout = std::stoll(t);
    if (!ok || timeout < 1 || timeout > 120) {
      s.err = "Укажите время от 1 до 120 секунд";
      return;
    }
    Json params = {{"timeoutSeconds", timeout}};
    // The resource is passed for network scenarios only, matching runForm, which shows its field
    // for that kind alone.
    if (sc.Operation.Kind == "network") params["resource"] = std::string(TrimSpace(v.path.Text()));
    executor::RunParameters run;
    for (const auto& [k, val] : params.items()) run[k] = RawJson::Of(val);
    // Applied here so that bad parameters are caught before anything is confirmed, and so that the
    // card can show the operation as it will run. The request itself carries the scenario's id and
    // version with the parameters, not the resulting operation.
    auto applied = executor::ApplyRunParameters(sc.Operation, run);
    if (!applied) {
      s.err = "Проверьте параметры сценария";
      return;
    }
    confirm("Запустить сценарий",
            core::Shown(e.Name, false) + " · ID " + core::Shown(e.ID, false) + "\n" + core::Shown(sc.Name, false) +
                " · версия " + std::to_string(sc.Version) + "\n" + core::executorOperationText(*applied),
            "scenarios/run",
            Json{{"scenarioId", sc.ID}, {"version", sc.Version}, {"executorId", e.ID},
                 {"operationId", core::newID(a.clock())}, {"parameters", params}},
            now + 60);
    s.runScenario.reset();
  }

  // [SECTION] Frame picture

  // The last fresh frame's picture, fitted into the content width and at
  // most 240 dp of height, through the image cache's textures.
  Dims framePicture(Ctx& ctx) {
    // The caller must have checked that a frame image is present, since it is dereferenced below
    // when the key changes.
    const core::ExecutorFrame& f = s.frame;
    std::string key = "executor-frame";
    for (const std::string* part : std::initializer_list<const std::string*>{&s.server, &s.frameExecutor, &f.SessionID, &f.FrameID}) {
      // A zero byte before each part keeps different combinations apart: "ab" with "c" and "a"
      // with "bc" would otherwise join to the same key and show the wrong picture.
      key += '\0';
      key += *part;
    }
    // The bytes are copied when the key changes, not on each frame; the loader closure then shares
    // that one copy.
    if (v.frameKey != key) {
      v.frameKey = key;
      v.frameBytes = std::make_shared<const std::string>(*s.frameImage);
    }
    std::shared_ptr<chatImage> e = cachedImage(a, key, [bytes = v.frameBytes]() -> Result<std::string> { return *bytes; });
    std::shared_ptr<const imageTexture> tex;
    bool failed = false;
    {
      // The cache entry's fields are read under the cache's lock. The texture pointer is copied
      // out, so drawing goes on after the lock is released.
      std::lock_guard lock(imageCache(a).mu);
      if (!e->loading && e->err.empty()) tex = e->op;
      failed = !e->loading && !e->err.empty();
      e->lastDrawn.store(a.FramesDrawn());
    }
    if (!tex || tex->width <= 0 || tex->height <= 0) {
      return muted(ctx, failed ? "Снимок не удалось показать." : "Загружаем снимок…").Layout(ctx);
    }
    // The smaller ratio wins, so the picture fits both limits and keeps its shape. A 1024×960
    // picture in 640 pixels of width and 240 of height gets min(0.625, 0.25), so it is drawn at
    // 256×240. Ratios above 1 enlarge a small picture.
    const float scale = std::min(float(ctx.cs.max.w) / float(tex->width), float(ctx.Dp(240)) / float(tex->height));
    // The size is cut to whole pixels and kept at 1 or more, so a very long, thin picture can't
    // collapse to nothing.
    const Size box{std::max(1, int(float(tex->width) * scale)), std::max(1, int(float(tex->height) * scale))};
    return Exact(ctx, box, [&](Ctx& c) {
      drawImage(c, tex, box, 0);
      return Dims{box};
    });
  }

  // [SECTION] Job approvals

  Dims approvalBlock(Ctx& ctx, const executor::Approval& ap) {
    // An approval names its job by id. The parameters to be approved come from that job, so
    // without it in the snapshot the block shows a note and no buttons.
    const executor::Job* job = nullptr;
    for (const executor::Job& j : s.snapshot.Jobs) {
      if (j.ID == ap.JobID) {
        job = &j;
        break;
      }
    }
    if (job == nullptr) {
      return muted(ctx, "Подтверждение требует загрузки точных параметров задания. Обновите список.").Layout(ctx);
    }
    const executor::Job j = *job;
    const bool system = j.Operation.Kind == executor::kKindSystemPowerShell;
    // The hash is worked out again from the operation about to be shown and compared with the one
    // in the approval. Approval is thereby tied to what the user reads: if the job's text and the
    // approval differ, the yes button stays inert.
    bool exact = j.ExecutorID == ap.ExecutorID && j.RequestHash == ap.RequestHash &&
                 executor::ActionHash(j.Operation) == ap.RequestHash;
    auto systemRequest = executor::SystemPowerShellOperation(j.Operation);
    if (system) {
      // A system script must in addition parse as a request, and the agent must report the same
      // version of the feature as this code.
      exact = exact && systemRequest.has_value() &&
              s.snapshot.SystemPowerShellVersion == executor::kSystemPowerShellVersion;
    }
    const Exec* sel = selectedExecutor();
    // Approving demands the exact match, a waiting job and a ready executor. Refusing grants
    // nothing, so it needs only fresh data and time left and works even when the job doesn't
    // match.
    const bool approvable = exact && fresh() && now < ap.ExpiresAt && j.State == "awaiting_approval" &&
                            sel != nullptr && ready(*sel);
    const bool rejectable = fresh() && now < ap.ExpiresAt;
    const std::string request = core::Shown(j.ExecutorName, false) + " · ID " + core::Shown(j.ExecutorID, false) +
                                "\nЗадание " + core::Shown(j.ID, false) + " · версия запроса " +
                                std::to_string(ap.Revision) + "\n" + core::executorOperationText(j.Operation) +
                                "\nХэш запроса: " + core::Shown(ap.RequestHash, false);
    const std::string jobID = core::Shown(j.ID, false);
    // An expired approval says so beside its disabled buttons.
    const bool expired = now >= ap.ExpiresAt;
    const Widget expiry =
        expired ? text("Срок подтверждения истёк " + core::executorDate(ap.ExpiresAt) +
                           ". Подтвердить или отклонить задание уже нельзя.",
                       p.Amber)
                : mutedText("Истекает " + core::executorDate(ap.ExpiresAt));
    const Semantics sem{.role = Role::kPanel, .name = "Нужно точное подтверждение", .description = request};
    return group(ctx, &v.action("a11y:approval:" + ap.ID), sem, [&](Ctx& g) { return column(g, 8,
                  {[&](Ctx& c) { return medium(c, "Нужно точное подтверждение", p.Amber, 15).Layout(c); },
                   text(request, p.Fg), expiry,
                   [&](Ctx& c) {
                     return row(c, 8, {[&](Ctx& x) {
                                         return iconButton(x, "approval:yes:" + ap.ID, approvable, [&] {
                                           Json params = {{"approvalId", ap.ID}, {"revision", ap.Revision},
                                                          {"decision", "approve"}};
                                           // System scripts carry a second hash over the parsed
                                           // request. It is parsed again at the click, and if that
                                           // fails no card opens.
                                           if (system) {
                                             auto req = executor::SystemPowerShellOperation(j.Operation);
                                             if (!req) return;
                                             params["systemPowerShellHash"] = executor::SystemPowerShellHash(*req);
                                           }
                                           confirm("Разрешить точное действие", request, "approvals/decide",
                                                   std::move(params), ap.ExpiresAt);
                                         }, iconCheckMark, "Подтвердить точное действие задания " + jobID);
                                       },
                                       [&](Ctx& x) {
                                         return iconButton(x, "approval:no:" + ap.ID, rejectable, [&] {
                                           s.Request(v.link, "approvals/decide",
                                                     Json{{"approvalId", ap.ID}, {"revision", ap.Revision},
                                                          {"decision", "reject"}});
                                         }, iconCross, "Отклонить действие задания " + jobID);
                                       }});
                   }}); });
  }

  // [SECTION] Jobs

  // Segments of one line laid out one after another, each moved to a new
  // line as a whole when it does not fit the rest of the line.
  Dims flow(Ctx& ctx, const std::vector<std::pair<std::string, Color>>& segments, float sp) {
    // Example with room for 100 pixels: pieces of 60 and 30 stand side by side, and a third of 40
    // would reach 130, so it starts a new line below the taller of the first two.
    const int room = ctx.cs.max.w;
    int x = 0, y = 0, lineH = 0, widest = 0;
    for (const auto& [t, c] : segments) {
      if (t.empty()) continue;
      Ctx in = ctx;
      // Each piece is measured without a minimum size and with a very large height limit. One
      // wider than the room wraps inside itself rather than being cut.
      in.cs = Constraints::Loose({room, 1 << 20});
      const Recording r = Record(in, [&](Ctx& z) { return label(z, t, c, sp).Layout(z); });
      // The test for x > 0 lets a piece as wide as the room stay on an empty line instead of
      // leaving a blank one above it.
      if (x > 0 && x + r.dims.size.w > room) {
        y += lineH;
        x = lineH = 0;
      }
      Place(ctx, r, {float(x), float(y)});
      x += r.dims.size.w;
      lineH = std::max(lineH, r.dims.size.h);
      widest = std::max(widest, x);
    }
    return Dims{{widest, y + lineH}};
  }

  // Swaps hyphens for U+2011, at which a line doesn't break, so names and ids stay in one piece.
  // Use it for drawn text only: the result no longer equals the id, and the copy button writes the
  // original.
  static std::string nbHyphens(std::string t) {
    std::string out;
    for (char c : t) {
      if (c == '-') out += "\u2011";
      else out += c;
    }
    return out;
  }

  // Draws a ring behind the stop button from two filled circles, the inner one in the card's
  // colour. With a diameter of 38 and a line of 3 pixels, the inner circle is 32 wide and set in
  // by 3. On another background the inner circle would show.
  Dims stopIcon(Ctx& ctx, bool live, const std::function<Dims(Ctx&)>& button) {
    // The button is recorded first to learn its centre but placed last, so that it lies over the
    // circles.
    const Recording r = Record(ctx, button);
    const int d = ctx.Dp(19);
    const int w = std::max(1, ctx.Dp(1.7f));
    const Color ring = live ? p.Muted : fade(p.Muted, 110);
    const Point centre{float(r.dims.size.w) / 2, float(r.dims.size.h) / 2};
    const Recording outer = Record(ctx, [&](Ctx& c) {
      fillRounded(c, {d, d}, ring, float(d) / 2);
      return Dims{{d, d}};
    });
    const Recording inner = Record(ctx, [&](Ctx& c) {
      fillRounded(c, {d - 2 * w, d - 2 * w}, p.Card, float(d - 2 * w) / 2);
      return Dims{{d - 2 * w, d - 2 * w}};
    });
    Place(ctx, outer, {centre.x - float(d) / 2, centre.y - float(d) / 2});
    Place(ctx, inner, {centre.x - float(d) / 2 + float(w), centre.y - float(d) / 2 + float(w)});
    Place(ctx, r, {0, 0});
    return r.dims;
  }

  // Draws one job as a line with icon, title, state and actions, and its details below when
  // opened. The job is a reference into the snapshot, so the row has to be laid out before the
  // snapshot changes.
  Dims jobRow(Ctx& ctx, const executor::Job& j) {
    const std::string title = core::executorJobTitle(j.Operation);
    const std::string& st = j.State;
    // States named in neither list, such as one for a running job, keep the clock and the accent
    // colour and get the stop button.
    const bool final = st == "succeeded" || st == "failed" || st == "cancelled" || st == "unknown";
    const bool waiting = st == "paused" || st == "gui_paused" || st == "local_input" || st == "awaiting_approval";
    const Icon* ic = &iconClock;
    Color icColor = p.Accent;
    if (st == "succeeded") ic = &iconCheckMark, icColor = p.Green;
    else if (st == "failed") ic = &iconAlertCircle, icColor = p.Red;
    else if (st == "cancelled") ic = &iconCross, icColor = p.Muted;
    else if (st == "unknown") ic = &iconWarning, icColor = p.Amber;
    else if (waiting) ic = &iconHourglass, icColor = p.Amber;
    // The reason comes first, and the outcome is used when there is no reason. With neither, the
    // separator is left out too.
    std::string extra = core::executorJobReason(j);
    if (extra.empty()) extra = core::executorJobOutcome(j);
    std::vector<std::pair<std::string, Color>> status{{core::executorState(st), p.Muted}};
    if (!extra.empty()) {
      status.push_back({" · ", p.Muted});
      status.push_back({extra, st == "failed" ? p.Red : st == "unknown" ? p.Amber : p.Fg});
    }
    if (!j.ThreadID.empty()) {
      status.push_back({" · диалог «" + nbHyphens(core::Shown(j.ThreadID, false)) + "»", p.Muted});
    }
    // The coloured pieces joined into one text, so assistive technology hears a single state line
    // instead of fragments.
    std::string plain;
    for (const auto& seg : status) plain += seg.first;
    const std::pair<core::ExecutorUpdateOffer, bool> update = core::executorVerifiedUpdate(j);
    const core::ExecutorUpdateOffer& offer = update.first;
    const bool verified = update.second;
    const Exec* sel = selectedExecutor();
    // A verified offer alone isn't enough: the job's executor must be the selected one, ready and
    // allowed to run commands. Without that the button is shown but inert.
    const bool canInstall = verified && sel != nullptr && sel->ID == j.ExecutorID && ready(*sel) &&
                            sel->Permissions.Exec && fresh();
    // Looking up a job for the first time adds a closed entry, so rows start folded. The entry's
    // address also serves as the tag of the state line below.
    bool& openSlot = s.jobOpen[j.ID];
    const bool open = openSlot;
    const std::string time = core::executorJobTime(j.CreatedAt, a.clock().Now());
    const Widget main = [&](Ctx& c) {
      std::vector<FlexChild> kids;
      kids.push_back(Rigid([&](Ctx& x) {
        return Inset(x, Edges{2, 0, 0, 10}, [&](Ctx& y) {
          return Exact(y, {y.Dp(20), y.Dp(20)}, [&](Ctx& z) { return icon(z, *ic, icColor); });
        });
      }));
      kids.push_back(Flexed(1, [&](Ctx& x) {
        x.cs.min.w = x.cs.max.w;
        return column(x, 2, {[&](Ctx& y) {
                               LabelStyle t = medium(y, nbHyphens(title), p.Fg, 14);
                               t.maxLines = 2;
                               return t.Layout(y);
                             },
                             [&](Ctx& y) {
                               return semantic(y, &openSlot, Semantics{.role = Role::kLabel, .name = plain},
                                               [&](Ctx& z) { return flow(z, status, 12); });
                             }});
      }));
      if (!time.empty()) {
        kids.push_back(Rigid([&](Ctx& x) {
          return Inset(x, Edges{2, 0, 10, 0}, [&](Ctx& y) { return label(y, time, p.Muted, 12).Layout(y); });
        }));
      }
      kids.push_back(Rigid([&](Ctx& x) {
        return Inset(x, Edges{0, 0, 6, 0}, [&](Ctx& y) {
          std::vector<Widget> acts;
          if (!final) {
            acts.push_back([&](Ctx& z) {
              const bool live = fresh() && !s.busy;
              return stopIcon(z, live, [&](Ctx& w) {
                return iconButton(w, "job:cancel:" + j.ID, fresh(), [&] { stopJob(j, title); }, iconStopSquare,
                                  "Остановить задание «" + title + "»");
              });
            });
          }
          if (verified) {
            acts.push_back([&](Ctx& z) {
              return iconButton(z, "job:update:" + j.ID, canInstall, [&] { installUpdate(j, offer); },
                                iconDownloadTray, "Установить обновление, подпись которого проверил основной агент");
            });
          }
          acts.push_back([&](Ctx& z) {
            return iconButton(z, "job:open:" + j.ID, true, [&] {
              // The layout has already been chosen from the old value, so the change is stored and
              // another frame is asked for.
              s.jobOpen[j.ID] = !open;
              a.Invalidate();
            }, open ? iconChevronUp : iconChevronDown,
                              (open ? "Скрыть подробности задания «" : "Показать подробности задания «") + title + "»");
          });
          return row(y, 2, acts);
        });
      }));
      c.cs.min.w = c.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kStart}.Layout(c, kids);
    };
    // One job for assistive technology: its title, its state line and time.
    const std::string said = time.empty() ? plain : plain + " · " + time;
    return group(ctx, &v.action("a11y:job:" + j.ID), {.role = Role::kListItem, .name = title, .description = said},
                 [&](Ctx& g) {
      return Inset(g, Edges{4, 4, 0, 0}, [&](Ctx& c) {
        c.cs.min.w = c.cs.max.w;
        if (!open) return main(c);
        return column(c, 8, {main, [&](Ctx& x) {
                               return Inset(x, Edges{0, 0, 30, 0}, [&](Ctx& y) {
                                 y.cs.min.w = y.cs.max.w;
                                 return jobDetails(y, j);
                               });
                             }});
      });
    });
  }

  // Goes through the confirmation card because what the job has already done isn't undone. The
  // revision is the one on screen, and the offer to confirm lapses after 60 seconds.
  void stopJob(const executor::Job& j, const std::string& title) {
    confirm("Остановить задание",
            core::Shown(j.ExecutorName, false) + " · " + title + "\nЗадание " + core::Shown(j.ID, false) +
                "\nВыполненные действия не откатываются.",
            "jobs/cancel", Json{{"jobId", j.ID}, {"revision", j.Revision}}, now + 60);
  }

  void installUpdate(const executor::Job& j, const core::ExecutorUpdateOffer& offer) {
    // The update is an ordinary operation built from the offer of the earlier check: the envelope
    // as data and the action hash as resource. Nothing is downloaded here, and the card says that
    // a separate exact approval will follow.
    executor::Operation op{.Kind = std::string(executor::kKindUpdate), .Data = offer.Envelope.str(),
                           .Resource = offer.ActionHash};
    confirm("Установить обновление",
            core::Shown(j.ExecutorName, false) + " · ID " + core::Shown(j.ExecutorID, false) + "\n" +
                core::executorOperationText(op) +
                "\nПотребуется отдельное точное разрешение. Активные задания должны завершиться до истечения "
                "разрешения. При неудачном запуске предусмотрен откат.",
            "call",
            Json{{"executorId", j.ExecutorID}, {"operationId", core::newID(a.clock())},
                 {"operation", *ParseJson(executor::EncodeRecord(op))}},
            now + 60);
  }

  // The unfolded part of a job row. Text that came with the job passes through core::Shown or one
  // of the core's formatting helpers on its way to the screen, while the copy button writes the
  // raw id.
  Dims jobDetails(Ctx& ctx, const executor::Job& j) {
    std::vector<Widget> items;
    items.push_back([&](Ctx& c) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          c, {Rigid([&](Ctx& x) { return label(x, "Задание", p.Muted, 12).Layout(x); }),
              Rigid([](Ctx& x) { return Spacer(x, 6, 0); }),
              Rigid([&](Ctx& x) { return label(x, core::Shown(j.ID, false), p.Fg, 12).Layout(x); }),
              Rigid([](Ctx& x) { return Spacer(x, 6, 0); }),
              Rigid([&](Ctx& x) {
                return iconButton(x, "job:copy:" + j.ID, true, [&] { CurrentClipboard().Write(kTypeText, j.ID); },
                                  iconTwoSheets, "Копировать ID задания");
              })});
    });
    items.push_back(mutedText("Создано: " + core::executorDate(j.CreatedAt)));
    if (!j.ScenarioID.empty()) {
      items.push_back(mutedText("Сценарий " + core::Shown(j.ScenarioID, false) + " · версия " +
                                std::to_string(j.ScenarioVersion)));
    }
    if (j.Operation.Kind == "exec" && !j.Operation.Argv.empty()) {
      items.push_back(mutedText("Команда"));
      std::vector<std::string> shownArgv;
      for (const std::string& arg : j.Operation.Argv) shownArgv.push_back(core::Shown(arg, false));
      items.push_back(text(core::executorCommandLine(shownArgv, false), p.Fg));
    }
    items.push_back(mutedText("Действие"));
    items.push_back(text(core::executorOperationText(j.Operation), p.Fg));
    // A screenshot's result is an image, so it isn't printed as text here; jobsTab draws the
    // latest picture. A result that formats to nothing gets no heading.
    if (!j.Result.empty() && j.Operation.Kind != "screen") {
      const std::string result = core::executorJobResult(j.Result);
      if (!result.empty()) {
        items.push_back(mutedText("Результат"));
        items.push_back(text(core::Shown(result, true), p.Fg));
      }
    }
    if (!j.Error.empty()) {
      items.push_back(mutedText("Код ошибки"));
      items.push_back(text(core::Shown(j.Error, true), p.Fg));
    }
    if (j.State == "unknown") {
      items.push_back(text("Результат неизвестен. Проверьте состояние на компьютере до нового запуска; "
                           "автоматического повтора нет.",
                           p.Amber));
    }
    // A cancelled or failed job without a result has nothing to fetch. In other cases the button
    // stays, so the result of a job still running can be asked for later.
    if ((j.State == "cancelled" || j.State == "failed") && j.Result.empty()) {
      items.push_back(mutedText("Результата нет."));
    } else {
      items.push_back([&](Ctx& c) {
        return textButton(c, "job:get:" + j.ID, fresh(), [&] { s.Request(v.link, "jobs/get", Json{{"jobId", j.ID}}); },
                          "Посмотреть результат");
      });
    }
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 6, items);
    });
  }

  // [SECTION] Privileged actions

  std::vector<Widget> privilegedSection(Ctx& ctx, const Exec& e) {
    std::vector<Widget> rows;
    rows.push_back(heading("Системные операции", 16, 2));
    const executor::Snapshot& snap = s.snapshot;
    // With another version the helper's status and enrolment are left out in favour of a note. The
    // approvals, jobs and rules below are still listed from the snapshot.
    if (snap.PrivilegedVersion != executor::kPrivilegedVersion) {
      rows.push_back(mutedText("Поддержка v2 не подтверждена. Обновите основной агент."));
    } else {
      const executor::PrivilegedStatus* last = nullptr;
      for (const executor::PrivilegedStatus& st : snap.PrivilegedStatuses) {
        // No break, so with several statuses for one executor the last decides whether enrolment
        // is needed, while each of them gets its own line below.
        if (st.ExecutorID == e.ID) last = &st;
      }
      const bool needed = last == nullptr || last->Reason == "protected_broker_not_enrolled" ||
                          last->Reason == "native_worker_unavailable";
      std::vector<Widget> enroll = enrollment(ctx, e.ID, needed);
      // Enrolment rows replace the status lines. An empty result means there is nothing to enrol
      // or follow, and the helper's state is shown instead.
      if (!enroll.empty()) {
        for (Widget& w : enroll) rows.push_back(std::move(w));
      } else {
        const int64_t pnow = core::privilegedNow(s, v.link);
        for (const executor::PrivilegedStatus& st : snap.PrivilegedStatuses) {
          if (st.ExecutorID != e.ID) continue;
          // The helper counts as ready only while the proof is valid, judged by the privileged
          // clock. A status still saying "ready" after ValidUntil is shown as blocked.
          const bool ok = fresh() && st.NativeReady && st.State == "ready" && pnow < st.ValidUntil;
          std::string line = ok ? "Помощник готов" : "Системное управление заблокировано";
          // A status with no reason shows its head alone, with no separator left hanging.
          if (const std::string why = reasonText(st.Reason); !why.empty()) line += " · " + why;
          rows.push_back(mutedText(std::move(line)));
        }
        if (last == nullptr) rows.push_back(mutedText("Недоступны: нет работающего системного помощника."));
      }
    }
    for (const executor::PrivilegedApproval& ap : snap.PrivilegedApprovals) {
      if (ap.Capability.ExecutorID != e.ID || ap.State != "pending") continue;
      // An approval that fails the check is reported but gets no buttons, so it can be neither
      // granted nor refused here.
      if (!core::privilegedValid(ap)) {
        rows.push_back(mutedText("Некорректное системное подтверждение. Действия заблокированы."));
        continue;
      }
      const int64_t left = std::max<int64_t>(0, ap.Capability.ExpiresAt - core::privilegedNow(s, v.link));
      const std::string until = "Действует до " + core::executorDate(ap.Capability.ExpiresAt);
      // The yes button here merely opens the card, and confirmation() tests the same approval
      // again before it is sent. Refusing is sent from here directly.
      const bool enabled = core::privilegedActive(s, v.link, ap) && ready(e);
      // One panel, so a reader hears what is asked before the two buttons;
      // its description leaves out the countdown, which changes every second.
      const Widget decide = [&, ap, enabled](Ctx& c) {
        const Json params = {{"approvalId", ap.ID}, {"revision", ap.Revision}, {"envelopeHash", ap.EnvelopeHash}};
        return row(c, 8, {[&](Ctx& x) {
                            return iconButton(x, "privileged:no:" + ap.ID, enabled, [&] {
                              Json deny = params;
                              deny["decision"] = "deny";
                              s.Request(v.link, "privileged/approvals/decide", std::move(deny));
                            }, iconCross, "Отклонить системное действие " + core::Shown(ap.ID, false));
                          },
                          [&](Ctx& x) {
                            return iconButton(x, "privileged:yes:" + ap.ID, enabled, [&] { openPrivileged(ap); },
                                              iconCheckMark, "Проверить системное действие " + core::Shown(ap.ID, false));
                          }});
      };
      const std::vector<Widget> parts = {
          [](Ctx& c) { return medium(c, kPrivilegedTitle, c.kit->p.Amber, 14).Layout(c); },
          text(core::privilegedWrap(core::privilegedSummary(ap)), p.Fg, 14),
          heading("Подробности разрешения", 12),
          text(core::privilegedWrap(core::privilegedDetail(ap)), p.Fg, 12),
          mutedText(until + " · осталось " + std::to_string(left < 1 ? 0 : left) + " с"),
          decide};
      const Semantics sem{.role = Role::kPanel, .name = std::string(kPrivilegedTitle),
                          .description = core::privilegedSummary(ap) + "\nПодробности разрешения: " +
                                         core::privilegedDetail(ap) + "\n" + until};
      // These rows run after this function has returned, so the key, the description and the parts
      // are captured by value; a reference to a local would dangle.
      rows.push_back([this, key = "a11y:privileged:" + ap.ID, sem, parts](Ctx& c) {
        return group(c, &v.action(key), sem, [&](Ctx& g) { return column(g, 8, parts); });
      });
    }
    for (const executor::PrivilegedJob& j : snap.PrivilegedJobs) {
      if (j.ExecutorID != e.ID) continue;
      rows.push_back(mutedText("Системное задание " + core::Shown(j.ID, false) + " · " + core::executorState(j.State) +
                               " · " + core::Shown(j.Error, false)));
    }
    for (Widget& w : rulesBlock(e)) rows.push_back(std::move(w));
    rows.push_back(mutedText(snap.ExecRulesVersion == executor::kExecRulesVersion
                                 ? "Для запросов без активного постоянного разрешения нужно подтверждение. Пароли и "
                                   "MFA — только средствами ОС. Пауза прекращает автозапуск; отзыв не отменяет уже "
                                   "выполненное."
                                 : "Для запросов без активного постоянного разрешения нужно подтверждение. Пароли и "
                                   "MFA — только средствами ОС. Пауза разрешения прекращает новые выдачи; Stop "
                                   "останавливает управление исполнителем."));
    return rows;
  }

  // An empty reason gives an empty text, which the caller uses to leave out the separator. A code
  // not listed here gets the general sentence and isn't shown raw.
  static std::string reasonText(const std::string& reason) {
    if (reason.empty()) return "";
    if (reason == "native_worker_unavailable") return "Нет работающего системного помощника.";
    if (reason == "fresh_broker_proof_required") return "Готовность помощника не подтверждена. Проверьте подключение.";
    if (reason == "protected_broker_not_enrolled") return "Системный помощник не привязан.";
    return "Системный помощник недоступен. Проверьте его локальное состояние.";
  }

  // Unlike confirm(), this fills the privileged part, which switches confirmation() to the
  // stricter checks. It also stores the selection of this moment, so that choosing another
  // executor later disables the card.
  void openPrivileged(const executor::PrivilegedApproval& ap) {
    // The remaining time is measured on the privileged clock and then added to the local one. With
    // an expiry at 1000 and a privileged time of 940, the deadline is 60 seconds from now, even if
    // the local clock reads something else.
    const int64_t left = ap.Capability.ExpiresAt - core::privilegedNow(s, v.link);
    core::ExecutorConfirmation c;
    c.title = "Подтвердить системное действие";
    c.detail = core::privilegedWrap(core::privilegedSummary(ap)) + "\nПароли и MFA вводит пользователь средствами ОС.";
    c.policySupported = s.snapshot.PrivilegedPolicyVersion == executor::kPrivilegedPolicyVersion;
    c.selected = s.selected;
    c.action = "privileged/approvals/decide";
    c.params = {{"approvalId", ap.ID}, {"revision", ap.Revision}, {"decision", "approve"},
                {"envelopeHash", ap.EnvelopeHash}};
    c.expires = ap.Capability.ExpiresAt;
    c.privileged = ap;
    c.deadline = a.clock().Now() + std::chrono::seconds(left);
    s.confirmation = std::move(c);
  }

  // [SECTION] Permanent rules

  bool hostLinked() const {
    // Weaker than fresh(): it says that the same connection is still up, not that the data is
    // recent. The generation has to match, so a server that came back on a new connection doesn't
    // count until the screen has taken over its number.
    const core::ExecutorScreenLink::HostView h = v.link.host(s.server);
    return h.exists && h.online && h.generation == s.generation;
  }

  // Same press and busy rules as iconButton, drawn in the style of the dialogue header.
  Dims ruleIcon(Ctx& ctx, const std::string& key, bool enabled, const std::function<void()>& run, const Icon& ic,
                const std::string& tip) {
    executorAction& act = v.action(key);
    const bool live = enabled && !s.busy;
    if (act.button.Clicked(ctx) && live) run();
    Ctx in = live ? ctx : ctx.Blocked();
    return dialogueHeaderIconBtn(in, act.tip, act.button, ic, live ? p.Muted : fade(p.Muted, 110), tip);
  }

  Dims ruleBadge(Ctx& ctx, const std::string& state, bool inactive) {
    std::string t = "Активно";
    Color c = p.Green;
    // The order matters: revoked wins over everything, and a rule that no longer applies is shown
    // so even if its state says paused or active.
    if (state == "revoked") t = "Отозвано", c = p.Muted;
    else if (inactive) t = "Не действует", c = p.Amber;
    else if (state == "paused") t = "Приостановлено", c = p.Amber;
    const Recording r = Record(ctx, [&](Ctx& x) {
      return Inset(x, Edges{2, 2, 8, 8}, [&](Ctx& y) { return label(y, t, c, 11).Layout(y); });
    });
    const Size sz = r.dims.size;
    // The outline is made of two filled shapes, the face being 1 pixel smaller on each side. For a
    // badge of 40×18 the radius is 9, and the face is 38×16 with radius 8. The text was recorded
    // first for its size and is placed last, on top.
    const float radius = float(sz.h / 2);
    const Recording back = Record(ctx, [&](Ctx& x) {
      fillRounded(x, sz, fade(c, 140), radius);
      return Dims{sz};
    });
    const Recording face = Record(ctx, [&](Ctx& x) {
      fillRounded(x, {sz.w - 2, sz.h - 2}, p.Card, std::max(0.f, radius - 1));
      return Dims{{sz.w - 2, sz.h - 2}};
    });
    Place(ctx, back, {0, 0});
    Place(ctx, face, {1, 1});
    Place(ctx, r, {0, 0});
    return r.dims;
  }

  std::vector<Widget> rulesBlock(const Exec& e) {
    std::vector<Widget> rows;
    const executor::Snapshot& snap = s.snapshot;
    rows.push_back(heading("Постоянные разрешения", 16, 2));
    // The message is shown only for the server it was stored for, so it doesn't follow the user to
    // another one.
    if (s.policyOwner == s.server && !s.policyMessage.empty()) rows.push_back(mutedText(s.policyMessage));
    const bool privileged = snap.PrivilegedPolicyVersion == executor::kPrivilegedPolicyVersion;
    const bool exec = snap.ExecRulesVersion == executor::kExecRulesVersion;
    const bool system = snap.SystemPowerShellVersion == executor::kSystemPowerShellVersion;
    // The note about missing support appears when none of the three kinds is supported; one is
    // enough for the lists below.
    if (!privileged && !exec && !system) {
      rows.push_back(mutedText("Постоянные разрешения не поддерживаются. Обновите основной агент."));
      return rows;
    }
    const size_t before = rows.size();
    // execRules and systemRules test their version themselves, so they are called without a
    // condition; privilegedRules doesn't, so the test stands here. Comparing the row count
    // afterwards tells whether any of them added something.
    execRules(rows, e);
    systemRules(rows, e);
    if (privileged) privilegedRules(rows, e);
    if (rows.size() == before) rows.push_back(mutedText("Постоянных разрешений пока нет"));
    return rows;
  }

  // Also waits for a rule change still pending, so pause and revoke can't be pressed again on a
  // state that is about to change.
  bool ruleButtons() const { return fresh() && !s.policyPending; }

  void execRules(std::vector<Widget>& rows, const Exec& e) {
    if (s.snapshot.ExecRulesVersion != executor::kExecRulesVersion) return;
    for (const executor::ExecRule& r : s.snapshot.ExecRules) {
      if (r.ExecutorID != e.ID) continue;
      // A rule that fails the check is still mentioned, so the user knows it exists, but gets no
      // controls.
      if (!core::execRuleValid(r)) {
        rows.push_back(mutedText("Неизвестное постоянное разрешение. Управление недоступно."));
        continue;
      }
      rows.push_back([&, r](Ctx& c) { return execRuleCard(c, e, r); });
    }
  }

  Dims execRuleCard(Ctx& ctx, const Exec& e, const executor::ExecRule& r) {
    // A rule belongs to the executor generation it was made for. After the generation has moved
    // on, say from 4 to 5, a rule of 4 is marked as not in effect and can still be revoked but not
    // paused.
    const bool inactive = r.State != "revoked" && r.Generation != e.Generation;
    const bool enabled = ruleButtons();
    const std::string name = core::Shown(e.Name, false);
    const std::string suffix = "только эта команда, " + name;
    std::string usage = name + " · до отзыва · запусков без запроса: " + std::to_string(r.Uses);
    if (const std::string at = execClock(r.LastUsedAt); !at.empty()) usage += ", последний " + at;
    std::vector<Widget> items;
    items.push_back([&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          c, {Flexed(1, [&](Ctx& x) { return medium(x, "Только эта команда", p.Fg, 14).Layout(x); }),
              Rigid([&](Ctx& x) { return ruleBadge(x, r.State, inactive); })});
    });
    items.push_back([&](Ctx& c) { return execCommandFlow(c, core::execCommandTokens(r.Argv), size_t(-1)); });
    items.push_back(mutedText("Программа " + core::Shown(r.Argv[0], false) + "\nПапка " +
                              (r.Cwd.empty() ? std::string("по умолчанию исполнителя") : core::Shown(r.Cwd, false)) +
                              "\n" + usage));
    if (inactive) items.push_back(text("Привязка или права изменились — нужно новое разрешение", p.Amber));
    // The explanations of pause and revoke describe what happens next, so they appear only with a
    // live link. Without one a single note says that the state is the last known.
    if (hostLinked()) {
      if (r.State == "paused" && !inactive) {
        items.push_back(mutedText("Автозапуск остановлен: та же команда снова приходит карточкой. Чтобы включить, "
                                  "выберите «Разрешать эту команду всегда» в новом запросе."));
      } else if (r.State == "revoked") {
        items.push_back(mutedText("Следующий запуск этой команды потребует подтверждения. Уже выполненное не отменяется."));
      }
    } else {
      items.push_back(mutedText("Показано последнее известное состояние. Пауза и отзыв недоступны до восстановления связи."));
    }
    if (r.State != "revoked") {
      items.push_back([&](Ctx& c) {
        std::vector<Widget> buttons;
        auto send = [&](const char* decision) {
          // The revision shown goes along with the decision. r is the copy captured by execRules,
          // so the request matches the card on screen.
          s.Request(v.link, "rules/update", Json{{"ruleId", r.ID}, {"revision", r.Revision}, {"decision", decision}});
        };
        if (r.State == "active" && !inactive) {
          buttons.push_back([&](Ctx& x) {
            return ruleIcon(x, "execrule:pause:" + r.ID, enabled, [&] { send("pause"); }, iconPause,
                            "Приостановить разрешение: " + suffix);
          });
        }
        buttons.push_back([&](Ctx& x) {
          return ruleIcon(x, "execrule:revoke:" + r.ID, enabled, [&] { send("revoke"); }, iconShieldOff,
                          "Отозвать разрешение: " + suffix);
        });
        return row(c, 8, buttons);
      });
    }
    Ctx wide = ctx;
    wide.cs.min.w = wide.cs.max.w;
    return surface(wide, p.Panel, 10, Edges::All(12), [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 8, items);
    });
  }

  void systemRules(std::vector<Widget>& rows, const Exec& e) {
    if (s.snapshot.SystemPowerShellVersion != executor::kSystemPowerShellVersion) return;
    bool headed = false;
    for (const executor::SystemPowerShellRule& r : s.snapshot.SystemPowerShellRules) {
      if (r.ExecutorID != e.ID) continue;
      // The heading is added with the first rule of this executor, so without one the section
      // stays empty and rulesBlock can show its "none yet" line.
      if (!headed) {
        rows.push_back(heading("Фоновый PowerShell · SYSTEM", 15, 3));
        headed = true;
      }
      if (!core::systemPowerShellRuleValid(r)) {
        rows.push_back(mutedText("Некорректное разрешение SYSTEM. Управление недоступно"));
        continue;
      }
      rows.push_back([&, r](Ctx& c) { return systemRuleCard(c, e, r); });
    }
  }

  Dims systemRuleCard(Ctx& ctx, const Exec& e, const executor::SystemPowerShellRule& r) {
    const bool inactive = r.Generation != e.Generation;
    const bool enabled = ruleButtons();
    // The open question "revoke?" is stored as this text rather than as a flag. If rule r7 goes
    // from revision 2 to 3 while the question is open, "srv:1:r7:2" no longer matches and the
    // plain revoke button returns, so a yes can't hit a rule that has changed.
    const std::string ask = s.server + ":" + std::to_string(s.generation) + ":" + r.ID + ":" + std::to_string(r.Revision);
    auto send = [&](const char* decision) {
      s.Request(v.link, "system-powershell/rules/update",
                Json{{"ruleId", r.ID}, {"revision", r.Revision}, {"decision", decision}, {"executorId", e.ID}});
    };
    std::vector<Widget> items;
    items.push_back(heading("SYSTEM · только этот скрипт", 14));
    items.push_back([&](Ctx& c) { return ruleBadge(c, r.State, inactive); });
    items.push_back(execMonoBox(core::Shown(r.Request.Script, true), 0));
    items.push_back(mutedText("Таймаут " + std::to_string(r.Request.TimeoutSeconds) + " с · использований " +
                              std::to_string(r.Uses) + " · " + core::executorDate(r.LastUsedAt) +
                              "\nБез окна и UAC. Уже переданная команда может завершиться; выполненное не отменяется."));
    if (r.State != "revoked") {
      items.push_back([&](Ctx& c) {
        std::vector<Widget> buttons;
        if (r.State == "active" && !inactive) {
          buttons.push_back([&](Ctx& x) {
            return ruleIcon(x, "system:pause:" + r.ID, enabled, [&] { send("pause"); }, iconPause,
                            "Приостановить разрешение SYSTEM");
          });
        }
        // Revoking takes two steps: the icon stores the question, and the next frame shows yes and
        // cancel in its place. Storing the text for another rule closes the question here, so one
        // is open at a time.
        if (s.systemRevokeAsk != ask) {
          buttons.push_back([&](Ctx& x) {
            return ruleIcon(x, "system:revoke:" + r.ID, enabled, [&] { s.systemRevokeAsk = ask; }, iconShieldOff,
                            "Отозвать разрешение SYSTEM");
          });
        } else {
          buttons.push_back([&](Ctx& x) {
            return textButton(x, "system:revoke:yes:" + ask, enabled, [&] {
              // The question is closed before the request is sent, so the two buttons don't remain
              // for a rule already being revoked.
              s.systemRevokeAsk.clear();
              send("revoke");
            }, "Отозвать");
          });
          buttons.push_back([&](Ctx& x) {
            return textButton(x, "system:revoke:no:" + ask, true, [&] { s.systemRevokeAsk.clear(); }, "Отмена");
          });
        }
        return row(c, 8, buttons);
      });
    }
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 8, items);
    });
  }

  void privilegedRules(std::vector<Widget>& rows, const Exec& e) {
    for (const executor::PrivilegedRule& r : s.snapshot.PrivilegedRules) {
      if (r.ExecutorID != e.ID) continue;
      if (!core::privilegedRuleValid(r)) {
        rows.push_back(mutedText("Неизвестное постоянное разрешение. Управление недоступно."));
        continue;
      }
      const std::string title = core::privilegedActionClass(r.ActionKind) + " · " +
                                core::privilegedDomainScope(r.TargetDomain);
      rows.push_back(heading(title, 14));
      rows.push_back(mutedText("Исполнитель: " + core::Shown(e.Name, false) + " · " + core::Shown(e.ID, false) + " · " +
                               core::ruleStateLabel(r.State)));
      // Unlike the command rules, the link note is added next to the state notes and doesn't
      // replace them.
      if (!hostLinked()) rows.push_back(mutedText("Нет связи. Действия недоступны; показано последнее известное состояние."));
      if (r.State == "paused") {
        rows.push_back(mutedText("Разрешение приостановлено. Новые действия по правилу не разрешаются. Для повторного "
                                 "разрешения откройте новый запрос."));
      }
      if (r.State == "revoked") {
        rows.push_back(mutedText("Следующий запрос потребует подтверждения. Уже переданное действие может выполняться."));
        // A revoked rule keeps its heading and note but has no actions left, so the button row is
        // skipped.
        continue;
      }
      // Rule and title are copied because the row runs after this loop has moved on. The executor
      // is held by reference, to the copy that detail keeps until its card is laid out.
      rows.push_back([&, r, title](Ctx& c) {
        const bool enabled = ruleButtons();
        auto send = [&](const char* decision) {
          s.Request(v.link, "privileged/rules/update",
                    Json{{"ruleId", r.ID}, {"revision", r.Revision}, {"decision", decision}});
        };
        std::vector<Widget> buttons;
        if (r.State == "active") {
          buttons.push_back([&](Ctx& x) {
            return ruleIcon(x, "rule:pause:" + r.ID, enabled, [&] { send("pause"); }, iconPause,
                            "Приостановить разрешение: " + title);
          });
        }
        buttons.push_back([&](Ctx& x) {
          return ruleIcon(x, "rule:revoke:" + r.ID, enabled, [&] { send("revoke"); }, iconShieldOff,
                          "Отозвать разрешение: " + title);
        });
        return row(c, 8, buttons);
      });
    }
  }

  // [SECTION] Protected service enrolment

  Dims enrollBadge(Ctx& ctx, Color c, const std::string& t) {
    Ctx loose = ctx;
    // Drops the minimum width passed down by the list, so the badge is as wide as its text instead
    // of filling the row.
    loose.cs.min.w = 0;
    return surface(loose, fade(c, 40), 10, Edges{3, 3, 8, 8}, [&](Ctx& x) { return status(x, c, t); });
  }

  Widget enrollNotice(std::string title, Color c, std::string body) {
    return [this, title = std::move(title), c, body = std::move(body)](Ctx& ctx) {
      Ctx wide = ctx;
      wide.cs.min.w = wide.cs.max.w;
      return surface(wide, p.Card2, 8, Edges{10, 10, 12, 12}, [&](Ctx& x) {
        return column(x, 4, {[&](Ctx& y) { return medium(y, title, c, 13).Layout(y); }, mutedText(body)});
      });
    };
  }

  Widget enrollRow(std::string l, std::string value) {
    return [this, l = std::move(l), value = std::move(value)](Ctx& ctx) {
      ctx.cs.min.w = ctx.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          ctx, {Flexed(1, [&](Ctx& x) { return label(x, l, p.Muted, 12).Layout(x); }),
                Rigid([&](Ctx& x) { return medium(x, value, p.Fg, 12).Layout(x); })});
    };
  }

  Widget enrollButton(std::string name, std::string labelText, bool primary, bool enabled, std::function<void()> click) {
    return [this, name = std::move(name), labelText = std::move(labelText), primary, enabled,
            click = std::move(click)](Ctx& ctx) {
      executorAction& act = v.action("enroll:" + name);
      // Enrolment has a busy flag of its own, so these buttons wait for enrolment requests and not
      // for the screen's other ones.
      const bool live = enabled && !v.enroll.busy;
      if (act.button.Clicked(ctx) && live) click();
      return semantic(ctx, &act.button, Semantics{.role = Role::kButton, .name = labelText}, [&](Ctx& c) {
        if (live) return button(c, act.button, labelText, primary, false);
        Ctx off = c.Blocked();
        return surface(off, p.Card2, 10, Edges{8, 8, 14, 14},
                       [&](Ctx& y) { return label(y, labelText, p.Muted, 13).Layout(y); });
      });
    };
  }

  static std::string clockOf(int64_t unix) {
    const time_t t = time_t(unix);
    const std::tm tm = platform::LocalTime(t);
    // "%H:%M" gives five characters and the terminator, for example "09:05", which fits the eight
    // bytes. The time is local, without a date.
    char buf[8];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    return buf;
  }

  // Builds the enrolment rows for the current phase and returns none when there is nothing to
  // show. The rows run later in the same frame, so their closures keep ids, commands and texts by
  // value and reach the enrolment state through this object.
  std::vector<Widget> enrollment(Ctx& ctx, const std::string& executorID, bool needed) {
    core::EnrollState& en = v.enroll;
    // The order counts: the state is first bound to this server, generation and executor, then
    // polled, and only then is the phase read. A change of target empties the code field, so
    // digits typed for one computer aren't offered for another.
    if (en.Reset(s.server, s.generation, executorID)) v.enrollCode.SetText("");
    en.Poll(v.link);
    // The request for clearing the field is taken and reset in one step, so the field is emptied
    // once and later typing stays.
    if (std::exchange(en.clearCode, false)) v.enrollCode.SetText("");
    const core::EnrollPhase ph = en.Phase(now);
    using P = core::EnrollPhase;
    // When the helper works, the section still appears for an enrolment under way or just
    // finished; otherwise the empty result lets privilegedSection list the statuses.
    if (!needed && ph != P::kEnrolled && ph != P::kWaiting && ph != P::kCode && !en.active) return {};
    // Asks for a frame when the next poll is due, since Poll is called from drawing and an idle
    // window would otherwise not get to it.
    ctx.RedrawAt(en.PollDue(v.link));
    std::vector<Widget> rows;
    // Until the first answer there is no phase to trust, so a waiting line or the failure is shown
    // alone.
    if (!en.loaded) {
      rows.push_back(mutedText(en.failure.empty() ? "Проверяем состояние системной службы…" : en.failure));
      return rows;
    }
    const bool online = hostLinked();
    const std::string& id = en.executor;
    const std::string expiry = clockOf(en.view.ExpiresAt);
    // Holds the executor id by value and looks up the enrolment state at the click, because the
    // buttons are pressed after this function has returned.
    auto send = [this, id](const std::string& action, Json params) { v.enroll.Request(v.link, action, std::move(params)); };
    switch (ph) {
      case P::kNone: {
        // The command is built from the owner key's digest and is empty when that has the wrong
        // form. Both buttons then go inert, and the red note is shown if a digest did arrive.
        const std::string command = core::enrollInstallCommand(en.view.OwnerKeyDigest);
        const bool digest = !command.empty();
        rows.push_back([this](Ctx& c) { return enrollBadge(c, p.Amber, "Служба не подключена"); });
        rows.push_back(mutedText("Системное управление заблокировано, пока служба не подключена."));
        rows.push_back(text(std::string("1. Скачайте установщик службы на ПК (") + std::string(core::BrokerDownloadHost()) +
                                " → «Загрузки»).\n2. Запустите его этой командой (Win+R):",
                            p.Fg, 13));
        if (digest) {
          rows.push_back([this, command](Ctx& c) {
            Ctx wide = c;
            wide.cs.min.w = wide.cs.max.w;
            return surface(wide, p.Card2, 8, Edges::All(10), [&](Ctx& x) {
              x.cs.min.w = x.cs.max.w;
              return mono(x, core::privilegedWrap(command), p.Fg).Layout(x);
            });
          });
        } else if (!en.view.OwnerKeyDigest.empty()) {
          rows.push_back(text("Основной агент передал ключ владельца в неверном виде. Команда не показана: обновите "
                              "основной агент.",
                              p.Red));
        }
        rows.push_back(mutedText("Если сохранили файл в другую папку, укажите её."));
        rows.push_back(text("3. Подтвердите запрос Windows (UAC) — нужен пароль администратора ПК.\n4. Нажмите "
                            "«Подключить службу».",
                            p.Fg, 13));
        rows.push_back([=, this](Ctx& c) {
          return row(c, 8, {enrollButton("copy", "Копировать команду", false, digest, [this, command] {
                              // The command as built, without the break opportunities of its display.
                              CurrentClipboard().Write(kTypeText, command);
                              v.enroll.notice = std::string(core::kEnrollCopied);
                            }),
                            enrollButton("offer", "Подключить службу", true, online && digest,
                                         [=] { send("offer", Json{{"executorId", id}}); })});
        });
        rows.push_back(mutedText("Если служба ещё не установлена, Nolt будет ждать её до 15 минут."));
        break;
      }
      // The computer does the next step by itself, so the one action offered here is to cancel,
      // and it needs a live link.
      case P::kWaiting:
        rows.push_back([this](Ctx& c) { return enrollBadge(c, p.Amber, "Ожидаем ответ службы на ПК"); });
        rows.push_back(enrollRow("Запрос на подключение", "действует до " + expiry));
        rows.push_back(enrollNotice("ПК должен быть в сети", p.Fg,
                                    "Исполнитель сам передаст запрос службе. Ничего нажимать на ПК не нужно."));
        rows.push_back(enrollButton("cancel", "Отменить", false, online, [=] { send("cancel", Json{{"executorId", id}}); }));
        break;
      case P::kCode: {
        rows.push_back([this](Ctx& c) { return enrollBadge(c, p.Amber, "Сверьте код с экраном ПК"); });
        rows.push_back(mutedText("Откройте Nolt Executor на ПК — там показан код из 12 символов. Действует до " +
                                 expiry + "."));
        rows.push_back([this, prefix = core::Shown(en.view.CodePrefix, false)](Ctx& c) {
          LabelStyle m = mono(c, prefix + "••••", p.Fg);
          m.size = 22;
          return m.Layout(c);
        });
        rows.push_back(mutedText(std::string(kEnrollCodeCaption)));
        rows.push_back([this](Ctx& c) {
          c.cs.min.w = c.cs.max.w;
          Editor& ed = v.enrollCode;
          ed.SingleLine = true;
          Ctx in = v.enroll.busy ? c.Blocked() : c;
          const Dims d = field(in, ed, "4 символа", true, float(in.Dp(44)), kEnrollCodeCaption);
          std::string up;
          size_t runes = 0;
          // Walks the text by whole UTF-8 characters, taking the length from the lead byte, keeps
          // the first four and raises ASCII letters: "ab3de" becomes "AB3D". Cutting by bytes
          // could split a character in two.
          for (size_t i = 0; i < ed.Text().size() && runes < 4; ++runes) {
            const unsigned char b = static_cast<unsigned char>(ed.Text()[i]);
            const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
            std::string ch = ed.Text().substr(i, n);
            if (ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z') ch[0] = char(ch[0] - 'a' + 'A');
            up += ch;
            i += n;
          }
          // Written back only if something changed, so ordinary typing doesn't reset the editor on
          // each frame.
          if (up != ed.Text()) ed.SetText(up);
          return d;
        });
        // Empty until the typed text makes a valid answer, which keeps the confirm button inert.
        // It is worked out while the rows are built, before the field handles this frame's input,
        // so the button follows the text one frame later.
        const std::optional<Json> confirmParams = core::enrollConfirmParams(id, v.enrollCode.Text());
        rows.push_back([=, this](Ctx& c) {
          return row(c, 8,
                     {enrollButton("confirm", "Подключить службу", true, online && confirmParams.has_value(),
                                   [=] { send("confirm", *confirmParams); }),
                      enrollButton("mismatch", "Код не совпадает", false, online,
                                   [=, this] {
                                     // A mismatch cancels the request on the agent rather than
                                     // just closing the form. The notice is set after the request
                                     // has been started, so the text about the mismatch is the one
                                     // left standing.
                                     send("cancel", Json{{"executorId", id}});
                                     v.enroll.notice = std::string(core::kEnrollMismatch);
                                   }),
                      enrollButton("details", v.enroll.details ? "Скрыть подробности" : "Подробности", false, true,
                                   [this] { v.enroll.details = !v.enroll.details; })});
        });
        if (en.details) {
          rows.push_back([this, t = core::privilegedWrap("Служба: " + core::Shown(en.view.BrokerID, false) +
                                                         "\nОтпечаток: " + core::Shown(en.view.BrokerFingerprint, false))](
                             Ctx& c) { return mono(c, t, p.Muted).Layout(c); });
        }
        break;
      }
      case P::kEnrolled:
        rows.push_back([this](Ctx& c) { return enrollBadge(c, p.Green, "Служба подключена"); });
        if (en.enrolledAt) rows.push_back(enrollRow("Подключена", core::enrollDate(*en.enrolledAt, a.clock().Now())));
        rows.push_back(mutedText("Каждое системное действие по-прежнему требует отдельного подтверждения. Пароли и MFA "
                                 "— только средствами ОС."));
        break;
      case P::kExpired:
      case P::kError:
        rows.push_back([this](Ctx& c) { return enrollBadge(c, p.Amber, "Не удалось подключить"); });
        rows.push_back(ph == P::kError
                           ? enrollNotice("Подключение не выполнено", p.Amber, en.failure)
                           : enrollNotice("Срок запроса истёк", p.Amber,
                                          "Служба на ПК не ответила за 15 минут. Проверьте, что ПК в сети и служба "
                                          "установлена."));
        rows.push_back(enrollButton("restart", "Начать заново", true, online, [=, this] {
          // The local state is set back before the new offer goes out, so the old failure no
          // longer decides the phase while the answer is awaited.
          v.enroll.failure.clear();
          v.enroll.active = false;
          v.enroll.view.State = "none";
          send("offer", Json{{"executorId", id}});
        }));
        break;
    }
    // In the error phase the failure is already the body of the notice above, so it isn't repeated
    // here.
    if (!en.failure.empty() && ph != P::kError) rows.push_back(text(en.failure, p.Red));
    if (!en.notice.empty()) rows.push_back(mutedText(en.notice));
    return rows;
  }

  // [SECTION] Executors and their detail

  void edit(const Exec& e) {
    // Opens the access form and copies the executor's values into the editors. From then on the
    // form works on those copies, so a refresh of the snapshot doesn't overwrite what is being
    // typed.
    s.selected = e.ID;
    s.editing = e.ID;
    s.tab = "access";
    // The revision the form was filled from. accessTab compares it with the current one and blocks
    // saving when the executor has changed since.
    s.editRevision = e.Revision;
    v.name.SetText(e.Name);
    std::string joined;
    for (size_t i = 0; i < e.Aliases.size(); ++i) joined += (i ? ", " : "") + e.Aliases[i];
    v.aliases.SetText(joined);
    v.access = e.AccessEnabled;
    // The order diagnostics, files, commands, screen, input is fixed by position: the labels in
    // accessTab and the labels, old values and Permissions in saveAccess count the same way.
    // Changing it in one place would grant a different permission from the one ticked.
    v.permissions = {e.Permissions.Diagnostics, e.Permissions.Files, e.Permissions.Exec, e.Permissions.Screen,
                     e.Permissions.GUI};
  }

  Dims executorCard(Ctx& ctx, const Exec& e) {
    const std::string name = core::Shown(e.Name, false);
    std::vector<Widget> items;
    items.push_back(heading(name));
    items.push_back(mutedText(core::Shown(e.Info.OS, false) + " · пользователь " + core::Shown(e.Info.User, false)));
    items.push_back(text(core::executorState(e.ConnectionState) + " · " + core::executorState(e.BindingState), p.Link));
    items.push_back(mutedText("Экран: " + core::executorState(e.Info.ScreenState)));
    items.push_back(mutedText("ID: " + core::Shown(e.ID, false) + " · Последняя связь: " + core::executorDate(e.LastSeenAt)));
    items.push_back([&](Ctx& c) {
      return row(c, 6, {[&](Ctx& x) {
                          return iconButton(x, "open:" + e.ID, true, [&] {
                            // Choosing an executor drops what belonged to the previous one: the
                            // edit form, the screen job, the picture and the task form.
                            s.selected = e.ID;
                            s.editing.clear();
                            s.screenJob.clear();
                            s.frame = core::ExecutorFrame{};
                            s.frameImage.reset();
                            s.newTask = false;
                          }, iconArrowIntoBox, "Открыть «" + name + "»");
                        },
                        [&](Ctx& x) {
                          return iconButton(x, "run:" + e.ID, fresh() && ready(e), [&] {
                            s.selected = e.ID;
                            s.tab = "scenarios";
                          }, iconPlay, "Запустить сценарий на «" + name + "»");
                        },
                        [&](Ctx& x) {
                          return iconButton(x, "edit:" + e.ID, fresh(), [&] { edit(e); }, iconPencil,
                                            "Настроить «" + name + "»");
                        }});
    });
    const std::string state = core::executorState(e.ConnectionState) + " · " + core::executorState(e.BindingState);
    return group(ctx, &v.action("a11y:executor:" + e.ID), {.role = Role::kListItem, .name = name, .description = state},
                 [&](Ctx& g) {
      return card(g, [&](Ctx& c) {
        c.cs.min.w = c.cs.max.w;
        return column(c, 8, items);
      });
    });
  }

  // Sends without a confirmation card; jobsTab uses it for a screenshot. The conditions are tested
  // again here and not left to the button alone, and the id is stored as pending before the
  // request so that the answer can be matched to it.
  void submit(const Exec& e, executor::Operation op) {
    if (!fresh() || !ready(e)) return;
    s.pendingOperationID = core::newID(a.clock());
    s.Request(v.link, "call", Json{{"executorId", e.ID}, {"operationId", s.pendingOperationID},
                                   {"operation", *ParseJson(executor::EncodeRecord(op))}});
  }

  void jobsTab(std::vector<Widget>& items, const Exec& e) {
    const std::string& ss = e.Info.ScreenState;
    // The executor's own screen state, not that of a job. The note leads to the resume button
    // below, which needs a recent picture.
    if (ss == "local_input" || ss == "paused" || ss == "gui_paused") {
      items.push_back(text("Управление экраном приостановлено: локальный ввод. Для продолжения нужна новая проверка "
                           "сеанса и кадра.",
                           p.Amber, 13));
    }
    items.push_back([&](Ctx& c) {
      return row(c, 6, {[&](Ctx& x) {
                          return textButton(x, "task:new", fresh() && ready(e), [&] {
                            s.newTask = true;
                            s.scenarioForm = false;
                            // Presets the kind for the form, since the stored one may be left from
                            // an earlier task or scenario.
                            s.taskKind = "network";
                          }, "Новое поручение");
                        },
                        [&](Ctx& x) {
                          return textButton(x, "screen:check", fresh() && ready(e) && e.Permissions.Screen,
                                            [&] { submit(e, executor::Operation{.Kind = "screen"}); },
                                            "Проверить экран");
                        }});
    });
    // The picture is tied to the executor it was taken from, so after switching to another one the
    // old screen isn't shown under its name.
    if (executorFrameFresh(now, s.frame) && s.frameExecutor == e.ID) {
      const core::ExecutorFrame f = s.frame;
      if (s.frameImage) items.push_back([&](Ctx& c) { return framePicture(c); });
      items.push_back(mutedText("Сеанс " + core::Shown(f.SessionID, false) + " · кадр " + core::Shown(f.FrameID, false) +
                                " · " + std::to_string(f.Width) + "×" + std::to_string(f.Height) + " · " +
                                core::executorDate(f.CapturedAt)));
      items.push_back([&, f](Ctx& c) {
        // Resuming names the session and the frame the user has just seen, so it needs that
        // picture on hand and the permission to control the screen. The confirmation lapses
        // together with the frame.
        return textButton(c, "screen:resume", fresh() && ready(e) && e.Permissions.GUI && s.frameImage.has_value(), [&] {
          executor::Operation op{.Kind = "resume", .SessionID = f.SessionID, .FrameID = f.FrameID};
          confirm("Возобновить управление экраном",
                  core::Shown(e.Name, false) + " · ID " + core::Shown(e.ID, false) + "\n" +
                      core::executorOperationText(op),
                  "call",
                  Json{{"executorId", e.ID}, {"operationId", core::newID(a.clock())},
                       {"operation", *ParseJson(executor::EncodeRecord(op))}},
                  f.ExpiresAt);
        }, "Возобновить управление");
      });
    }
    for (const executor::Approval& ap : s.snapshot.Approvals) {
      if (ap.ExecutorID == e.ID && ap.State == "pending") {
        // The approval is copied, while approvalBlock looks up the matching job in the snapshot at
        // layout.
        items.push_back([&, ap](Ctx& c) { return approvalBlock(c, ap); });
      }
    }
    size_t jobs = 0;
    // Adds 1 for each job of this executor; the total goes into the heading and decides between
    // the list and the "none yet" line.
    for (const executor::Job& j : s.snapshot.Jobs) jobs += j.ExecutorID == e.ID;
    if (jobs > 0) {
      const std::string title = "Задания · " + std::to_string(jobs);
      items.push_back(heading(title, 14));
      items.push_back([&, title, id = e.ID](Ctx& c) {
        std::vector<Widget> rows;
        for (const executor::Job& j : s.snapshot.Jobs) {
          if (j.ExecutorID == id) rows.push_back([&](Ctx& x) { return jobRow(x, j); });
        }
        c.cs.min.w = c.cs.max.w;
        return group(c, &v.action("a11y:jobs:" + id), {.role = Role::kList, .name = title},
                     [&](Ctx& g) { return column(g, 12, rows); });
      });
    }
    if (jobs == 0) items.push_back(mutedText("Заданий пока нет."));
  }

  void scenariosTab(std::vector<Widget>& items, const Exec& e) {
    items.push_back([&](Ctx& c) {
      return textButton(c, "scenario:new", fresh(), [&] {
        s.newTask = true;
        s.scenarioForm = true;
        s.taskKind = "network";
        // An empty id and version 0 mark a new scenario. The stored operation is emptied too, or
        // buildOperation would carry over values from a scenario edited earlier.
        s.scenarioID.clear();
        s.scenarioVersion = 0;
        s.scenarioOperation = {};
        v.scenarioName.SetText("");
        v.scenarioDescription.SetText("");
      }, "Сохранить сценарий");
    });
    const std::string en = core::Shown(e.Name, false);
    for (const executor::Scenario& sc : s.snapshot.Scenarios) {
      const std::string sn = core::Shown(sc.Name, false);
      items.push_back([&, sn, en](Ctx& c) {
        return column(c, 6,
                      {heading(sn + " · v" + std::to_string(sc.Version), 14),
                       mutedText(core::Shown(sc.Description, true)), mutedText(core::executorOperationText(sc.Operation)),
                       [&](Ctx& x) {
                         return row(x, 6,
                                    {[&](Ctx& y) {
                                       return iconButton(y, "scenario:run:" + sc.ID, fresh() && ready(e), [&] {
                                         // Running doesn't start here: the copied scenario opens
                                         // runForm with its resource and timeout filled in. A
                                         // timeout of 0 means none was saved, and 30 is offered.
                                         s.runScenario = sc;
                                         v.path.SetText(sc.Operation.Resource);
                                         v.runtimeTimeout.SetText(sc.Operation.TimeoutSeconds == 0
                                                                      ? "30"
                                                                      : std::to_string(sc.Operation.TimeoutSeconds));
                                       }, iconPlay, "Запустить «" + sn + "» на «" + en + "»");
                                     },
                                     [&](Ctx& y) {
                                       return iconButton(y, "scenario:edit:" + sc.ID, fresh(), [&] { editScenario(sc); },
                                                         iconPencil, "Изменить сценарий «" + sn + "»");
                                     },
                                     [&](Ctx& y) {
                                       return iconButton(y, "scenario:delete:" + sc.ID, fresh(), [&] {
                                         confirm("Удалить сценарий", sn + " · версия " + std::to_string(sc.Version),
                                                 "scenarios/delete", Json{{"scenarioId", sc.ID}, {"version", sc.Version}},
                                                 now + 60);
                                       }, iconTrash, "Удалить сценарий «" + sn + "»");
                                     }});
                       }});
      });
    }
    if (s.snapshot.Scenarios.empty()) items.push_back(mutedText("Сохранённых сценариев пока нет."));
  }

  // Loads a scenario into the same form that creates one. Id and version are kept so that saving
  // refers to this scenario, and the whole operation is kept so that buildOperation can preserve
  // what the form doesn't show.
  void editScenario(const executor::Scenario& sc) {
    s.newTask = true;
    s.scenarioForm = true;
    s.scenarioID = sc.ID;
    s.scenarioVersion = sc.Version;
    s.scenarioOperation = sc.Operation;
    v.scenarioName.SetText(sc.Name);
    v.scenarioDescription.SetText(sc.Description);
    s.taskKind = sc.Operation.Kind;
    // One editor serves two fields of the operation: network and update checks keep their target
    // in Resource, file operations in Path.
    const bool resource = sc.Operation.Kind == "network" || sc.Operation.Kind == "update-check";
    v.path.SetText(resource ? sc.Operation.Resource : sc.Operation.Path);
    v.cwd.SetText(sc.Operation.Cwd);
    if (!sc.Operation.Argv.empty()) {
      v.program.SetText(sc.Operation.Argv[0]);
      std::string rest;
      // Joined with line breaks, the form that buildOperation splits again and compares with the
      // stored list: "-a", "-b" become two lines.
      for (size_t i = 1; i < sc.Operation.Argv.size(); ++i) rest += (i > 1 ? "\n" : "") + sc.Operation.Argv[i];
      v.args.SetText(rest);
    }
    // Stored content is Base64; text that doesn't decode is not put into the editor.
    if (auto d = cloud::Base64Decode(sc.Operation.Data, cloud::Base64Form::kStd); d && !sc.Operation.Data.empty()) {
      v.data.SetText(*d);
    }
  }

  void accessTab(std::vector<Widget>& items, const Exec& e) {
    std::string aliases;
    for (size_t i = 0; i < e.Aliases.size(); ++i) aliases += (i ? ", " : "") + core::Shown(e.Aliases[i], false);
    // Shown read-only unless this very executor is being edited. Selecting another one while the
    // form is open therefore shows that one's plain view.
    if (s.editing != e.ID) {
      items.push_back(mutedText("Псевдонимы: " + aliases));
      items.push_back(mutedText("Отпечаток: " + cloud::Fingerprint(e.PublicKey)));
      items.push_back(mutedText("Произвольные команды и GUI дают широкие права пользователя; файловые разрешения не "
                                "изолируют их."));
      items.push_back([&](Ctx& c) {
        return column(c, 6, {[&](Ctx& x) {
                               return textButton(x, "access:update", fresh() && ready(e) && e.Permissions.Diagnostics, [&] {
                                 s.taskKind = "update-check";
                                 v.path.SetText("");
                                 s.newTask = true;
                                 s.scenarioForm = false;
                               }, "Проверить обновление");
                             },
                             [&](Ctx& x) { return textButton(x, "access:edit", fresh(), [&] { edit(e); }, "Изменить имя и доступ"); },
                             [&](Ctx& x) {
                               return textButton(x, "access:revoke", fresh() && e.BindingState != "revoked", [&] {
                                 confirm("Отозвать доступ",
                                         core::Shown(e.Name, false) + " · ID " + core::Shown(e.ID, false) +
                                             "\nСессии будут закрыты, новые операции заблокированы. Выполненные "
                                             "действия не отменяются.",
                                         "revoke", Json{{"executorId", e.ID}, {"revision", e.Revision}}, now + 60);
                               }, "Отозвать доступ");
                             }});
      });
      return;
    }
    items.push_back([&](Ctx& c) { return fieldOf(c, v.name, false, "Имя исполнителя"); });
    items.push_back([&](Ctx& c) { return fieldOf(c, v.aliases, false, "Псевдонимы через запятую"); });
    items.push_back(mutedText("Имя и псевдонимы должны быть уникальны без учёта регистра."));
    static const char* kLabels[] = {"Диагностика", "Файлы: чтение и запись", "Команды и приложения", "Снимки экрана",
                                    "Управление мышью и клавиатурой"};
    // The labels, the boxes and the stored values are matched by index, in the order set by
    // edit().
    for (size_t i = 0; i < 5; ++i) {
      items.push_back([&, i](Ctx& c) {
        Ctx in = s.busy ? c.Blocked() : c;
        Dims d;
        checkbox(in, v.permissionBoxes[i], v.permissions[i], kLabels[i], &d);
        return d;
      });
    }
    items.push_back([&](Ctx& c) {
      Ctx in = s.busy ? c.Blocked() : c;
      Dims d;
      checkbox(in, v.accessBox, v.access, "Доступ включён", &d);
      return d;
    });
    items.push_back(mutedText("Команды и управление экраном дают широкие полномочия пользователя. Опасные действия "
                              "требуют отдельного точного подтверждения."));
    // If the agent reports a newer revision while the form is open, saving is blocked and the note
    // below asks to reopen it, so the form can't write old values over the change.
    const bool same = e.Revision == s.editRevision;
    items.push_back([&, same](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) { return textButton(x, "access:save", fresh() && same, [&] { saveAccess(e); }, "Сохранить"); },
                        [&](Ctx& x) { return textButton(x, "access:cancel", true, [&] { s.editing.clear(); }, "Отмена"); }});
    });
    if (!same) {
      items.push_back(text("Настройки изменились на основном агенте. Закройте форму и откройте её заново.", p.Amber, 13));
    }
  }

  // Saving sends at once; every grant it makes (a permission or access
  // switched on) passes the confirmation card first.
  void saveAccess(const Exec& e) {
    const std::string name(TrimSpace(v.name.Text()));
    if (!executor::ValidateName(name)) {
      s.err = "Введите имя от 1 до 80 символов без управляющих знаков";
      return;
    }
    Json aliases = Json::array();
    const std::string& raw = v.aliases.Text();
    size_t start = 0;
    // Splits at commas, trims, and skips empty pieces: "pc, ,laptop " gives "pc" and "laptop". An
    // empty field gives an empty list, which is sent as such.
    for (;;) {
      const size_t comma = raw.find(',', start);
      const std::string piece(TrimSpace(raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (!piece.empty()) aliases.push_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    executor::Permissions perms{v.permissions[0], v.permissions[1], v.permissions[2], v.permissions[3],
                                v.permissions[4]};
    Json params = {{"executorId", e.ID},
                   {"revision", s.editRevision},
                   {"name", name},
                   {"aliases", aliases},
                   {"permissions", *ParseJson(executor::EncodeRecord(perms))},
                   {"accessEnabled", v.access}};
    std::vector<std::string> granted;
    static const char* kLabels[] = {"Диагностика", "Файлы: чтение и запись", "Команды и приложения", "Снимки экрана",
                                    "Управление мышью и клавиатурой"};
    const bool before[] = {e.Permissions.Diagnostics, e.Permissions.Files, e.Permissions.Exec, e.Permissions.Screen,
                           e.Permissions.GUI};
    for (size_t i = 0; i < 5; ++i) {
      // Just the switches that went from off to on are listed. With files on before and files and
      // screen on now, the card names the screen alone; turning something off doesn't bring up the
      // card.
      if (v.permissions[i] && !before[i]) granted.push_back(kLabels[i]);
    }
    if (v.access && !e.AccessEnabled) granted.push_back("Доступ включён");
    if (granted.empty()) {
      s.Request(v.link, "update", params);
      return;
    }
    std::string list;
    for (const std::string& g : granted) list += "\n· " + g;
    // The same parameters as in the direct case, held back by the card. They keep the revision the
    // form was opened with, even if the snapshot moves on before the user confirms.
    confirm("Расширить доступ", core::Shown(name, false) + " · ID " + core::Shown(e.ID, false) + "\nВключается:" + list,
            "update", params, now + 60);
  }

  Dims detail(Ctx& ctx) {
    const Exec* found = selectedExecutor();
    if (found == nullptr) return mutedText("Выберите исполнителя, чтобы открыть задания, сценарии и доступ.")(ctx);
    // A copy, so the widgets below don't depend on the selection, which their own buttons can
    // change during layout.
    const Exec e = *found;
    std::vector<Widget> items;
    items.push_back(heading(core::Shown(e.Name, false)));
    items.push_back([&](Ctx& c) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          c, {Rigid(mutedText("Привязан к основному агенту · ID " + core::Shown(shortID(e.ID), false))),
              Rigid([](Ctx& x) { return Spacer(x, 2, 0); }),
              Rigid([&](Ctx& x) {
                return iconButton(x, "executor:copy:" + e.ID, true, [&] { CurrentClipboard().Write(kTypeText, e.ID); },
                                  iconTwoSheets, "Копировать ID исполнителя");
              })});
    });
    items.push_back([&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      // Built during layout rather than with the other items, because enrolment polls and asks for
      // its next frame through the context.
      return column(c, 8, privilegedSection(c, e));
    });
    items.push_back([&](Ctx& c) {
      return row(c, 6, {[&](Ctx& x) { return textButton(x, "tab:jobs", true, [&] { s.tab = "jobs"; }, "Задания"); },
                        [&](Ctx& x) { return textButton(x, "tab:scenarios", true, [&] { s.tab = "scenarios"; }, "Сценарии"); },
                        [&](Ctx& x) { return textButton(x, "tab:access", true, [&] { s.tab = "access"; }, "Доступ"); }});
    });
    if (s.tab == "access") {
      accessTab(items, e);
    } else if (s.tab == "scenarios") {
      scenariosTab(items, e);
    } else {
      // The jobs tab is the fallback for an empty or unknown name, as in textButton's marking of
      // the current tab.
      jobsTab(items, e);
    }
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 12, items);
    });
  }

  Dims executorsBlock(Ctx& ctx) {
    const Widget list = [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      if (s.snapshot.Executors.empty()) {
        return mutedText("Исполнителей пока нет. Подключите компьютер через приложение или CLI.")(c);
      }
      std::vector<Widget> cards;
      // Each card holds its own copy of the executor. The list's tag is the address of the
      // snapshot's vector, which stays the same when its contents are replaced.
      for (const Exec& e : s.snapshot.Executors) cards.push_back([&, e](Ctx& x) { return executorCard(x, e); });
      return group(c, &s.snapshot.Executors, {.role = Role::kList, .name = "Исполнители"},
                   [&](Ctx& g) { return column(g, 12, cards); });
    };
    const Widget det = [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return detail(c);
    };
    // Below 750 dp the list stands above the detail at full width; from 750 dp on the two share
    // the row equally with a gap of 18 between them.
    if (ctx.cs.max.w < ctx.Dp(750)) {
      Ctx c = ctx;
      c.cs.min.w = c.cs.max.w;
      return column(c, 18, {list, det});
    }
    Ctx c = ctx;
    c.cs.min.w = c.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kStart}.Layout(
        c, {Flexed(1, list), Rigid([](Ctx& x) { return Spacer(x, 18, 0); }), Flexed(1, det)});
  }

  // Builds the entries of the scrolling list from top to bottom: servers, notices, open forms,
  // pairing requests and then the executors. The entries refer to this object and to the core
  // state, so they have to be laid out in the same frame.
  std::vector<Widget> body() {
    std::vector<Widget> out;
    for (const core::Server& srv : a.core.state.Servers) {
      const std::string id = srv.ID;
      const std::string labelText = std::string(id == s.server ? "✓ " : "") + "Основной агент · " + srv.Name;
      out.push_back([&, id, labelText](Ctx& c) {
        // The click only notes the wish. executorsPane carries out the switch after the layout,
        // because the other entries of this frame still refer to the current server's data.
        return textButton(c, "owner:" + id, true, [&, id] { v.switchTo = id; }, labelText);
      });
    }
    if (s.server.empty()) out.push_back(mutedText("Сначала подключите основной агент в разделе «Серверы»."));
    const core::ExecutorScreenLink::HostView h = v.link.host(s.server);
    const bool linked = h.exists && h.online && h.generation == s.generation;
    if (!linked) {
      out.push_back(text("Нет связи с основным агентом. Показано последнее известное состояние. Новые задания "
                         "недоступны.",
                         p.Amber, 13));
    }
    if (s.received) out.push_back(mutedText("Последнее обновление: " + core::executorDate(s.snapshot.SnapshotAt)));
    // An agent without executors has nothing to refresh: its update text says it all.
    if (s.stale && linked && s.err != core::kExecUpdateAgent) {
      out.push_back(mutedText("Данные требуют обновления. Действия заблокированы до успешной проверки."));
    }
    if (!s.err.empty()) out.push_back(text(s.err, p.Red, 13));
    if (s.busy) out.push_back(mutedText("Ожидание ответа основного агента…"));
    if (s.pairing) out.push_back([&](Ctx& c) { return pairing(c); });
    if (s.confirmation) out.push_back([&](Ctx& c) { return confirmation(c); });
    const Exec* sel = selectedExecutor();
    // Both forms need a selected executor and get a copy of it. If the selection disappears from
    // the snapshot the form isn't drawn, but its state stays and it returns with the executor.
    if (s.runScenario && sel != nullptr) out.push_back([&, e = *sel](Ctx& c) { return runForm(c, e); });
    if (s.newTask && sel != nullptr) out.push_back([&, e = *sel](Ctx& c) { return operationForm(c, e); });
    for (const executor::PairRequest& r : s.snapshot.Requests) {
      // The loop variable is a reference into the snapshot; the request is copied so that the card
      // keeps its own.
      if (r.State == "pending") out.push_back([&, r](Ctx& c) { return pairRequest(c, r); });
    }
    out.push_back([&](Ctx& c) { return executorsBlock(c); });
    return out;
  }
};

// The invitation link is taken off the clipboard once it is no longer
// needed, unless something else was copied over it since.
void clearUsedInvitation(executorsView& v) {
  // Reading the clipboard takes more than one call: a request is made under the address of
  // copiedInvite as tag, and a later frame takes the answer with the same tag. inviteCheck says
  // that an answer is outstanding.
  Clipboard& clip = CurrentClipboard();
  if (v.inviteCheck) {
    for (const ClipboardData& d : clip.Take(&v.copiedInvite)) {
      // The clipboard is emptied only if it still holds exactly the copied link; text copied since
      // then is left alone. The remembered link is forgotten in either case, so the check doesn't
      // start again.
      if (d.ok && d.type == kTypeText && d.data == v.copiedInvite) clip.Write(kTypeText, "");
      v.copiedInvite.clear();
      v.inviteCheck = false;
    }
    return;
  }
  if (v.copiedInvite.empty()) return;
  const int64_t now = v.s.Now(v.link);
  // As long as the card is open with this same invitation and it hasn't expired, the link is still
  // needed. Closing the card, a new invitation or the expiry each lead on to the check.
  if (v.s.pairing && v.s.invitation.URL == v.copiedInvite && now < v.s.invitation.ExpiresAt) return;
  clip.Read(&v.copiedInvite);
  v.inviteCheck = true;
}

}  // namespace

// Draws the screen in a fixed order: the core's state is brought up to date, the clipboard is
// looked after, the header and the list are laid out, and a server switch chosen on the way is
// carried out last.
Dims executorsPane(App& a, Ctx& ctx) {
  executorsView& v = executorsOf(a);
  core::ExecutorScreen& s = v.s;
  // One frame per second keeps the countdowns and expiry tests moving while there is no input.
  ctx.RedrawAt(a.clock().Now() + std::chrono::seconds(1));
  // Runs before anything is drawn, so the header and list work from the state it leaves. The first
  // configured server is passed along, or an empty id when there is none.
  s.BeginFrame(v.link, a.core.state.Servers.empty() ? std::string() : a.core.state.Servers.front().ID);
  clearUsedInvitation(v);
  // While a clipboard answer is outstanding the next frame is asked for at once, so it is picked
  // up without waiting for the one-second redraw.
  if (v.inviteCheck) ctx.Redraw();
  ExecutorsScreen sc{a, v, s, ctx.kit->p,
            std::chrono::duration_cast<std::chrono::seconds>(a.clock().Now().time_since_epoch()).count()};
  Ctx full = ctx;
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full, {Rigid([&](Ctx& c) {
               const Widget sub = [](Ctx& x) { return muted(x, "Компьютеры для команд и управления экраном").Layout(x); };
               const core::ExecutorScreenLink::HostView h = v.link.host(s.server);
               const std::vector<Widget> actions = {
                   [&](Ctx& x) {
                     return sc.textButton(x, "invite", sc.fresh(), [&] { s.Request(v.link, "invite"); }, "Подключить");
                   },
                   [&, h](Ctx& x) {
                     // Refreshing needs a live connection but not fresh data, since getting fresh
                     // data is its purpose; using fresh() here would disable the button exactly
                     // when it is needed.
                     return sc.iconButton(x, "refresh", h.exists && h.online && h.generation == s.generation, [&] {
                       s.manualRefresh = true;
                       s.Request(v.link, "list");
                     }, iconRefresh, "Обновить исполнителей");
                   }};
               return screenHeader(c, "Исполнители", sub, actions, a.sidebarCollapsed);
             }),
             Flexed(1, [&](Ctx& c) {
               c.cs.min = c.cs.max;
               const std::vector<Widget> entries = sc.body();
               return Inset(c, Edges{16, 16, 22, 18}, [&](Ctx& in) {
                 in.cs.min = in.cs.max;
                 return listView(in, v.list, entries.size(), [&](Ctx& x, size_t i) {
                   return Inset(x, Edges{0, 12, 0, 0}, [&](Ctx& y) {
                     y.cs.min.w = y.cs.max.w;
                     return entries[i](y);
                   });
                 });
               });
             })});
  if (!v.switchTo.empty()) {
    // The wish is taken and cleared in one step, so the switch happens once. By now no entry of
    // this frame remains to be laid out.
    const std::string id = std::exchange(v.switchTo, "");
    s.SwitchServer(v.link, id);
  }
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
