// Sending user input: the road of one user message into a Codex dialogue
// (start or steer, the retries, the delivery check after a lost reply), and
// the limits and texts it shares with the dialogue and turn actions.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"

namespace nolt::core {

class Core;
class TurnSender;

// Each call of Send and sendWithImagesAsText must be answered within this.
inline constexpr Duration kSendTimeout = std::chrono::seconds(45);
// Raw PNG bytes of the images of one message, all together.
inline constexpr size_t kMaxSendImageBytes = 6 * 1024 * 1024;
// The delivery check looks this many times, this far apart.
inline constexpr int kDeliveryLooks = 6;
inline constexpr Duration kDeliveryPause = std::chrono::seconds(5);
// The remote look of the delivery check: pages of the newest items.
inline constexpr int kDeliveryPages = 8;
inline constexpr int kDeliveryPageItems = 12;
inline constexpr Duration kDeliveryPageTimeout = std::chrono::seconds(20);

inline constexpr std::string_view kSlashRefused =
    "Это команда. Откройте действие или явно выберите «Отправить как текст»";
inline constexpr std::string_view kEmptyMessage = "введите сообщение";
inline constexpr std::string_view kImagesTooLarge = "изображения больше 6 МБ вместе";
inline constexpr std::string_view kSendBusy = "дождитесь подтверждения отправки";

// The skills chosen for a dialogue's next message, as input items, and the
// selection they came from (acknowledged after a successful send).
struct SkillInput {
  std::vector<Json> items;
  std::vector<Json> selection;
};

// The server has not loaded the thread: an error of the peer whose text
// contains "thread not found".
bool threadNotLoaded(const Error& err);
// The server refused a steer because its turn is no longer the running one
// ("no active turn", "expected turn id", "expected active turn id").
bool steerRefused(const Error& err);

// The core's turn send as the drafts use it. The core must outlive it.
std::shared_ptr<TurnSender> CoreTurnSender(Core& core);

}  // namespace nolt::core
