#include "ui/kit/kit_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "ui/kit/kit_wrap_row.h"
#include "ui_frame_harness.h"

namespace nolt::ui {
namespace {

namespace fs = std::filesystem;

// Replaces the launcher for one test and records what it was asked to open.
struct LinkFixture : ::testing::Test {
  std::vector<std::string> launched;
  Status launch_result = Ok();
  LinkLauncher saved = linkLauncher();
  LinkServices s;
  std::string sendErr;
  std::string dir_seen;

  LinkFixture() {
    linkLauncher() = [this](const std::string& a) -> Status {
      launched.push_back(a);
      return launch_result;
    };
    s.go = [](std::function<void()> f) { f(); };
    s.setSendErr = [this](const std::string& t) { sendErr = t; };
  }
  ~LinkFixture() override {
    linkLauncher() = saved;
    if (!dir_seen.empty()) fs::remove_all(dir_seen);
  }
  std::string Err(const std::string& link) {
    Status st = openLink(s, "srv", link, "/home/u/p");
    return st ? std::string("ok") : st.error().Message();
  }
};

TEST_F(LinkFixture, WebAndMailAddressesGoToTheLauncherUnlessTheyCarryAName) {
  EXPECT_EQ(Err("https://example.com/a?b#c"), "ok");
  EXPECT_EQ(Err("HTTP://Example.com"), "ok");  // schemes compare in lower case
  EXPECT_EQ(Err("mailto:ivan@example.com"), "ok");
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/a?b#c", "HTTP://Example.com",
                                                "mailto:ivan@example.com"}));
  EXPECT_EQ(Err("https://user:secret@example.com/"), "адрес содержит пароль");
  EXPECT_EQ(Err("http://user@example.com/"), "адрес содержит пароль");
  EXPECT_EQ(Err("ftp://example.com/f"), "схема \"ftp\" не поддерживается");
  EXPECT_EQ(Err("FTP://example.com/f"), "схема \"ftp\" не поддерживается");
  EXPECT_EQ(Err("javascript:alert(1)"), "схема \"javascript\" не поддерживается");
  for (const char* bad : {"http://example.com/%zz", "1http://x", ":nope", "http://h:port/", "a\x01"}) {
    EXPECT_EQ(Err(bad), "некорректный адрес") << bad;
  }
  EXPECT_EQ(launched.size(), 3u);
  launch_result = Fail("нет");
  EXPECT_EQ(Err("https://example.com"), "нет");
}

TEST_F(LinkFixture, ServerDocumentsAreDownloadedIntoAFolderOfTheirOwn) {
  s.downloadRemoteDocument = [this](const std::string& server, const std::string& link,
                                    const std::string& folder, const std::string& dir) -> Result<std::string> {
    EXPECT_EQ(server, "srv");
    EXPECT_EQ(folder, "/home/u/p");
    dir_seen = dir;
    EXPECT_EQ(fs::path(dir).filename().string().rfind("nolt-document-", 0), 0u);
    const std::string path = (fs::path(dir) / fs::path(link).filename()).string();
    std::ofstream(path) << "x";
    return path;
  };
  EXPECT_EQ(Err("docs/report.pdf"), "ok");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(fs::path(launched[0]).filename(), "report.pdf");
  EXPECT_TRUE(fs::exists(dir_seen));  // stays for the opening application
  fs::remove_all(dir_seen);

  launch_result = Fail("системное приложение не открыло ссылку: нет");
  EXPECT_EQ(Err("sandbox:/w/a.txt"), "системное приложение не открыло ссылку: нет");
  EXPECT_FALSE(fs::exists(dir_seen));  // a failed launch leaves nothing behind

  s.downloadRemoteDocument = [this](const std::string&, const std::string&, const std::string&,
                                    const std::string& dir) -> Result<std::string> {
    dir_seen = dir;
    return Fail("файл не найден");
  };
  EXPECT_EQ(Err("file:///w/missing.txt"), "файл не найден");
  EXPECT_FALSE(fs::exists(dir_seen));
}

TEST_F(LinkFixture, ContextLinksAreRoutedByKind) {
  std::vector<std::string> images, documents;
  s.openImage = [&](const std::string&, const std::string& l, const std::string&) { images.push_back(l); };
  s.openDocument = [&](const std::string&, const std::string& l, const std::string&) { documents.push_back(l); };
  for (const char* l : {"https://x.org/cat.PNG?size=2", "data:image/png;base64,AAAA", "shot.jpeg", "sandbox:/a/b.webp"}) {
    openContextLink(s, "srv", l, "/");
  }
  for (const char* l : {"src/main.go", "file:///etc/hosts", "sandbox:/w/notes.md", "README"}) {
    openContextLink(s, "srv", l, "/");
  }
  EXPECT_EQ(images.size(), 4u);
  EXPECT_EQ(documents.size(), 4u);
  EXPECT_TRUE(launched.empty());
  openContextLink(s, "srv", "https://example.com/page", "/");
  EXPECT_EQ(launched.size(), 1u);
  openContextLink(s, "srv", "http://example.com/%zz", "/");
  EXPECT_EQ(sendErr, "Не удалось открыть ссылку: некорректный адрес");
  EXPECT_EQ(dialogueFolder(""), "/");
}

TEST(LaunchLink, BlankAddressesAreRefused) {
  EXPECT_EQ(launchLink("  \t").error().Message(), "пустой адрес");
}

TEST(WrapRow, FlowsWidgetsIntoLines) {
  test::FrameHarness h;
  auto box = [](float w, float hgt) { return Widget([w, hgt](Ctx& c) { return Spacer(c, w, hgt); }); };
  Dims d;
  std::vector<Rect> placed;
  h.Frame([&](Ctx& ctx) {
    ctx.cs = Constraints::Loose({300, 600});
    const Widget ws[] = {box(100, 20), box(100, 30), box(100, 10)};
    d = wrapRow(ctx, 10, ws);
  });
  EXPECT_EQ(d.size, (Size{300, 30 + 10 + 10}));
  h.Frame([&](Ctx& ctx) {
    ctx.cs = Constraints::Loose({300, 600});
    d = wrapRow(ctx, 10, std::span<const Widget>());
  });
  EXPECT_EQ(d.size, (Size{300, 0}));
  // A widget wider than what is left of the line starts the next one.
  h.Frame([&](Ctx& ctx) {
    ctx.cs = Constraints::Loose({300, 600});
    const Widget ws[] = {box(50, 10), box(400, 10), box(50, 10)};
    d = wrapRow(ctx, 10, ws);
  });
  EXPECT_EQ(d.size, (Size{300, 50}));
}

}  // namespace
}  // namespace nolt::ui
