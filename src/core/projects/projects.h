// Projects of a server: the pure helpers behind adding, hiding, listing and
// ordering projects (the Core operations are declared in core.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"

namespace nolt::core {

// "fs/createDirectory" and "fs/readDirectory" must answer within this.
inline constexpr Duration kProjectFsTimeout = std::chrono::seconds(15);
// A project's display name may have at most this many code points.
inline constexpr size_t kMaxProjectNameRunes = 80;

inline constexpr std::string_view kProjectPathInvalid = "Укажите полный путь к каталогу на сервере";
inline constexpr std::string_view kProjectNameInvalid = "Введите название до 80 символов без переноса строки";
inline constexpr std::string_view kProjectCreateFailed = "Не удалось создать каталог";
inline constexpr std::string_view kProjectOpenFailed = "Не удалось открыть каталог";
inline constexpr std::string_view kProjectChanged = "Проект был изменён. Повторите добавление проекта";
inline constexpr std::string_view kProjectAddConnectionChanged =
    "Подключение к серверу изменилось. Повторите добавление проекта";
inline constexpr std::string_view kProjectReadConnectionChanged =
    "Подключение к серверу изменилось. Откройте каталог заново";
inline constexpr std::string_view kProjectServerMissing = "Сервер не найден";
inline constexpr std::string_view kProjectNotRemovable = "Этот проект нельзя убрать";

// A slash-separated path cleaned lexically: one slash for many, "." dropped,
// ".." removing the element before it (dropped at the root), no trailing
// slash but for "/" itself. An empty path gives ".".
std::string CleanServerPath(std::string_view path);
// The trimmed path, checked (absolute, no NUL, CR or LF) and cleaned.
Result<std::string> checkedProjectPath(std::string_view path);
// The trimmed name, checked (at most 80 code points, none below 32 nor 127).
Result<std::string> checkedProjectName(std::string_view name);
// The folder names of an "fs/readDirectory" reply: directories only, no
// empty, ".", ".." or names holding "/", NUL, CR or LF; each once, in
// ascending byte order.
std::vector<std::string> DirectoryNames(const Json& reply);

// One load sample of a server as "nolt/system/load" returns it; an
// optional member is absent or null when the agent has none.
struct ServerLoad {
  std::optional<double> CPUPercent;
  int64_t Cores = 0;
  uint64_t MemoryTotal = 0;
  std::optional<uint64_t> MemoryUsed;
  std::string DiskName;
  std::optional<double> DiskPercent;
  std::optional<double> DiskReadBytesPerSecond;
  std::optional<double> DiskWriteBytesPerSecond;
  std::optional<double> DiskAwaitMS;
  std::optional<double> DiskQueueDepth;
};
// The sample of a reply; none when it is not an object or a member has the
// wrong type (members not listed are ignored).
std::optional<ServerLoad> DecodeServerLoad(const Json& v);

// The keys sorted by the stored order: the keys found in it by their
// position (a repeated stored key takes its last position; equal positions
// keep their given order), then the others in their given order.
struct OrderedKeys {
  std::vector<std::string> keys;
  bool missing = false;  // some key was not in the stored order
};
OrderedKeys OrderKeys(const std::vector<std::string>& order, const std::vector<std::string>& keys);

// The stored order after moving key before target (empty: after the last
// shown key other than key); shown keys absent from the order are taken in
// at its end first.
std::vector<std::string> MovedProjectOrder(const std::vector<std::string>& order, const std::string& key,
                                           const std::string& target, const std::vector<std::string>& shown);

}  // namespace nolt::core
