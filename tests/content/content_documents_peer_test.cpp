// Server documents read, saved and downloaded through the real link to the
// loopback test peer, whose agent serves a temporary folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_demo_documents.h"
#include "peer/peer_testpeer.h"
#include "remote/cloud/cloud_encoding.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"
#include "ui/content/content_document_path.h"
#include "ui/content/content_documents.h"

namespace nolt::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testpeer::AgentReply;

// Gives 64 lower-case hex digits, the form in which Document::SHA256 is compared below.
std::string hexDigest(std::string_view s) { return cloud::HexLower(cloud::Sha256(s)); }

// Each test gets its own peer, store and started core. SetUp's order matters: the peer must be
// running and have a server before the core can pair with it, and the document handlers are
// installed before the connection is made.
class DocumentsPeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    // The agent's handlers and the test share this store, so a file put or a hook set in a test
    // body takes effect on later replies.
    store_ = std::make_shared<testpeer::DocumentStore>();
    ASSERT_FALSE(store_->root().empty());
    testpeer::InstallDocuments(peer_.agent(), store_);
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairAndConnect(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
    downloads_ = fs::path(dir_) / "downloads";
    fs::create_directories(downloads_);
  }
  // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so core_ may still be null
  // here. The core is shut down and destroyed while the peer is still up.
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  // The names in the download folder.
  std::set<std::string> downloaded() const {
    std::set<std::string> out;
    // Directory order is unspecified, so the names are compared as a set. A leftover temporary
    // file would show up as an extra name.
    for (const auto& e : fs::directory_iterator(downloads_)) out.insert(e.path().filename().string());
    return out;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Adds 1 for each recorded message whose method matches. A test takes the count before and after
  // an action to show that no call was made.
  size_t received(std::string_view method) {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) n += m.Method == method;
    return n;
  }
  // Relative links resolve against "/srv", so "out/report.pdf" means /srv/out/report.pdf.
  Result<std::string> download(const std::string& link) {
    return DownloadRemoteDocument(*core_, id_, link, "/srv", downloads_.string());
  }

  testpeer::TestPeer peer_;
  std::shared_ptr<testpeer::DocumentStore> store_;
  std::unique_ptr<core::Core> core_;
  std::string id_;
  fs::path downloads_;
};

TEST_F(DocumentsPeer, ReadsTextDocuments) {
  // A body of exactly kDocumentMaxBytes still opens. One byte more and two bytes more are refused
  // with different messages, so the table keeps both lengths.
  const std::string limit(kDocumentMaxBytes, 'a');
  store_->Put("/srv/docs/guide.md", "# Гид\n");
  store_->Put("/srv/empty.txt", "");
  store_->Put("/srv/limit.txt", limit);
  store_->Put("/srv/over1.txt", limit + "b");
  store_->Put("/srv/over2.txt", limit + "bc");
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // after "a".
  store_->Put("/srv/nul.bin", std::string("a\0b", 3));
  // In UTF-8 the byte E9 starts a three-byte sequence, and nothing follows it here, so the body is
  // not valid text.
  store_->Put("/srv/latin1.txt", "caf\xe9");
  struct Case {
    std::string link, want;  // want: the body's size, or the failure
  };
  // The first case drops the line suffix ":3" and resolves against "/srv". Its body is 9 bytes:
  // two for "# ", six for three Cyrillic letters and one for the newline.
  const Case cases[] = {
      {"docs/guide.md:3", "9"},
      {"/srv/empty.txt", "0"},
      {"/srv/limit.txt", std::to_string(kDocumentMaxBytes)},
      {"/srv/over1.txt", "этот файл нельзя открыть как текст; скачайте его для открытия"},
      {"/srv/over2.txt", "документ больше 2 МБ; скачайте его для открытия"},
      {"/srv/nul.bin", "этот файл нельзя открыть как текст; скачайте его для открытия"},
      {"/srv/latin1.txt", "этот файл нельзя открыть как текст; скачайте его для открытия"},
      {"/srv/missing.md", "Не удалось открыть файл: no such file: /srv/missing.md"},
      {"https://e.com/a.md", "неподдерживаемая ссылка на документ"},
  };
  for (const Case& c : cases) {
    const Result<Document> got = ReadDocument(*core_, id_, c.link, "/srv");
    EXPECT_EQ(got ? std::to_string(got->Body.size()) : got.error().Message(), c.want) << c.link;
    if (got) {
      EXPECT_EQ(got->SHA256, hexDigest(got->Body)) << c.link;
    }
  }
  // An absolute path needs no working directory, so the empty one is accepted. The returned
  // Document holds the normalised path, without the "sandbox:" prefix and the "." segment.
  const Result<Document> guide = ReadDocument(*core_, id_, "sandbox:/srv/docs/./guide.md", "");
  ASSERT_TRUE(guide);
  EXPECT_EQ(*guide, (Document{"/srv/docs/guide.md", "# Гид\n", hexDigest("# Гид\n")}));
  EXPECT_EQ(ReadDocument(*core_, "другой", "/srv/empty.txt", "/").error().Message(), "нет соединения с сервером");
}

TEST_F(DocumentsPeer, SavesAgainstTheVersionRead) {
  store_->Put("/srv/notes.md", "один\n");
  Result<Document> doc = ReadDocument(*core_, id_, "/srv/notes.md", "/");
  ASSERT_TRUE(doc);
  Result<Document> saved = SaveDocument(*core_, id_, *doc, "два\n");
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(*saved, (Document{"/srv/notes.md", "два\n", hexDigest("два\n")}));
  EXPECT_EQ(store_->Get("/srv/notes.md"), "два\n");
  // The saved document is the base of the next save; the first is stale.
  ASSERT_TRUE(SaveDocument(*core_, id_, *saved, "три\n"));
  // doc still carries the digest of the first text while the server now holds the third, so the
  // save is refused and the file keeps its content.
  const Result<Document> stale = SaveDocument(*core_, id_, *doc, "четыре\n");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(), "file changed on the server since it was read");
  EXPECT_EQ(store_->Get("/srv/notes.md"), "три\n");

  // Text the agent could not store as text is refused before any call.
  const size_t writes = received("nolt/files/write");
  // Three ways to fail: an embedded NUL, a byte that cannot occur in UTF-8, and a text one byte
  // over the limit.
  for (const std::string& bad : {std::string("a\0b", 3), std::string("\xff"), std::string(kDocumentMaxBytes + 1, 'x')}) {
    EXPECT_EQ(SaveDocument(*core_, id_, *saved, bad).error().Message(), "можно сохранить только текст UTF-8 до 2 МБ");
  }
  EXPECT_EQ(received("nolt/files/write"), writes);

  // A reply that does not name the digest of the text sent.
  store_->Tamper([](std::string_view method, const Json&, Json& r) {
    // The hook changes write replies alone, so the read that follows still returns a true digest.
    if (method == "nolt/files/write") r["sha256"] = std::string(64, '0');
  });
  // A fresh read is needed because both earlier documents are out of date by now. Saving from one
  // of them would fail as a conflict before the reply's digest could matter.
  const Result<Document> fresh = ReadDocument(*core_, id_, "/srv/notes.md", "/");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(SaveDocument(*core_, id_, *fresh, "пять\n").error().Message(), "сервер не подтвердил сохранение файла");
}

// The advice to update the agent depends on the error code: method not found, or -32600 for a
// method name the agent does not know. A -32000 error passes through unchanged, even when its text
// says "unsupported".
TEST_F(DocumentsPeer, SaveRefusalsByErrorCode) {
  const Document doc{"/srv/a.md", "a", hexDigest("a")};
  struct Case {
    AgentReply reply;
    std::string want;
  };
  const Case cases[] = {
      {AgentReply::NotFound(), "для сохранения документа обновите агент на сервере"},
      {AgentReply::Error(-32600, "Invalid request: unknown variant `nolt/files/write`"),
       "для сохранения документа обновите агент на сервере"},
      // The agent's own refusal stays the agent's, whatever words it uses.
      {AgentReply::Error(-32000, "unsupported encoding of the target file"), "unsupported encoding of the target file"},
      {AgentReply::Error(-32000, "writing is not supported on this volume"), "writing is not supported on this volume"},
  };
  for (const Case& c : cases) {
    // Replaces the previous case's answer, so the cases do not affect one another.
    peer_.agent().HandleReply("nolt/files/write", c.reply);
    const Result<Document> got = SaveDocument(*core_, id_, doc, "b");
    // An unexpected success becomes a word that no case wants, so it fails as a plain text
    // mismatch.
    EXPECT_EQ(got ? std::string("сохранено") : got.error().Message(), c.want);
  }
}

TEST_F(DocumentsPeer, DownloadsInChunks) {
  // 524289 is 512 KiB plus one byte, which forces a second chunk of a single byte. That byte
  // differs from the rest, so losing it or repeating its neighbour shows in the comparison.
  std::string big(524289, 'd');
  big.back() = 'e';
  store_->Put("/srv/out/report.pdf", big);
  // The temporary stream closes at the end of this statement, so the old copy is on disk before
  // the download starts. The download must replace it under the same name, not add a second file.
  std::ofstream(downloads_ / "report.pdf") << "older copy";
  const Result<std::string> got = download("out/report.pdf");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (downloads_ / "report.pdf").string());
  EXPECT_EQ(slurp(*got), big);
  EXPECT_EQ(downloaded(), (std::set<std::string>{"report.pdf"}));
  std::vector<Json> reads;
  for (const rpc::Message& m : peer_.agent().Received()) {
    if (m.Method == "nolt/files/read") reads.push_back(*m.Params.Parse());
  }
  ASSERT_EQ(reads.size(), 2u);
  // The second request starts where the first chunk ended and repeats the version from the first
  // reply. The expected version is "v-" and the first 16 digits of the file's digest.
  EXPECT_EQ(NumAt(reads[1], "offset"), 524288);
  EXPECT_EQ(StrAt(reads[1], "version"), "v-" + hexDigest(big).substr(0, 16));

  // An empty file; a name the desktop cannot take as it is.
  store_->Put("/srv/empty.log", "");
  EXPECT_EQ(slurp(download("/srv/empty.log").value_or("")), "");
  store_->Put("/srv/a:b?.txt", "x");
  // A "?" in a plain link is refused as unsupported, so the server path is turned into a link
  // first. In the local name ":" and "?" each become "_".
  const Result<std::string> odd = download(serverPathLink("/srv/a:b?.txt"));
  ASSERT_TRUE(odd) << odd.error().Message();
  EXPECT_EQ(fs::path(*odd).filename(), "a_b_.txt");
  EXPECT_EQ(downloaded(), (std::set<std::string>{"report.pdf", "empty.log", "a_b_.txt"}));
}

// A download with a size limit stops on the size the first chunk reports:
// no further chunk is asked for and nothing is left behind.
TEST_F(DocumentsPeer, ALimitStopsOnTheFirstChunk) {
  store_->SetChunkBytes(400);
  // The file is 5 + 2000 = 2005 bytes. The first chunk brings 400, still under the limit of 1000,
  // so the stop must come from the reported total and not from the bytes received.
  store_->Put("/srv/big.pdf", "%PDF-" + std::string(2000, 'p'));
  const Result<std::string> got =
      DownloadRemoteDocument(*core_, id_, "/srv/big.pdf", "/srv", downloads_.string(), {1000, "PDF больше 64 МБ"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "PDF больше 64 МБ");
  int reads = 0;
  for (const rpc::Message& m : peer_.agent().Received()) reads += m.Method == "nolt/files/read";
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(downloaded().empty());
  // At the limit the file comes whole.
  const Result<std::string> fits =
      DownloadRemoteDocument(*core_, id_, "/srv/big.pdf", "/srv", downloads_.string(), {2005, "PDF больше 64 МБ"});
  ASSERT_TRUE(fits) << fits.error().Message();
  EXPECT_EQ(slurp(*fits).size(), 2005u);
}

// Every failure leaves nothing in the folder, the temporary file included.
TEST_F(DocumentsPeer, FailedDownloadsLeaveNothing) {
  const std::string file(1000, 'f');
  struct Case {
    std::string name;
    // Runs after the loop has restored the defaults, so a case sets up just what differs from a
    // plain download of 1000 bytes.
    std::function<void()> arrange;
    std::string want;
  };
  const Case cases[] = {
      {"version changes between chunks",
       [&] {
         store_->SetChunkBytes(400);
         store_->BeforeChunk([&](const Json& p) {
           // Offset 400 is the second request: the first 400 bytes have already arrived when the
           // file grows to 1004 bytes and its version changes.
           if (NumAt(p, "offset") == 400) store_->Put("/srv/f.bin", file + "more");
         });
       },
       "файл изменился во время скачивания; повторите скачивание"},
      {"digest mismatch",
       [&] {
         // The same false digest goes into each reply, and it has the right length, so the failure
         // comes from the final check over the received bytes.
         store_->Tamper([](std::string_view, const Json&, Json& r) { r["sha256"] = std::string(64, 'a'); });
       },
       "контрольная сумма скачанного файла не совпала; повторите скачивание"},
      {"end of file early",
       [&] {
         store_->SetChunkBytes(400);
         store_->Tamper([](std::string_view, const Json&, Json& r) { r["eof"] = true; });
       },
       "сервер вернул некорректное завершение файла"},
      {"chunk over 512 KiB",
       [&] {
         // 524288 bytes encode to 699052 characters, and so do 524289, so one extra byte would not
         // show in the length. With three extra bytes there is one more group of four characters.
         store_->Put("/srv/f.bin", std::string(524291, 'g'));  // 699056 base64 characters
         store_->SetChunkBytes(524291);
       },
       "сервер вернул слишком большую часть файла"},
      {"unknown method", [&] { peer_.agent().HandleReply("nolt/files/read", AgentReply::NotFound()); },
       "скачивание требует агент 0.4.19 или новее: method not found"},
      {"refusal after some bytes",
       [&] {
         store_->SetChunkBytes(400);
         store_->BeforeChunk([&](const Json& p) {
           // Removing the file behind the store makes the second read fail, and the message then
           // counts the 400 bytes already received.
           if (NumAt(p, "offset") == 400) fs::remove(store_->Local("/srv/f.bin"));
         });
       },
       "скачивание прервано после 400 байт: no such file: /srv/f.bin"},
      {"missing file", [] {}, "скачивание прервано после 0 байт: no such file: /srv/none.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have replaced or deleted the file, changed the chunk size or left a hook
    // behind, so these are set again before each case.
    store_->Put("/srv/f.bin", file);
    store_->SetChunkBytes(524288);
    store_->BeforeChunk({});
    store_->Tamper({});
    // Puts the read handler back after the case that replaced it with a "method not found" answer.
    testpeer::InstallDocuments(peer_.agent(), store_);
    c.arrange();
    // The link is chosen by the case's name, so that text must stay the same here and in the
    // table.
    const std::string link = c.name == "missing file" ? "/srv/none.bin" : "/srv/f.bin";
    const Result<std::string> got = download(link);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(downloaded().empty());
  }
  // A folder the file cannot be made in.
  const Result<std::string> nowhere =
      DownloadRemoteDocument(*core_, id_, "/srv/f.bin", "/", (downloads_ / "none").string());
  ASSERT_FALSE(nowhere);
  // The rest of the message depends on the system, so just its beginning is compared. The folder
  // "none" does not exist.
  EXPECT_TRUE(nowhere.error().Message().starts_with("не удалось создать файл для скачивания: "));
}

}  // namespace
}  // namespace nolt::ui
