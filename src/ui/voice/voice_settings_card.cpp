// The card "Голос и озвучивание": read-aloud engine, transcription, the
// speech service's voice and its key (enter, check and save, listen to a
// sample, delete). Choices are stored on tasks of their own; key actions run
// one at a time and report in the card's status line. Whether a key is
// stored is read once on a task and then kept by the actions themselves, so
// no layout touches the vault or the legacy key file.
#include <mutex>

#include "base/text/strings.h"
#include "core/core_files.h"
#include "core/voice/voice_speechkit.h"
#include "platform/speech.h"
#include "ui/kit/kit_keys.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_a11y.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {
namespace {

// One row of a choice list: value is the string written to the settings, label and hint are drawn.
// The views point at string literals and the tables below have static storage, so widgets may keep
// references to a row.
struct EngineRow {
  std::string_view value, label, hint;
};
// A row's index is also the index of its Clickable in VoiceSettings::engine, which holds three.
// Adding a row here needs a larger array there, because both loops over the engines run to
// std::size(kEngines).
constexpr EngineRow kEngines[] = {
    {"agent", "Модель на сервере",
     "Голос модели через агент Nolt и подписку Codex (агент 0.4.13 с настроенным realtime)"},
    {"yandex", "Yandex SpeechKit", "Синтез на этом ПК по вашему API-ключу Yandex Cloud"},
    {"device", "Синтезатор системы", "Без сети: Windows — System.Speech, Ubuntu — spd-say или espeak-ng"},
};
constexpr EngineRow kTranscription[] = {
    {"", "На сервере (агент)", "Если владелец сервера настроил распознавание"},
    {"yandex", "Yandex SpeechKit на этом ПК", "Запись распознаётся до отправки по вашему ключу"},
};
constexpr std::string_view kSampleFile = "nolt-voice-check.wav";

template <class F>
Widget lab(F make) {
  return [make](Ctx& c) { return make(c).Layout(c); };
}

// Hands the change to a task so that the frame does not wait for it. The card draws from a copy of
// the settings taken at its start, so the new choice shows in a later frame.
void storeSetting(App& a, std::function<void(core::Settings&)> change) {
  a.Go([&a, change = std::move(change)] { a.core.UpdateSettings(change); });
}

// A choice row: label over hint, then the pill that is the row's clickable.
Widget choiceRow(const EngineRow& row, Clickable& click, bool current) {
  return [&row, &click, current](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    const Palette& p = c.kit->p;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        c, {Flexed(1,
                   [&](Ctx& x) {
                     x.cs.min.w = x.cs.max.w;
                     return column(x, 2, {lab([&](Ctx& y) { return label(y, row.label, p.Fg, 14); }),
                                          lab([&](Ctx& y) { return label(y, row.hint, p.Muted, 12); })});
                   }),
            Rigid(spacerW(10)),
            Rigid([&](Ctx& x) { return pill(x, click, current ? "Выбрано" : "Выбрать", current); })});
  };
}

// Plays a sample from a private folder of its own, deleted afterwards.
Status playSample(VoiceUi& v, std::string_view wav) {
  const Result<std::string> tmp = core::TempFolder();
  if (!tmp) return Fail(Error::Wrap("нет временной папки", tmp.error().cause() ? *tmp.error().cause() : tmp.error()));
  auto dir = core::MakePrivateFolder(*tmp, "nolt-voice-");
  if (!dir) return Fail(dir.error());
  const std::string path = core::JoinPath(*dir, kSampleFile);
  Status st = core::WriteNewFile(path, wav);
  // Playback is skipped when the write failed, and st then carries the write error. The folder is
  // removed on both paths right after, so v.play must not return while it still needs the file.
  if (st) st = v.play(path);
  core::RemoveTree(*dir);
  return st;
}

}  // namespace

VoiceUi& voiceUi(App& a) {
  // The check and the creation take no lock, which is why the first call belongs to the frame
  // task. Later calls return the same object, so a reference to its cfg stays valid in tasks that
  // outlast a frame.
  if (!a.voice) {
    a.voice = std::make_shared<VoiceUi>();
    a.voice->speak = [](std::string_view text) { return speech::Speak(text); };
    a.voice->play = [](const std::string& path) { return speech::PlayWAV(path); };
    a.voice->stop = [] { speech::Stop(); };
    a.voice->available = [] { return voice::Available(); };
    a.voice->startRecorder = [](const std::string& folder) -> Result<std::shared_ptr<voice::Recorder>> {
      auto rec = voice::Start(folder);
      if (!rec) return Fail(rec.error());
      return std::shared_ptr<voice::Recorder>(std::move(*rec));
    };
  }
  return *a.voice;
}

// Lets one action run at a time through cfg.busy. The test and the set happen under one hold of
// a.mu, so of two quick presses the second returns without starting anything and without touching
// the status.
void voiceAction(App& a, std::function<Result<std::string>()> action) {
  VoiceSettings& cfg = voiceUi(a).cfg;
  {
    std::lock_guard lock(a.mu);
    if (cfg.busy) return;
    cfg.busy = true;
    cfg.status.clear();
  }
  a.Go([&a, &cfg, action = std::move(action)] {
    // Runs without a.mu, since the card's actions lock it themselves to publish the key state;
    // holding it here would block them.
    auto got = action();
    {
      std::lock_guard lock(a.mu);
      cfg.busy = false;
      cfg.bad = !got;
      cfg.status = got ? *got : got.error().Message();
    }
    a.Invalidate();
  });
}

Dims voiceSettingsCard(App& a, Ctx& ctx) {
  VoiceUi& v = voiceUi(a);
  VoiceSettings& cfg = v.cfg;
  const core::Settings s = a.core.state.Settings;
  if (!cfg.keyEdReady) {
    cfg.keyEd.SingleLine = true;
    cfg.keyEd.Mask = U'•';
    cfg.keyEdReady = true;
  }

  bool busy, bad, stored, known;
  std::string status;
  {
    std::lock_guard lock(a.mu);
    // Both flags are needed: keyLoading stops the next frames from starting a second read while
    // the first runs, keyKnown stops them after it. keyLoading is set under the lock before the
    // task starts, and the task reads the key before it takes a.mu.
    if (!cfg.keyKnown && !cfg.keyLoading) {
      cfg.keyLoading = true;
      a.Go([&a, &cfg] {
        const bool has = !a.core.YandexKey().empty();
        {
          std::lock_guard lock(a.mu);
          cfg.keyLoading = false;
          cfg.keyKnown = true;
          cfg.keyStored = has;
        }
        a.Invalidate();
      });
    }
    // The save action runs off the frame task and must not touch the editor, so it leaves clearKey
    // for the next frame. The exchange resets the flag, so text typed afterwards is not wiped.
    if (std::exchange(cfg.clearKey, false)) cfg.keyEd.SetText("");
    // Copies for the rest of the frame. The lock ends with this block because voiceAction takes
    // a.mu itself and must not be called with it held.
    busy = cfg.busy;
    bad = cfg.bad;
    status = cfg.status;
    stored = cfg.keyStored;
    known = cfg.keyKnown;
  }

  // Input.
  for (size_t i = 0; i < std::size(kEngines); ++i) {
    if (cfg.engine[i].Clicked(ctx)) {
      storeSetting(a, [value = std::string(kEngines[i].value)](core::Settings& x) { x.SpeechEngine = value; });
    }
  }
  for (size_t i = 0; i < std::size(kTranscription); ++i) {
    if (cfg.stt[i].Clicked(ctx)) {
      storeSetting(a, [value = std::string(kTranscription[i].value)](core::Settings& x) { x.STTEngine = value; });
    }
  }
  if (cfg.voiceBtn.Clicked(ctx)) {
    const std::string next(core::NextVoice(core::YandexVoiceName(s)));
    storeSetting(a, [next](core::Settings& x) { x.YandexVoice = next; });
  }
  // The plain | evaluates both sides, so the shortcut is polled even in a frame that has a click;
  // || would skip it.
  if (cfg.save.Clicked(ctx) | saveShortcut(&cfg.keyEd, ctx)) {
    const std::string key(TrimSpace(cfg.keyEd.Text()));
    voiceAction(a, [&a, &cfg, key]() -> Result<std::string> {
      // Empty input has to stop here, since SetYandexKey with an empty string is how the delete
      // button removes the key. The check comes before the storing, so a key that fails it leaves
      // the stored one in place. Example: "  abc " arrives trimmed as "abc", while spaces alone
      // arrive empty and are refused.
      if (key.empty()) return Fail("введите API-ключ");
      if (auto wav = a.core.CheckYandexKey(key); !wav) return Fail(wav.error());
      if (auto st = a.core.SetYandexKey(key); !st) return Fail(st.error());
      // Held until the return, so it is released before voiceAction locks a.mu for the outcome.
      std::lock_guard lock(a.mu);
      cfg.keyStored = true;
      cfg.keyKnown = true;
      cfg.clearKey = true;
      return std::string("Ключ проверен и сохранён");
    });
  }
  if (stored && cfg.test.Clicked(ctx)) {
    voiceAction(a, [&a, &v]() -> Result<std::string> {
      auto wav = a.core.CheckYandexKey("");
      if (!wav) return Fail(wav.error());
      if (auto st = playSample(v, *wav); !st) return Fail(st.error());
      return std::string("Пример прослушан");
    });
  }
  if (stored && cfg.del.Clicked(ctx)) {
    voiceAction(a, [&a, &cfg]() -> Result<std::string> {
      if (auto st = a.core.SetYandexKey(""); !st) return Fail(st.error());
      std::lock_guard lock(a.mu);
      // keyKnown needs no change: this button requires stored, and keyStored is set together with
      // keyKnown.
      cfg.keyStored = false;
      return std::string("Ключ удалён");
    });
  }

  const Palette& p = ctx.kit->p;
  const std::string engine = core::VoiceEngine(s);
  const bool local_stt = core::LocalTranscription(s);
  const Widget rule = [](Ctx& c) { return hline(c, c.kit->p.Line); };
  const std::string voice_label(core::VoiceLabel(core::YandexVoiceName(s)));
  // known is tested first because keyStored starts as false, and until the read is done that would
  // be reported as a missing key.
  const std::string key_state = !known ? "Проверяем ключ…"
                                : stored ? "Ключ сохранён в файле рядом с state.json (права только для владельца)"
                                         : "Ключ не задан";
  // The lambdas below capture locals by reference. That holds because card lays its content out
  // within this call and returns the resulting Dims.
  return card(ctx, [&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    std::vector<Widget> items;
    items.push_back([&](Ctx& x) {
      const Dims d = medium(x, "Голос и озвучивание", p.Fg, 15).Layout(x);
      describeHeading(x, d.size, "Голос и озвучивание", 2);
      return d;
    });
    items.push_back(lab([&](Ctx& x) { return label(x, "Прослушать ответ", p.Fg, 14); }));
    items.push_back(lab([&](Ctx& x) { return label(x, "Озвучивается только итоговый ответ Codex", p.Muted, 12); }));
    for (size_t i = 0; i < std::size(kEngines); ++i) {
      items.push_back(choiceRow(kEngines[i], cfg.engine[i], engine == kEngines[i].value));
    }
    items.push_back(rule);
    items.push_back(lab([&](Ctx& x) { return label(x, "Расшифровка голосовых", p.Fg, 14); }));
    items.push_back(choiceRow(kTranscription[0], cfg.stt[0], !local_stt));
    items.push_back(choiceRow(kTranscription[1], cfg.stt[1], local_stt));
    items.push_back(rule);
    items.push_back([&](Ctx& x) {
      return column(x, 2, {lab([&](Ctx& y) { return medium(y, "Yandex SpeechKit", p.Fg, 14); }),
                           lab([&](Ctx& y) { return label(y, key_state, p.Muted, 12); })});
    });
    items.push_back([&](Ctx& x) {
      x.cs.min.w = x.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Flexed(1, lab([&](Ctx& y) { return label(y, "Голос", p.Fg, 14); })),
              Rigid([&](Ctx& y) { return pill(y, cfg.voiceBtn, voice_label, false); })});
    });
    items.push_back([&](Ctx& x) { return field(x, cfg.keyEd, stored ? "Новый API-ключ" : "API-ключ", false, 0); });
    items.push_back(lab([&](Ctx& x) {
      return label(x,
                   "Ключ сервисного аккаунта с ролями ai.speechkit-tts.user и ai.speechkit-stt.user. Передаётся "
                   "только в Yandex.",
                   p.Muted, 12);
    }));
    items.push_back([&](Ctx& x) {
      std::vector<Widget> buttons;
      buttons.push_back([&](Ctx& y) { return button(y, cfg.save, "Проверить и сохранить", true, false); });
      if (stored) {
        buttons.push_back([&](Ctx& y) { return button(y, cfg.test, "Прослушать пример", false, false); });
        buttons.push_back([&](Ctx& y) { return button(y, cfg.del, "Удалить ключ", false, true); });
      }
      if (busy) buttons.push_back(lab([&](Ctx& y) { return label(y, "Проверяем…", p.Muted, 12); }));
      // Builds the children in place with an 8 dp spacer before each entry but the first: the
      // three buttons plus the busy text are 4 entries and give 7 children.
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(x, [&] {
        std::vector<FlexChild> kids;
        for (size_t i = 0; i < buttons.size(); ++i) {
          if (i > 0) kids.push_back(Rigid(spacerW(8)));
          kids.push_back(Rigid(buttons[i]));
        }
        return kids;
      }());
    });
    if (!status.empty()) {
      items.push_back(lab([&](Ctx& x) { return label(x, status, bad ? p.Red : p.Green, 12); }));
    }
    return column(c, 10, items);
  });
}

}  // namespace nolt::ui
