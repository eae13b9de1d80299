// The speech service's HTTP API (version 1) from this PC: synthesis of
// answers, recognition of voice messages, and the two sound conversions they
// need. Also the speech settings and the table of the service's voices.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/core_state.h"

namespace nolt::core {

inline constexpr std::string_view kSpeechKitTTSURL = "https://tts.api.cloud.yandex.net/speech/v1/tts:synthesize";
inline constexpr std::string_view kSpeechKitSTTURL = "https://stt.api.cloud.yandex.net/speech/v1/stt:recognize";
inline constexpr Duration kSpeechKitTimeout = std::chrono::seconds(90);
// A reply beyond this is refused, not cut: a cut sound or JSON is no answer.
inline constexpr size_t kSpeechKitMaxReply = size_t{64} << 20;
inline constexpr uint32_t kSynthesisRate = 48000;
inline constexpr uint32_t kRecognitionRate = 16000;
// 25 s at 16 kHz: the service's limit for one recognition request.
inline constexpr size_t kRecognitionPieceSamples = 400000;

inline constexpr std::string_view kSpeechKitOffline = "Yandex SpeechKit недоступен: проверьте интернет";
inline constexpr std::string_view kSpeechKitKeyRefused =
    "Yandex SpeechKit не принял ключ: проверьте API-ключ и роли сервисного аккаунта";

// One client of the service. Holds no state between calls; any thread.
struct SpeechKit {
  std::string Key;  // as entered; trimmed each time it is sent
  std::string TTSURL = std::string(kSpeechKitTTSURL);
  std::string STTURL = std::string(kSpeechKitSTTURL);
  Duration Timeout = kSpeechKitTimeout;  // the whole exchange
  size_t MaxReply = kSpeechKitMaxReply;

  // POSTs body with the key; the answer's body on status 200. Redirects are
  // never followed, so the key goes to the given host only.
  Result<std::string> post(const Context& ctx, const std::string& url, std::string_view content_type,
                           std::string body) const;
  // The WAV of text read by voice (48 kHz mono).
  Result<std::string> Synthesize(const Context& ctx, std::string_view text, std::string_view voice) const;
  // The text of a 16-bit PCM WAV recording, sent in pieces of 25 s.
  Result<std::string> Recognize(const Context& ctx, std::string_view wav) const;
};

// Makes every client the core uses; tests point it at a double.
using SpeechKitFactory = std::function<SpeechKit(std::string key)>;
void SetSpeechKitFactory(SpeechKitFactory factory);  // null: the real service
SpeechKit NewSpeechKit(std::string key);

// The canonical 44-byte header of 16-bit mono PCM, then pcm.
std::string WAVFromPCM(std::string_view pcm, uint32_t rate);
// The mono 16 kHz samples of a 16-bit PCM WAV of 1 or 2 channels at 8 to 48 kHz.
Result<std::vector<int16_t>> WAVTo16k(std::string_view wav);

// [SECTION] Settings

struct VoiceChoice {
  std::string_view id;     // as the service names it
  std::string_view label;  // as the settings show it
};
inline constexpr std::array<VoiceChoice, 7> kVoices{{
    {"alena", "Алёна"},
    {"filipp", "Филипп"},
    {"ermil", "Ермил"},
    {"jane", "Джейн"},
    {"madirus", "Мадирус"},
    {"omazh", "Омаж"},
    {"zahar", "Захар"},
}};

// The read-aloud engine: "yandex", "device", else "agent".
std::string VoiceEngine(const Settings& s);
// The chosen voice when it is one of kVoices, else "alena".
std::string YandexVoiceName(const Settings& s);
// The label of a voice of kVoices ("" when unknown).
std::string_view VoiceLabel(std::string_view id);
// The voice after id in kVoices, the first after the last.
std::string_view NextVoice(std::string_view id);
// Whether voice messages are transcribed on this PC.
bool LocalTranscription(const Settings& s);

}  // namespace nolt::core
