// Toasts against a stand-in PowerShell (Wine has none): the command line it
// was given, and what its answer makes the notifier do.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/notifications.h"
#include "platform/windows/wide_windows.h"
#include "stand_in.h"

namespace nolt::notify {
namespace {

using nolt::testing::BesideTest;
using nolt::testing::SetEnv;
using nolt::testing::UnsetEnv;

class StandInPowerShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates the tests of one process, the process id separates processes, so no
    // test reads another's log.
    static int n = 0;
    log_ = ::testing::TempDir() + "nolt-stand-in-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) +
           ".log";
    SetEnv("NOLT_STAND_IN_LOG", log_);
    SetEnv("NOLT_STAND_IN_ANSWER", "");
    SetEnv("NOLT_STAND_IN_EXIT", "0");
    notifier_.PowerShell = nolt::testing::StandIn();
  }
  void TearDown() override {
    for (const char* name : {"NOLT_STAND_IN_LOG", "NOLT_STAND_IN_ANSWER", "NOLT_STAND_IN_EXIT"}) UnsetEnv(name);
    std::error_code ec;
    std::filesystem::remove(log_, ec);
  }

  // The arguments of each call, split as the C runtime splits them.
  std::vector<std::vector<std::string>> calls() {
    // A missing log reads as no calls, which the test without PowerShell relies on.
    std::ifstream in(log_, std::ios::binary);
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);) {
      int argc = 0;
      wchar_t** argv = CommandLineToArgvW(platform::Wide(line).c_str(), &argc);
      std::vector<std::string> args;
      // Argument 0 is the program itself and is left out.
      for (int i = 1; i < argc; ++i) args.push_back(platform::Narrow(argv[i]));
      // CommandLineToArgvW returns one block for the array and its strings, so one LocalFree is
      // enough.
      LocalFree(argv);
      out.push_back(args);
    }
    return out;
  }

  std::string log_;
  Notifier notifier_{"Nolt"};
};

TEST_F(StandInPowerShell, ToastRunsHiddenScriptWithEscapedTexts) {
  // The texts pass through XML, a PowerShell string and the command line, and these characters are
  // special in at least one of them.
  notifier_.Notify("It's \"done\"", "line one\nline <two> & three");
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  // Five fixed arguments, and the whole script as the sixth; a quoting mistake would split it into
  // more.
  ASSERT_EQ(c[0].size(), 6u);
  EXPECT_EQ(std::vector<std::string>(c[0].begin(), c[0].begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command"}));
  const std::string& script = c[0][5];
  EXPECT_EQ(script, ToastScript(ToastDocument(ToastKind::kPlain, "It's \"done\"", "line one\nline <two> & three")));
  // The line break travels as &#xA;, so the script stays on one line, and so does its entry in the
  // log.
  EXPECT_NE(script.find("<text>It&#39;s &quot;done&quot;</text><text>line one&#xA;line &lt;two&gt; &amp; three"),
            std::string::npos)
      << script;
  // The id given to CreateToastNotifier is that of PowerShell, not the notifier's own name.
  EXPECT_NE(script.find("CreateToastNotifier('{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\"
                        "powershell.exe').Show($t)"),
            std::string::npos);
}

TEST_F(StandInPowerShell, ReminderCallsBackOnlyWhenOpened) {
  // A click needs both the answer "open", with a line end allowed, and exit code 0. "opened" shows
  // that a matching start is not enough.
  struct Case {
    const char* answer;
    const char* exit;
    bool clicked;
  } cases[] = {{"open\r\n", "0", true}, {"", "0", false}, {"opened", "0", false}, {"open", "1", false}};
  for (const Case& k : cases) {
    SetEnv("NOLT_STAND_IN_ANSWER", k.answer);
    SetEnv("NOLT_STAND_IN_EXIT", k.exit);
    bool clicked = false;
    // The flag is read right after the call, so NotifyReminder has to wait for the answer and call
    // back before it returns.
    notifier_.NotifyReminder("Напоминание", "текст", [&] { clicked = true; });
    EXPECT_EQ(clicked, k.clicked) << k.answer << " exit " << k.exit;
  }
  auto c = calls();
  ASSERT_EQ(c.size(), 4u);
  // 86400 seconds are 24 hours, the longest the script waits for an event.
  EXPECT_NE(c[0][5].find("Wait-Event -Timeout 86400"), std::string::npos);
}

TEST_F(StandInPowerShell, MissingPowerShellReturnsQuietly) {
  notifier_.PowerShell = BesideTest("no-such-powershell.exe");
  bool clicked = false;
  notifier_.Notify("a", "b");
  notifier_.NotifyReminder("a", "b", [&] { clicked = true; });
  EXPECT_FALSE(clicked);
  // No log was written, so nothing else was started in place of the missing program.
  EXPECT_TRUE(calls().empty());
}

TEST(ToastDocument, EachKind) {
  struct Case {
    ToastKind kind;
    const char* doc;
  } cases[] = {
      {ToastKind::kPlain,
       R"(<toast><visual><binding template="ToastGeneric"><text>T</text><text>B</text></binding></visual></toast>)"},
      {ToastKind::kQuiet,
       R"(<toast><visual><binding template="ToastGeneric"><text>T</text><text>B</text></binding></visual>)"
       R"(<audio silent="true"/></toast>)"},
      {ToastKind::kUrgent,
       R"(<toast scenario="reminder" duration="long"><visual><binding template="ToastGeneric"><text>T</text>)"
       R"(<text>B</text></binding></visual><audio src="ms-winsoundevent:Notification.Reminder"/><actions>)"
       R"(<action activationType="system" arguments="dismiss" content="Закрыть"/></actions></toast>)"},
      {ToastKind::kReminder,
       R"(<toast scenario="reminder" duration="long"><visual><binding template="ToastGeneric"><text>T</text>)"
       R"(<text>B</text></binding></visual><actions>)"
       R"(<action activationType="system" arguments="dismiss" content="Закрыть"/></actions></toast>)"},
  };
  // Urgent and reminder toasts share the scenario and the button, and differ in the sound element;
  // the quiet one is plain plus silent audio.
  for (const Case& c : cases) EXPECT_EQ(ToastDocument(c.kind, "T", "B"), c.doc);
}

TEST(ToastDocument, QuotesDoubledInsideTheScriptOnly) {
  // XML does not allow the character 1, and 0xFF is never valid UTF-8. Each becomes U+FFFD, the
  // bytes EF BF BD.
  const std::string doc = ToastDocument(ToastKind::kPlain, "a'b", "\x01\xff");
  EXPECT_NE(doc.find("<text>a&#39;b</text><text>\xEF\xBF\xBD\xEF\xBF\xBD</text>"), std::string::npos) << doc;
  // In a single-quoted PowerShell string an apostrophe is written twice, so x='y' becomes x=''y''.
  EXPECT_NE(ToastScript("x='y'").find("LoadXml('x=''y''')"), std::string::npos);
}

}  // namespace
}  // namespace nolt::notify
