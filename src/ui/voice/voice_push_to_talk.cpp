// Push-to-talk on the composer's round send button. A tap under 450 ms sends
// the composer; a hold opens the microphone on a task and records until the
// release; sliding more than 80 dp left marks the recording for deletion,
// and a cancelled press (the window lost the pointer or the focus) deletes it.
// A released recording is stopped, uploaded, transcribed and sent with the
// dialogue's draft on a task; a failure puts the text back and names the
// recording, which stays on disk.
#include <mutex>

#include "base/text/strings.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_model_menu.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_panel.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

// Serves both as the upper limit of a tap and as the moment the microphone starts to open, so one
// press can't do both. A press held 300 ms submits; one held 450 ms or longer doesn't.
constexpr auto kHoldToRecord = std::chrono::milliseconds(450);
constexpr auto kTimerTick = std::chrono::milliseconds(250);
// Measured from where the press began, and recomputed each frame while recording, so sliding back
// clears the mark. At 2 pixels per dp, a press at x = 500 is marked once the pointer is left of
// 340.
constexpr float kCancelSlide = 80;  // dp to the left

// Runs Cancel on a task because callers may hold a.mu or be drawing a frame. The captured pointer
// keeps the recorder alive until then; null is ignored.
void cancelLater(App& a, std::shared_ptr<voice::Recorder> rec) {
  if (rec) a.Go([rec] { rec->Cancel(); });
}

}  // namespace

std::string voiceStatus(App& a, const std::string& key) {
  VoiceUi& v = voiceUi(a);
  std::lock_guard lock(a.mu);
  auto it = v.press.status.find(key);
  return it == v.press.status.end() ? std::string() : it->second;
}

void setVoiceStatus(App& a, const std::string& key, const std::string& text) {
  VoiceUi& v = voiceUi(a);
  {
    std::lock_guard lock(a.mu);
    // Empty text must remove the entry, not store it: voiceBusyLocked tests only whether the key
    // is present, so a stored empty string would keep the dialogue busy.
    if (text.empty()) {
      v.press.status.erase(key);
    } else {
      v.press.status[key] = text;
    }
  }
  a.Invalidate();
}

core::StatusFn voiceProgress(App& a, const std::string& key) {
  return [&a, key](const std::string& text) { setVoiceStatus(a, key, text); };
}

// The caller holds a.mu. A running recording makes every key busy, since there is one recorder for
// the whole App, while a status counts only for its own key.
bool voiceBusyLocked(App& a, const std::string& key) {
  if (!a.voice) return false;
  return a.voice->press.rec || a.voice->press.status.contains(key);
}

void dropVoiceLocked(App& a) {
  if (!a.voice) return;
  VoicePress& vs = a.voice->press;
  // Clearing this also covers a microphone still opening: when its recorder arrives, pushToTalk
  // finds no press and cancels it.
  vs.pressing = false;
  cancelLater(a, std::exchange(vs.rec, nullptr));
}

// Takes a.mu itself, so the caller must not hold it. The error is recorded for the dialogue in any
// case; the text goes back only where it overwrites nothing.
void restoreDraft(App& a, const std::string& key, const std::string& text, const Error& err) {
  bool restore = key == core::kNewTaskKey;
  if (!restore) {
    const core::Draft d = a.core.Draft(key);
    // A draft with an ID or unsaved changes means there is newer content under this key, which the
    // old text must not replace.
    restore = d.ID.empty() && !d.Dirty;
    if (restore && !text.empty()) a.core.SetDraftText(key, text);
  }
  {
    std::lock_guard lock(a.mu);
    ChatState& st = chatState(a);
    setDeliveryErrorLocked(a, key, err);
    if (restore && !text.empty()) {
      // The dialogue may have been left meanwhile: its text then goes to its stored composer
      // instead of the visible one. Either is filled only when empty.
      if (st.composerKey == key && a.composer.Text().empty()) {
        a.composer.SetText(text);
      } else if (auto it = st.composers.find(key); it != st.composers.end() && it->second.Text().empty()) {
        it->second.SetText(text);
      }
    }
    if (key == a.selected) {
      // The agent's own refusal follows a lead saying what failed.
      a.sendErr = LeadReply("Сообщение не отправлено", err).Message();
      a.sendErrAt = a.clock().Now();
    }
  }
  a.Invalidate();
}

// Claims the dialogue through st.sending, queues the draft's capture, then stops and sends on a
// task. The claim is held until that task ends, whichever way it returns.
void finishVoice(App& a, const std::string& key, std::shared_ptr<voice::Recorder> rec) {
  ChatState& st = chatState(a);
  std::string text;
  core::Draft seen;
  {
    std::lock_guard lock(a.mu);
    if (auto it = st.sending.find(key); it != st.sending.end() && it->second) {
      cancelLater(a, std::move(rec));  // a send of this dialogue is in flight
      return;
    }
    // Set under the same lock as the check above, so two sends of one dialogue can't both pass it.
    st.sending[key] = true;
    text = st.composerKey == key ? a.composer.Text() : std::string();
    seen = draftSnapshotLocked(a, key);
  }
  // Read at the release, so a model picked while the recording uploads doesn't affect this
  // message. This call and setVoiceStatus stay between the two locked scopes, as setVoiceStatus
  // locks a.mu itself.
  const ModelChoiceView choice = dialogueModelChoice(a, key);
  setVoiceStatus(a, key, "Сохранение записи…");
  std::lock_guard lock(a.mu);
  queueDraftMutationLocked(a, [&a, key, rec, text, seen, choice] {
    // Text typed but not yet in the draft is written first, so that the snapshot captured next
    // contains it.
    if (text != seen.Text) a.core.SetDraftText(key, text);
    core::Draft snap = a.core.CaptureDraft(key);
    a.Go([&a, key, rec, text, choice, snap = std::move(snap)] {
      // Releases the claim on every return path. Its references point into the running lambda's
      // captures, which outlive it; the inner scope frees a.mu before the redraw is requested.
      struct Done {
        App& a;
        const std::string& key;
        ~Done() {
          {
            std::lock_guard lock(a.mu);
            chatState(a).sending.erase(key);
          }
          a.Invalidate();
        }
      } done{a, key};
      auto wav = rec->Stop();
      if (!wav) {
        setVoiceStatus(a, key, "");
        restoreDraft(a, key, text,
                     voice::IsTooShort(wav.error()) ? Error::New(std::string(kVoiceTooShortHint)) : wav.error());
        return;
      }
      // While the model choice is still pending nothing is sent, but the recording has already
      // been saved, so this takes the same failure path that names its file.
      Status sent = choice.pending ? Fail("дождитесь загрузки модели сервера")
                                   : a.core.SendDraftVoiceSnapshot(key, *wav, choice.model, choice.effort, snap,
                                                                   voiceProgress(a, key));
      setVoiceStatus(a, key, "");
      if (!sent) restoreDraft(a, key, text, Error::Instead(sent.error().Message() + ". Запись сохранена: " + *wav, sent.error()));
    });
  });
}

// Runs once per frame in a fixed order: take in an opened microphone, update the slide, handle
// presses and releases, then check the hold. A release in this frame therefore already sees a
// recorder that arrived in it.
void pushToTalk(App& a, Ctx& ctx, VoicePress& vs, const PushToTalk& on) {
  VoiceUi& v = voiceUi(a);
  // The microphone opened for a press.
  if (!vs.started) vs.started = std::make_shared<Chan<VoiceStarted>>(1);
  if (auto got = vs.started->TryRecv()) {
    vs.starting = false;
    if (!got->rec) {
      on.fail(got->err.Message());
    } else if (vs.pressing) {
      vs.rec = std::move(got->rec);
      vs.recAt = a.clock().Now();
    } else {
      cancelLater(a, std::move(got->rec));  // released before the microphone opened
    }
  }
  // The pointer's place in this frame stands for its drags (moves reach no tag).
  if (vs.rec && vs.pressing) vs.cancel = (vs.startX - ctx.input->pointer().x) > ctx.Dp(kCancelSlide);
  for (const PointerEvent& e : ctx.input->Take(&vs.tag)) {
    if (e.button != Button::kPrimary) continue;
    if (e.kind == PointerEvent::kPress) {
      // No new press is accepted while a microphone is opening, or the recorder from the earlier
      // press would be taken for this one's.
      if (vs.starting || !on.mayPress()) continue;
      vs.pressing = true;
      vs.pressAt = ctx.now;
      vs.startX = e.pos.x;
      vs.cancel = false;
    } else if (e.kind == PointerEvent::kRelease) {
      if (!vs.pressing) continue;
      const Duration held = ctx.now - vs.pressAt;
      vs.pressing = false;
      // Emptying vs.rec before handing the recorder on leaves it one owner and lets the next press
      // start afresh.
      if (vs.rec) {
        auto rec = std::exchange(vs.rec, nullptr);
        if (vs.cancel || e.cancelled) {
          cancelLater(a, std::move(rec));  // its file is deleted
        } else {
          on.keep(std::move(rec));
        }
      } else if (held < kHoldToRecord && !vs.starting && !e.cancelled) {
        on.tap();
      }
    }
  }
  // The hold: the microphone opens on a task once it has lasted.
  if (vs.pressing && !vs.rec && !vs.starting) {
    if (ctx.now - vs.pressAt < kHoldToRecord) {
      // A motionless pointer brings no events, so a frame is requested for the moment the hold is
      // reached.
      ctx.RedrawAt(vs.pressAt + kHoldToRecord);
    } else if (Status st = v.available(); !st) {
      on.fail("Голосовые недоступны: " + st.error().Message());
      // Ending the press keeps the error from being raised again each frame and the later release
      // from counting as a tap.
      vs.pressing = false;
    } else {
      // Set before the task starts, so the following frames don't open a second microphone;
      // cleared when the result is received.
      vs.starting = true;
      a.Go([&a, &v, out = vs.started, dir = a.core.VoiceDir()] {
        auto rec = v.startRecorder(dir);
        VoiceStarted r;
        if (rec) {
          r.rec = std::move(*rec);
        } else {
          r.err = rec.error();
        }
        (void)out->TrySend(std::move(r));  // one start at a time: the slot is free
        a.Invalidate();
      });
    }
  }
  // The recording's timer.
  if (vs.rec) ctx.RedrawAt(ctx.now + kTimerTick);
}

Dims voiceSend(App& a, Ctx& ctx, const core::Thread& t) {
  VoicePress& vs = voiceUi(a).press;
  const std::string key = t.Key();
  // Handled before drawing, so the button's colour and icon already reflect this frame's input.
  pushToTalk(a, ctx, vs,
             {.mayPress = [] { return true; },
              .tap = [&] { submit(a, key); },
              .keep = [&](std::shared_ptr<voice::Recorder> rec) { finishVoice(a, key, std::move(rec)); },
              .fail = [&](std::string err) { setSendErr(a, err); }});
  bool something = false;
  {
    std::lock_guard lock(a.mu);
    ChatState& st = chatState(a);
    something = (st.composerKey == key && !TrimSpace(a.composer.Text()).empty());
  }
  // Attached files alone also count as something to send; they are looked up only when the
  // composer holds nothing but whitespace.
  if (!something) something = !draftSnapshot(a, key).Files.empty();
  const Palette& p = ctx.kit->p;
  const int side = ctx.Dp(vs.rec ? kPushToTalkRecording : kPushToTalkCircle);
  Color fill = p.Card2, ink = p.Muted;
  const Icon* icon = &iconMicrophone;
  if (vs.rec && vs.cancel) {
    ink = p.Red;
  } else if (vs.rec) {
    fill = p.Red;
    ink = Color{255, 255, 255, 255};
  } else if (something) {
    fill = p.Fg;
    ink = p.Bg;
    icon = &iconArrowUp;
  }
  return semantic(ctx, &vs.tag, {.role = Role::kButton, .name = "Отправить"},
                  [&](Ctx& sc) {
                    return wsPressArea(sc, &vs.tag, [&](Ctx& c) {
                      c.ops->Ellipse(Rect::Of({0, 0}, Size{side, side}), fill);
                      // A quarter of the side is left on each edge: a 40-pixel circle gets a
                      // 20-pixel icon at offset 10.
                      const int in = side / 4;
                      c.ops->PushOffset(Point{float(in), float(in)});
                      DrawIcon(c, *icon, side - 2 * in, ink);
                      c.ops->PopOffset();
                      return Dims{{side, side}};
                    });
                  });
}

Dims voiceIndicator(App& a, Ctx& ctx, const std::string& key) {
  VoiceUi& v = voiceUi(a);
  const Palette& p = ctx.kit->p;
  if (v.press.rec) {
    const auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now - v.press.recAt).count();
    // Rounds to the nearest second, so a tick landing slightly early doesn't show the previous
    // one: 61,600 ms becomes 62 and reads 1:02.
    const long long whole = (secs + 500) / 1000;
    if (v.press.cancel) return status(ctx, p.Muted, "Отпустите — запись будет удалена");
    char line[160];
    std::snprintf(line, sizeof line, "Запись %lld:%02lld · отпустите — отправить, сдвиньте влево — отменить",
                  whole / 60, whole % 60);
    return status(ctx, p.Red, line);
  }
  const std::string text = voiceStatus(a, key);
  if (text.empty()) return Dims{};
  return status(ctx, p.Link, text);
}

}  // namespace nolt::ui
