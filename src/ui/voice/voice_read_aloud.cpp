// Reading a final answer aloud. A press on an answer's button moves the
// reading generation on and stops whatever sounds; a reading task then turns
// the answer into speakable text and reads it with the chosen engine: the
// system synthesiser reads it whole, the network engines synthesise pieces of
// 600 characters one ahead of the piece playing. A task whose generation is
// no longer current changes nothing and shows no error.
#include <mutex>

#include "base/chan.h"
#include "base/task.h"
#include "core/core_files.h"
#include "core/voice/voice_speakable.h"
#include "core/voice/voice_speechkit.h"
#include "ui/chat/chat_view.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

constexpr std::string_view kAgentFallback =
    "Голос модели недоступен на этом сервере (нужен агент 0.4.13 с настроенным realtime) — читает синтезатор системы";

struct Piece {
  Result<std::string> wav = Fail("");
};

// Synthesises one piece on a task of its own into a one-slot channel.
std::shared_ptr<Chan<Piece>> synthesise(const core::Core::Synthesizer& synth, const std::string& text) {
  auto out = std::make_shared<Chan<Piece>>(1);
  Go([synth, text, out] {
    Piece p;
    p.wav = synth(text);
    (void)out->TrySend(std::move(p));
  });
  return out;
}

void showSendErr(App& a, std::string text) {
  std::lock_guard lock(a.mu);
  a.sendErr = std::move(text);
  a.sendErrAt = a.clock().Now();
}

}  // namespace

Status playParts(const core::Core::Synthesizer& synth, const std::vector<std::string>& pieces,
                 const std::function<bool()>& current, const std::function<void()>& started,
                 const std::function<Status(const std::string&)>& play) {
  if (pieces.empty()) return Ok();
  // Each reading writes into a private folder of its own (0700, a name no
  // one else can take), and each piece into a new file there.
  const Result<std::string> tmp = core::TempFolder();
  if (!tmp) return Fail(Error::Wrap("нет временной папки", tmp.error().cause() ? *tmp.error().cause() : tmp.error()));
  auto dir = core::MakePrivateFolder(*tmp, "nolt-answer-");
  if (!dir) return Fail(dir.error());
  struct Cleanup {
    std::string dir;
    ~Cleanup() { core::RemoveTree(dir); }
  } cleanup{*dir};

  // A synthesis still running when the reading ends is waited for, so that
  // none outlives the reading's task (and what the synthesiser uses).
  struct Pending {
    std::shared_ptr<Chan<Piece>> chan;
    ~Pending() {
      if (chan) (void)chan->Recv(Context::Background());
    }
  } next{synthesise(synth, pieces[0])};
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto got = std::exchange(next.chan, nullptr)->Recv(Context::Background());
    if (!current()) return Ok();
    if (!got) return Fail(got.error());
    if (!got->wav) return Fail(got->wav.error());
    if (i + 1 < pieces.size()) next.chan = synthesise(synth, pieces[i + 1]);
    const std::string path = core::JoinPath(*dir, "nolt-answer-" + std::to_string(i) + ".wav");
    if (auto st = core::WriteNewFile(path, *got->wav); !st) return st;
    started();
    const Status played = play(path);
    (void)core::RemoveFile(path);
    if (!played) return played;
    if (!current()) return Ok();
  }
  return Ok();
}

void readAloud(App& a, const std::string& key, const std::string& text, int64_t gen) {
  VoiceUi& v = voiceUi(a);
  auto current = [&] {
    std::lock_guard lock(a.mu);
    return v.read.gen == gen;
  };
  auto started = [&] {
    {
      std::lock_guard lock(a.mu);
      if (v.read.gen == gen) v.read.preparing = false;
    }
    a.Invalidate();
  };
  Status result = Ok();
  auto synth = a.core.AnswerSynth(key);
  if (!synth) {
    result = Fail(synth.error());
  } else if (*synth) {
    result = playParts(*synth, core::SpeechChunks(text, core::kSpeechPieceChars), current, started, v.play);
    if (!result && current()) {
      std::string engine;
      {
        std::shared_lock lock(a.core.Mu);
        engine = core::VoiceEngine(a.core.Settings());
      }
      if (engine == "agent") {
        showSendErr(a, std::string(kAgentFallback));
        started();
        result = v.speak(text);
      }
    }
  } else {
    started();
    result = v.speak(text);
  }
  bool was_current = false;
  {
    std::lock_guard lock(a.mu);
    was_current = v.read.gen == gen;
    if (was_current) {
      v.read.speaking.clear();
      v.read.preparing = false;
    }
  }
  if (!result && was_current) showSendErr(a, "Озвучивание: " + result.error().Message());
  a.Invalidate();
}

Dims speakButton(App& a, Ctx& ctx, const std::string& key, const std::string& markdown) {
  VoiceUi& v = voiceUi(a);
  Clickable& click = v.read.buttons[key];
  if (click.Clicked(ctx)) {
    int64_t gen = 0;
    bool stop = false;
    {
      std::lock_guard lock(a.mu);
      gen = ++v.read.gen;
      stop = v.read.speaking == key;
      if (stop) {
        v.read.speaking.clear();
        v.read.preparing = false;
      } else {
        v.read.speaking = key;
        v.read.preparing = true;
      }
    }
    // One task: the sound of the earlier reading is ended before the new one
    // starts, never after it (which would end the new one).
    std::string text = stop ? std::string() : core::SpeechText(markdown);
    a.Go([&a, stopFn = v.stop, stop, key, text = std::move(text), gen] {
      stopFn();
      if (!stop) readAloud(a, key, text, gen);
    });
  }
  bool mine = false, preparing = false;
  {
    std::lock_guard lock(a.mu);
    mine = v.read.speaking == key;
    preparing = mine && v.read.preparing;
  }
  const Palette& p = ctx.kit->p;
  const Icon& icon = mine ? iconStopSquare : iconSpeaker;
  const std::string text = preparing ? "Готовим голос…" : mine ? "Остановить" : "Прослушать";
  return clickable(ctx, click, [&](Ctx& c) {
    return surface(c, click.Hovered(c) ? p.Card : p.Bg, 8, Edges{4, 4, 6, 8}, [&](Ctx& in) {
      return row(in, 6, {[&](Ctx& x) {
                           const int s = x.Dp(16);
                           DrawIcon(x, icon, s, p.Link);
                           return Dims{Size{s, s}};
                         },
                         [&](Ctx& x) { return label(x, text, p.Link, 12).Layout(x); }});
    });
  });
}

}  // namespace nolt::ui
