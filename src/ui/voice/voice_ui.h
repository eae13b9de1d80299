// Interface state of voice: the voice settings card and reading answers
// aloud. One VoiceUi per App (App::voice), made on first use by the frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "core/core.h"
#include "platform/microphone.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// The card's widgets (frame task) and its key action (under App::mu).
struct VoiceSettings {
  std::array<Clickable, 3> engine;
  std::array<Clickable, 2> stt;
  Clickable voiceBtn;
  Editor keyEd;
  Clickable save, test, del;
  bool keyEdReady = false;
  // Under App::mu.
  bool busy = false;
  std::string status;
  bool bad = false;
  bool clearKey = false;  // a save succeeded: the frame empties the field
  // Whether a key is stored, read once on a task (the read may move a legacy
  // key file into the vault) and kept up to date by the key actions.
  bool keyLoading = false, keyKnown = false, keyStored = false;
};

// Reading answers aloud; all under App::mu.
struct ReadAloud {
  std::string speaking;  // button key of the answer read or prepared
  int64_t gen = 0;
  bool preparing = false;
  std::map<std::string, Clickable> buttons;  // by button key; frame task only
};

// The result of one background recorder start.
struct VoiceStarted {
  std::shared_ptr<voice::Recorder> rec;  // null on failure
  Error err;
};

// Push-to-talk of the dialogue composer; frame task only, except status
// (under App::mu) and started (a channel).
struct VoicePress {
  int tag = 0;  // its address is the button's pointer tag
  bool pressing = false;
  TimePoint pressAt{};
  float startX = 0;
  bool cancel = false;
  bool starting = false;
  std::shared_ptr<voice::Recorder> rec;
  TimePoint recAt{};
  std::shared_ptr<Chan<VoiceStarted>> started;
  std::map<std::string, std::string> status;  // progress text by dialogue key; under App::mu
};

struct VoiceUi {
  VoiceSettings cfg;
  ReadAloud read;
  VoicePress press;
  // The microphone; tests replace them. Any thread.
  std::function<Status()> available;
  std::function<Result<std::shared_ptr<voice::Recorder>>(const std::string& folder)> startRecorder;
  // Speech and playback; tests replace them. Any thread.
  std::function<Status(std::string_view text)> speak;
  std::function<Status(const std::string& wav_path)> play;
  std::function<void()> stop;
};

// The voice state of the App, made on first use (frame task).
VoiceUi& voiceUi(App& a);

// [SECTION] Settings card (voice_settings_card.cpp)

// The card "Голос и озвучивание" of the settings screen. Caller holds Core::Mu (reading).
Dims voiceSettingsCard(App& a, Ctx& ctx);
// Runs one key action on a task unless one runs; its outcome or error goes
// to the card's status line.
void voiceAction(App& a, std::function<Result<std::string>()> action);

// [SECTION] Reading aloud (voice_read_aloud.cpp)

// The "Прослушать" button under a final answer; button key: dialogue key,
// "|", message id. Caller holds Core::Mu (reading).
Dims speakButton(App& a, Ctx& ctx, const std::string& button_key, const std::string& markdown);
// The reading task of one press.
void readAloud(App& a, const std::string& button_key, const std::string& text, int64_t gen);
// Synthesises pieces one ahead of the one playing and plays each from a
// private temporary file; no error once no longer current.
Status playParts(const core::Core::Synthesizer& synth, const std::vector<std::string>& pieces,
                 const std::function<bool()>& current, const std::function<void()>& started,
                 const std::function<Status(const std::string&)>& play);

// [SECTION] Push-to-talk (voice_push_to_talk.cpp)

// What a push-to-talk button does at the ends of its gesture (frame task).
struct PushToTalk {
  std::function<bool()> mayPress;  // false refuses the press (it shows its own reason)
  std::function<void()> tap;       // released before the hold
  std::function<void(std::shared_ptr<voice::Recorder>)> keep;  // a recording released in place
  std::function<void(std::string)> fail;  // a failure to show beside the button
};
// One frame of the gesture on the button tagged &vs.tag: a tap under 450 ms
// taps; a hold opens the microphone on a task and records until the release;
// sliding 80 dp left marks the recording for deletion. Asks for the frames
// its hold and its recording timer need.
void pushToTalk(App& a, Ctx& ctx, VoicePress& vs, const PushToTalk& on);
// The round button's diameter in dp, larger while it records.
inline constexpr float kPushToTalkCircle = 34, kPushToTalkRecording = 42;
// Shown when a recording was released too soon to keep.
inline constexpr std::string_view kVoiceTooShortHint = "удерживайте кнопку дольше, чтобы записать голосовое";

// The composer's round send button: a tap sends, a hold of 450 ms records.
// Caller holds Core::Mu (reading).
Dims voiceSend(App& a, Ctx& ctx, const core::Thread& t);
// The recording line or the dialogue's voice progress (zero size: nothing).
Dims voiceIndicator(App& a, Ctx& ctx, const std::string& key);
// A recording runs or the dialogue has a voice progress text. Caller holds App::mu.
bool voiceBusyLocked(App& a, const std::string& key);
// Caller holds App::mu: drops the press and cancels a recording.
void dropVoiceLocked(App& a);
// The dialogue's voice progress text; takes App::mu.
std::string voiceStatus(App& a, const std::string& key);
void setVoiceStatus(App& a, const std::string& key, const std::string& text);
core::StatusFn voiceProgress(App& a, const std::string& key);
// Hands a released recording to the send (frame task).
void finishVoice(App& a, const std::string& key, std::shared_ptr<voice::Recorder> rec);
// After a failed voice message: records the error, puts the text back. Any thread.
void restoreDraft(App& a, const std::string& key, const std::string& text, const Error& err);

}  // namespace nolt::ui
