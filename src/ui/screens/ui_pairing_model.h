// The pairing card without drawing: the step list, the clipboard text that
// fills the link field, and the check made before a pairing starts.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/kit_clipboard.h"

namespace nolt::ui {

// [SECTION] Texts

inline constexpr std::string_view kPairTitle = "Подключить сервер";
inline constexpr std::string_view kPairHint =
    "На сервере выполните nolt-agent invite и вставьте ссылку целиком. Камера и QR не нужны.";
inline constexpr std::string_view kPairNameHint = "Название сервера, например Домашний сервер";
inline constexpr std::string_view kPairLinkHint =
    "https://relay.example.net/pair#v=1&transport=tls13&serverId=…";
inline constexpr std::string_view kPairGo = "Подключить";
inline constexpr std::string_view kPairPaste = "Вставить из буфера";
inline constexpr std::string_view kPairCancel = "Отмена";

// A pairing that has not finished by then ends with a time-out.
inline constexpr std::chrono::seconds kPairTimeout{90};
// At most this much of the clipboard fills the link field.
inline constexpr size_t kPairClipboardMax = 8192;

// [SECTION] Steps

struct PairStepRow {
  std::string_view id;
  std::string_view text;
};

// The step list in its fixed order. No pairing reports "codex": it is the
// step of a server whose connection is up, so that row is never current.
inline constexpr std::array<PairStepRow, 6> kPairSteps{{
    {"relay", "Relay доступен"},
    {"invite", "Приглашение принято"},
    {"server", "Поток к серверу открыт"},
    {"secure", "TLS 1.3 · проверка сертификата агента"},
    {"confirm", "Подтверждение секрета приглашения"},
    {"codex", "Codex отвечает"},
}};

// How one row of the step list shows.
enum class StepMark : uint8_t {
  kDone,     // Green, check mark
  kActive,   // Link, circular arrow
  kFailed,   // Red, warning triangle
  kWaiting,  // Muted, clock
};

// The position of a step in the list; nullopt when it is not in it.
std::optional<size_t> PairStepIndex(std::string_view step);
// The mark of row i for the card's step, busy flag and error: the rows
// before the step are done, the step's row runs, failed or is done, and the
// rows after it wait (nothing has happened there).
StepMark PairStepMark(size_t row, std::string_view step, bool busy, bool has_error);
// Whether the step list shows.
inline bool PairStepsShown(std::string_view step, bool busy) { return busy || !step.empty(); }

// [SECTION] Input

// The link text a clipboard event gives: only "application/text", at most
// kPairClipboardMax bytes of it, trimmed; nullopt when nothing is left.
std::optional<std::string> PairClipboardText(const ClipboardData& data);

// What a click on "Подключить" does.
struct PairStart {
  bool start = false;  // start the pairing task
  std::string link;    // trimmed
  std::string name;    // trimmed
  std::string err;     // the validation error when not started
};

// The check of a click: ignored while busy; the trimmed link must pass the
// invitation parser, else its error text.
PairStart PairCheck(std::string_view link, std::string_view name, bool busy);

}  // namespace nolt::ui
