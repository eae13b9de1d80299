// The request queue and request cards without drawing: what kind a request
// is, what its card reads of it, how the queue's three lists merge into one,
// and how a question card's answers are collected.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace nolt::core {
struct Request;
}  // namespace nolt::core

namespace nolt::ui {

// [SECTION] Texts

inline constexpr std::string_view kRespondTitleFormat = "Нужен ответ · %d";
inline constexpr std::string_view kRespondSubtitle =
    "Запросы со всех серверов. Решение сохраняется на сервере и действует при закрытом окне.";
inline constexpr std::string_view kRespondEmpty = "Запросов нет. Новые появятся здесь и в уведомлениях.";

inline constexpr std::string_view kQuestionHeadline = "Codex ждёт ответа";
inline constexpr std::string_view kAnswerHint = "Выберите вариант или введите свой ответ";
inline constexpr std::string_view kAnswerButton = "Отправить ответ";
inline constexpr std::string_view kOpenDialogueButton = "Открыть диалог";
inline constexpr std::string_view kAcceptButton = "Разрешить один раз";
inline constexpr std::string_view kAcceptDialogueButton = "Разрешать в этом диалоге";
inline constexpr std::string_view kDeclineButton = "Отклонить";
inline constexpr std::string_view kSandboxNote =
    "Запрашивается разрешение вне песочницы. Решение действует и при закрытом окне.";
inline constexpr std::string_view kFoldedQuestion = "Нужен ответ · раскрыть вопрос";
inline constexpr std::string_view kAnswerAllQuestions = "Ответьте на все вопросы";
inline constexpr std::string_view kCopyRequestButton = "Копировать текст запроса";

// [SECTION] Request kinds and what a card reads

enum class RequestKind : uint8_t {
  kCommandApproval,     // "item/commandExecution/requestApproval"
  kFileChangeApproval,  // "item/fileChange/requestApproval"
  kToolInput,           // "item/tool/requestUserInput": the answers are the reply
  kAgentQuestions,      // "nolt/questions/answer": the answers go by a call
};

// The kind a method names; every unknown method is drawn as a command approval.
RequestKind RequestKindOf(std::string_view method);
// Questions (the two question kinds) rather than an approval.
bool IsQuestionKind(RequestKind kind);

struct QuestionOption {
  std::string label;
  std::string description;
};

struct Question {
  std::string id;
  std::string text;
  bool secret = false;
  std::vector<QuestionOption> options;
};

// The objects of "questions", in order; members of another type read empty.
std::vector<Question> RequestQuestions(const Json& params);
// The place line of an approval: the server's name, then " · " and the
// trimmed "cwd" when that is not empty.
std::string PlaceLine(std::string_view server_name, std::string_view cwd);
// The whole text of an approval, as the clipboard takes it: the trimmed
// "reason" (else the default headline), the shown form of "command", and the
// changed files' paths one a line; the parts present, a blank line apart.
std::string ApprovalCopyText(const core::Request& request, const std::vector<std::string>& paths);
// The queue's context line: the server's name, then " · " and the
// dialogue's title when the dialogue is listed.
std::string ContextLine(std::string_view server_name, const std::optional<std::string>& title);

// [SECTION] Queue

// The three lists of the queue, in their order of drawing.
struct QueueCounts {
  size_t sessions = 0;
  size_t approvals = 0;
  size_t requests = 0;
  size_t Total() const { return sessions + approvals + requests; }
};

enum class QueueEntryKind : uint8_t { kGUISession, kExecutorApproval, kRequest };

struct QueueEntry {
  QueueEntryKind kind;
  size_t index;  // within its own list
};

// Entry i of the merged queue: sessions first, then executor approvals, then
// agent requests.
QueueEntry QueueEntryAt(const QueueCounts& counts, size_t i);
// "Нужен ответ · %d" with the total.
std::string RespondTitle(size_t total);

// [SECTION] Answers

struct CollectedAnswers {
  std::map<std::string, std::string> answers;  // by question id
  bool missing = false;
};

// The answers of a question card: for each question object in order, the
// text of its editor (text_of; nullopt when it has none) trimmed; a question
// without an editor or with a blank answer marks the set missing. A later
// question with the same id replaces an earlier one.
CollectedAnswers CollectAnswers(const Json& params,
                                const std::function<std::optional<std::string>(const std::string& id)>& text_of);

}  // namespace nolt::ui
