// The document side panel over the real link to the loopback test peer:
// opening at an anchor, editing, saving and a refused save, the refusals
// while dirty, parking with the dialogue, the questions before quitting and
// before opening a program from the server, and the split of the main area.
#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo.h"
#include "preview/preview_fixtures.h"
#include "ui/content/content_preview.h"
#include "peer/peer_demo_documents.h"
#include "peer/peer_testpeer.h"
#include "support/env.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"
#include "ui/content/content_document_panel.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_links.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kGuide =
    "# Гид\nвступление\n## Сборка\nmake\n## Настройка\nпеременные\n## Запуск\n./run\n";

class DocumentPanelPeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    store_ = std::make_shared<testpeer::DocumentStore>();
    testpeer::InstallDocuments(peer_.agent(), store_);
    store_->Put("/srv/p/docs/guide.md", kGuide);
    store_->Put("/srv/p/notes.txt", "заметка\n");
    store_->Put("/srv/q/other.md", "# Другой\n");
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairAndConnect(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
    testing::StoreThread(*core_, id_, "t1", Json{{"cwd", "/srv/p"}});
    testing::StoreThread(*core_, id_, "t2", Json{{"cwd", "/srv/q"}});
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireMarkdown(*app_);
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      mainDrawn_ = true;
      return Dims{c.cs.max};
    };
    WireDocuments(*app_);
    select("t1");
  }
  void TearDown() override {
    if (app_) app_->WaitTasks();
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  std::string key(const std::string& thread) { return id_ + std::string(1, '\0') + thread; }
  void select(const std::string& thread) { app_->selected = key(thread); }
  void Frame(std::vector<PointerEvent> pointer = {}) {
    mainDrawn_ = false;
    app_->RunFrame(size_, 1, std::move(pointer), {});
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }
  bool FramesUntil(const std::function<bool()>& cond) {
    return testing::FramesUntil(cond, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }, 60s);
  }
  bool Click(const void* tag) {
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  }
  void open(const std::string& link, const std::string& cwd = "/srv/p") {
    openDocument(*app_, id_, link, cwd);
  }
  DocumentPanel& panel() { return *app_->document; }
  bool ready() { return app_->document && app_->document->ready; }
  std::string status() {
    std::lock_guard lock(app_->mu);
    return app_->document ? app_->document->err : "";
  }

  testpeer::TestPeer peer_;
  std::shared_ptr<testpeer::DocumentStore> store_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string id_;
  Size size_{1120, 740};
  bool mainDrawn_ = false;
};

TEST_F(DocumentPanelPeer, OpensAtAnchorEditsAndSaves) {
  open("docs/guide.md#%D0%BD%D0%B0%D1%81%D1%82%D1%80%D0%BE%D0%B9%D0%BA%D0%B0");
  ASSERT_TRUE(FramesUntil([&] { return ready() && Shows("guide.md"); }));
  EXPECT_TRUE(Shows("/srv/p/docs/guide.md"));
  EXPECT_TRUE(mainDrawn_) << "a wide main area shows both";
  EXPECT_GT(panel().list.scroll, 0) << "the anchor's section is brought to the top";
  EXPECT_TRUE(Shows("Редактировать"));
  EXPECT_FALSE(Shows("Сохранить"));

  ASSERT_TRUE(Click(&panel().edit));
  EXPECT_TRUE(panel().editing);
  EXPECT_TRUE(Shows("Просмотр"));
  panel().editor.SetText(std::string(kGuide) + "новая строка\n");
  Frame();
  EXPECT_TRUE(Shows("guide.md *"));
  EXPECT_TRUE(Shows("Сохранить"));
  EXPECT_TRUE(Shows("Отменить"));

  ASSERT_TRUE(Click(&panel().save));
  ASSERT_TRUE(FramesUntil([&] { return status() == "Сохранено"; })) << status();
  Frame();
  EXPECT_TRUE(Shows("guide.md"));
  EXPECT_FALSE(Shows("Сохранить"));
  EXPECT_EQ(store_->Get("/srv/p/docs/guide.md"), std::string(kGuide) + "новая строка\n");
  EXPECT_FALSE(panel().dirty());
}

TEST_F(DocumentPanelPeer, FailedSaveKeepsTheEdits) {
  open("/srv/p/notes.txt");
  ASSERT_TRUE(FramesUntil([&] { return ready(); }));
  ASSERT_TRUE(Click(&panel().edit));
  panel().editor.SetText("мои правки\n");
  store_->Put("/srv/p/notes.txt", "кто-то другой\n");
  Frame();
  ASSERT_TRUE(Click(&panel().save));
  ASSERT_TRUE(FramesUntil([&] { return status().starts_with("Не удалось"); }));
  EXPECT_EQ(status(), "Не удалось сохранить: file changed on the server since it was read");
  Frame();
  EXPECT_TRUE(panel().dirty());
  EXPECT_EQ(panel().editor.Text(), "мои правки\n");
  EXPECT_TRUE(Shows("notes.txt *"));
  EXPECT_EQ(store_->Get("/srv/p/notes.txt"), "кто-то другой\n");
}

TEST_F(DocumentPanelPeer, DirtyPanelRefusesAndParks) {
  open("/srv/p/notes.txt");
  ASSERT_TRUE(FramesUntil([&] { return ready(); }));
  panel().editor.SetText("правка\n");
  Frame();
  // Close and another link are refused with the reason.
  ASSERT_TRUE(Click(&panel().close));
  ASSERT_TRUE(app_->document);
  EXPECT_EQ(status(), "Сохраните изменения или нажмите «Отменить» перед закрытием.");
  open("docs/guide.md");
  EXPECT_EQ(panel().href, "/srv/p/notes.txt");
  EXPECT_EQ(status(), "Сохраните изменения или нажмите «Отменить» перед открытием другого файла.");

  // Another dialogue parks the panel with its edits; coming back restores it.
  select("t2");
  Frame();
  EXPECT_FALSE(app_->document);
  EXPECT_TRUE(app_->documents.count(key("t1")));
  select("t1");
  Frame();
  ASSERT_TRUE(app_->document);
  EXPECT_EQ(panel().editor.Text(), "правка\n");
  EXPECT_TRUE(Shows("notes.txt *"));

  // Discard restores the text read and lets the link open.
  ASSERT_TRUE(Click(&panel().discard));
  EXPECT_EQ(panel().editor.Text(), "заметка\n");
  open("docs/guide.md");
  EXPECT_EQ(panel().href, "docs/guide.md");
  ASSERT_TRUE(FramesUntil([&] { return ready(); }));
  ASSERT_TRUE(Click(&panel().close));
  EXPECT_FALSE(app_->document);
}

// Quitting and removing the project ask before unsaved edits are lost.
TEST_F(DocumentPanelPeer, QuestionsBeforeUnsavedEditsAreLost) {
  int quits = 0;
  Frame();
  EXPECT_FALSE(askBeforeQuit(*app_, [&] { ++quits; }));
  open("/srv/p/notes.txt");
  ASSERT_TRUE(FramesUntil([&] { return ready(); }));
  panel().editor.SetText("правка\n");
  Frame();
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(unsavedDocumentIn(*app_, id_, "/srv/p"), "notes.txt");
    EXPECT_EQ(unsavedDocumentIn(*app_, id_, "/srv/q"), "");
  }
  // Parked, the panel still counts.
  select("t2");
  Frame();
  ASSERT_TRUE(askBeforeQuit(*app_, [&] { ++quits; }));
  Frame();
  EXPECT_TRUE(Shows("Выйти без сохранения?"));
  EXPECT_TRUE(Shows("Выйти без сохранения"));
  std::string all;
  for (const std::string& t : testing::Texts(*app_)) all += t + " ";
  EXPECT_NE(all.find("«notes.txt»"), std::string::npos) << all;
  EXPECT_EQ(quits, 0);
  std::shared_ptr<DocumentQuestion> q;
  {
    std::lock_guard lock(app_->mu);
    q = app_->question;
  }
  ASSERT_TRUE(q);
  ASSERT_TRUE(Click(&q->yesBtn));
  app_->WaitTasks();
  EXPECT_EQ(quits, 1);
  {
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(unsavedDocumentIn(*app_, id_, "/srv/p"), "notes.txt");
  }
}

TEST_F(DocumentPanelPeer, RunnableFilesOpenOnlyWhenConfirmed) {
  store_->Put("/srv/p/deploy.sh", "#!/bin/sh\necho hi\n");
  store_->Put("/srv/p/report.txt", "отчёт\n");
  std::vector<std::string> launched;
  std::mutex mu;
  linkLauncher() = [&](const std::string& path) {
    std::lock_guard lock(mu);
    launched.push_back(path);
    return Ok();
  };
  LinkServices links = app_->links;
  links.go = {};
  // Without anyone to ask, a script is not opened and its folder goes.
  LinkServices silent = links;
  silent.askOpenRunnable = {};
  Status st = openLink(silent, id_, "deploy.sh", "/srv/p");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "файл «deploy.sh» может запуститься как программа; открытие не подтверждено");
  // Asked: nothing opens until the answer; cancel removes the download.
  ASSERT_TRUE(openLink(links, id_, "deploy.sh", "/srv/p"));
  Frame();
  EXPECT_TRUE(Shows("Открыть файл с сервера?"));
  EXPECT_TRUE(launched.empty());
  std::shared_ptr<DocumentQuestion> q;
  {
    std::lock_guard lock(app_->mu);
    q = app_->question;
  }
  ASSERT_TRUE(q);
  ASSERT_TRUE(Click(&q->noBtn));
  app_->WaitTasks();
  EXPECT_TRUE(launched.empty());
  // Open after the answer.
  ASSERT_TRUE(openLink(links, id_, "deploy.sh", "/srv/p"));
  Frame();
  {
    std::lock_guard lock(app_->mu);
    q = app_->question;
  }
  ASSERT_TRUE(q);
  ASSERT_TRUE(Click(&q->yesBtn));
  app_->WaitTasks();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(fs::path(launched[0]).filename(), "deploy.sh");
  // Text opens at once.
  ASSERT_TRUE(openLink(links, id_, "report.txt", "/srv/p"));
  EXPECT_EQ(launched.size(), 2u);
  for (const std::string& p : launched) fs::remove_all(fs::path(p).parent_path());
  linkLauncher() = launchLink;

  const std::pair<std::string, bool> names[] = {{"setup.EXE", true}, {"run.sh", true},   {"a.ps1", true},
                                                {"notes.md", false}, {"report.pdf", false}, {"Makefile", false}};
  for (const auto& [name, want] : names) EXPECT_EQ(runnableFileName(name), want) << name;
}

// A download waiting for its question goes with the interface: at exit the
// question is withdrawn and its temporary folder removed.
TEST_F(DocumentPanelPeer, DownloadWaitingForItsQuestionGoesAtExit) {
  const std::string name = "exit-" + std::to_string(::getpid()) + ".sh";
  store_->Put("/srv/p/" + name, "#!/bin/sh\necho hi\n");
  auto waiting = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      if (e.path().filename().string().starts_with("nolt-document-") && fs::exists(e.path() / name)) ++n;
    }
    return n;
  };
  LinkServices links = app_->links;
  links.go = {};
  // Withdrawn by the exit.
  ASSERT_TRUE(openLink(links, id_, name, "/srv/p"));
  EXPECT_EQ(waiting(), 1);
  withdrawQuestion(*app_);
  EXPECT_EQ(waiting(), 0);
  {
    std::lock_guard lock(app_->mu);
    EXPECT_FALSE(app_->question);
  }
  // Still open when the interface goes.
  ASSERT_TRUE(openLink(links, id_, name, "/srv/p"));
  EXPECT_EQ(waiting(), 1);
  app_->WaitTasks();
  app_.reset();
  EXPECT_EQ(waiting(), 0);
}

// The demo's dialogues link its guide: a click on the link in an answer
// opens the guide in the panel.
class DocumentDemo : public core::testing::DataDirTest {};
TEST_F(DocumentDemo, AnswerLinksTheGuide) {
  testpeer::TestPeer peer;
  testpeer::DemoAgent demo(peer.agent());
  ASSERT_TRUE(core::testing::StartTrustedPeer(peer));
  const auto server = peer.AddServer();
  {
    std::unique_ptr<core::Core> core = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core);
    const std::string id = core::testing::PairWithPeer(*core, peer, server);
    ASSERT_FALSE(id.empty());
    std::string key;
    ASSERT_TRUE(nolt::testing::Eventually([&] {
      std::shared_lock lock(core->Mu);
      for (const auto& [k, t] : core->Threads) {
        if (t.ServerID == id && std::string(t.Data.Text("name")) == "Починить вход по ссылке") key = k;
      }
      return !key.empty();
    }));
    core->View(key);
    core->LoadHistory(key, true);
    std::string answer;
    ASSERT_TRUE(nolt::testing::Eventually([&] {
      std::shared_lock lock(core->Mu);
      auto h = core->Histories.find(key);
      if (h == core->Histories.end() || !h->second.Loaded || h->second.Turns.empty()) return false;
      for (const Json& item : h->second.Turns.back().value("items", Json::array())) {
        if (StrAt(item, "type") == "agentMessage") answer = StrAt(item, "text");
      }
      return !answer.empty();
    }));
    auto app = App::New(*core, EmbeddedAssets(), AppOptions{.pixelsPerDp = 1});
    WireMarkdown(*app);
    app->hooks.mainWithDocument = [&](Ctx& c) { return app->md->Layout(c, "answer", answer, app->th.p.Fg); };
    WireDocuments(*app);
    app->selected = key;
    auto frame = [&](std::vector<PointerEvent> e = {}) { app->RunFrame(Size{1400, 800}, 1, std::move(e), {}); };
    frame();
    const mdEntry* link = nullptr;
    for (const auto& [k, e] : app->md->entries) {
      for (const auto& l : e.links) {
        if (l.href.ends_with("README.md")) link = &e;
      }
    }
    ASSERT_NE(link, nullptr) << answer;
    const Clickable* click = nullptr;
    for (const auto& l : link->links) {
      if (l.href.ends_with("README.md")) click = &l.click;
    }
    ASSERT_TRUE(testing::ClickTag(*app, click, frame));
    ASSERT_TRUE(testing::FramesUntil([&] { return app->document && app->document->ready; }, frame, 60s));
    EXPECT_TRUE(testing::Shows(*app, "README.md"));
    EXPECT_TRUE(testing::Shows(*app, "/srv/shop-backend/docs/README.md"));
    app->WaitTasks();
    app.reset();
    core->Shutdown();
  }
  demo.Stop();
  peer.Stop();
}

// Real headless Chromium behind the panel: a layout of the server and a PDF
// of the server drawn as the browser's pixels, and a click in the pane
// reaching the page. Skipped only where Chromium is missing or cannot start,
// and failed for that in CI.
TEST_F(DocumentPanelPeer, PreviewsDrawTheBrowsersPixels) {
  if (Result<std::string> exe = preview::Executable(); !exe) {
    if (nolt::testing::InCI()) FAIL() << "Chromium is not installed";
    GTEST_SKIP() << "Chromium is not installed";
  }
  store_->Put("/srv/p/board.html", preview::testfixtures::kClickLayout);
  store_->Put("/srv/p/docs/red.pdf", preview::testfixtures::RedPdf());
  auto centre = [&]() -> std::array<int, 3> {
    const auto& px = panel().preview->pixels;
    const size_t at = (size_t(px->height / 2) * size_t(px->width) + size_t(px->width / 2)) * 4;
    return {px->rgba[at], px->rgba[at + 1], px->rgba[at + 2]};
  };
  // The pane drew the pixels: its input area is there and no loading text.
  auto drawsImage = [&] {
    Frame();
    bool area = false;
    for (const Area& a : app_->FrameInput().areas()) area = area || a.tag == panel().preview.get();
    return area && !Shows("Загружаем макет…") && !Shows("Загружаем PDF…");
  };
  openVisualization(*app_, id_, "/srv/p/board.html", "Доска", "");
  ASSERT_TRUE(FramesUntil([&] {
    const auto& v = panel().preview;
    if (!v->err.empty()) return true;
    return v->pixels && centre()[0] > 200 && centre()[1] < 60;
  })) << panel().preview->err;
  if (panel().preview->err == "Движок макета завершился при запуске") {
    if (nolt::testing::InCI()) FAIL() << "Chromium cannot start here";
    GTEST_SKIP() << "Chromium cannot start here";
  }
  ASSERT_EQ(panel().preview->err, "");
  EXPECT_TRUE(drawsImage());
  EXPECT_TRUE(Shows("Доска"));
  // A click in the pane turns the layout's box green.
  ASSERT_TRUE(Click(panel().preview.get()));
  EXPECT_TRUE(FramesUntil([&] { return centre()[1] > 150 && centre()[0] < 60; }));

  std::shared_ptr<visualizationView> layout = panel().preview;
  open("docs/red.pdf");
  EXPECT_TRUE(layout->ctx.Done()) << "the layout's engine stops";
  ASSERT_TRUE(panel().preview->pdf);
  ASSERT_TRUE(FramesUntil([&] {
    const auto& v = panel().preview;
    if (!v->err.empty()) return true;
    if (!v->pixels) return false;
    const auto& px = v->pixels;
    const size_t at = (size_t(px->height * 2 / 5) * size_t(px->width) + size_t(px->width / 2)) * 4;
    return px->rgba[at] > 200 && px->rgba[at + 1] < 60;
  })) << panel().preview->err;
  EXPECT_EQ(panel().preview->err, "");
  EXPECT_TRUE(drawsImage());
  EXPECT_TRUE(Shows("red.pdf"));
  EXPECT_TRUE(Shows("/srv/p/docs/red.pdf"));
  std::shared_ptr<visualizationView> pdf = panel().preview;
  ASSERT_TRUE(Click(&panel().close));
  EXPECT_FALSE(app_->document);
  EXPECT_TRUE(pdf->ctx.Done());
  preview::Shutdown();
}

TEST_F(DocumentPanelPeer, SplitsTheMainArea) {
  const struct {
    int width, w, want;
  } widths[] = {{450, 1000, 450}, {100, 1000, 320}, {700, 1000, 600}, {500, 700, 320}};
  for (const auto& c : widths) EXPECT_EQ(documentPanelWidth(c.width, c.w), c.want);
  open("/srv/p/notes.txt");
  ASSERT_TRUE(FramesUntil([&] { return ready(); }));
  const int first = panel().width;
  EXPECT_GE(first, 320);
  size_ = {849, 740};
  Frame();
  EXPECT_FALSE(mainDrawn_) << "a narrow main area shows the panel alone";
  EXPECT_TRUE(Shows("notes.txt"));
  size_ = {1120, 740};
  Frame();
  EXPECT_TRUE(mainDrawn_);
  EXPECT_EQ(panel().width, first);
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

// The section list lays out from remembered heights: a section whose text
// changes is measured anew, and an anchor lands on its section's first run
// of lines however long the sections before it are.
TEST(DocumentSectionList, HeightsFollowTheText) {
  FakeClock clock;
  auto core = core::Core::NewDetached({}, nullptr, &clock);
  auto app = App::New(*core, EmbeddedAssets(), AppOptions{.clock = &clock, .pixelsPerDp = 1});
  WireMarkdown(*app);
  WireDocuments(*app);
  std::string body = "#!/bin/sh\n";
  for (int i = 0; i < 450; ++i) body += "echo " + std::to_string(i) + "\n";
  body += "# Шаг 2\nls\n";
  auto panel = std::make_shared<DocumentPanel>();
  panel->doc = Document{"/srv/run.sh", body, ""};
  app->document = panel;
  auto frame = [&] { app->RunFrame(Size{1400, 800}, 1, {}, {}); };
  frame();
  ASSERT_TRUE(panel->ready);
  EXPECT_TRUE(testing::Shows(*app, "run.sh"));
  goToAnchor(*panel, "#шаг-2");
  frame();
  const float before = panel->list.scroll;
  EXPECT_GT(before, 0);
  // Ten more lines in the first section push the second one down.
  std::string longer = "#!/bin/sh\n";
  for (int i = 0; i < 10; ++i) longer += "true\n";
  panel->editor.SetText(longer + body.substr(10));
  frame();
  goToAnchor(*panel, "#шаг-2");
  frame();
  EXPECT_GT(panel->list.scroll, before);
}

// A long document opens without laying out every section: the first frame
// measures only what it shows, and an anchor far down lands on its heading
// and stays there while the sections around it are measured.
TEST(DocumentSectionList, LongDocumentLaysOutOnlyWhatItShows) {
  FakeClock clock;
  auto core = core::Core::NewDetached({}, nullptr, &clock);
  auto app = App::New(*core, EmbeddedAssets(), AppOptions{.clock = &clock, .pixelsPerDp = 1});
  WireMarkdown(*app);
  WireDocuments(*app);
  std::string body;
  for (int i = 0; i < 3000; ++i) {
    body += "## Раздел " + std::to_string(i) + "\n";
    for (int l = 0; l < (i % 7) + 1; ++l) body += "Строка раздела с текстом, чтобы было что переносить.\n\n";
  }
  auto panel = std::make_shared<DocumentPanel>();
  panel->doc = Document{"/srv/big.md", body, ""};
  app->document = panel;
  auto frame = [&] { app->RunFrame(Size{1400, 800}, 1, {}, {}); };
  // Whether the frame drew the heading (glyph runs as replayed, joined without blanks).
  auto shows = [&](int section) {
    std::vector<PlacedText> runs;
    app->FrameOps().Replay(nullptr, Rect{0, 0, 1400, 800}, &runs);
    std::string all;
    for (const PlacedText& t : runs) {
      for (const char c : t.text) {
        if (c != ' ') all.push_back(c);
      }
    }
    return all.find("Раздел" + std::to_string(section) + "Строка") != std::string::npos;
  };
  auto measured = [&] {
    return std::count_if(panel->heights.begin(), panel->heights.end(), [](const auto& h) { return h.measured; });
  };
  frame();
  ASSERT_TRUE(panel->ready);
  ASSERT_EQ(panel->heights.size(), 3000u);
  EXPECT_TRUE(shows(0));
  EXPECT_LE(measured(), 40) << "only the sections in view are laid out";

  goToAnchor(*panel, "#раздел-2900");
  for (int i = 0; i < 3; ++i) {
    frame();
    EXPECT_EQ(panel->topItem, 2900u);
    EXPECT_EQ(panel->topOffset, 0);
    EXPECT_TRUE(shows(2900));
    EXPECT_FALSE(shows(2899));
  }
  EXPECT_LE(measured(), 80);

  // Scrolling back up by the wheel reaches the section before, now measured.
  PointerEvent wheel;
  wheel.kind = PointerEvent::kScroll;
  wheel.pos = {1200, 400};
  wheel.scroll_y = 1;
  app->RunFrame(Size{1400, 800}, 1, {wheel}, {});
  frame();
  // Its end comes into view (its heading stays above the view, not drawn).
  EXPECT_EQ(panel->topItem, 2899u);
  EXPECT_TRUE(shows(2900));
  EXPECT_TRUE(panel->heights[2899].measured);

  // The last heading, near the end, is shown too however wrong the guesses.
  goToAnchor(*panel, "#раздел-2999");
  frame();
  frame();
  EXPECT_TRUE(shows(2999));
}

}  // namespace
}  // namespace nolt::ui
