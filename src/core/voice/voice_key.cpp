// The speech key in the vault, its check, and the two uses of the speech
// service by the core: recognising a recording before it is sent, and the
// synthesiser that reads answers aloud.
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/core.h"
#include "core/core_files.h"
#include "core/core_log.h"
#include "core/core_vault.h"
#include "core/voice/voice_speechkit.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

constexpr std::string_view kLegacyKeyFile = "yandex-speechkit.key";
constexpr std::string_view kCheckText = "Проверка голоса Nolt.";
constexpr Duration kAgentSynthesisTimeout = std::chrono::seconds(120);

// The older key file lies in the same folder as the state file.
std::string legacyKeyPath(const std::string& state_path) { return JoinPath(FolderOf(state_path), kLegacyKeyFile); }

}  // namespace

namespace {
// Returns a copy taken under a shared lock, so the slow calls to the speech service run without
// holding Mu. It locks Mu itself: the caller must not hold it already.
core::Settings settingsOf(const Core& c) {
  std::shared_lock lock(c.Mu);
  return c.Settings();
}
}  // namespace

// A key found in the older file goes first and is moved into the vault; otherwise the vault's key
// is given. With no data folder or an unreadable vault the result is empty, the same as having no
// key.
std::string Core::YandexKey() {
  if (path_.empty()) return "";
  const std::string legacy = legacyKeyPath(path_);
  if (auto file = ReadWholeFile(legacy); file && !file->missing) {
    const std::string key(TrimSpace(file->bytes));
    // The file is removed only once the vault has the key, so a failed save leaves it in place for
    // the next call to try again.
    if (!key.empty() && SetYandexKey(key)) {
      (void)RemoveFile(legacy);
      return key;
    }
  }
  auto vault = readVault(path_);
  if (!vault) return "";
  return std::string(TrimSpace(vault->Yandex));
}

Status Core::SetYandexKey(std::string_view key) {
  if (path_.empty()) return Fail("ключ негде хранить: программа работает без папки данных");
  // A save reads the vault and writes it back whole: both run under saveMu.
  std::lock_guard save(saveMu);
  auto vault = readVault(path_);
  if (!vault) return Fail(vault.error());
  vault->Yandex = std::string(TrimSpace(key));
  if (auto st = writeVault(path_, *vault); !st) return st;
  // Clearing the key must remove the older file too: YandexKey would otherwise find it there and
  // put the old key back in the vault.
  if (vault->Yandex.empty()) {
    const std::string legacy = legacyKeyPath(path_);
    if (Status st = RemoveFile(legacy); !st) {
      // The message already names the path and the action, so the underlying cause is wrapped when
      // there is one, else the error itself.
      const Error* reason = st.error().cause();
      return Fail(Error::Wrap("не удалось удалить " + legacy, reason != nullptr ? *reason : st.error()));
    }
  }
  return Ok();
}

// Checks a key by speaking a short phrase with the voice now set, and returns that audio. A key
// typed in is tried without being saved; a blank one means the stored key.
Result<std::string> Core::CheckYandexKey(std::string_view key_in) {
  std::string key(TrimSpace(key_in));
  if (key.empty()) key = YandexKey();
  if (key.empty()) return Fail("введите API-ключ Yandex SpeechKit");
  const std::string voice = YandexVoiceName(settingsOf(*this));
  return NewSpeechKit(key).Synthesize(ctx, kCheckText, voice);
}

// An empty result tells sendVoiceFiles that recognition isn't done here, and the agent may be
// asked. Once a recognition has been tried the result is marked handled, even when it failed, and
// the message goes without a transcript.
Core::LocalTranscript Core::transcribeLocally(std::string_view wav, const StatusFn& status) {
  if (!LocalTranscription(settingsOf(*this))) return {};
  const std::string key = YandexKey();
  if (key.empty()) return {};
  if (status) status("Расшифровка голосового (Yandex SpeechKit)…");
  auto text = NewSpeechKit(key).Recognize(ctx, wav);
  if (!text) {
    std::unique_lock lock(Mu);
    logf("yandex speechkit: %s", text.error().Message().c_str());
    return {"", true};
  }
  if (!ValidUtf8(*text)) return {"", true};
  return {std::string(TrimSpace(*text)), true};
}

// Picks who speaks by the engine setting: "device" gives an empty Synthesizer, which the caller
// must test for before calling, "yandex" uses the stored key, and any other value goes to the
// agent on the button's server.
Result<Core::Synthesizer> Core::AnswerSynth(const std::string& button_key) {
  const core::Settings settings = settingsOf(*this);
  const std::string engine = VoiceEngine(settings);
  if (engine == "device") return Synthesizer{};
  if (engine == "yandex") {
    const std::string key = YandexKey();
    if (key.empty()) return Fail("добавьте API-ключ Yandex SpeechKit: «Настройки» → «Голос и озвучивание»");
    // Key and voice are fixed here: a later change of settings shows only in a synthesiser made
    // after it. It holds this, so the Core must outlive it.
    return Synthesizer([this, kit = NewSpeechKit(key), voice = YandexVoiceName(settings)](std::string_view text) {
      return kit.Synthesize(ctx, text, voice);
    });
  }
  const std::string server_id(SplitKey(button_key).first);
  return Synthesizer([this, server_id](std::string_view text) -> Result<std::string> {
    // The client is looked up at each call rather than kept, so a synthesiser doesn't hold on to a
    // connection between answers.
    auto link = client(server_id);
    if (!link) return Fail(link.error());
    Json params = Json::object();
    params["text"] = std::string(text);
    auto raw = link->client->CallTimeout("nolt/speech/synthesize", RawJson::Of(params), kAgentSynthesisTimeout);
    if (!raw) return Fail(raw.error());
    // An empty reply, one that doesn't parse, one that isn't an object and one without "audio" all
    // leave audio empty and end in the same error below.
    auto reply = raw->empty() ? Result<Json>(Json::object()) : raw->Parse();
    std::string audio;
    if (reply && reply->is_object()) audio = StrViewAt(*reply, "audio");
    auto wav = cloud::Base64Decode(audio, cloud::Base64Form::kStd);
    if (!wav || wav->empty()) return Fail("модель не вернула звук");
    return std::move(*wav);
  });
}

}  // namespace nolt::core
