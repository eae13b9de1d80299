// The speech service client against a loopback HTTPS double, and the sound
// conversions it relies on.
#include "core/voice/voice_speechkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/json/json.h"
#include "peer/peer_https.h"
#include "support/eventually.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;
using testpeer::TestHttps;

// Builds sound bytes, runs them through the speech client and the WAV converter, and checks both
// the results and the requests that went out. Little-endian helpers make PCM and WAV input and
// read header fields back. The fixture starts a fresh HTTPS server for each of its tests and
// points a client at it; a test then installs a handler, calls the client and inspects the
// recorded requests. Those records pile up within a test, so the request checks depend on the
// order of calls. The converter and settings tests use no server.
std::string pcmOf(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) {
    out.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xff));
    out.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

// Reads from the highest byte down, so the bytes 80 BB 00 00 give 0xBB80, which is 48000. The cast
// to uint8_t keeps a byte such as 0x80 from being sign-extended and spoiling the upper bits.
uint32_t le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// A WAV with any header fields, for the conversion's checks.
std::string wavOf(uint16_t channels, uint32_t rate, uint16_t bits, std::string data, int64_t declared = -1) {
  // With empty PCM the result is the bare 44-byte header, which is then patched in place. Only the
  // channel count, bit depth and data size are changed; the other fields stay as WAVFromPCM wrote
  // them.
  std::string h = WAVFromPCM("", rate);
  auto put16 = [&](size_t at, uint16_t v) {
    h[at] = static_cast<char>(v & 0xff);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  // Low half first, so 1000000 (0x000F4240) is stored as 40 42 0F 00.
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v & 0xffff));
    put16(at + 2, static_cast<uint16_t>(v >> 16));
  };
  // Offsets in the 44-byte header: 22 holds the channel count, 34 the bits per sample and 40 the
  // size of the data chunk.
  put16(22, channels);
  put16(34, bits);
  // A negative value stands for the real size; a caller passes another one to make the header
  // disagree with the bytes that follow.
  put32(40, declared < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declared));
  return h + data;
}

class SpeechKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    testpeer::TrustHttpsInThisProcess(server_);
    // The blanks and the line break are deliberate: the synthesis test expects the authorization
    // header to carry the key without them.
    kit_.Key = "  secret-key \n";
    kit_.TTSURL = server_.Origin() + "/speech/v1/tts:synthesize";
    // This address already has a query, so the client has to add its own parameters with "&" and
    // not with a second "?".
    kit_.STTURL = server_.Origin() + "/speech/v1/stt:recognize?folderId=f1";
  }
  void TearDown() override { server_.Stop(); }

  TestHttps server_;
  SpeechKit kit_;
};

TEST_F(SpeechKitTest, SynthesisSendsTheFormWithTheTrimmedKeyAndWrapsThePCM) {
  // 96000 bytes are one second of 16-bit mono sound at 48000 samples a second.
  server_.SetHandler([](const TestHttps::Request&) { return TestHttps::Reply(200, std::string(96000, '\x01')); });
  auto wav = kit_.Synthesize(Context::Background(), "Привет, мир & всё", "filipp");
  ASSERT_TRUE(wav) << wav.error().Message();
  ASSERT_EQ(wav->size(), 96044u);
  EXPECT_EQ(le32(*wav, 24), 48000u) << "sample rate";
  EXPECT_EQ(le32(*wav, 28), 96000u) << "byte rate";
  EXPECT_EQ(le32(*wav, 40), 96000u) << "data size";
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/speech/v1/tts:synthesize");
  EXPECT_EQ(seen[0].authorization, "Api-Key secret-key");
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  // The text travels as percent-encoded UTF-8 with "+" for a space. The ampersand must become %26,
  // or it would end the text field early.
  EXPECT_EQ(seen[0].body,
            "format=lpcm&lang=ru-RU&sampleRateHertz=48000&text=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82%2C+%D0%BC%D0%B8%D1%80+"
            "%26+%D0%B2%D1%81%D1%91&voice=filipp");
}

// Every way an exchange can go wrong gives its own text, and the key never
// leaves for a host the client was not pointed at.
TEST_F(SpeechKitTest, FailuresOfTheExchange) {
  std::atomic<bool> release{false};
  // Uses the port of this same server, so a redirect that was followed would show up among its
  // recorded requests.
  const std::string elsewhere = "https://localhost:" + std::to_string(server_.Port()) + "/stolen";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string location;
    size_t max_reply;
    bool hang;
    std::string want;
  } cases[] = {
      {"wrong key", 401, "", "", kSpeechKitMaxReply, false, std::string(kSpeechKitKeyRefused)},
      {"no role", 403, "", "", kSpeechKitMaxReply, false, std::string(kSpeechKitKeyRefused)},
      {"server error", 500, "", "", kSpeechKitMaxReply, false, "Yandex SpeechKit: ошибка 500"},
      {"redirect", 307, "", elsewhere, kSpeechKitMaxReply, false, "Yandex SpeechKit: ошибка 307"},
      {"huge reply", 200, std::string(4097, 'x'), "", 4096, false, "Yandex SpeechKit: слишком большой ответ"},
      {"empty sound", 200, "", "", kSpeechKitMaxReply, false, "Yandex SpeechKit вернул пустой звук"},
      {"time-out", 200, "", "", kSpeechKitMaxReply, true, std::string(kSpeechKitOffline)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is copied because a hanging handler can still be running after its client has timed
    // out and the loop has moved on.
    server_.SetHandler([this, &release, c](const TestHttps::Request& req) {
      // Answers with valid sound, so following the redirect would also turn the expected failure
      // into a success.
      if (req.target() == "/stolen") return TestHttps::Reply(200, std::string(100, '\x02'));
      if (c.hang) {
        // Outlasts the client's 500 ms limit by far, yet ends as soon as the test releases it or
        // the server is stopping.
        Eventually([&] { return release.load() || server_.Stopping(); }, 60s);
      }
      auto res = TestHttps::Reply(c.status, c.body);
      if (!c.location.empty()) res.set("Location", c.location);
      return res;
    });
    SpeechKit kit = kit_;
    kit.MaxReply = c.max_reply;
    kit.Timeout = c.hang ? 500ms : kSpeechKitTimeout;
    auto got = kit.Synthesize(Context::Background(), "текст", "alena");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // Frees the handler still waiting from the time-out case, so that stopping the server need not
  // wait for it.
  release = true;
  for (const auto& seen : server_.Requests()) EXPECT_NE(seen.target, "/stolen") << "the redirect was followed";
  // The installed handler refers to the local release flag, so it is removed before that flag goes
  // out of scope.
  server_.SetHandler(nullptr);
  SpeechKit nowhere = kit_;
  // A connection to port 1 is expected to fail, and this must read the same to the user as a
  // time-out.
  nowhere.TTSURL = "https://127.0.0.1:1/speech/v1/tts:synthesize";
  auto got = nowhere.Synthesize(Context::Background(), "текст", "alena");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), kSpeechKitOffline);
}

TEST_F(SpeechKitTest, RecognitionSendsPiecesOf25SecondsAndJoinsTheResults) {
  std::atomic<int> n{0};
  server_.SetHandler([&](const TestHttps::Request&) {
    const char* results[] = {R"({"result":" а "})", R"({"result":"  "})", R"({"result":"б"})"};
    // Replies follow the order of requests: "а" with blanks around it, blanks alone, then "б". The
    // joined "а б" shows that each result is trimmed and a blank one adds no extra space.
    return TestHttps::Reply(200, results[n++ % 3], "application/json");
  });
  // 800,001 samples: two full pieces and one of a single sample.
  std::vector<int16_t> samples(2 * kRecognitionPieceSamples + 1, 7);
  auto text = kit_.Recognize(Context::Background(), WAVFromPCM(pcmOf(samples), 16000));
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "а б");
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/speech/v1/stt:recognize?folderId=f1&format=lpcm&lang=ru-RU&sampleRateHertz=16000");
  EXPECT_EQ(seen[0].content_type, "application/octet-stream");
  // Each sample takes two bytes, so a full piece of 400,000 samples is a body of 800,000 bytes.
  EXPECT_EQ(seen[0].body.size(), 2 * kRecognitionPieceSamples);
  EXPECT_EQ(seen[2].body, pcmOf({7}));

  server_.SetHandler([](const TestHttps::Request&) { return TestHttps::Reply(200, "не json"); });
  auto bad = kit_.Recognize(Context::Background(), WAVFromPCM(pcmOf({1, 2}), 16000));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Yandex SpeechKit: непонятный ответ");
  // Earlier requests of this test are still counted, so the check compares with this number and
  // not with zero.
  const size_t before = server_.Requests().size();
  auto none = kit_.Recognize(Context::Background(), WAVFromPCM("", 16000));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  EXPECT_EQ(server_.Requests().size(), before) << "no samples, no request";
}

TEST(WAVTo16kTest, StereoAt44kBecomesMonoAt16k) {
  std::vector<int16_t> frames;
  for (int i = 0; i < 44100; ++i) {
    frames.push_back(static_cast<int16_t>(i % 1000));
    frames.push_back(static_cast<int16_t>(-(i % 1000) - 3));  // mean of the pair: -1.5, truncated to -1
  }
  auto got = WAVTo16k(wavOf(2, 44100, 16, pcmOf(frames)));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 16000u);
  // Each pair sums to -3 whatever i is, so the mixed signal is constant and resampling cannot
  // change it. A converter that kept one channel would give varying values.
  for (int16_t s : *got) ASSERT_EQ(s, -1);
}

TEST(WAVTo16kTest, ResamplesLinearlyAndTakesWhatIsThere) {
  // 8 kHz to 16 kHz: every second output sample lies halfway.
  auto up = WAVTo16k(wavOf(1, 8000, 16, pcmOf({0, 100, 200})));
  ASSERT_TRUE(up);
  // Three samples become six, at source positions 0, 0.5, 1, 1.5, 2 and 2.5. The last position has
  // no right-hand neighbour, so 200 is repeated.
  EXPECT_EQ(*up, (std::vector<int16_t>{0, 50, 100, 150, 200, 200}));
  // A data chunk declared longer than the file: the bytes that are there.
  auto cut = WAVTo16k(wavOf(1, 16000, 16, pcmOf({1, 2, 3}), 1000000));
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, (std::vector<int16_t>{1, 2, 3}));
}

TEST(WAVTo16kTest, RefusedFormats) {
  // The samples are the same in the header cases, so a refusal there comes from the header alone.
  // The limits are probed closely: 7999 Hz is refused while 8000 Hz is converted above, and 43
  // bytes is one short of a header.
  const std::string pcm = pcmOf({1, 2, 3, 4});
  struct Case {
    const char* name;
    std::string wav;
    const char* want;
  } cases[] = {
      {"8-bit", wavOf(1, 16000, 8, pcm), "поддерживается только WAV PCM 16 бит"},
      {"96 kHz", wavOf(1, 96000, 16, pcm), "поддерживается только WAV PCM 16 бит"},
      {"three channels", wavOf(3, 16000, 16, pcm), "поддерживается только WAV PCM 16 бит"},
      {"7 kHz", wavOf(1, 7999, 16, pcm), "поддерживается только WAV PCM 16 бит"},
      {"no data chunk", WAVFromPCM("", 16000).substr(0, 36) + "LIST" + std::string(8, '\0'),
       "поддерживается только WAV PCM 16 бит"},
      {"not RIFF", "RIFX" + wavOf(1, 16000, 16, pcm).substr(4), "не WAV-файл"},
      {"too short", WAVFromPCM("", 16000).substr(0, 43), "не WAV-файл"},
  };
  for (const Case& c : cases) {
    auto got = WAVTo16k(c.wav);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
}

TEST(VoiceSettingsTest, EnginesAndVoices) {
  Settings s;
  EXPECT_EQ(VoiceEngine(s), "agent");
  EXPECT_EQ(YandexVoiceName(s), "alena");
  EXPECT_FALSE(LocalTranscription(s));
  s.SpeechEngine = "device";
  s.YandexVoice = "zahar";
  s.STTEngine = "yandex";
  EXPECT_EQ(VoiceEngine(s), "device");
  EXPECT_EQ(YandexVoiceName(s), "zahar");
  EXPECT_TRUE(LocalTranscription(s));
  // Unknown stored values fall back to the same defaults that empty settings give.
  s.SpeechEngine = "other";
  s.YandexVoice = "nobody";
  EXPECT_EQ(VoiceEngine(s), "agent");
  EXPECT_EQ(YandexVoiceName(s), "alena");
  EXPECT_EQ(NextVoice("alena"), "filipp");
  // The choice goes round: after zahar comes alena again.
  EXPECT_EQ(NextVoice("zahar"), "alena");
  EXPECT_EQ(VoiceLabel("alena"), "Алёна");
}

}  // namespace
}  // namespace nolt::core
