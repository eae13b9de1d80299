/*
 * Turns a request's JSON parameters and the queue's list sizes into plain values and texts for
 * drawing. Nothing is kept between calls. RequestQuestions and CollectAnswers walk the same
 * question list and skip the same non-objects, so the question id is what ties an editor to its
 * collected answer.
 */
#include "ui/screens/ui_requests_model.h"

#include <cstdio>

#include "base/text/strings.h"
#include "core/core_keys.h"

namespace nolt::ui {

RequestKind RequestKindOf(std::string_view method) {
  if (method == core::kMethodFileChangeApproval) return RequestKind::kFileChangeApproval;
  if (method == core::kMethodToolUserInput) return RequestKind::kToolInput;
  if (method == core::kMethodQuestionsAnswer) return RequestKind::kAgentQuestions;
  // The command approval method has no test of its own and also ends here, so the result can't
  // tell it from an unknown method.
  return RequestKind::kCommandApproval;
}

bool IsQuestionKind(RequestKind kind) {
  return kind == RequestKind::kToolInput || kind == RequestKind::kAgentQuestions;
}

std::vector<Question> RequestQuestions(const Json& params) {
  std::vector<Question> out;
  const Json* list = ArrAt(params, "questions");
  if (list == nullptr) return out;
  for (const Json& q : *list) {
    if (!q.is_object()) continue;
    Question item;
    item.id = StrAt(q, "id");
    item.text = StrAt(q, "question");
    item.secret = BoolAt(q, "isSecret");
    if (const Json* options = ArrAt(q, "options")) {
      for (const Json& o : *options) {
        if (!o.is_object()) continue;
        item.options.push_back(QuestionOption{StrAt(o, "label"), StrAt(o, "description")});
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::string PlaceLine(std::string_view server_name, std::string_view cwd) {
  std::string out(server_name);
  const std::string_view folder = TrimSpace(cwd);
  if (!folder.empty()) {
    out += " · ";
    out += folder;
  }
  return out;
}

std::string ApprovalCopyText(const core::Request& request, const std::vector<std::string>& paths) {
  std::string out;
  // The separator goes in front of a part, and only after earlier text, so an empty part leaves no
  // stray blank lines: headline H, an empty command text and paths a and b give H, a blank line,
  // then a and b on lines of their own.
  auto part = [&out](std::string_view text) {
    if (text.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += text;
  };
  const std::string_view reason = TrimSpace(StrViewAt(request.Params, "reason"));
  if (reason.empty()) {
    part(request.Headline());
  } else {
    part(reason);
  }
  part(core::DisplayCommand(StrViewAt(request.Params, "command")));
  std::string files;
  for (const std::string& path : paths) {
    if (!files.empty()) files += '\n';
    files += path;
  }
  part(files);
  return out;
}

std::string ContextLine(std::string_view server_name, const std::optional<std::string>& title) {
  std::string out(server_name);
  if (title) {
    out += " · ";
    out += *title;
  }
  return out;
}

QueueEntry QueueEntryAt(const QueueCounts& counts, size_t i) {
  if (i < counts.sessions) return {QueueEntryKind::kGUISession, i};
  // i becomes relative to the lists that are left. With 2 sessions and 1 approval, entry 4 becomes
  // 2 and then request 1. The caller keeps i below Total(), since requests is not checked.
  i -= counts.sessions;
  if (i < counts.approvals) return {QueueEntryKind::kExecutorApproval, i};
  return {QueueEntryKind::kRequest, i - counts.approvals};
}

std::string RespondTitle(size_t total) {
  // The fixed text takes 25 bytes in UTF-8 and a 64-bit size_t at most 20 digits, so the result
  // fits with its terminator.
  char buf[64];
  std::snprintf(buf, sizeof buf, "Нужен ответ · %zu", total);
  return buf;
}

CollectedAnswers CollectAnswers(const Json& params,
                                const std::function<std::optional<std::string>(const std::string& id)>& text_of) {
  CollectedAnswers out;
  const Json* list = ArrAt(params, "questions");
  if (list == nullptr) return out;
  for (const Json& q : *list) {
    if (!q.is_object()) continue;
    const std::string id = StrAt(q, "id");
    const std::optional<std::string> text = text_of(id);
    // Nothing is stored for this question, while a blank answer below is stored as an empty
    // string. missing is never cleared again, even when a later question with the same id has
    // text.
    if (!text) {
      out.missing = true;
      continue;
    }
    std::string answer(TrimSpace(*text));
    if (answer.empty()) out.missing = true;
    out.answers[id] = std::move(answer);
  }
  return out;
}

}  // namespace nolt::ui
