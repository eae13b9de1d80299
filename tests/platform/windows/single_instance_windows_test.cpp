/*
 * Plays both sides of the single-instance pipe inside one process: a first AcquireWithReply on a
 * fresh directory text serves, and later acquires, Request calls or raw handles act as other
 * starts. A request goes to the reply function, whose answer travels back, and to the command
 * function. Seen records both under one mutex, so a test waits for a count with WaitFor and then
 * locks the mutex itself to read the lists. Two tests use plain Win32 pipe calls for one side, to
 * end a message before its line feed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/single_instance.h"
#include "platform/single_startup.h"
#include "platform/windows/wide_windows.h"

namespace nolt::single {
namespace {

// A data directory of its own per test (only its text matters to the pipe).
std::string uniqueDataDir() {
  // The process id keeps test processes running side by side apart, and the counter keeps the
  // tests of one process apart.
  static std::atomic<int> n{0};
  return "C:\\nolt-single-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++);
}

// Built from pipeName, so a raw handle opened or created here meets the same pipe that
// AcquireWithReply and Request use for dir.
std::wstring pipePath(const std::string& dir) { return platform::Wide("\\\\.\\pipe\\" + pipeName(dir)); }

// Records the requests a running copy handles.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> replies;
  std::vector<std::string> commands;

  // The function keeps a pointer to this Seen, so the Seen must be declared before the instance
  // that serves with it. The answer is held by copy.
  ReplyFn Reply(std::string answer = "ok") {
    return [this, answer](std::string_view r) {
      std::lock_guard lock(mu);
      replies.emplace_back(r);
      cv.notify_all();
      return answer;
    };
  }
  CommandFn Command() {
    return [this](std::string_view r) {
      std::lock_guard lock(mu);
      commands.emplace_back(r);
      cv.notify_all();
    };
  }
  // Takes mu itself, so the caller must not hold it, and list must be a member of this Seen, since
  // mu guards nothing else. A time-out fails the test but returns only from here: the caller goes
  // on.
  void WaitFor(const std::vector<std::string>& list, size_t n) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return list.size() >= n; }));
  }
};

TEST(SingleInstanceWindows, SecondStartHandsShowToTheFirst) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  auto first = AcquireWithReply(dir, seen.Command(), seen.Reply());
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_NE(*first, nullptr) << "with no running copy this process serves";
  // Needs no functions of its own: it only sends "show" to the first copy and serves nothing.
  auto second = AcquireWithReply(dir, nullptr, nullptr);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(*second, nullptr) << "the second start ends quietly";
  // Only the command needs waiting for; the reply function has already run once the second start
  // has its answer.
  seen.WaitFor(seen.commands, 1);
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.replies, std::vector<std::string>{"show"});
  EXPECT_EQ(seen.commands, std::vector<std::string>{"show"});
}

TEST(SingleInstanceWindows, ShowAnsweredOtherwiseFailsTheSecondStart) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  // Only the answer "ok" to "show" lets a second start end quietly. With "busy" it must return an
  // error, not a null instance that would look like success.
  auto first = AcquireWithReply(dir, nullptr, seen.Reply("busy"));
  ASSERT_TRUE(first && *first);
  auto second = AcquireWithReply(dir, nullptr, nullptr);
  ASSERT_FALSE(second) << "the pipe exists";
}

TEST(SingleInstanceWindows, StartupRepliesAndEveryRequestOkWithoutReplyFunction) {
  const std::string dir = uniqueDataDir();
  StartupReplies replies;
  auto inst = AcquireWithReply(dir, replies.CommandFunction(), replies.ReplyFunction());
  ASSERT_TRUE(inst && *inst);
  EXPECT_EQ(Request(dir, "update-state").text, R"({"error":"starting"})");
  replies.BeginWiring();
  // The second function supplies the "visible" value, so its false shows up in the reply below.
  replies.SetInterface([] {}, [] { return false; });
  replies.SetQuit([] {});
  replies.EndWiring();
  EXPECT_EQ(Request(dir, "update-state").text,
            R"({"running":true,"visible":false,"pid":)" + std::to_string(GetCurrentProcessId()) + "}");

  const std::string plain = uniqueDataDir();
  auto ok = AcquireWithReply(plain, nullptr, nullptr);
  ASSERT_TRUE(ok && *ok);
  // Without a reply function the text of the request does not matter: known, unknown and padded
  // ones all get "ok".
  for (const char* r : {"update-state", "  anything \r"}) {
    Answer a = Request(plain, r);
    EXPECT_TRUE(a.status);
    EXPECT_EQ(a.text, "ok");
  }
}

TEST(SingleInstanceWindows, DirectoriesServeApartAndReleaseFreesThePipe) {
  const std::string dir = uniqueDataDir();
  auto a = AcquireWithReply(dir, nullptr, nullptr);
  auto b = AcquireWithReply(dir + "\\", nullptr, nullptr);
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(b && *b) << "another spelling of the folder is another copy";
  (*a)->Release();
  (*a)->Release();
  // Release ran twice above, so a repeated call must do no harm.
  EXPECT_FALSE(Request(dir, "show").status) << "nothing serves after Release";
  auto again = AcquireWithReply(dir, nullptr, nullptr);
  ASSERT_TRUE(again && *again) << (again ? "" : again.error().Message());
  // The copy under the other spelling still serves: releasing and acquiring dir again did not
  // touch its pipe.
  EXPECT_TRUE(Request(dir + "\\", "show").status);
}

TEST(SingleInstanceWindows, RequestCutBeforeItsLineFeedNeverRunsItsCommand) {
  const std::string dir = uniqueDataDir();
  Seen seen;
  auto inst = AcquireWithReply(dir, seen.Command(), seen.Reply());
  ASSERT_TRUE(inst && *inst);
  HANDLE raw = CreateFileW(pipePath(dir).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // Five bytes, a space and "show". The reply list below holds "show", so the text is trimmed
  // before it is handed on.
  ASSERT_TRUE(WriteFile(raw, " show", 5, &n, nullptr));
  CloseHandle(raw);  // no line feed, and nobody left to read the answer
  seen.WaitFor(seen.replies, 1);
  // A whole request after the cut one gives a point to check at: once its command is recorded, the
  // list must hold it alone.
  EXPECT_TRUE(Request(dir, "update-state").status);
  seen.WaitFor(seen.commands, 1);
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.replies, (std::vector<std::string>{"show", "update-state"}));
  EXPECT_EQ(seen.commands, std::vector<std::string>{"update-state"});
}

TEST(SingleInstanceWindows, AnswerCutBeforeItsLineFeed) {
  const std::string dir = uniqueDataDir();
  // The test is the server here, and the pipe must exist before Request looks for it.
  HANDLE ln = CreateNamedPipeW(pipePath(dir).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0,
                               nullptr);
  ASSERT_NE(ln, INVALID_HANDLE_VALUE);
  std::thread peer([ln] {
    // A client that connects between creating the pipe and this call makes it return false with
    // ERROR_PIPE_CONNECTED, which is a good connection.
    if (!ConnectNamedPipe(ln, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buf[64];
    DWORD n = 0;
    ReadFile(ln, buf, sizeof buf, &n, nullptr);
    WriteFile(ln, " partial ", 9, &n, nullptr);
    // Waits until the client has read the bytes; disconnecting first would throw unread ones away.
    FlushFileBuffers(ln);
    DisconnectNamedPipe(ln);
  });
  Answer a = Request(dir, "update-state");
  peer.join();
  CloseHandle(ln);
  EXPECT_EQ(a.text, "partial");
  EXPECT_FALSE(a.status) << "the end of the stream comes with the text";
}

TEST(SingleInstanceWindows, IdleConnectionTimesOutAndServingGoesOn) {
  const std::string dir = uniqueDataDir();
  auto inst = AcquireWithReply(dir, nullptr, nullptr, ServeLimits{std::chrono::milliseconds(200), 1});
  ASSERT_TRUE(inst && *inst);
  HANDLE idle = CreateFileW(pipePath(dir).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(idle, INVALID_HANDLE_VALUE);
  // The one serving slot is taken by the idle client until its deadline.
  Answer a = Request(dir, "show");
  EXPECT_TRUE(a.status) << a.status.error().Message();
  EXPECT_EQ(a.text, "ok");
  CloseHandle(idle);
}

TEST(SingleInstanceWindows, PeerAllowedOnlyForTheSameUser) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char info[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, info, sizeof info, &size));
  CloseHandle(token);
  // Points into info, not into the token, so it stays usable after the token is closed.
  const PSID own = reinterpret_cast<TOKEN_USER*>(info)->User.Sid;
  unsigned char system[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size));
  // The same SID at another address: PeerAllowed has to compare contents, not pointers.
  std::vector<unsigned char> copy(static_cast<unsigned char*>(own),
                                  static_cast<unsigned char*>(own) + GetLengthSid(own));
  unsigned char garbage[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_TRUE(PeerAllowed(copy.data(), own));
  EXPECT_FALSE(PeerAllowed(system, own));
  EXPECT_FALSE(PeerAllowed(garbage, own));
}

}  // namespace
}  // namespace nolt::single
