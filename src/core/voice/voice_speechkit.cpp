/*
 * Talks to Yandex SpeechKit over HTTP and converts sound between WAV and the raw 16-bit samples
 * the service exchanges. Synthesize and Recognize both go through post, which adds the key and
 * turns failures into texts for the user. Synthesis wraps the returned samples with WAVFromPCM;
 * recognition first brings the recording to 16 kHz mono with WAVTo16k and sends it piece by piece.
 * The replaceable client factory is the one piece of shared mutable state, behind a mutex. The
 * last functions read the speech settings and the voice table.
 */
#include "core/voice/voice_speechkit.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/json/json.h"
#include "base/text/strings.h"
#include "remote/cloud/cloud_http.h"

namespace nolt::core {
namespace {

std::mutex factoryMu;
SpeechKitFactory factory;  // guarded by factoryMu

// Form and query encoding: unreserved bytes kept, space as "+", the rest %XX.
std::string formEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The byte must be unsigned: a negative char would make the shift below index outside kHex. The
  // two UTF-8 bytes D0 94 of a Cyrillic letter become "%D0%94".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Keys in ascending order, as the map holds them.
std::string formEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    out += formEscape(k) + "=" + formEscape(v);
  }
  return out;
}

// The URL with the query values set (others it carried are kept; the query
// is written again in ascending key order, the fragment dropped).
std::string withQuery(std::string_view url, const std::map<std::string, std::string>& set) {
  url = Cut(url, "#").before;
  auto cut = Cut(url, "?");
  std::map<std::string, std::string> values;
  std::string raw;  // pairs kept as they were sent
  if (cut.found) {
    for (std::string_view pair : Split(cut.after, "&")) {
      if (pair.empty()) continue;
      const std::string_view key = Cut(pair, "=").before;
      // Keys about to be set are skipped, so the new value replaces the old one. Setting lang to
      // ru-RU on "u?topic=a&lang=x" gives "u?lang=ru-RU&topic=a". Of repeated keys the first is
      // kept, as emplace does not overwrite.
      if (set.contains(std::string(key))) continue;
      values.emplace(std::string(key), std::string(pair));
    }
  }
  for (const auto& [k, v] : set) values[k] = formEscape(k) + "=" + formEscape(v);
  std::string out(cut.before);
  char sep = '?';
  for (const auto& [k, pair] : values) {
    out.push_back(sep);
    out += pair;
    sep = '&';
  }
  return out;
}

// Little-endian, as WAV stores numbers: bytes 80 BB read as 48000. The caller must make sure that
// at + 1 is inside b.
uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void SetSpeechKitFactory(SpeechKitFactory f) {
  std::lock_guard lock(factoryMu);
  factory = std::move(f);
}

SpeechKit NewSpeechKit(std::string key) {
  {
    std::lock_guard lock(factoryMu);
    // The factory runs with factoryMu held, so it must not call NewSpeechKit or
    // SetSpeechKitFactory itself: std::mutex is not recursive.
    if (factory) return factory(std::move(key));
  }
  SpeechKit kit;
  kit.Key = std::move(key);
  return kit;
}

Result<std::string> SpeechKit::post(const Context& ctx, const std::string& url, std::string_view content_type,
                                    std::string body) const {
  auto req = cloud::NewRequest("POST", url, std::move(body));
  if (!req) return Fail(req.error());
  req->Headers.emplace_back("Authorization", "Api-Key " + std::string(TrimSpace(Key)));
  req->Headers.emplace_back("Content-Type", std::string(content_type));
  cloud::HttpClient http(Timeout);
  // One byte past the limit tells a reply that is too large from one that fits.
  auto res = http.Do(ctx, *req, MaxReply + 1);
  if (!res) {
    // Cancellation is passed on unchanged, so that a caller can tell it from a lost connection.
    if (res.error().Is(ErrorKind::kCanceled)) return Fail(res.error());
    return Fail(Error::Instead(std::string(kSpeechKitOffline), res.error()));
  }
  // Checked before the status, so an oversized error reply is reported as too large as well.
  if (res->Body.size() > MaxReply) return Fail("Yandex SpeechKit: слишком большой ответ");
  if (res->Status == 200) return std::move(res->Body);
  if (res->Status == 401 || res->Status == 403) return Fail(std::string(kSpeechKitKeyRefused));
  return Fail("Yandex SpeechKit: ошибка " + std::to_string(res->Status));
}

Result<std::string> SpeechKit::Synthesize(const Context& ctx, std::string_view text, std::string_view voice) const {
  // "lpcm" is bare samples without a header, so the rate requested here must be the one given to
  // WAVFromPCM below.
  const std::string body = formEncode({{"format", "lpcm"},
                                       {"lang", "ru-RU"},
                                       {"sampleRateHertz", std::to_string(kSynthesisRate)},
                                       {"text", std::string(text)},
                                       {"voice", std::string(voice)}});
  auto pcm = post(ctx, TTSURL, "application/x-www-form-urlencoded", body);
  if (!pcm) return Fail(pcm.error());
  if (pcm->empty()) return Fail("Yandex SpeechKit вернул пустой звук");
  return WAVFromPCM(*pcm, kSynthesisRate);
}

Result<std::string> SpeechKit::Recognize(const Context& ctx, std::string_view wav) const {
  // Converted before anything is sent, so an unsuitable file fails without a request. A recording
  // with no samples skips the loop and gives an empty text, not an error.
  auto samples = WAVTo16k(wav);
  if (!samples) return Fail(samples.error());
  const std::string url =
      withQuery(STTURL, {{"format", "lpcm"}, {"lang", "ru-RU"}, {"sampleRateHertz", std::to_string(kRecognitionRate)}});
  std::vector<std::string> kept;
  // A minute of sound is 960000 samples and goes out as 400000, 400000 and 160000. The pieces are
  // sent in turn, and one failure discards the text already recognised.
  for (size_t at = 0; at < samples->size(); at += kRecognitionPieceSamples) {
    const size_t n = std::min(kRecognitionPieceSamples, samples->size() - at);
    std::string body;
    body.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) put16(body, static_cast<uint16_t>((*samples)[at + i]));
    auto answer = post(ctx, url, "application/octet-stream", std::move(body));
    if (!answer) return Fail(answer.error());
    auto parsed = ParseJson(*answer);
    if (!parsed || !parsed->is_object()) return Fail("Yandex SpeechKit: непонятный ответ");
    const std::string result = StrAt(*parsed, "result");
    // Pieces without speech are left out, so Join does not put double spaces between the others.
    if (auto text = TrimSpace(result); !text.empty()) kept.emplace_back(text);
  }
  return Join(kept, " ");
}

std::string WAVFromPCM(std::string_view pcm, uint32_t rate) {
  std::string out;
  out.reserve(44 + pcm.size());
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36. One second at 48 kHz is 96000
  // bytes of samples, so 96036 is written here.
  put32(out, static_cast<uint32_t>(pcm.size() + 36));
  out += "WAVEfmt ";
  put32(out, 16);
  // PCM format, then one channel; after the rate come bytes per second, bytes per frame (2) and
  // bits per sample.
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, static_cast<uint32_t>(pcm.size()));
  out.append(pcm);
  return out;
}

Result<std::vector<int16_t>> WAVTo16k(std::string_view b) {
  // The minimum length also keeps b.size() - at below from wrapping around when at starts at 12.
  if (b.size() <= 43 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return Fail("не WAV-файл");
  std::string_view data;
  bool have_data = false;
  uint32_t channels = 0, rate = 0, bits = 0;
  size_t at = 12;
  while (b.size() - at >= 8) {
    const std::string_view id = b.substr(at, 4);
    const size_t body = at + 8;
    // A chunk that claims more than the file holds is clamped to what is there, so a truncated
    // recording still yields its samples.
    const size_t size = std::min<size_t>(get32(b, at + 4), b.size() - body);
    if (id == "data") {
      data = b.substr(body, size);
      have_data = true;
    } else if (id == "fmt " && size >= 16) {
      channels = get16(b, body + 2);
      rate = get32(b, body + 4);
      bits = get16(b, body + 14);
    }
    // Chunks are padded to an even length: a body of 5 bytes at 44 puts the next chunk at 50.
    const size_t next = body + size + (size & 1);
    if (next >= b.size()) break;
    at = next;
  }
  // Without a usable "fmt " chunk channels is still 0 and is refused here, which also protects the
  // divisions below. The check waits until the loop ends, so the order of the two chunks does not
  // matter.
  if (!have_data || (channels != 1 && channels != 2) || bits != 16 || rate < 8000 || rate > 48000) {
    return Fail("поддерживается только WAV PCM 16 бит");
  }
  const size_t frames = data.size() / (channels * 2);
  std::vector<int16_t> mono(frames);
  for (size_t f = 0; f < frames; ++f) {
    int sum = 0;
    // Summed as int because two samples can exceed 16 bits: 30000 and 20000 make 50000, then
    // average to 25000.
    for (uint32_t c = 0; c < channels; ++c) sum += static_cast<int16_t>(get16(data, (f * channels + c) * 2));
    mono[f] = static_cast<int16_t>(sum / static_cast<int>(channels));
  }
  if (rate == kRecognitionRate || frames == 0) return mono;
  const size_t out_len = static_cast<size_t>(uint64_t{frames} * kRecognitionRate / rate);
  std::vector<int16_t> out(out_len);
  for (size_t i = 0; i < out_len; ++i) {
    // Linear interpolation at the output sample's place in the source. At 8 kHz the samples 0, 100
    // become 0, 50, 100, 100: past the last pair the final sample is repeated.
    const double x = static_cast<double>(i) * rate / kRecognitionRate;
    const size_t k = static_cast<size_t>(x);
    const double f = x - static_cast<double>(k);
    if (k + 1 < frames) {
      out[i] = static_cast<int16_t>((1 - f) * mono[k] + f * mono[k + 1]);
    } else {
      out[i] = mono.back();
    }
  }
  return out;
}

std::string VoiceEngine(const Settings& s) {
  if (s.SpeechEngine == "yandex" || s.SpeechEngine == "device") return s.SpeechEngine;
  return "agent";
}

std::string YandexVoiceName(const Settings& s) {
  // An empty label means "unknown voice" here, so each entry of kVoices needs a label that is not
  // empty.
  return VoiceLabel(s.YandexVoice).empty() ? std::string(kVoices[0].id) : s.YandexVoice;
}

std::string_view VoiceLabel(std::string_view id) {
  for (const auto& v : kVoices) {
    if (v.id == id) return v.label;
  }
  return {};
}

std::string_view NextVoice(std::string_view id) {
  for (size_t i = 0; i < kVoices.size(); ++i) {
    // The remainder wraps the end: index 6 of 7 leads to 0. An unknown id starts from the first
    // voice.
    if (kVoices[i].id == id) return kVoices[(i + 1) % kVoices.size()].id;
  }
  return kVoices[0].id;
}

// Reads STTEngine, not the SpeechEngine of VoiceEngine, so recognition and reading aloud are
// chosen separately.
bool LocalTranscription(const Settings& s) { return s.STTEngine == "yandex"; }

}  // namespace nolt::core
