// Pending agent questions: the agent's pending question sets of a dialogue
// kept as requests of the core ("nolt/questions/answer"), in step with
// "nolt/questions/list".
#pragma once

#include <chrono>
#include <string_view>

#include "base/json/json.h"

namespace nolt::core {

inline constexpr std::string_view kMethodQuestionsList = "nolt/questions/list";
inline constexpr std::chrono::seconds kQuestionsListTimeout{30};

inline constexpr std::string_view kQuestionsConnectionChanged = "Соединение изменилось во время обновления вопросов";
inline constexpr std::string_view kQuestionsLoading = "Вопросы ещё загружаются";
inline constexpr std::string_view kQuestionsUnsupported = "Агент не поддерживает чтение отложенных вопросов";
inline constexpr std::string_view kQuestionsBadList = "Агент вернул некорректный список вопросов";
inline constexpr std::string_view kQuestionsStateChanged = "Состояние вопросов изменилось. Обновите панель";
inline constexpr std::string_view kQuestionsListChanged = "Список вопросов изменился во время обновления";

// Whether a dialogue item is an agent message that carries pending questions
// ("agentMessage", "delivery" "async", at least one question object).
bool asyncQuestionItem(const Json& item);

}  // namespace nolt::core
