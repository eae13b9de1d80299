// The servers screen without drawing: a card's status line, the connect
// button's choice, the information rows' texts, and the two-click remove.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "core/core_model.h"
#include "core/core_state.h"

namespace nolt::ui {

// [SECTION] Texts

inline constexpr std::string_view kServersTitle = "Серверы";
// Above the list while the state file cannot be written; the reason follows.
inline constexpr std::string_view kSaveFailed = "Настройки и данные не сохраняются: ";
inline constexpr std::string_view kAddServerButton = "+ Подключить сервер";
inline constexpr std::string_view kServersEmpty =
    "Серверов нет. Нажмите «Подключить сервер» и вставьте ссылку из nolt-agent invite.";
inline constexpr std::string_view kLocalAccessLabel = "Доступ к этому ПК";
inline constexpr std::string_view kLocalAccessNote =
    "Чтение файлов и выполнение команд от вашего пользователя через защищённое соединение Nolt. ПК должен быть включён, приложение открыто.";
inline constexpr std::string_view kDeviceCaption = "ID этого устройства — для nolt-agent devices и deviceIds в limits.json";
inline constexpr std::string_view kFingerprintCaption = "Отпечаток ключа сервера — сверьте с выводом nolt-agent invite";
inline constexpr std::string_view kAddProjectButton = "+ Добавить проект";
inline constexpr std::string_view kAddProjectOffline = "Для добавления проекта подключите сервер.";
inline constexpr std::string_view kRefreshButton = "Обновить чаты";
inline constexpr std::string_view kRemoveButton = "Удалить с этого ПК";
inline constexpr std::string_view kRemoveArmedButton = "Точно удалить?";
inline constexpr std::string_view kRenameHint = "Название";


// [SECTION] Status line

// The palette role of a status: online Green, connecting Link,
// reconnecting Amber, disconnected or without a runtime entry Muted.
enum class StatusRole : uint8_t { kMuted, kLink, kGreen, kAmber };

struct StatusLine {
  StatusRole role = StatusRole::kMuted;
  std::string text;
};

// The word shown for a dialling step after "Подключение… "; empty for an
// unknown step.
std::string_view StepWord(std::string_view step);
// The status of a card; host may be null (no runtime entry).
StatusLine ServerStatusLine(const core::Host* host, TimePoint now);

// [SECTION] Actions and rows

enum class ConnectAction : uint8_t { kConnect, kConnectNow, kDisconnect };

// The connect or disconnect button: while enabled with a runtime entry that
// is not disconnected, "Подключить сейчас" when reconnecting and
// "Отключить" when connecting or online; "Подключить" otherwise.
ConnectAction ConnectActionFor(const core::Server& server, const core::Host* host);
std::string_view ConnectActionLabel(ConnectAction a);

// The relay without a leading "https://".
std::string RelayText(std::string_view relay);
// day.month.year hours:minutes in the time's own zone offset.
std::string PairedAtText(const core::WallTime& t);
// hours:minutes:seconds in the local zone.
std::string SyncedAtText(TimePoint t);
// "%d · %d": visible projects and dialogues.
std::string ProjectsChatsText(size_t projects, size_t chats);
// "%d из %d в сети · TLS 1.3 через Relay · соединения независимы".
std::string ServersSubtitle(size_t online, size_t total);

}  // namespace nolt::ui
