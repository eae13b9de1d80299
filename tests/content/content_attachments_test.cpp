// Attachment cards: which names are audio and how voice recordings are
// titled, the records of a message, the server path of a card's link (a
// name ending in ":digits" kept whole), and the clicks that open a file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "content/content_test_app.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_attachments.h"
#include "ui/content/content_document_path.h"
#include "ui/ui_app.h"
#include "ui/ui_frame_harness.h"

namespace nolt::ui {
namespace {

// Ends in a slash, so kDir + name is a file's full server path; the records, the cards and the
// expected results are all built that way.
const std::string kDir = "/home/u/.nolt/attachments/s1/t1/a1/content/";

// Builds one record as two lines: a marker, the name, a separator and the size on the first, the
// full server path on the second.
std::string attachmentLine(const std::string& name, const std::string& size) {
  return "\xF0\x9F\x93\x8E " + name + " \xC2\xB7 " + size + "\n" + kDir + name;
}

TEST(MessageAttachments, NamesAndRecords) {
  // Only the extension after the last dot of the final path component counts, in either case. So
  // "dir.mp3/file" and "a.mp3.txt" are not audio, while a bare ".wav" is.
  const std::pair<std::string, bool> audio[] = {
      {"a.MP3", true}, {"Голосовое 1:05.m4a", true}, {"x.opus", true}, {"a.pdf", false},
      {"noext", false}, {"dir.mp3/file", false},     {".wav", true},   {"a.mp3.txt", false}};
  for (const auto& [name, want] : audio) EXPECT_EQ(attachmentAudio(name), want) << name;
  // A title is rewritten only when the name has two-digit seconds and ends in .m4a or .wav.
  // "1:5.m4a" and "1:05.mp3" therefore come back unchanged, although the latter still counts as
  // audio.
  const std::pair<std::string, std::string> titles[] = {
      {"Голосовое 1:05.m4a", "Голосовое · 1:05"},
      {"Голосовое 12:30.wav", "Голосовое · 12:30"},
      {"Голосовое 1:5.m4a", "Голосовое 1:5.m4a"},
      {"Голосовое 1:05.mp3", "Голосовое 1:05.mp3"},
      {"отчёт.pdf", "отчёт.pdf"},
  };
  for (const auto& [name, want] : titles) EXPECT_EQ(attachmentTitle(name), want) << name;

  // The image entry and the plain first line of the text must add no record, so the two records
  // below make exactly two attachments.
  Json item = Json::parse(R"({"content":[{"type":"image","url":"x.png"}]})");
  item["content"].push_back(Json{{"type", "text"},
                                 {"text", "посмотри\n" + attachmentLine("отчёт.pdf", "12 КБ") + "\n" +
                                              attachmentLine("log:12", "1.5 МБ")}});
  const std::vector<core::MessageAttachment> got = userAttachments(item);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Name, "отчёт.pdf");
  EXPECT_EQ(got[1].Path, kDir + "log:12");
  EXPECT_EQ(got[1].SizeLabel, "1.5 МБ");
  EXPECT_TRUE(userAttachments(Json::parse(R"({"content":[{"type":"text","text":"без вложений"}]})")).empty());
}

TEST(MessageAttachments, DocumentPaths) {
  // want holds either the resolved path or the exact error message, since the loop compares
  // whichever one the call returns.
  struct Case {
    std::string link, cwd, want;
  };
  // A relative link is joined to cwd and then normalised: "../x/./y//z" under "/p/q" drops q, the
  // dot and the empty segment, giving "/p/x/y/z". A raw trailing ":12" or ":12:3" is cut off as a
  // position in the file.
  const Case cases[] = {
      {"/srv/app/main.go:12", "", "/srv/app/main.go"},
      {"/srv/app/main.go:12:3", "", "/srv/app/main.go"},
      {"sandbox:/mnt/data/r.txt", "", "/mnt/data/r.txt"},
      {"file:///tmp/a%20b.txt", "", "/tmp/a b.txt"},
      {"file://localhost/tmp/x", "", "/tmp/x"},
      {"./src/a+b.go", "/p", "/p/src/a+b.go"},
      {"../x/./y//z", "/p/q", "/p/x/y/z"},
      {"/srv/log%3A12", "", "/srv/log:12"},  // an escaped colon belongs to the name
      {"./a.txt", "", "неизвестен каталог документа"},
      {"https://e.com/a", "/p", "неподдерживаемая ссылка на документ"},
      {"file://host/a", "/p", "неподдерживаемая ссылка на документ"},
      {"/a?x=1", "/p", "неподдерживаемая ссылка на документ"},
      {"/a%zz", "/p", "неподдерживаемая ссылка на документ"},
      {"/a%5Cb", "/p", "некорректный путь документа"},
      {":12", "/p", "неподдерживаемая ссылка на документ"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = RemoteDocumentPath(c.link, c.cwd);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.link;
  }
  // A card's link names its file exactly, whatever the name holds.
  for (const std::string name : {"log:12", "a:1:2", "с пробелом и %.txt", "q?x#y", "план.md"}) {
    // The round trip depends on serverPathLink escaping the name: a raw "?" would be refused, as
    // "/a?x=1" is above, and a raw ":1:2" would be cut off. The empty cwd shows that the link is
    // absolute.
    const Result<std::string> got = RemoteDocumentPath(serverPathLink(kDir + name), "");
    // On failure the message is put in angle brackets, so it shows up in the test output and
    // cannot equal a path.
    EXPECT_EQ(got.value_or("<" + (got ? std::string() : got.error().Message()) + ">"), kDir + name) << name;
  }
}

// Draws cards in a test app whose link services are replaced by recorders. mu guards downloads,
// release and errors, which the fake services touch; the app's own mutex guards the card state.
struct AttachmentFrames : ::testing::Test {
  test::ContentApp app;
  test::FrameHarness h;
  std::mutex mu;
  std::condition_variable cv;
  int downloads = 0;
  bool release = false;
  std::vector<std::string> documents, errors;

  AttachmentFrames() {
    LinkServices& l = app.app().links;
    l.downloadRemoteDocument = [this](const std::string&, const std::string&, const std::string&,
                                      const std::string&) -> Result<std::string> {
      std::unique_lock lock(mu);
      ++downloads;
      // Holds the download open so a test can look at the card meanwhile. The wait gives up mu,
      // and the predicate lets it pass at once if release is already set, so an early notify is
      // not lost.
      cv.wait(lock, [&] { return release; });
      return Fail("сервер недоступен");
    };
    l.openDocument = [this](const std::string&, const std::string& link, const std::string&) {
      documents.push_back(link);
    };
    l.setSendErr = [this](const std::string& text) {
      std::lock_guard lock(mu);
      errors.push_back(text);
    };
  }
  // A test that stops at a failed ASSERT may leave a download blocked. It has to be released
  // before WaitTasks, or the wait would never end, and the tasks must finish before mu and cv are
  // destroyed.
  ~AttachmentFrames() override {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    app.app().WaitTasks();
  }
  core::MessageAttachment att(const std::string& name) {
    return core::MessageAttachment{name, kDir + name, "3 КБ", ""};
  }
  // Lays out each card in at most 300 by 200. The "s" and "/p" passed here are also part of the
  // key that state() looks up.
  void frame(const std::vector<core::MessageAttachment>& cards, std::vector<PointerEvent> ev = {}) {
    h.Frame(
        [&](Ctx& ctx) {
          for (const core::MessageAttachment& a : cards) {
            Ctx c = ctx.With(Constraints::Loose({300, 200}));
            messageAttachmentCard(app.app(), c, "s", "/p", a);
          }
        },
        std::move(ev));
  }
  // The length 5 is needed because the key contains NUL characters: s, NUL, /, p, NUL. Without it
  // the string would end after "s". at() throws if that card has no state yet.
  messageAttachmentState& state(const std::string& name) {
    return *chatView(app.app()).messageAttachments.at(std::string("s\0/p\0", 5) + kDir + name);
  }
  bool opening(const std::string& name) {
    std::lock_guard lock(app.app().mu);
    return state(name).opening;
  }
};

TEST_F(AttachmentFrames, OneDownloadPerCardAndPdfGoesToThePanel) {
  const auto zip = att("архив.zip");
  frame({zip});
  // A double click starts one download; the card shows its opening state at once.
  frame({zip}, {test::FrameHarness::Press({20, 20}), test::FrameHarness::Release({20, 20}),
                test::FrameHarness::Press({20, 20}), test::FrameHarness::Release({20, 20})});
  EXPECT_TRUE(opening("архив.zip"));
  // Clicks again while the first download is still blocked; the count checked below must stay at
  // 1.
  frame({zip}, test::FrameHarness::Click({20, 20}));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Once the tasks have finished, downloads and errors can be read without taking mu.
  app.app().WaitTasks();
  EXPECT_EQ(downloads, 1);
  EXPECT_FALSE(opening("архив.zip"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Не удалось открыть вложение: сервер недоступен");

  // The upper-case extension must still be recognised as PDF and go to openDocument.
  const auto pdf = att("Отчёт.PDF");
  frame({pdf});
  frame({pdf}, test::FrameHarness::Click({20, 20}));
  ASSERT_EQ(documents.size(), 1u);
  // The service receives a link, not a path, so it is resolved before being compared.
  EXPECT_EQ(RemoteDocumentPath(documents[0], "/p").value_or(""), kDir + "Отчёт.PDF");
  EXPECT_FALSE(opening("Отчёт.PDF"));
  // release is still true here, so a mistaken download would return and be counted instead of
  // hanging the test.
  EXPECT_EQ(downloads, 1);
}

}  // namespace
}  // namespace nolt::ui
