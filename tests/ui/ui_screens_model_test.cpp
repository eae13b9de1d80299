// The management screens' pure models: queue merge and order, request card
// reads and answer collection, server status lines and the two-click remove,
// the pairing card's step list, clipboard text and link check.
#include <gtest/gtest.h>

#include "core/core_keys.h"
#include "ui/screens/ui_pairing_model.h"
#include "ui/screens/ui_requests_model.h"
#include "ui/screens/ui_servers_model.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// A flat row index runs through the three groups in turn, and the index inside a group starts
// again at 0. With counts 1, 2, 3, row 4 lies past one session and two approvals, so it is request
// 1.
TEST(RequestQueue, EntriesComeSessionsThenApprovalsThenRequests) {
  const QueueCounts counts{1, 2, 3};
  EXPECT_EQ(counts.Total(), 6u);
  EXPECT_EQ(RespondTitle(counts.Total()), "Нужен ответ · 6");
  EXPECT_EQ(RespondTitle(0), "Нужен ответ · 0");
  const std::vector<std::pair<QueueEntryKind, size_t>> want = {
      {QueueEntryKind::kGUISession, 0},       {QueueEntryKind::kExecutorApproval, 0},
      {QueueEntryKind::kExecutorApproval, 1}, {QueueEntryKind::kRequest, 0},
      {QueueEntryKind::kRequest, 1},          {QueueEntryKind::kRequest, 2}};
  for (size_t i = 0; i < want.size(); ++i) {
    const QueueEntry e = QueueEntryAt(counts, i);
    EXPECT_EQ(e.kind, want[i].first) << i;
    EXPECT_EQ(e.index, want[i].second) << i;
  }
  // Without sessions and approvals, the requests start at 0.
  EXPECT_EQ(QueueEntryAt(QueueCounts{0, 0, 2}, 1).index, 1u);
}

TEST(RequestCard, KindsAndReads) {
  EXPECT_EQ(RequestKindOf(core::kMethodCommandApproval), RequestKind::kCommandApproval);
  EXPECT_EQ(RequestKindOf(core::kMethodFileChangeApproval), RequestKind::kFileChangeApproval);
  EXPECT_TRUE(IsQuestionKind(RequestKindOf(core::kMethodToolUserInput)));
  EXPECT_TRUE(IsQuestionKind(RequestKindOf(core::kMethodQuestionsAnswer)));
  EXPECT_FALSE(IsQuestionKind(RequestKindOf("item/other")));

  // The list mixes good and bad entries on purpose. The bare string among the questions and the
  // "x" among the options are dropped, not kept as blanks, so q2 moves up to index 1 and "Нет"
  // becomes option 1.
  const Json params = ParseJson(R"({"questions":[{"id":"q1","question":"Какой?","isSecret":true,
                  "options":[{"label":"Да","description":"совсем"},"x",{"label":"Нет"}]},
                 "not an object",{"id":"q2"}]})")
                           .value();
  const auto qs = RequestQuestions(params);
  // Fatal, because the lines below index qs[0] and qs[1], which would be out of range in a shorter
  // list.
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[0].id, "q1");
  EXPECT_TRUE(qs[0].secret);
  ASSERT_EQ(qs[0].options.size(), 2u);
  EXPECT_EQ(qs[0].options[0].description, "совсем");
  EXPECT_EQ(qs[0].options[1].label, "Нет");
  // A question object without a "question" field still counts and reads as empty text.
  EXPECT_EQ(qs[1].text, "");

  // The path is trimmed before it is joined. One that is blank after trimming takes the separator
  // with it, so no dangling dot is left behind the name.
  EXPECT_EQ(PlaceLine("dev", "  /srv/app \n"), "dev · /srv/app");
  EXPECT_EQ(PlaceLine("dev", "   "), "dev");
  EXPECT_EQ(ContextLine("dev", std::string("Чат")), "dev · Чат");
  EXPECT_EQ(ContextLine("", std::nullopt), "");
}

TEST(RequestCard, CopyTextIsTheWholeRequest) {
  struct Case {
    std::string_view method;
    const char* params;
    std::vector<std::string> paths;
    std::string want;
  };
  // Parts are joined by an empty line and the reason is trimmed. Without a reason, a default
  // question for that kind of request takes its place. The shell wrapper comes off the command, so
  // only "make all" is copied. A command that is not a string (7) adds nothing, and an empty path
  // is skipped without leaving a gap.
  const Case cases[] = {
      {core::kMethodCommandApproval, R"({"reason":"  Нужна сеть \n","command":"/bin/bash -lc 'make all'"})", {},
       "Нужна сеть\n\nmake all"},
      {core::kMethodCommandApproval, R"({"command":"ls"})", {}, "Разрешить команду?\n\nls"},
      {core::kMethodFileChangeApproval, R"({"reason":"Правка","command":7})", {"a.txt", "", "b/c.txt"},
       "Правка\n\na.txt\n\nb/c.txt"},
      {core::kMethodFileChangeApproval, R"({})", {}, "Разрешить изменения файлов?"},
  };
  for (const Case& c : cases) {
    core::Request r;
    r.Method = std::string(c.method);
    r.Params = ParseJson(c.params).value();
    EXPECT_EQ(ApprovalCopyText(r, c.paths), c.want) << c.params;
  }
}

TEST(RequestCard, CollectAnswersMarksBlankAndMissing) {
  // Five entries but three distinct ids: the string is no question, and the second "a" looks up
  // the same text as the first, so it adds no answer of its own.
  const Json params =
      ParseJson(R"({"questions":[{"id":"a"},{"id":"b"},{"id":"c"},"skip",{"id":"a"}]})").value();
  std::map<std::string, std::string> typed = {{"a", "  один  "}, {"b", " \t "}};
  // Captures typed by reference, so assigning a new map below changes what the next CollectAnswers
  // call reads. The two empty outcomes differ: nullopt means there is no editor for the id, a
  // blank string means the editor is there but nothing was typed.
  auto text_of = [&](const std::string& id) -> std::optional<std::string> {
    auto it = typed.find(id);
    if (it == typed.end()) return std::nullopt;
    return it->second;
  };
  CollectedAnswers got = CollectAnswers(params, text_of);
  EXPECT_TRUE(got.missing);  // "b" blank, "c" without an editor
  EXPECT_EQ(got.answers.at("a"), "один");
  // Both gaps set missing, but they leave different traces: the blank "b" is stored as an empty
  // answer, while "c" gets no key at all.
  EXPECT_EQ(got.answers.at("b"), "");
  EXPECT_FALSE(got.answers.contains("c"));

  typed = {{"a", "x"}, {"b", "y"}, {"c", "z"}};
  got = CollectAnswers(params, text_of);
  EXPECT_FALSE(got.missing);
  EXPECT_EQ(got.answers.size(), 3u);

  // No question objects: an empty set, nothing missing.
  got = CollectAnswers(ParseJson(R"({"questions":[1,"x"]})").value(), text_of);
  EXPECT_FALSE(got.missing);
  EXPECT_TRUE(got.answers.empty());
}

TEST(ServerCard, StatusLines) {
  // A fixed now makes the retry countdown exact: the function takes the time as an argument, so
  // the expected seconds do not depend on when the test runs.
  const TimePoint now = TimePoint{} + 1000s;
  EXPECT_EQ(ServerStatusLine(nullptr, now).text, "Отключено");
  EXPECT_EQ(ServerStatusLine(nullptr, now).role, StatusRole::kMuted);

  core::Host h;
  struct Case {
    core::HostStatus status;
    std::string step;
    Duration latency;
    TimePoint retry;
    int attempt;
    StatusRole role;
    std::string text;
  };
  // The two durations round differently. Latency is cut down to whole milliseconds (1900 µs gives
  // 1 мс) and a zero latency drops that part of the line. The retry countdown goes to the nearest
  // second (7.4 s gives 7, 7.5 s gives 8), and a retry time already past shows 0, not a negative
  // number. An unknown step leaves the text after "Подключение…" empty, and a status outside the
  // enum reads as disconnected.
  const std::vector<Case> cases = {
      {core::HostDisconnected, "", 0s, {}, 0, StatusRole::kMuted, "Отключено"},
      {core::HostConnecting, "secure", 0s, {}, 0, StatusRole::kLink, "Подключение… TLS 1.3"},
      {core::HostConnecting, "weird", 0s, {}, 0, StatusRole::kLink, "Подключение… "},
      {core::HostOnline, "codex", 0s, {}, 0, StatusRole::kGreen, "В сети"},
      {core::HostOnline, "codex", std::chrono::microseconds(1900), {}, 0, StatusRole::kGreen, "В сети · 1 мс"},
      {core::HostOnline, "codex", 42ms, {}, 0, StatusRole::kGreen, "В сети · 42 мс"},
      {core::HostReconnecting, "", 0s, now + 7400ms, 3, StatusRole::kAmber, "Переподключение через 7 с · попытка 3"},
      {core::HostReconnecting, "", 0s, now + 7500ms, 3, StatusRole::kAmber, "Переподключение через 8 с · попытка 3"},
      {core::HostReconnecting, "", 0s, now - 5s, 4, StatusRole::kAmber, "Переподключение через 0 с · попытка 4"},
      {core::HostStatus(9), "", 0s, {}, 0, StatusRole::kMuted, "Отключено"},
  };
  for (const Case& c : cases) {
    // One Host serves all the cases, so each case sets all five fields; otherwise a latency or an
    // attempt count would carry over into the next line.
    h.Status = c.status;
    h.Step = c.step;
    h.Latency = c.latency;
    h.NextRetry = c.retry;
    h.Attempt = c.attempt;
    const StatusLine line = ServerStatusLine(&h, now);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.role, c.role) << c.text;
  }
}

TEST(ServerCard, ConnectButtonAndRows) {
  core::Server s;
  core::Host h;
  EXPECT_EQ(ConnectActionFor(s, nullptr), ConnectAction::kConnect);
  // While a host waits for its next attempt, the button skips the wait. A first connection still
  // under way (kConnecting, below) offers a disconnect instead, the same as an online host.
  h.Status = core::HostReconnecting;
  EXPECT_EQ(ConnectActionFor(s, &h), ConnectAction::kConnectNow);
  h.Status = core::HostOnline;
  EXPECT_EQ(ConnectActionFor(s, &h), ConnectAction::kDisconnect);
  h.Status = core::HostConnecting;
  EXPECT_EQ(ConnectActionFor(s, &h), ConnectAction::kDisconnect);
  h.Status = core::HostDisconnected;
  EXPECT_EQ(ConnectActionFor(s, &h), ConnectAction::kConnect);
  // Disabled on the server wins over the host's status: even with the host online, the button
  // offers to connect.
  s.Disabled = true;
  h.Status = core::HostOnline;
  EXPECT_EQ(ConnectActionFor(s, &h), ConnectAction::kConnect);
  EXPECT_EQ(ConnectActionLabel(ConnectAction::kConnectNow), "Подключить сейчас");

  // Only the https scheme is hidden. A plain http address keeps its scheme, so the difference
  // stays visible.
  EXPECT_EQ(RelayText("https://relay.example.net"), "relay.example.net");
  EXPECT_EQ(RelayText("relay.example.net"), "relay.example.net");
  EXPECT_EQ(RelayText("http://relay"), "http://relay");
  auto t = core::WallTime::Parse("2024-03-05T07:04:09+03:00");
  ASSERT_TRUE(t);
  // The time is shown in the offset it was written with: 07:04 at +03:00 stays 07:04, where UTC
  // would read 04:04. The seconds are dropped.
  EXPECT_EQ(PairedAtText(*t), "05.03.2024 07:04");
  EXPECT_EQ(ProjectsChatsText(2, 17), "2 · 17");
  EXPECT_EQ(ServersSubtitle(1, 3), "1 из 3 в сети · TLS 1.3 через Relay · соединения независимы");
}

TEST(PairingCard, StepMarks) {
  using M = StepMark;
  struct Case {
    std::string step;
    bool busy, err;
    std::array<M, 6> marks;
  };
  // The step name picks the current row: "relay" is row 0, "server" row 2, "secure" row 3 and
  // "confirm" row 4. Rows before it are done and rows after it wait. The current row itself is
  // active while busy, failed when stopped with an error, and done when stopped without one. An
  // empty or unknown step has no current row, so all rows wait, even with an error set.
  const std::vector<Case> cases = {
      {"server", true, false, {M::kDone, M::kDone, M::kActive, M::kWaiting, M::kWaiting, M::kWaiting}},
      {"secure", false, true, {M::kDone, M::kDone, M::kDone, M::kFailed, M::kWaiting, M::kWaiting}},
      // Finished without an error: the rows it went through green; no pairing
      // checks "Codex отвечает", so that row waits.
      {"confirm", false, false, {M::kDone, M::kDone, M::kDone, M::kDone, M::kDone, M::kWaiting}},
      {"server", false, false, {M::kDone, M::kDone, M::kDone, M::kWaiting, M::kWaiting, M::kWaiting}},
      // Busy with an error left from before: the current row is active.
      {"relay", true, true, {M::kActive, M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting}},
      {"", false, true, {M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting}},
      {"other", false, false, {M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting, M::kWaiting}},
  };
  for (const Case& c : cases) {
    // The marks arrays hold six entries, so kPairSteps may not grow past six rows without widening
    // them; c.marks[i] would then read out of bounds.
    for (size_t i = 0; i < kPairSteps.size(); ++i) {
      EXPECT_EQ(PairStepMark(i, c.step, c.busy, c.err), c.marks[i]) << c.step << " row " << i;
    }
  }
  // Either argument is enough by itself: the flag before a first step is known, or a recorded step
  // once the flag is off.
  EXPECT_TRUE(PairStepsShown("", true));
  EXPECT_TRUE(PairStepsShown("relay", false));
  EXPECT_FALSE(PairStepsShown("", false));
  EXPECT_EQ(kPairSteps[3].text, "TLS 1.3 · проверка сертификата агента");
}

TEST(PairingCard, ClipboardText) {
  EXPECT_EQ(PairClipboardText({std::string(kTypeText), "  https://r/pair#x \n"}), "https://r/pair#x");
  EXPECT_EQ(PairClipboardText({std::string(kTypeText), " \t\n "}), std::nullopt);
  EXPECT_EQ(PairClipboardText({std::string(kTypePng), "https://r"}), std::nullopt);
  EXPECT_EQ(PairClipboardText({std::string(kTypeText), "https://r", false}), std::nullopt);
  // 9000 bytes: the first 8192, trimmed.
  const std::string big = " " + std::string(8999, 'a');
  const auto got = PairClipboardText({std::string(kTypeText), big});
  ASSERT_TRUE(got);
  // One short of the maximum because the cut comes before the trim: the leading space uses up one
  // of the 8192 bytes and is then removed. Trimming first would give the full 8192.
  EXPECT_EQ(got->size(), kPairClipboardMax - 1);
}

TEST(PairingCard, CheckBeforeStart) {
  // An empty link, a link too long, and a plain word are refused with the
  // parser's own texts; nothing starts.
  PairStart s = PairCheck("", "x", false);
  EXPECT_FALSE(s.start);
  EXPECT_EQ(s.err, "нужна HTTPS-ссылка приглашения Nolt с сервера");
  s = PairCheck(std::string(8192, 'a'), "", false);
  EXPECT_FALSE(s.start);
  EXPECT_EQ(s.err, "ссылка слишком длинная");
  const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string link = "https://relay.example.net/pair#v=1&transport=tls13&serverId="
                           "0b7c3c8e-1f2a-4b5c-8d9e-0a1b2c3d4e5f&publicKey=" +
                           key + "&token=" + key + "&pairSecret=" + key;
  // Link and name come back trimmed in the result, so the caller should use s.link and s.name, not
  // the raw text of the fields.
  s = PairCheck("  " + link + "\n", "  Дом  ", false);
  EXPECT_TRUE(s.start) << s.err;
  EXPECT_EQ(s.link, link);
  EXPECT_EQ(s.name, "Дом");
  // While a pairing runs, a click does nothing.
  s = PairCheck(link, "", true);
  // Busy is told apart from a refusal by the empty err: no start, and no message to put on the
  // card.
  EXPECT_FALSE(s.start);
  EXPECT_TRUE(s.err.empty());
}

}  // namespace
}  // namespace nolt::ui
