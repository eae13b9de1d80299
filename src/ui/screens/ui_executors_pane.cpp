// The executors screen: header, the body list with server buttons, notices,
// the invitation, confirmation and form cards, pairing requests, and the
// executors beside (or above) the selected executor's detail with its jobs,
// scenarios and access tabs. The state and its request loop are the core's
// ExecutorScreen; this file draws it and turns clicks into its requests.
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/core.h"
#include "core/core_keys.h"
#include "core/executor/executor.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_invitation.h"
#include "remote/executor/executor_checks.h"
#include "base/text/strings.h"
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

executorAction& executorsView::action(const std::string& key) {
  auto& slot = actions[key];
  if (!slot) slot = std::make_unique<executorAction>();
  return *slot;
}

executorsView& executorsOf(App& a) {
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
    v.generation = it->second->Generation;
    return v;
  };
  l.call = [app](const std::string& server, int64_t generation, const std::string& action,
                 const Json& params) -> Result<RawJson> {
    RawJson raw;
    auto c = app->core.callExecutorRaw(server, generation, action, params, raw);
    if (!c) return std::unexpected(c.error());
    return raw;
  };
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

bool ready(const Exec& e) {
  return e.ConnectionState == "online" && e.BindingState == "approved" && e.AccessEnabled;
}

std::string shortID(const std::string& id) {
  if (id.size() <= 16) return id;
  return id.substr(0, 8) + "…" + id.substr(id.size() - 4);
}

Widget text(std::string s, Color c, float sp = 12) {
  return [s = std::move(s), c, sp](Ctx& x) { return label(x, s, c, sp).Layout(x); };
}

Widget mutedText(std::string s) { return [s = std::move(s)](Ctx& x) { return muted(x, s).Layout(x); }; }

Widget heading(std::string s, float sp = 16) {
  return [s = std::move(s), sp](Ctx& x) { return medium(x, s, x.kit->p.Fg, sp).Layout(x); };
}

struct ExecutorsScreen {
  App& a;
  executorsView& v;
  core::ExecutorScreen& s;
  const Palette& p;
  int64_t now;

  bool fresh() const { return s.Fresh(v.link); }

  // A text button bound to an action key; inert while busy or disabled.
  Dims textButton(Ctx& ctx, const std::string& key, bool enabled, const std::function<void()>& onClick,
                  const std::string& labelText) {
    executorAction& act = v.action(key);
    const bool live = enabled && !s.busy;
    if (act.button.Clicked(ctx) && live) onClick();
    const bool isTab = key.starts_with("tab:");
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
      Place(c, r, {0, 0});
      if (current) {
        const Recording bar = Record(c, [&](Ctx& x) {
          fillRounded(x, {r.dims.size.w, 2}, p.Accent, 0);
          return Dims{{r.dims.size.w, 2}};
        });
        Place(c, bar, {0, r.dims.size.h - 2});
      }
      return r.dims;
    });
  }

  Dims iconButton(Ctx& ctx, const std::string& key, bool enabled, const std::function<void()>& onClick,
                  const Icon& ic, const std::string& tip) {
    executorAction& act = v.action(key);
    const bool live = enabled && !s.busy;
    if (act.button.Clicked(ctx) && live) onClick();
    return taskIconButton(ctx, act.tip, act.button, ic, tip, live);
  }

  Dims fieldOf(Ctx& ctx, Editor& ed, bool multi, const std::string& caption) {
    ed.SingleLine = !multi;
    return column(ctx, 4, {mutedText(caption), [&](Ctx& x) {
                             x.cs.min.w = x.cs.max.w;
                             Ctx in = s.busy ? x.Blocked() : x;
                             return field(in, ed, caption, false, float(in.Dp(multi ? 90 : 44)));
                           }});
  }

  const Exec* selectedExecutor() const {
    for (const Exec& e : s.snapshot.Executors) {
      if (e.ID == s.selected) return &e;
    }
    return nullptr;
  }

  void confirm(std::string title, std::string detail, std::string action, Json params, int64_t expires) {
    s.confirmation = core::ExecutorConfirmation{std::move(title), std::move(detail), std::move(action),
                                                std::move(params), expires};
  }

  // [SECTION] Pairing

  Dims pairing(Ctx& ctx) {
    const bool valid = now < s.invitation.ExpiresAt && fresh();
    std::vector<Widget> items;
    items.push_back(heading("Подключение исполнителя · Windows / Ubuntu"));
    items.push_back(mutedText("1. На компьютере исполнителя запустите nolt-executor pair. Вставьте приглашение в "
                              "скрытый ввод, сверьте полный отпечаток основного агента и подтвердите его."));
    if (valid) {
      items.push_back(text(core::Shown(s.invitation.URL, false), p.Fg));
      items.push_back([&](Ctx& c) {
        return iconButton(c, "invitation:copy", true, [&] {
          CurrentClipboard().Write(kTypeText, s.invitation.URL);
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
    const bool actionable = fresh() && !fp.empty() && now < r.ExpiresAt;
    const std::string name = core::Shown(r.Info.Name, false);
    std::vector<Widget> items;
    items.push_back(heading("Запрос привязки · " + name, 15));
    items.push_back(mutedText(core::Shown(r.Info.OS, false) + " · " + core::Shown(r.Info.Hostname, false) +
                              " · пользователь " + core::Shown(r.Info.User, false)));
    items.push_back(text("Отпечаток исполнителя: " + fp, p.Fg));
    items.push_back(mutedText("ID: " + core::Shown(r.ExecutorID, false) + " · истекает " + core::executorDate(r.ExpiresAt)));
    items.push_back(mutedText("Сверьте отпечаток с компьютером. Начальные права: только диагностика. Команды, файлы и "
                              "экран выключены; настройте их после привязки."));
    items.push_back([&, fp, name](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) {
                          return iconButton(x, "pair:approve:" + r.ID, actionable, [&] {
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
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 8, items);
    });
  }

  // [SECTION] Confirmation

  Dims confirmation(Ctx& ctx) {
    const core::ExecutorConfirmation conf = *s.confirmation;
    const bool active = fresh() && now < conf.expires;
    std::vector<Widget> items;
    items.push_back(heading(conf.title));
    items.push_back(text(conf.detail, p.Fg, 14));
    items.push_back(mutedText("Действует до: " + core::executorDate(conf.expires) +
                              ". Решение относится только к показанной цели и версии запроса."));
    items.push_back([&](Ctx& c) {
      return row(c, 8, {[&](Ctx& x) {
                          return textButton(x, "confirm", active, [&] {
                            if (conf.action == "call") {
                              const Json* id = Member(conf.params, "operationId");
                              s.pendingOperationID = id != nullptr && id->is_string() ? id->get<std::string>() : "";
                            }
                            s.Request(v.link, conf.action, conf.params);
                          }, "Подтвердить");
                        },
                        [&](Ctx& x) {
                          return textButton(x, "confirm:cancel", true, [&] { s.confirmation.reset(); }, "Отмена");
                        }});
    });
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 10, items);
    });
  }

  // [SECTION] Operations and scenarios

  std::optional<executor::Operation> buildOperation(bool scenario) {
    executor::Operation op;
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
      if (!scenario && op.TimeoutSeconds == 0) op.TimeoutSeconds = 120;
    } else if (s.taskKind == "read" || s.taskKind == "write") {
      if (path.empty()) {
        s.err = "Укажите путь к файлу";
        return std::nullopt;
      }
      op.Path = path;
      if (s.taskKind == "write") {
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
      s.Request(v.link, "scenarios/save", Json{{"scenario", *ParseJson(executor::EncodeRecord(sc))}});
      return;
    }
    const std::string id = core::newID(a.clock());
    confirm("Запустить поручение",
            core::Shown(e.Name, false) + " · ID " + core::Shown(e.ID, false) + "\n" + core::executorOperationText(*op),
            "call",
            Json{{"executorId", e.ID}, {"operationId", id}, {"operation", *ParseJson(executor::EncodeRecord(*op))}},
            now + 60);
    s.newTask = false;
  }

  Dims runForm(Ctx& ctx, const Exec& e) {
    const executor::Scenario sc = *s.runScenario;
    const bool network = sc.Operation.Kind == "network";
    std::vector<Widget> items;
    items.push_back(heading("Запустить сценарий"));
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
    bool ok = !t.empty() && t.size() <= 4 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ok) timeout = std::stoll(t);
    if (!ok || timeout < 1 || timeout > 120) {
      s.err = "Укажите время от 1 до 120 секунд";
      return;
    }
    Json params = {{"timeoutSeconds", timeout}};
    if (sc.Operation.Kind == "network") params["resource"] = std::string(TrimSpace(v.path.Text()));
    executor::RunParameters run;
    for (const auto& [k, val] : params.items()) run[k] = RawJson::Of(val);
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

  // [SECTION] Executors and their detail

  void edit(const Exec& e) {
    s.selected = e.ID;
    s.editing = e.ID;
    s.tab = "access";
    s.editRevision = e.Revision;
    v.name.SetText(e.Name);
    std::string joined;
    for (size_t i = 0; i < e.Aliases.size(); ++i) joined += (i ? ", " : "") + e.Aliases[i];
    v.aliases.SetText(joined);
    v.access = e.AccessEnabled;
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
    return card(ctx, [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return column(c, 8, items);
    });
  }

  void submit(const Exec& e, executor::Operation op) {
    if (!fresh() || !ready(e)) return;
    s.pendingOperationID = core::newID(a.clock());
    s.Request(v.link, "call", Json{{"executorId", e.ID}, {"operationId", s.pendingOperationID},
                                   {"operation", *ParseJson(executor::EncodeRecord(op))}});
  }

  void jobsTab(std::vector<Widget>& items, const Exec& e) {
    const std::string& ss = e.Info.ScreenState;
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
                            s.taskKind = "network";
                          }, "Новое поручение");
                        },
                        [&](Ctx& x) {
                          return textButton(x, "screen:check", fresh() && ready(e) && e.Permissions.Screen,
                                            [&] { submit(e, executor::Operation{.Kind = "screen"}); },
                                            "Проверить экран");
                        }});
    });
    if (executorFrameFresh(now, s.frame) && s.frameExecutor == e.ID) {
      const core::ExecutorFrame f = s.frame;
      items.push_back(mutedText("Сеанс " + core::Shown(f.SessionID, false) + " · кадр " + core::Shown(f.FrameID, false) +
                                " · " + std::to_string(f.Width) + "×" + std::to_string(f.Height) + " · " +
                                core::executorDate(f.CapturedAt)));
      items.push_back([&, f](Ctx& c) {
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
    size_t jobs = 0;
    for (const executor::Job& j : s.snapshot.Jobs) jobs += j.ExecutorID == e.ID;
    if (jobs > 0) items.push_back(heading("Задания · " + std::to_string(jobs), 14));
    for (const executor::Job& j : s.snapshot.Jobs) {
      if (j.ExecutorID != e.ID) continue;
      items.push_back(mutedText(core::Shown(j.ID, false) + " · " + core::executorState(j.State) + " · " +
                                core::Shown(j.Operation.Kind, false)));
    }
    if (jobs == 0) items.push_back(mutedText("Заданий пока нет."));
  }

  void scenariosTab(std::vector<Widget>& items, const Exec& e) {
    items.push_back([&](Ctx& c) {
      return textButton(c, "scenario:new", fresh(), [&] {
        s.newTask = true;
        s.scenarioForm = true;
        s.taskKind = "network";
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

  void editScenario(const executor::Scenario& sc) {
    s.newTask = true;
    s.scenarioForm = true;
    s.scenarioID = sc.ID;
    s.scenarioVersion = sc.Version;
    s.scenarioOperation = sc.Operation;
    v.scenarioName.SetText(sc.Name);
    v.scenarioDescription.SetText(sc.Description);
    s.taskKind = sc.Operation.Kind;
    const bool resource = sc.Operation.Kind == "network" || sc.Operation.Kind == "update-check";
    v.path.SetText(resource ? sc.Operation.Resource : sc.Operation.Path);
    v.cwd.SetText(sc.Operation.Cwd);
    if (!sc.Operation.Argv.empty()) {
      v.program.SetText(sc.Operation.Argv[0]);
      std::string rest;
      for (size_t i = 1; i < sc.Operation.Argv.size(); ++i) rest += (i > 1 ? "\n" : "") + sc.Operation.Argv[i];
      v.args.SetText(rest);
    }
    if (auto d = cloud::Base64Decode(sc.Operation.Data, cloud::Base64Form::kStd); d && !sc.Operation.Data.empty()) {
      v.data.SetText(*d);
    }
  }

  void accessTab(std::vector<Widget>& items, const Exec& e) {
    std::string aliases;
    for (size_t i = 0; i < e.Aliases.size(); ++i) aliases += (i ? ", " : "") + core::Shown(e.Aliases[i], false);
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
      if (v.permissions[i] && !before[i]) granted.push_back(kLabels[i]);
    }
    if (v.access && !e.AccessEnabled) granted.push_back("Доступ включён");
    if (granted.empty()) {
      s.Request(v.link, "update", params);
      return;
    }
    std::string list;
    for (const std::string& g : granted) list += "\n· " + g;
    confirm("Расширить доступ", core::Shown(name, false) + " · ID " + core::Shown(e.ID, false) + "\nВключается:" + list,
            "update", params, now + 60);
  }

  Dims detail(Ctx& ctx) {
    const Exec* found = selectedExecutor();
    if (found == nullptr) return mutedText("Выберите исполнителя, чтобы открыть задания, сценарии и доступ.")(ctx);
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
      return row(c, 6, {[&](Ctx& x) { return textButton(x, "tab:jobs", true, [&] { s.tab = "jobs"; }, "Задания"); },
                        [&](Ctx& x) { return textButton(x, "tab:scenarios", true, [&] { s.tab = "scenarios"; }, "Сценарии"); },
                        [&](Ctx& x) { return textButton(x, "tab:access", true, [&] { s.tab = "access"; }, "Доступ"); }});
    });
    if (s.tab == "access") {
      accessTab(items, e);
    } else if (s.tab == "scenarios") {
      scenariosTab(items, e);
    } else {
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
      for (const Exec& e : s.snapshot.Executors) cards.push_back([&, e](Ctx& x) { return executorCard(x, e); });
      return column(c, 12, cards);
    };
    const Widget det = [&](Ctx& c) {
      c.cs.min.w = c.cs.max.w;
      return detail(c);
    };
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

  std::vector<Widget> body() {
    std::vector<Widget> out;
    for (const core::Server& srv : a.core.state.Servers) {
      const std::string id = srv.ID;
      const std::string labelText = std::string(id == s.server ? "✓ " : "") + "Основной агент · " + srv.Name;
      out.push_back([&, id, labelText](Ctx& c) {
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
    if (s.stale && linked) {
      out.push_back(mutedText("Данные требуют обновления. Действия заблокированы до успешной проверки."));
    }
    if (!s.err.empty()) out.push_back(text(s.err, p.Red, 13));
    if (s.busy) out.push_back(mutedText("Ожидание ответа основного агента…"));
    if (s.pairing) out.push_back([&](Ctx& c) { return pairing(c); });
    if (s.confirmation) out.push_back([&](Ctx& c) { return confirmation(c); });
    const Exec* sel = selectedExecutor();
    if (s.runScenario && sel != nullptr) out.push_back([&, e = *sel](Ctx& c) { return runForm(c, e); });
    if (s.newTask && sel != nullptr) out.push_back([&, e = *sel](Ctx& c) { return operationForm(c, e); });
    for (const executor::PairRequest& r : s.snapshot.Requests) {
      if (r.State == "pending") out.push_back([&, r](Ctx& c) { return pairRequest(c, r); });
    }
    out.push_back([&](Ctx& c) { return executorsBlock(c); });
    return out;
  }
};

// The invitation link is taken off the clipboard once it is no longer
// needed, unless something else was copied over it since.
void clearUsedInvitation(executorsView& v) {
  Clipboard& clip = CurrentClipboard();
  if (v.inviteCheck) {
    for (const ClipboardData& d : clip.Take(&v.copiedInvite)) {
      if (d.ok && d.type == kTypeText && d.data == v.copiedInvite) clip.Write(kTypeText, "");
      v.copiedInvite.clear();
      v.inviteCheck = false;
    }
    return;
  }
  if (v.copiedInvite.empty()) return;
  const int64_t now = v.s.Now(v.link);
  if (v.s.pairing && v.s.invitation.URL == v.copiedInvite && now < v.s.invitation.ExpiresAt) return;
  clip.Read(&v.copiedInvite);
  v.inviteCheck = true;
}

}  // namespace

Dims executorsPane(App& a, Ctx& ctx) {
  executorsView& v = executorsOf(a);
  core::ExecutorScreen& s = v.s;
  ctx.RedrawAt(a.clock().Now() + std::chrono::seconds(1));
  s.BeginFrame(v.link, a.core.state.Servers.empty() ? std::string() : a.core.state.Servers.front().ID);
  clearUsedInvitation(v);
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
    const std::string id = std::exchange(v.switchTo, "");
    s.SwitchServer(v.link, id);
  }
  return Dims{ctx.cs.max};
}

bool executorsScreenBuilt() { return true; }

}  // namespace nolt::ui
