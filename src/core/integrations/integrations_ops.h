// The integration catalogs and actions of a dialogue: the three catalog loads
// (paged lists, revisions, results dropped when the connection or revision
// moved on), OAuth logins with their completions, and plugin reads, installs
// and uninstalls whose open outcomes are journalled until a fresh catalog or
// the user settles them. Any thread; each takes Core::Mu only around state
// changes, never during a request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "core/integrations/integrations_catalog.h"
#include "core/link/link_connection.h"

namespace nolt::core {

class Core;

inline constexpr int kWorkspaceMaxPages = 80;
inline constexpr int kWorkspacePageSize = 100;

inline constexpr std::string_view kCatalogUnreadable = "Не удалось прочитать каталог";
inline constexpr std::string_view kCatalogLinkChanged = "подключение изменилось; обновите данные";
inline constexpr std::string_view kCatalogIncomplete = "сервер вернул неполный каталог";
inline constexpr std::string_view kCatalogBadCursor = "сервер вернул неверный курсор каталога";
inline constexpr std::string_view kCatalogRepeatedPage = "сервер повторил страницу каталога";
inline constexpr std::string_view kCatalogTooLarge = "каталог слишком велик; уточните проект";
inline constexpr std::string_view kPluginCatalogIncomplete = "сервер вернул неполный каталог плагинов";
inline constexpr std::string_view kMarketplaceFailed = "Один из каталогов плагинов недоступен";
inline constexpr std::string_view kNoDialogue = "диалог не найден";
inline constexpr std::string_view kLoginRunning = "вход для этого MCP-сервера уже запущен";
inline constexpr std::string_view kLoginUnavailable = "авторизация недоступна для этого сервера";
inline constexpr std::string_view kLoginNoSafeURL = "сервер не вернул безопасную ссылку для входа";
inline constexpr std::string_view kLoginLinkChanged = "Подключение изменилось. Проверьте авторизацию";
inline constexpr std::string_view kInstallUnavailable = "установка этого плагина недоступна";
inline constexpr std::string_view kInstallTerms = "сначала подтвердите условия установки плагина";
inline constexpr std::string_view kNotInstalled = "этот плагин не установлен";
inline constexpr std::string_view kCheckBeforeRetry = "проверьте результат предыдущего действия перед повтором";
inline constexpr std::string_view kActionNotSent = "подключение изменилось; действие не отправлено";
inline constexpr std::string_view kInstallUnconfirmed = "Сервер не подтвердил результат установки. Проверьте каталог";
inline constexpr std::string_view kPluginLinkChanged = "Подключение изменилось. Проверьте каталог перед повтором";
inline constexpr std::string_view kReloadRefused = "сначала проверьте результат предыдущего действия";
inline constexpr std::string_view kReloadNotSent = "подключение изменилось; перезагрузка не отправлена";
inline constexpr std::string_view kReloadLinkChanged = "Подключение изменилось. Проверьте состояние MCP";
inline constexpr std::string_view kWaitCurrentAction = "дождитесь завершения текущего действия";

// The flags of a workspace request's failure.
struct IntegrationFailure {
  bool Unsupported = false;
  bool Uncertain = false;
};

// What the catalogs and actions use of the dialogue's workspace state and of
// the workspace request road. The workspace state fills it; tests give
// their own.
struct IntegrationsSeam {
  // The integration part of the dialogue's state, made when missing and
  // brought to the host's generation. Caller holds Mu for writing.
  std::function<WorkspaceIntegrations*(const std::string& key)> stateLocked;
  // Each live state of a server with its key. Caller holds Mu for writing.
  std::function<void(const std::string& server, const std::function<void(const std::string&, WorkspaceIntegrations&)>&)>
      eachLocked;
  // One app-server request (30 s), its outcome classified; no lock held.
  std::function<Result<Json>(const std::string& server, std::string_view method, const Json& params, bool mutating)>
      request;
  // The flags of a workspace request failure; none for a plain error.
  std::function<std::optional<IntegrationFailure>(const Error&)> failure;
  // A workspace failure with the message.
  std::function<Error(std::string message, bool uncertain)> makeFailure;
  // Folds the dialogue's snapshot into the state document. Caller holds Mu for writing.
  std::function<void(const std::string& key)> persistLocked;
  // Writes the state file at once with the dialogue's snapshot. No lock held.
  std::function<Status(const std::string& key)> saveJournal;
  // The dialogue's agent-mutation flags, which the MCP reload runs under.
  // Caller holds Mu for writing.
  struct AgentFlags {
    bool* Pending;
    bool* Acknowledging;
    bool* InFlight;
  };
  std::function<std::optional<AgentFlags>(const std::string& key)> agentFlagsLocked;
};

// A paged list: at most 80 pages of 100, each checked against the link.
Result<std::vector<Json>> WorkspacePages(Core& core, const IntegrationsSeam& seam, const std::string& server,
                                         std::string_view method, const Json& params);

// Loads the three catalogs side by side and returns when all have ended;
// failures land in the catalogs. Fails only with "диалог не найден".
Status LoadWorkspaceIntegrations(Core& core, const IntegrationsSeam& seam, const std::string& key, bool force);

// Reloads the MCP configuration of the dialogue's server as an agent
// mutation, then the three catalogs.
Status ReloadWorkspaceMcp(Core& core, const IntegrationsSeam& seam, const std::string& key);

// Starts an OAuth login of an MCP server of the dialogue; a copy of it.
Result<WorkspaceLogin> LoginWorkspaceMcp(Core& core, const IntegrationsSeam& seam, const std::string& key,
                                         const std::string& name);
// "mcpServer/oauthLogin/completed" of a server. Caller holds Mu for writing.
void WorkspaceLoginCompletedLocked(Core& core, const IntegrationsSeam& seam, const std::string& server,
                                   const Json& params);

Result<Json> ReadWorkspacePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key,
                                 const WorkspacePlugin& plugin);
Status InstallWorkspacePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key, bool accepted_terms,
                              const WorkspacePlugin& plugin);
Status UninstallWorkspacePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key,
                                const WorkspacePlugin& plugin);
// The user has checked an open install or uninstall of the plugin: its
// marks go (journalled), so the action may be tried again.
Status AcknowledgeWorkspacePlugin(Core& core, const IntegrationsSeam& seam, const std::string& key,
                                  const std::string& plugin_id);

}  // namespace nolt::core
