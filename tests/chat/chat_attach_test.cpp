// Attaching in the composer: size labels, the status of each draft file and
// of the draft, the cards drawn from a draft, drops and pasted images.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "chat/chat_fixture.h"
#include "platform/clipboard.h"
#include "support/eventually.h"
#include "ui/chat/chat_attach.h"
#include "ui/chat/chat_send.h"
#include "ui/content/content_images.h"
#include "ui/kit/kit_drop.h"
#include "ui/tasks/tasks_ui.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using nolt::testing::Eventually;

// Kilobytes are rounded up, so 1025 bytes show as 2 and 1048575 as 1024. From 1048576 on the size
// is in megabytes with one decimal: 104858 bytes are just over a tenth of one, which gives 5.1.
TEST(AttachLabels, HumanSize) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 Б"},         {1023, "1023 Б"},       {1024, "1 КБ"},       {1025, "2 КБ"},
      {1048575, "1024 КБ"}, {1048576, "1.0 МБ"}, {5 * 1048576 + 104858, "5.1 МБ"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(humanSize(bytes), want) << bytes;
}

// A real w x h PNG, padded after its end to at least size bytes.
std::string pngOf(int w, int h, size_t size = 0) {
  // Four bytes per pixel, all set to the same value.
  clipboard::Image img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 0x80)};
  std::string png = clipboard::EncodePNG(img).value();
  // The guard matters: with the default size of 0, an unconditional resize would empty the PNG.
  if (png.size() < size) png.resize(size, '\0');
  return png;
}

// Builds a draft file with a fixed id, name and size. An empty path means that the server has no
// copy yet; a path with available set means that the copy is confirmed. Tests that put several
// files in one draft overwrite the id and name.
core::DraftFile file(const std::string& path, bool available, bool uploading = false, int progress = 0,
                     const std::string& error = "") {
  core::DraftFile f;
  f.ID = "f";
  f.Name = "a.txt";
  f.Bytes = 10;
  f.Path = path;
  f.Available = available;
  f.Uploading = uploading;
  f.Progress = progress;
  f.Error = error;
  return f;
}

TEST(AttachLabels, StatusOfEachFileAndOfTheDraft) {
  const std::string p = "/srv/attachments/t/u/f/content/a.txt";
  struct Case {
    const char* what;
    bool online;
    core::DraftFile f;
    bool sync;
    FileStatus::Kind kind;
    std::string cell;
    std::string line;  // the status line's start
    bool error;
  };
  // Being offline outranks a failed upload: the same error waits for the link while offline and
  // becomes a failure only when online. A path that is no longer available also counts as an
  // error, though the upload itself once finished.
  const Case cases[] = {
      {"offline, not uploaded", false, file("", false), true, FileStatus::kWaitingLink, "ожидает связи",
       "Сохранено на этом компьютере. Передача продолжится после подключения.", false},
      {"offline, uploaded", false, file(p, true), true, FileStatus::kTransferred, "Передано",
       "Сохранено на этом компьютере.", false},
      {"failed, no path, offline", false, file("", false, false, 0, "x"), true, FileStatus::kWaitingLink,
       "ожидает связи", "Сохранено на этом компьютере.", false},
      {"failed, online", true, file("", false, false, 0, "x"), true, FileStatus::kFailed, "не передано",
       "Не все вложения переданы", true},
      {"42 %", true, file("", false, true, 42), true, FileStatus::kProgress, "42%", "Синхронизация черновика…", false},
      {"waiting", true, file("", false), true, FileStatus::kWaiting, "ожидает передачи", "Синхронизация черновика…",
       false},
      {"agent without drafts", true, file("", false), false, FileStatus::kNone, "", "", false},
      {"no longer confirmed", true, file(p, false), true, FileStatus::kUnavailable, "недоступен",
       "Не все вложения переданы", true},
  };
  for (const Case& c : cases) {
    core::Draft d;
    // The draft holds just this one file, so its status line reflects the case alone.
    d.Files = {c.f};
    d.SyncAvailable = c.sync;
    d.Revision = 3;
    const FileStatus s = draftFileStatus(c.online, d, c.f);
    EXPECT_EQ(s.kind, c.kind) << c.what;
    EXPECT_EQ(s.text, c.cell) << c.what;
    bool error = false;
    const std::string line = draftStatusText(c.online, d, error);
    // Only the start is compared, because the line may go on after it, while the text in the
    // file's cell must match exactly.
    EXPECT_TRUE(line.starts_with(c.line)) << c.what << ": " << line;
    EXPECT_EQ(error, c.error) << c.what;
  }

  // Text only: synchronised says nothing; from another device it tells so.
  core::Draft text;
  text.Text = "привет";
  text.Revision = 2;
  bool error = false;
  EXPECT_EQ(draftStatusText(true, text, error), "");
  text.Incoming = true;
  EXPECT_TRUE(draftStatusText(true, text, error).starts_with("Черновик обновлён с другого устройства · "));
  core::Draft synced;
  // Unlike a draft with text only, one with a transferred file does report that it is
  // synchronised.
  synced.Files = {file(p, true)};
  synced.Revision = 1;
  EXPECT_TRUE(draftStatusText(true, synced, error).starts_with("Черновик синхронизирован · "));
}

// Gives each test a server, one dialogue whose key is key_, and a directory on disk for the files
// it attaches. The dialogue is not opened here, so a test can also check what happens with none in
// view.
class ChatAttach : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    AddServer("s1", true);
    key_ = AddThread("s1", "t1", "Диалог");
    // The process id keeps test processes that run side by side out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("nolt-attach-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The handler is set through a free function, not on the app, so it is cleared before the base
    // fixture is torn down.
    SetFileDropHandler(nullptr);
    ChatFixture::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    // Binary mode keeps PNG bytes unchanged. The stream is a temporary, closed at the end of this
    // statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string SendErr() {
    // Copies the text under the lock, so callers compare it without holding mu.
    std::lock_guard lock(app_->mu);
    return app_->sendErr;
  }
  std::string key_;
  std::filesystem::path dir_;
};

TEST_F(ChatAttach, DropsGoToTheDialogueInViewAndOnlyThere) {
  // No dialogue is open yet, so the drop only leaves a message.
  deliverFileDrop({Write("a.txt", "a")});
  EXPECT_EQ(SendErr(), "Откройте диалог, чтобы приложить файлы");

  app_->openThread(key_);
  Frame();
  deliverFileDrop({Write("a.txt", "a"), Write("b.pdf", "bb"), Write("c.png", "\x89PNG\r\n\x1a\nccc")});
  // Dropped files reach the draft in the background, so the test polls for them before it draws
  // the cards.
  ASSERT_TRUE(Eventually([&] { return core_->Draft(key_).Files.size() == 3; }));
  Frame();
  for (const char* name : {"a.txt", "b.pdf", "c.png"}) EXPECT_TRUE(Shows(name)) << name << "\n" << Texts();

  // A folder is refused with the check's text; the draft keeps its three.
  deliverFileDrop({dir_.string()});
  ASSERT_TRUE(Eventually([&] { return SendErr().starts_with("папку нельзя приложить"); })) << SendErr();
  EXPECT_EQ(core_->Draft(key_).Files.size(), 3u);
}

// A paste is taken only when its header declares a PNG of a sound size;
// its pixels are not decoded.
TEST_F(ChatAttach, PastedBytesMustBeAPNG) {
  app_->openThread(key_);
  Frame();
  std::string no_size = pngOf(1, 1);
  // In a PNG the width is the four bytes at offset 16 and the height the four after it, both
  // big-endian.
  no_size.replace(16, 4, std::string(4, '\0'));  // width 0
  std::string huge = pngOf(1, 1);
  // The length is explicit because the bytes contain zeros, at which a plain literal would end.
  huge.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));  // 65536 x 65536
  const std::pair<const char*, std::string> refused[] = {
      {"a JPEG", "\xff\xd8\xff\xe0JFIF"},
      {"the signature alone", "\x89PNG\r\n\x1a\nrest"},
      {"a width of 0", no_size},
      {"more pixels than an image may have", huge},
  };
  for (const auto& [what, bytes] : refused) {
    // Clears the previous message, or the text left by one case would let the next one pass.
    setSendErr(*app_, "");
    addPasted(*app_, key_, bytes);
    EXPECT_EQ(SendErr(), "Буфер обмена не содержит изображения PNG") << what;
  }
  // The new task keeps its pastes in its own list, not in a draft. A refused paste must leave that
  // list empty, and the four refusals above must have left the dialogue's draft empty.
  addPasted(*app_, std::string(core::kNewTaskKey), "\x89PNG\r\n\x1a\nrest");
  EXPECT_TRUE(St().pasted[std::string(core::kNewTaskKey)].empty());
  EXPECT_TRUE(core_->Draft(key_).Files.empty());
  addPasted(*app_, key_, pngOf(2, 3));
  ASSERT_TRUE(Eventually([&] { return core_->Draft(key_).Files.size() == 1; }));
  // In a dialogue a paste becomes a draft file with Pasted set, and its card carries a label
  // instead of a file name.
  EXPECT_TRUE(core_->Draft(key_).Files[0].Pasted);
  Frame();
  EXPECT_TRUE(Shows("Снимок экрана")) << Texts();

  // This key belongs to a model that takes no attachments, so even an ordinary file is refused,
  // with a message of its own.
  attachPaths(*app_, "claude-sdk-v1:x", {Write("a.txt", "a")});
  EXPECT_EQ(SendErr(), "Вложения недоступны для этой модели; файлы не отправлены");
}

// The new task has no draft: its paths are listed once each, and only a
// list that passes the checks as a whole is kept; its images are held.
TEST_F(ChatAttach, TheNewTaskListIsCheckedWhole) {
  const std::string key(core::kNewTaskKey);
  auto listed = [&] {
    std::lock_guard lock(app_->mu);
    return St().attach.files[key];
  };
  auto err = [&] {
    std::lock_guard lock(app_->mu);
    return app_->newTaskErr;
  };
  const std::string a = Write("a.txt", "a");
  // Repeats are dropped both within one call and against what an earlier call listed.
  attachPaths(*app_, key, {a, a});
  attachPaths(*app_, key, {a});
  EXPECT_EQ(listed(), std::vector<std::string>{a});
  std::vector<std::string> more;
  for (int i = 0; i < 8; ++i) more.push_back(Write("f" + std::to_string(i), "x"));
  attachPaths(*app_, key, more);
  ASSERT_EQ(listed().size(), 9u);
  // Nine files are listed, so the first of these two would still fit under the limit of ten. The
  // pair would make eleven, and neither is kept.
  attachPaths(*app_, key, {Write("y1", "y"), Write("y2", "y")});
  EXPECT_EQ(err(), "не больше 10 файлов в одном сообщении");
  EXPECT_EQ(listed().size(), 9u) << "none of the two was added";
  attachPaths(*app_, key, {dir_.string()});
  EXPECT_TRUE(err().starts_with("папку нельзя приложить: ")) << err();

  const std::string png = pngOf(1, 1, 3 * 1024 * 1024);
  // The same bytes count twice, since pasted images are not merged as paths are. Two of 3 MiB
  // reach 6 MiB exactly, which still passes, so the next one fails however small it is.
  addPasted(*app_, key, png);
  addPasted(*app_, key, png);
  EXPECT_EQ(St().pasted[key].size(), 2u) << "6 MiB together are allowed";
  addPasted(*app_, key, pngOf(1, 1));
  EXPECT_EQ(err(), "Изображения больше 6 МБ вместе");
  // Fills the list directly with ten tiny images, far below the size limit, so that only the count
  // can refuse the eleventh.
  St().pasted[key].assign(10, pngOf(1, 1));
  addPasted(*app_, key, pngOf(1, 1));
  EXPECT_EQ(err(), "Не больше 10 изображений в одном сообщении");
  EXPECT_EQ(St().pasted[key].size(), 10u);
}

// The new task's files as chips: those a start is sending first, without a
// remove button, then the listed ones, each with its size (none for a file
// gone from disk) and remove button j for the j-th listed file.
TEST_F(ChatAttach, TheNewTaskShowsItsFilesAsChips) {
  const std::string key(core::kNewTaskKey);
  app_->newTaskOpen = true;
  app_->newTaskSrv = "s1";
  // This file is never written, so its chip has a name but no size to show.
  const std::string gone = (dir_ / "ушёл.txt").string();
  {
    std::lock_guard lock(app_->mu);
    // Uploads and listed files are separate lists under the same key. Both are set under mu, as
    // the frames below read them.
    St().attach.uploads[key] = {Write("up1.txt", std::string(1024, 'u')), Write("up2.txt", "uu")};
    St().attach.files[key] = {Write("a.txt", std::string(2048, 'a')), Write("b.txt", "b"), gone};
  }
  Frame();
  Frame();
  const std::vector<std::string> texts = testing::Texts(*app_);
  // Gives the position of a text in drawing order, or texts.size() when it is absent, which is why
  // the checks below compare against the size first.
  auto at = [&](const std::string& s) { return std::find(texts.begin(), texts.end(), s) - texts.begin(); };
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{
           {"up1.txt", "1 КБ"}, {"up2.txt", "2 Б"}, {"a.txt", "2 КБ"}, {"b.txt", "1 Б"}}) {
    ASSERT_LT(size_t(at(name)), texts.size()) << name << "\n" << Texts();
    // A chip draws its size straight after its name, so the next text must be that size.
    EXPECT_EQ(texts.at(size_t(at(name)) + 1), size) << name;
  }
  ASSERT_LT(size_t(at("ушёл.txt")), texts.size());
  EXPECT_TRUE(at("up1.txt") < at("up2.txt") && at("up2.txt") < at("a.txt")) << "uploads first";

  // Tells whether the last frame registered an input area for this tag, that is, whether the
  // button was drawn.
  auto has = [&](const void* tag) {
    for (const Area& area : app_->FrameInput().areas()) {
      if (area.tag == tag) return true;
    }
    return false;
  };
  for (size_t j = 0; j < 3; ++j) EXPECT_TRUE(has(&St().attach.remove[j])) << j;
  // Five chips are drawn but only three buttons, because the index counts listed files and skips
  // the two uploads.
  EXPECT_FALSE(has(&St().attach.remove[3])) << "the uploads have no remove button";
  // The fourth chip is the second listed file.
  ASSERT_TRUE(testing::ClickTag(*app_, &St().attach.remove[1], [&](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
  std::lock_guard lock(app_->mu);
  // The missing file stays listed: only b.txt, the one clicked, goes, and the order of the rest is
  // kept.
  EXPECT_EQ(St().attach.files[key], (std::vector<std::string>{(dir_ / "a.txt").string(), gone}));
}

// The new task's pasted images as 64 dp thumbnails, at most 140 dp wide,
// decoded once; the count beside them; a remove button on each.
TEST_F(ChatAttach, TheNewTaskShowsItsPastedImagesAsThumbnails) {
  const std::string key(core::kNewTaskKey);
  app_->newTaskOpen = true;
  app_->newTaskSrv = "s1";
  addPasted(*app_, key, pngOf(64, 64));
  addPasted(*app_, key, pngOf(1000, 100));
  addPasted(*app_, key, pngOf(100, 200));
  ASSERT_EQ(St().pasted[key].size(), 3u);
  Frame();
  Frame();
  EXPECT_TRUE(Shows("Изображений: 3 · отправятся с сообщением")) << Texts();
  // Each remove button sits 3 dp inside its box's top-right corner; the
  // boxes are 8 dp apart, so a button's right edge gives its box's width.
  std::vector<Rect> buttons;
  for (size_t i = 0; i < 3; ++i) {
    for (const Area& area : app_->FrameInput().areas()) {
      if (area.tag == &St().pastedRemove[i]) buttons.push_back(area.rect);
    }
  }
  ASSERT_EQ(buttons.size(), 3u);
  // At a height of 64 this image would be 640 wide, so the cap applies. The distance between two
  // right edges is the gap of 8 plus the width of the right-hand box.
  EXPECT_FLOAT_EQ(buttons[1].x1 - buttons[0].x1, 8 + 140) << "1000 x 100 is cut to 140 dp";
  // Scaled from 200 to 64 high, the width of 100 becomes 32, below the cap.
  EXPECT_FLOAT_EQ(buttons[2].x1 - buttons[1].x1, 8 + 32) << "100 x 200 is 32 dp wide";
  EXPECT_FLOAT_EQ(buttons[0].x1 - buttons[0].x0, 20);
  EXPECT_FLOAT_EQ(buttons[0].y1 - buttons[0].y0, 20);
  // The thumbnail reports the image's own size in pixels, not the size it is drawn at.
  const PastedThumb wide = pastedThumb(*app_, St().pasted[key][1]);
  EXPECT_EQ((std::pair{wide.width, wide.height}), (std::pair{1000, 100}));
  EXPECT_EQ(pastedThumb(*app_, St().pasted[key][1]).tex, wide.tex) << "decoded once";
  // Bytes that cannot be decoded give a width of 0.
  EXPECT_EQ(pastedThumb(*app_, "not a png").width, 0);

  ASSERT_TRUE(testing::ClickTag(*app_, &St().pastedRemove[0], [&](std::vector<PointerEvent> p) { Frame(std::move(p)); }));
  Frame();
  EXPECT_EQ(St().pasted[key].size(), 2u);
  EXPECT_TRUE(Shows("Изображений: 2 · отправятся с сообщением"));
  // The cache must shrink with the list, or textures of removed images would stay in memory.
  EXPECT_EQ(St().pastedThumbs.size(), 2u) << "the removed image's thumbnail goes";
}

TEST_F(ChatAttach, CardsShowTenFilesAndTheirStates) {
  core::Draft d;
  d.ID = "d1";
  d.Revision = 1;
  // Twelve files are two more than the cards shown. Each gets its own id, so the removal at the
  // end can be traced to one file.
  for (int i = 0; i < 12; ++i) {
    core::DraftFile f = file("/srv/attachments/t1/u/id" + std::to_string(i) + "/content/file" + std::to_string(i),
                             true);
    f.ID = "id" + std::to_string(i);
    f.Name = "file" + std::to_string(i) + ".txt";
    d.Files.push_back(f);
  }
  d.Files[1].Error = "Не удалось передать файл";
  // The path is cleared as well, since a failed upload has no copy on the server; this gives the
  // failed state of the status table above.
  d.Files[1].Path.clear();
  {
    // Puts the draft straight into the core's state under its lock, so the cards appear without
    // any upload.
    std::unique_lock lock(core_->Mu);
    core_->state.Drafts[key_] = d;
  }
  app_->openThread(key_);
  Frame();
  Frame();
  EXPECT_TRUE(Shows("file9.txt"));
  EXPECT_FALSE(Shows("file10.txt")) << "ten cards at most";
  EXPECT_TRUE(Shows("не передано"));
  EXPECT_TRUE(Shows("Не все вложения переданы"));

  // The buttons act on the file at their position: the second card's retry
  // (its upload failed, the server is online) and the first card's remove.
  auto centre = [&](const void* tag) -> std::optional<Point> {
    for (const Area& area : app_->FrameInput().areas()) {
      if (area.tag == tag) return Point{(area.rect.x0 + area.rect.x1) / 2, (area.rect.y0 + area.rect.y1) / 2};
    }
    return std::nullopt;
  };
  ASSERT_FALSE(centre(&St().attach.retry[0])) << "no retry without a failure";
  const auto retry = centre(&St().attach.retry[1]);
  ASSERT_TRUE(retry);
  Click(*retry);
  Frame();
  // The retry runs on the draft queue, as the remove below does.
  EXPECT_TRUE(Eventually([&] { return core_->Draft(key_).Files.at(1).Error.empty(); })) << "retried";
  // Looked up again, because frames have been drawn since the retry and positions must come from
  // the latest one.
  const auto remove = centre(&St().attach.remove[0]);
  ASSERT_TRUE(remove);
  Click(*remove);
  Frame();
  ASSERT_TRUE(Eventually([&] { return core_->Draft(key_).Files.size() == 11; }));
  // With id0 gone the former second file is first, which shows that button 0 removed the file at
  // position 0 and not just any file.
  EXPECT_EQ(core_->Draft(key_).Files.at(0).ID, "id1");
}

// Previews: a local image by its path and digest (a changed file is a new
// entry; a file that is no image, too big or gone fails quietly), the
// server's copy once it is confirmed, and nothing for neither.
TEST_F(ChatAttach, DraftImagesLoadFromThisComputerOrTheServer) {
  // The length is passed because the data contains zero bytes, where the constructor without a
  // length would stop.
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x03\x08\x06\x00"
      "\x00\x00\xb9\xea\xde\x81\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x84\x19\x30\x18\x00"
      "\xa1\x79\x0b\xf5\x4d\xc4\x9a\x07\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      74);
  // Describes a file on this computer. Empty bytes mean that nothing is written, so the path
  // points to a missing file. The digest is a plain label here, not computed from the content, as
  // the test uses it only to tell cache entries apart.
  auto local = [&](const std::string& name, const std::string& bytes, const std::string& digest) {
    core::DraftFile f;
    f.Name = name;
    f.Local = bytes.empty() ? (dir_ / name).string() : Write(name, bytes);
    f.SHA256 = digest;
    return f;
  };
  // Loading ends in the background, so the flag is polled under the cache's lock until it drops.
  auto settled = [&](const std::shared_ptr<chatImage>& e) {
    return Eventually([&] {
      std::lock_guard lock(imageCache(*app_).mu);
      return !e->loading;
    });
  };
  struct Case {
    const char* what;
    core::DraftFile f;
    std::string err;
  };
  // The oversized file begins with the valid PNG, so its size is what refuses it. All three
  // failures give the same message and none of them throws.
  const std::vector<Case> cases = {
      {"a PNG", local("shot.png", png, "aa"), ""},
      {"not an image", local("fake.png", "not an image", "bb"), "Изображение недоступно"},
      {"over 8 MiB", local("big.png", png + std::string(size_t{8} << 20, 'x'), "cc"), "Изображение недоступно"},
      {"gone", local("gone.png", "", "dd"), "Изображение недоступно"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<chatImage> e = draftImage(*app_, "s1", c.f);
    ASSERT_TRUE(e && settled(e)) << c.what;
    std::lock_guard lock(imageCache(*app_).mu);
    EXPECT_EQ(e->err, c.err) << c.what;
    if (c.err.empty()) {
      EXPECT_EQ((std::pair{e->size.w, e->size.h}), (std::pair{2, 3})) << c.what;
    }
  }
  // Compares pointers: a second request with the same digest must return the existing entry, not
  // start another load.
  EXPECT_EQ(draftImage(*app_, "s1", cases[0].f), draftImage(*app_, "s1", cases[0].f)) << "one entry per digest";
  core::DraftFile changed = cases[0].f;
  // The path stays the same and only the digest differs, as after an edit on disk, so the old
  // preview must not be reused.
  changed.SHA256 = "ee";
  EXPECT_NE(draftImage(*app_, "s1", changed), draftImage(*app_, "s1", cases[0].f));

  std::vector<std::string> reads;
  // Replaces the read from the server with one that records its arguments and returns the PNG, so
  // the test sees what is asked for.
  imageCache(*app_).read = [&](const std::string& server, const std::string& src, const std::string& cwd) {
    reads.push_back(server + " " + cwd + " " + src);
    return Result<std::string>(png);
  };
  core::DraftFile remote;
  remote.Name = "shot.png";
  remote.Path = "/srv/attachments/t1/u/id1/content/shot.png";
  // A path alone is not enough: until Available is set there is neither a local file nor a
  // confirmed copy, so there is no entry at all.
  EXPECT_EQ(draftImage(*app_, "s1", remote), nullptr) << "not confirmed yet";
  remote.Available = true;
  std::shared_ptr<chatImage> e = draftImage(*app_, "s1", remote);
  ASSERT_TRUE(e && settled(e));
  // Exactly one read, with / as the working directory and the full path as the source.
  EXPECT_EQ(reads, std::vector<std::string>{"s1 / /srv/attachments/t1/u/id1/content/shot.png"});

  // The card of the pasted image draws with its preview loaded.
  core::Draft d;
  // One file has a loaded preview and the other a failed one, so the frame draws both kinds of
  // card.
  d.Files = {cases[0].f, cases[1].f};
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Drafts[key_] = d;
  }
  app_->openThread(key_);
  Frame();
  EXPECT_TRUE(Shows("shot.png"));
}

}  // namespace
}  // namespace nolt::ui
