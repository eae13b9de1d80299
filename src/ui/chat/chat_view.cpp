/*
 * Makes the conversation state kept on App and turns core data into what the chat rows are built
 * from. chatRows goes through chatRowInputOf, which calls chatView, so the state and its readers
 * exist before rows are made. The input holds pointers into that state, the history and the
 * caller's chatHistory, not copies. The rest makes message keys and the plain texts of fallback
 * tool cards.
 */
#include "ui/chat/chat_view.h"

#include <cmath>
#include <cstdio>

#include "base/text/strings.h"
#include "core/core_keys.h"
#include "ui/kit/kit_text.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/ui_app.h"

namespace nolt::ui {

ChatView& chatView(App& app) {
  if (app.chatView == nullptr) {
    auto v = std::make_shared<ChatView>();
    // The readers below keep this plain pointer, so they work only while app lives.
    core::Core* c = &app.core;
    v->sources.pendingRequests = [c] { return c->PendingRequests(); };
    v->sources.requestDialogue = [c](const core::Request& r) {
      return c->dialogueKeyLocked(r.ServerID, StrAt(r.Params, "threadId"));
    };
    v->hooks.timeLabel = [](int64_t ts, TimePoint now) { return timeLabel(ts, now); };
    // Stored only once its readers are set, so app.chatView is either null or ready to use.
    app.chatView = std::move(v);
  }
  return *app.chatView;
}

chatRowInput chatRowInputOf(App& app, const core::Thread& thread, const core::History* history, bool all,
                            chatHistory& h) {
  ChatView& v = chatView(app);
  // Cleared first, so an h used before brings nothing over from another dialogue.
  h = chatHistory{};
  if (history != nullptr) {
    h.turns = &history->Turns;
    h.loaded = history->Loaded;
    h.loading = history->Loading;
    // The agent's own text follows a lead saying what failed.
    if (!history->Error.empty()) {
      // An error wins over a retry notice: the retry text is looked at only when Error is empty.
      h.error = std::string(kLoadFailedLead) + boundedText(history->Error);
    } else if (const std::string_view retry = history->RetryText(); !retry.empty()) {
      h.error = std::string(kRetryLead) + boundedText(retry);
    }
    h.serial = history->serial;
    h.revision = history->Revision;
    h.eventRevisions = history->eventRevisions;
    h.full = history->liveFull;
    // This and turns point into the history itself, so it must stay in place while the input is in
    // use.
    h.turnMarks = &history->turnRevisions;
    h.source = history;
  }
  chatRowInput in;
  in.key = thread.Key();
  // Without a history the input gets null, though h has been reset.
  in.history = history != nullptr ? &h : nullptr;
  in.all = all;
  in.stageOpen = &v.stageOpen;
  in.workFold = &v.workFold;
  in.sources = &v.sources;
  return in;
}

std::vector<chatRow> chatRows(App& app, const core::Thread& thread, const core::History* history, bool all) {
  chatHistory h;
  return chatRows(chatRowInputOf(app, thread, history, all, h));
}

std::string messageKey(const App& app, std::string_view role, const Json* item) {
  std::string key = app.selected;
  key += role;
  // With no item the key ends at the role, so such messages of one dialogue and role share a key.
  if (item != nullptr) key += StrAt(*item, "id");
  return key;
}

toolCardText fallbackToolText(const Json& item, bool hasImages) {
  toolCardText t;
  const std::string type = StrAt(item, "type");
  if (type == "todoList") {
    t.title = "План";
    std::vector<std::string> lines;
    if (const Json* items = ArrAt(item, "items"); items != nullptr && items->is_array()) {
      for (const Json& e : *items) {
        if (!e.is_object()) continue;
        const bool done = StrAt(e, "status") == "completed" || BoolAt(e, "completed");
        lines.push_back(std::string(done ? "●" : "○") + " " + StrAt(e, "text"));
      }
    }
    t.body = Join(lines, "\n");
  } else if (type == "webSearch") {
    t.icon = iconMagnifier;
    t.title = "Поиск в интернете";
    t.body = StrAt(item, "query");
  } else if (type == "mcpToolCall" || type == "dynamicToolCall") {
    t.title = "Инструмент";
    t.body = StrAt(item, "server") + " · " + StrAt(item, "tool");
    // The separator alone means that server and tool are both empty, so the name stands in.
    if (t.body == " · ") t.body = StrAt(item, "name");
  } else if (type == "imageView" || type == "imageGeneration") {
    t.title = "Изображение";
    t.body = StrAt(item, "path") + StrAt(item, "savedPath");
    // A failure replaces title and path only when there are no images to show.
    if (std::string failure = imageFailureLabel(item); !failure.empty() && !hasImages) {
      t.title = std::move(failure);
      t.body.clear();
    }
  } else if (type == "commandExecution") {
    t.icon = iconAngleBrackets;
    t.title = "Команда";
    if (const std::string status = StrAt(item, "status"); !status.empty()) t.title += " · " + statusWord(item);
    if (const Json* code = Member(item, "exitCode"); code != nullptr && code->is_number()) {
      char buf[32];
      // The text takes 11 bytes before the number and an int at most 11 more, so 32 is enough.
      // With status "failed" and exit code 1 the title reads "Команда · ошибка · код 1".
      std::snprintf(buf, sizeof buf, " · код %d", int(std::trunc(code->get<double>())));
      t.title += buf;
    }
    // Bounded before it is made into its display form, so a very long command is not worked
    // through whole.
    t.body = core::DisplayCommand(boundedText(StrViewAt(item, "command")));
    t.output = StrAt(item, "aggregatedOutput");
  } else {
    // An unknown type is its own title, and the icon stays the default wrench.
    t.title = type;
  }
  return t;
}

}  // namespace nolt::ui
