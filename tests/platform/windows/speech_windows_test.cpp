// Speech and WAV playback against a stand-in PowerShell (Wine has none).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/child_process.h"
#include "platform/speech.h"
#include "stand_in.h"
#include "support/eventually.h"

namespace nolt::speech {
namespace {

using nolt::testing::ReadAll;
using nolt::testing::SetEnv;
using nolt::testing::UnsetEnv;

class StandInSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names of their own: a killed stand-in may hold its file a moment longer.
    static int n = 0;
    const std::string base =
        ::testing::TempDir() + "nolt-speech-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
    log_ = base + ".log";
    details_ = base + ".details";
    SetEnv("NOLT_STAND_IN_LOG", log_);
    SetEnv("NOLT_STAND_IN_DETAILS", details_);
    SetEnv("NOLT_STAND_IN_READ", "1");
    SetEnv("NOLT_STAND_IN_HANG", "");
    SetEnv("NOLT_STAND_IN_EXIT", "0");
  }
  // The stand-in's variables go with the test: a later suite's stand-in in
  // this process would otherwise wait for a standard input that never ends.
  void TearDown() override {
    for (const char* name :
         {"NOLT_STAND_IN_LOG", "NOLT_STAND_IN_DETAILS", "NOLT_STAND_IN_READ", "NOLT_STAND_IN_HANG", "NOLT_STAND_IN_EXIT"}) {
      UnsetEnv(name);
    }
    std::error_code ec;
    std::filesystem::remove(log_, ec);
    std::filesystem::remove(details_, ec);
  }

  std::string log_, details_;
  Speaker speaker_{Speaker::Options{nolt::testing::StandIn()}};
};

TEST_F(StandInSpeech, TextGoesToStandardInputAndTheScriptPicksTheVoice) {
  const std::string text = "Привет, \"мир\" & $env:PATH";
  ASSERT_TRUE(speaker_.Speak(text));
  const std::string log = ReadAll(log_);
  EXPECT_NE(log.find("-NoProfile -NonInteractive -Command"), std::string::npos) << log;
  EXPECT_NE(log.find("SelectVoice"), std::string::npos) << "Russian text picks a Russian voice";
  EXPECT_EQ(log.find("мир"), std::string::npos) << "the text is never on the command line";
  EXPECT_NE(ReadAll(details_).find("in: " + text + "\n"), std::string::npos) << ReadAll(details_);

  EXPECT_EQ(SpeakScript("Hello, world 12345").find("SelectVoice"), std::string::npos);
  EXPECT_EQ(SpeakScript("Hello, world, ok: привет"),  // 6 Cyrillic of 18 letters
            "Add-Type -AssemblyName System.Speech;$s=New-Object System.Speech.Synthesis.SpeechSynthesizer;"
            "$t=[Console]::In.ReadToEnd();$s.Speak($t)");
}

TEST_F(StandInSpeech, WavPathTravelsInTheEnvironment) {
  const std::string path = "C:\\Мои файлы\\\"ответ\" 1.wav";
  ASSERT_TRUE(speaker_.PlayWAV(path));
  EXPECT_NE(ReadAll(log_).find("(New-Object System.Media.SoundPlayer $env:NOLT_WAV).PlaySync()"), std::string::npos);
  EXPECT_EQ(ReadAll(log_).find("ответ"), std::string::npos);
  EXPECT_NE(ReadAll(details_).find("wav: " + path + "\n"), std::string::npos) << ReadAll(details_);
}

TEST_F(StandInSpeech, FailureStatusIsAnError) {
  SetEnv("NOLT_STAND_IN_EXIT", "3");
  EXPECT_FALSE(speaker_.PlayWAV("C:\\missing.wav"));
  Speaker missing{Speaker::Options{nolt::testing::BesideTest("no-such-powershell.exe")}};
  EXPECT_FALSE(missing.Speak("text"));
}

TEST_F(StandInSpeech, StopAndANewerCallEndTheCurrentOneWithoutError) {
  SetEnv("NOLT_STAND_IN_HANG", "1");
  auto first = std::async(std::launch::async, [&] { return speaker_.PlayWAV("C:\\one.wav"); });
  ASSERT_TRUE(nolt::testing::Eventually([&] { return ReadAll(details_).find("one.wav") != std::string::npos; }));
  auto second = std::async(std::launch::async, [&] { return speaker_.PlayWAV("C:\\two.wav"); });
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the newer call ends it";
  EXPECT_TRUE(first.get());
  ASSERT_TRUE(nolt::testing::Eventually([&] { return ReadAll(details_).find("two.wav") != std::string::npos; }));
  speaker_.Stop();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "Stop ends it";
  EXPECT_TRUE(second.get());
  speaker_.Stop();  // nothing plays: nothing happens
}

// Whether the pipe of read_end is broken, its write ends all closed.
bool Broken(HANDLE read_end) {
  DWORD avail = 0;
  return !PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
}

TEST_F(StandInSpeech, ThePlayerInheritsNoOtherHandleOfOurs) {
  // An inheritable pipe of ours: once we close its write end, the read end
  // sees the pipe broken unless a child holds a copy.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  SetEnv("NOLT_STAND_IN_HANG", "1");
  {
    // Wine 8 hands a child every inheritable handle whatever list it is given.
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    platform::ChildOptions bare;
    bare.argv = {nolt::testing::StandIn()};
    auto probe = platform::StartChild(bare);
    ASSERT_TRUE(probe) << probe.error().Message();
    CloseHandle(write_end);
    const bool listed = Broken(read_end);
    (*probe)->EndTree();
    (void)(*probe)->Wait();
    CloseHandle(read_end);
    if (!listed) GTEST_SKIP() << "this system gives a child every inheritable handle";
  }
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  auto playing = std::async(std::launch::async, [&] { return speaker_.PlayWAV("C:\\held.wav"); });
  struct StopFirst {  // a failed assertion must not leave the future waiting
    Speaker& s;
    ~StopFirst() { s.Stop(); }
  } stop_first{speaker_};
  ASSERT_TRUE(nolt::testing::Eventually([&] { return ReadAll(details_).find("held.wav") != std::string::npos; }));
  CloseHandle(write_end);
  EXPECT_TRUE(Broken(read_end)) << "the playing stand-in holds our pipe";
  speaker_.Stop();
  ASSERT_EQ(playing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(playing.get());
  CloseHandle(read_end);
}

}  // namespace
}  // namespace nolt::speech
