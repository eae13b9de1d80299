/*
 * Carries a draft from the composer to the core in three steps. submitWithChoice captures text and
 * snapshot under App::mu and marks the key as sending, writeAndSend settles the core's draft from
 * the mutation queue, and runSend delivers it on a pool task. The mark blocks a second send of the
 * same key, so each way a send can end has to erase it.
 */
#include "ui/chat/chat_send.h"

#include <mutex>
#include <shared_mutex>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/core_log.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_state.h"
#include "ui/handoff/handoff_records.h"
#include "ui/ui_app.h"

namespace nolt::ui {

namespace {

constexpr std::string_view kDeliveryPrefix = "Не удалось подтвердить отправку: ";
constexpr std::string_view kDeliverySuffix = ". Текст и вложения сохранены.";

// The send task: hands the copy to the core and records the outcome.
void runSend(App& app, const std::string& key, const std::string& model, const std::string& effort,
             core::Draft draft, bool literal) {
  ChatState& st = chatState(app);
  // The callback borrows key from this call, so it may be used only until the send below returns.
  core::StatusFn progress = [&app, &st, key](const std::string& line) {
    {
      std::lock_guard lock(app.mu);
      st.attach.progress[key] = line;
    }
    app.Invalidate();
  };
  Status sent;
  if (st.hooks.sendDraft) {
    sent = st.hooks.sendDraft(key, model, effort, progress, std::move(draft), literal);
  } else if (literal) {
    sent = app.core.SendDraftSnapshotAsText(key, model, effort, progress, std::move(draft));
  } else {
    sent = app.core.SendDraftSnapshot(key, model, effort, progress, std::move(draft));
  }
  {
    // The mark, the progress line and the error change under one lock, so uploadState cannot see a
    // finished send with its progress left over.
    std::lock_guard lock(app.mu);
    st.sending.erase(key);
    st.attach.progress.erase(key);
    if (!sent) {
      setDeliveryErrorLocked(app, key, sent.error());
      // The delivery error is kept for any dialogue, but the shared error line changes only when
      // the failed one is selected.
      if (key == app.selected) {
        // The agent's own refusal follows a lead saying what failed.
        app.sendErr = LeadReply("Сообщение не отправлено", sent.error()).Message();
        app.sendErrAt = app.clock().Now();
      }
    }
  }
  app.Invalidate();
}

// The draft write of a send, run from the draft mutation queue after the frame.
void writeAndSend(App& app, bool literal, const std::string& key, const core::Draft& snapshot,
                  const std::string& text, const std::string& model, const std::string& effort) {
  ChatState& st = chatState(app);
  core::Draft to_send;
  if (literal) {
    auto prepared = app.core.PrepareLiteralDraft(key, text, snapshot);
    if (!prepared) {
      {
        // setSendErr locks App::mu itself, so this block has to close before it is called.
        std::lock_guard lock(app.mu);
        st.sending.erase(key);
      }
      setSendErr(app, prepared.error().Message());
      return;
    }
    to_send = std::move(*prepared);
  } else {
    // The write precedes the capture so that the captured draft includes the text taken at submit;
    // text equal to the snapshot's is not written again.
    if (text != snapshot.Text) app.core.SetDraftText(key, text);
    to_send = app.core.CaptureDraft(key);
  }
  // The task owns copies because it can outlive the references passed in; mutable lets the draft
  // be moved out.
  const bool started = st.tasks.Go([&app, key, model, effort, literal, d = std::move(to_send)]() mutable {
    runSend(app, key, model, effort, std::move(d), literal);
  });
  if (!started) {
    std::lock_guard lock(app.mu);
    st.sending.erase(key);  // the interface is going away
  }
}

}  // namespace

void setSendErr(App& app, std::string_view text) {
  {
    std::lock_guard lock(app.mu);
    app.sendErr = std::string(text);
    app.sendErrAt = app.clock().Now();
  }
  app.Invalidate();
}

void submit(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  if (runtimeHandoffPending(app, key)) {
    setSendErr(app, kHandoffPending);
    return;
  }
  // True means the hook took the input, and nothing is sent. submitWithChoice does not ask the
  // hook.
  if (st.hooks.interceptSlash && st.hooks.interceptSlash(key)) return;
  submitWithChoice(app, key, false);
}

void submitWithChoice(App& app, const std::string& key, bool literal) {
  ChatState& st = chatState(app);
  // Repeated from submit because this function can also be called directly.
  if (runtimeHandoffPending(app, key)) {
    setSendErr(app, kHandoffPending);
    return;
  }
  const ModelChoiceView choice = dialogueModelChoice(app, key);
  if (choice.pending) {
    setSendErr(app, kModelPending);
    return;
  }
  std::string text;
  core::Draft snapshot;
  {
    // One lock covers the reads, the checks and the mark: text and snapshot belong to the same
    // moment, and of two submits for one key the second finds the mark and returns.
    std::lock_guard lock(app.mu);
    text = draftEditorLocked(app, key).Text();
    snapshot = draftSnapshotLocked(app, key);
    // Three spaces and no files stop here, before anything is marked; three spaces with one file
    // go on.
    if (TrimSpace(text).empty() && snapshot.Files.empty()) return;
    if (auto it = st.sending.find(key); it != st.sending.end() && it->second) return;
    st.sending[key] = true;
    if (key == app.selected) {
      cancelOwnMessageSearch(app);
      chatListToEnd(app);
      app.ownMessage.open = false;
    }
    st.deliveryErrors.erase(key);
  }
  // The closure holds its own copies, since it runs after this call has returned.
  queueDraftMutation(app, [&app, literal, key, snapshot, text, model = choice.model, effort = choice.effort] {
    writeAndSend(app, literal, key, snapshot, text, model, effort);
  });
}

std::pair<std::string, bool> uploadState(App& app, const std::string& key) {
  ChatState& st = chatState(app);
  std::lock_guard lock(app.mu);
  std::pair<std::string, bool> out{std::string(), false};
  if (auto it = st.attach.progress.find(key); it != st.attach.progress.end()) out.first = it->second;
  if (auto it = st.sending.find(key); it != st.sending.end()) out.second = it->second;
  return out;
}

void setDeliveryErrorLocked(App& app, const std::string& key, const Error& err) {
  ChatState& st = chatState(app);
  const std::string text = err.Message();
  // An error "timeout" is stored as the prefix, "timeout", then the suffix, which brings its own
  // full stop. It replaces the key's earlier error and stays until submitWithChoice starts another
  // send.
  st.deliveryErrors[key] = std::string(kDeliveryPrefix) + text + std::string(kDeliverySuffix);
  core::LogLine("send failed (" + key + "): " + text);
}

}  // namespace nolt::ui
