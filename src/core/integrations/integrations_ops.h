// The integration catalogs and actions of a dialogue: the three catalog loads
// (paged lists, revisions, results dropped when the connection or revision
// moved on), OAuth logins with their completions, and plugin reads, installs
// and uninstalls whose open outcomes are journalled until a fresh catalog or
// the user settles them, all held in the dialogue's workspace state. Any
// thread; each takes Core::Mu only around state changes, never during a
// request.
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
#include "core/workspace/workspace.h"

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

// A paged list: at most 80 pages of 100, each checked against the link.
WorkspaceResult<std::vector<Json>> WorkspacePages(Core& core, const std::string& server,
                                                  std::string_view method, const Json& params);

// Loads the three catalogs side by side and returns when all have ended;
// failures land in the catalogs. Fails only with "диалог не найден".
WorkspaceStatus LoadWorkspaceIntegrations(Core& core, const std::string& key, bool force);

// Reloads the MCP configuration of the dialogue's server as an agent
// mutation (under the workspace state's agent-mutation flags, journalled
// first), then the three catalogs.
WorkspaceStatus ReloadWorkspaceMcp(Core& core, const std::string& key);

// Starts an OAuth login of an MCP server of the dialogue; a copy of it.
WorkspaceResult<WorkspaceLogin> LoginWorkspaceMcp(Core& core, const std::string& key, const std::string& name);
// "mcpServer/oauthLogin/completed" of a server. Caller holds Mu for writing.
void WorkspaceLoginCompletedLocked(Core& core, const std::string& server, const Json& params);

WorkspaceResult<Json> ReadWorkspacePlugin(Core& core, const std::string& key, const WorkspacePlugin& plugin);
WorkspaceStatus InstallWorkspacePlugin(Core& core, const std::string& key, bool accepted_terms,
                                       const WorkspacePlugin& plugin);
WorkspaceStatus UninstallWorkspacePlugin(Core& core, const std::string& key, const WorkspacePlugin& plugin);
// The user has checked an open install or uninstall of the plugin: its
// marks go (journalled), so the action may be tried again.
WorkspaceStatus AcknowledgeWorkspacePlugin(Core& core, const std::string& key, const std::string& plugin_id);

}  // namespace nolt::core
