// Voice messages against the demo agent through the real link: the
// recording is uploaded in pieces and sent with the draft, transcribed by
// the agent, or on this PC by the speech service (a loopback double).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "core/voice/voice_speechkit.h"
#include "peer/peer_demo.h"
#include "peer/peer_demo_drafts.h"
#include "remote/cloud/cloud_encoding.h"
#include "peer/peer_demo_voice.h"
#include "peer/peer_https.h"
#include "peer/peer_relay.h"
#include "peer/peer_testpeer.h"
#include "support/env.h"
#include "support/eventually.h"

namespace nolt::testpeer {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

// The 60 second limit makes pairing with a peer that never answers fail the test instead of
// hanging it.
Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }

// Gives each test a running relay with the demo agent behind it, a loopback speech service, and a
// core already paired with that server. The tests then send a recording through core_ and judge
// the result from what the agent received, which Calls and TurnTexts read back.
class VoicePeerTest : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Both servers run before anything else, because the trust file and the speech factory below
    // are built from their certificates and origin.
    ASSERT_TRUE(peer_.Start());
    ASSERT_TRUE(speechkit_.Start());
    // One trust file for both loopback servers.
    ClearProxyVariables();
    nolt::testing::UnsetEnv("SSL_CERT_DIR");
    trust_ = base_ + "-trust.pem";
    // The two PEM texts simply follow each other in one file. The temporary stream closes at the
    // end of this statement, so the file is complete before SSL_CERT_FILE names it.
    std::ofstream(trust_) << peer_.relay().CA().ca_cert_pem << speechkit_.CA().ca_cert_pem;
    nolt::testing::SetEnv("SSL_CERT_FILE", trust_.c_str());
    // The origin is captured by value, since the factory outlives this function. It keeps the key
    // the core hands it and only turns the recognition address to the loopback server; TearDown
    // removes it so that it does not reach a later test.
    core::SetSpeechKitFactory([origin = speechkit_.Origin()](std::string key) {
      core::SpeechKit kit;
      kit.Key = std::move(key);
      kit.STTURL = origin + "/speech/v1/stt:recognize";
      return kit;
    });

    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened) << opened.error().Message();
    core_ = std::move(*opened);
    auto paired = core_->Pair(Patience(), peer_.InvitationLink(peer_.AddServer()), "Демо", [](std::string_view) {});
    ASSERT_TRUE(paired) << paired.error().Message();
    core_->SetWindowVisible(true);
    core_->Start();
    key_ = core::ThreadKey(paired->ID, DemoAgent::kLongDialogue);
    // The dialogue list is polled for after Start, and sending to key_ needs the dialogue to be
    // there. Threads is read under core_->Mu, taken shared anew for each look.
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(core_->Mu);
      return core_->Threads.contains(key_);
    })) << "the demo's dialogues are listed";
  }
  void TearDown() override {
    core::SetSpeechKitFactory(nullptr);
    demo_.Stop();
    // A failed assertion in SetUp still leads here, possibly before core_ was opened, hence the
    // null check. The core shuts down before the servers it talks to are stopped.
    if (core_) core_->Shutdown();
    core_.reset();
    speechkit_.Stop();
    peer_.Stop();
    std::filesystem::remove(trust_);
    DataDirTest::TearDown();
  }

  // A recording in the recordings folder, of bytes bytes in all.
  std::string Record(size_t bytes) {
    std::filesystem::create_directories(core_->VoiceDir());
    // The name is fixed, so a second call in one test overwrites the first recording. The tests
    // also look for this name in the text sent to the agent.
    const std::string path = core_->VoiceDir() + "/voice-20261219-210000.wav";
    // A WAV header takes 44 bytes, so the samples fill the rest: Record(1000) writes 956 bytes of
    // them. The size must be at least 44, or the unsigned subtraction wraps round to a huge
    // number.
    std::ofstream(path, std::ios::binary) << core::WAVFromPCM(std::string(bytes - 44, '\x10'), 16000);
    return path;
  }
  std::vector<Json> Calls(std::string_view method) {
    std::vector<Json> out;
    for (const rpc::Message& m : peer_.agent().Received()) {
      // Parameters that cannot be parsed count as an empty object, so the number of calls stays
      // right even then.
      if (m.Method == method) out.push_back(m.Params.Parse().value_or(Json::object()));
    }
    return out;
  }
  // The text items of the one turn the agent received.
  std::vector<std::string> TurnTexts() {
    std::vector<std::string> out;
    const auto turns = Calls("turn/start");
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value. The
    // early return below therefore has to keep turns[0] from being read when there is no turn.
    EXPECT_EQ(turns.size(), 1u);
    if (turns.empty()) return out;
    for (const Json& item : turns[0]["input"]) {
      if (StrAt(item, "type") == "text") out.push_back(StrAt(item, "text"));
    }
    return out;
  }

  TestPeer peer_;
  TestHttps speechkit_;
  // Built on the agent of peer_, so it must stay declared after it: members are constructed in the
  // order of declaration and destroyed in reverse.
  DemoAgent demo_{peer_.agent(), DemoOptions{.piece_delay = 5ms, .approval_delay = 600s}};
  std::unique_ptr<core::Core> core_;
  std::string key_, trust_;
};

TEST_F(VoicePeerTest, SentWithTheDraftAndTheAgentsTranscript) {
  // One byte more than 65,536, so the recording just misses fitting one piece and the second piece
  // holds a single byte at offset 65536.
  const std::string wav = Record(65537);
  core_->SetDraftText(key_, "и текст черновика");
  std::vector<std::string> status;
  const core::Draft snap = core_->CaptureDraft(key_);
  auto st = core_->SendDraftVoiceSnapshot(key_, wav, "", "", snap,
                                          [&](const std::string& line) { status.push_back(line); });
  ASSERT_TRUE(st) << st.error().Message();

  const auto chunks = Calls("nolt/attachments/chunk");
  ASSERT_EQ(chunks.size(), 2u) << "65,537 bytes go in two pieces";
  EXPECT_EQ(NumAt(chunks[1], "offset"), 65536);
  EXPECT_EQ(Calls("nolt/attachments/transcribe").size(), 1u);
  const auto texts = TurnTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "и текст черновика");
  // The voice item is a line with name and size, the file's path on the agent's side, and the
  // transcript. Only the start and the end are compared; the folders in the middle of the path are
  // left open.
  EXPECT_TRUE(texts[1].starts_with("\U0001F4CE voice-20261219-210000.wav \u00B7 65 КБ\n/")) << texts[1];
  EXPECT_TRUE(texts[1].ends_with("/content/voice-20261219-210000.wav\nРасшифровка: " + std::string(kDemoTranscript)))
      << texts[1];
  // After the first piece 65536 of 65537 bytes are over, which is 99.998 percent. The expected 99
  // shows that the share is cut down, not rounded, so 100 is not shown while a byte is still to
  // go.
  EXPECT_EQ(status, (std::vector<std::string>{"Передача голосового · 0%", "Передача голосового · 99%",
                                              "Расшифровка голосового…", "Отправка…"}));
  EXPECT_FALSE(std::filesystem::exists(wav)) << "a sent recording is deleted";
  EXPECT_TRUE(core_->Draft(key_).Text.empty());
}

TEST_F(VoicePeerTest, TranscribedOnThisPCTheAgentIsNotAsked) {
  speechkit_.SetHandler([](const TestHttps::Request&) {
    return TestHttps::Reply(200, R"({"result":"расшифровано на этом ПК"})", "application/json");
  });
  // The local route needs both the engine setting and a key, so the two are set before the send.
  core_->UpdateSettings([](core::Settings& s) { s.STTEngine = "yandex"; });
  ASSERT_TRUE(core_->SetYandexKey("ключ-пользователя"));
  const std::string wav = Record(3244);
  auto st = core_->sendVoiceFiles(key_, wav, "", "", {}, {}, "", nullptr, std::nullopt);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(Calls("nolt/attachments/transcribe").empty());
  ASSERT_EQ(speechkit_.Requests().size(), 1u);
  const auto texts = TurnTexts();
  // No message text was passed, so the voice item is the only text of the turn, unlike the send
  // with a draft above.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].ends_with("\nРасшифровка: расшифровано на этом ПК")) << texts[0];
}

TEST_F(VoicePeerTest, AFailedSendKeepsTheRecording) {
  // Replaces the demo's answer to turn/start, the call that carries the message itself, so the
  // failure comes at that step.
  peer_.agent().HandleReply("turn/start", AgentReply::Error(-32000, "занято"));
  const std::string wav = Record(1000);
  auto st = core_->sendVoiceFiles(key_, wav, "", "", {}, {}, "", nullptr, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_TRUE(std::filesystem::exists(wav));
  auto slash = core_->sendVoiceFiles(key_, wav, "/review", "", {}, {}, "", nullptr, std::nullopt);
  ASSERT_FALSE(slash);
  // turn/start would still fail as busy here, so a failed result alone proves little. The exact
  // message shows that the leading slash was what stopped the send.
  EXPECT_EQ(slash.error().Message(), "Это команда. Откройте действие или явно выберите «Отправить как текст»");
}

// An agent that holds the file already is not sent it again; one that
// offers no transcription is not asked for one.
TEST_F(VoicePeerTest, AHeldFileIsNotResentAndNoTranscriptionIsAskedOfAnAgentWithout) {
  const std::string wav = Record(2000);
  // The hash is taken from the file's own bytes, because the agent's answer to begin must name the
  // same one for the upload to count as held.
  const std::string sha = cloud::HexLower(cloud::Sha256(core::testing::ReadFileText(wav)));
  peer_.agent().HandleResult("nolt/attachments/capabilities", Json{{"version", 1}, {"transcription", false}});
  peer_.agent().HandleResult(
      "nolt/attachments/begin",
      Json{{"complete", true}, {"sha256", sha}, {"path", DemoAttachmentPath(DemoAgent::kLongDialogue, "x", "v.wav")}});
  auto st = core_->sendVoiceFiles(key_, wav, "", "", {}, {}, "", nullptr, std::nullopt);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(Calls("nolt/attachments/chunk").empty());
  EXPECT_TRUE(Calls("nolt/attachments/finish").empty());
  EXPECT_TRUE(Calls("nolt/attachments/transcribe").empty());
  const auto texts = TurnTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].find("Расшифровка"), std::string::npos) << texts[0];

  // A hash the agent does not confirm fails the message and keeps the file.
  peer_.agent().HandleResult("nolt/attachments/begin", Json{{"complete", true}, {"sha256", "00"}, {"path", "/x"}});
  // Written afresh with the same size and content, so its true hash is still sha, and the 00 the
  // agent now answers disagrees with it.
  const std::string again = Record(2000);
  auto bad = core_->sendVoiceFiles(key_, again, "", "", {}, {}, "", nullptr, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "сервер не подтвердил голосовое");
  EXPECT_TRUE(std::filesystem::exists(again));
}

}  // namespace
}  // namespace nolt::testpeer
