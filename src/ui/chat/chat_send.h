// The interface side of sending a message: the refusals of the composer's
// submit, the capture of the draft, the send worker that runs after the
// frame and hands the draft to the core, its progress, and the delivery
// error of a failed send. Also the interface's transient error line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace nolt::ui {

class App;

// Texts of the send path.
inline constexpr std::string_view kHandoffPending = "Сначала проверьте исход смены исполнителя";
inline constexpr std::string_view kModelPending = "Дождитесь загрузки модели сервера";
inline constexpr std::string_view kLiteralDraftChanged =
    "Черновик изменился после выбора «Отправить как текст». Проверьте текст и вложения и подтвердите отправку заново.";
// How long the composer shows the transient error line.
inline constexpr Duration kSendErrShown = std::chrono::seconds(15);

// Shows text on the interface's error line (its time from the app's clock).
// Any thread; takes App::mu.
void setSendErr(App& app, std::string_view text);

// [SECTION] Frame task, Core::Mu held for reading, App::mu not held

// The composer's send of a dialogue: refused during a runtime handoff; a
// slash command goes to the slash menu; else submitWithChoice.
void submit(App& app, const std::string& key);
// Sends the dialogue's draft unless its model choice is still resolving, it
// is blank without files, or a send of it is under way. literal sends a
// slash command as plain text.
void submitWithChoice(App& app, const std::string& key, bool literal);

// [SECTION] Any thread

// The upload progress text and whether a send of the dialogue is under way.
// Takes App::mu.
std::pair<std::string, bool> uploadState(App& app, const std::string& key);
// Stores the dialogue's delivery error and logs the failure. Caller holds App::mu.
void setDeliveryErrorLocked(App& app, const std::string& key, const Error& err);

}  // namespace nolt::ui
