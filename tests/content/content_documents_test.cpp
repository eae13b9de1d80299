// Server document links, local names and the chunked read's checks with a
// scripted agent (the real link is in content_documents_peer_test.cpp).
#include <gtest/gtest.h>

#include <cctype>
#include <deque>

#include "remote/cloud/cloud_encoding.h"
#include "ui/content/content_document_path.h"
#include "ui/content/content_documents.h"

namespace nolt::ui {
namespace {

// The expected text is either the resolved path or the failure message, so one table covers both
// outcomes. The working directory matters for relative links and must itself be absolute.
TEST(RemoteDocumentPath, Links) {
  struct Case {
    std::string link, cwd, want;
  };
  // Line and column suffixes and fragments are dropped, and "%20" is decoded while "+" stays as it
  // is. Going up past the root stops at "/". In "docs/guide.md:42" a slash comes before the colon,
  // so the link cannot be taken for a scheme as "guide.md:42" is.
  const Case cases[] = {
      {"docs/guide.md:42", "/home/u/p", "/home/u/p/docs/guide.md"},
      {"file:///etc/hosts:10:5", "", "/etc/hosts"},
      {"sandbox:/mnt/data/report.md", "", "/mnt/data/report.md"},
      {"docs/guide.md#install", "/home/u/p", "/home/u/p/docs/guide.md"},
      {"/srv/a+b%20c.md", "", "/srv/a+b c.md"},
      {"/srv/x/../../..", "", "/"},
      {"/srv/docs/", "", "/srv/docs"},
      {"docs/guide.md", "relative/dir", "неизвестен каталог документа"},
      {"/a?q=1", "/p", "неподдерживаемая ссылка на документ"},
      {"http://e.com/a.md", "/p", "неподдерживаемая ссылка на документ"},
      {"file://other/a.md", "/p", "неподдерживаемая ссылка на документ"},
      {"file://u@localhost/a.md", "/p", "неподдерживаемая ссылка на документ"},
      {"guide.md:42", "/p", "неподдерживаемая ссылка на документ"},  // "guide.md" reads as a scheme
      {"C:\\notes.md", "/p", "неподдерживаемая ссылка на документ"},
      {"docs\\guide.md", "/p", "некорректный путь документа"},
      {"/a%00b", "/p", "некорректный путь документа"},
      {"sandbox:", "/p", "некорректный путь документа"},
      {"", "/p", "некорректный путь документа"},
      {"#install", "/p", "некорректный путь документа"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = RemoteDocumentPath(c.link, c.cwd);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.link;
  }
}

// The local name is the last path segment made valid for a file system with Windows rules,
// whatever the test runs on.
TEST(RemoteDocuments, LocalNames) {
  struct Case {
    std::string path, want;
  };
  // Replacement works per character, so ">:" gives two underscores. Trailing dots and spaces are
  // cut, and a name with nothing left becomes "документ". Reserved device names are matched on the
  // part before the extension, so "nul.txt" gets a prefix and "console.log" does not.
  const Case cases[] = {
      {"/srv/report.pdf", "report.pdf"},
      {"/srv/Отчёт за май.PDF", "Отчёт за май.PDF"},
      {"/", "документ"},
      {"/srv/..", "документ"},
      {"/srv/...", "документ"},
      {"/srv/a\x01\nb.txt", "a__b.txt"},
      {"/srv/a<b>:c\"d|e?f*g\\h.txt", "a_b__c_d_e_f_g_h.txt"},
      {"/srv/name. . ", "name"},
      {"/srv/CON", "_CON"},
      {"/srv/nul.txt", "_nul.txt"},
      {"/srv/com1.log", "_com1.log"},
      {"/srv/console.log", "console.log"},
      {"/srv/bad\xff.txt", "bad_.txt"},
      {"/srv/.env", ".env"},
  };
  for (const Case& c : cases) EXPECT_EQ(localDocumentName(c.path), c.want) << c.path;
  // The name has 307 bytes and the limit is 255. The last extension survives and the stem is cut
  // to fit: 252 letters plus ".gz", with ".tar" lost along with the stem's end.
  const std::string longName = "/" + std::string(300, 'x') + ".tar.gz";
  const std::string got = localDocumentName(longName);
  EXPECT_EQ(got.size(), 255u);
  EXPECT_TRUE(got.ends_with("xx.gz"));
  // Cut at a character boundary.
  std::string cyr;
  // Each letter takes two bytes, 400 in all. Cutting at 255 would split a letter, so the result is
  // 127 letters, or 254 bytes.
  for (int i = 0; i < 200; ++i) cyr += "ж";
  EXPECT_EQ(localDocumentName("/" + cyr).size(), 254u);
}

// Fractions are cut off, and text counts when it is a plain whole decimal number, so "1e3" and "
// 5" give 0. Text beyond the 64-bit range gives the nearest limit instead of wrapping.
TEST(RemoteDocuments, LooseNumbers) {
  const struct {
    Json v;
    int64_t want;
  } cases[] = {{Json(12), 12},       {Json(12.9), 12},    {Json("524288"), 524288},  {Json("-3"), -3},
               {Json("1e3"), 0},     {Json(" 5"), 0},     {Json(true), 0},           {Json(nullptr), 0},
               {Json("99999999999999999999"), INT64_MAX}, {Json("-99999999999999999999"), INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(looseNum(&c.v), c.want) << c.v.dump();
  // A null pointer gives 0, just as a JSON null does.
  EXPECT_EQ(looseNum(nullptr), 0);
}

// A scripted agent: each reply made from the request's params by the next
// function of the script.
struct Scripted {
  // Replies are used up from the front, one per request.
  std::deque<std::function<Result<Json>(const Json&)>> script;
  std::vector<Json> requests;
  std::string written;
  Status Run(const std::string& path = "/f") {
    return downloadRemoteFile(
        [this](const Json& p) -> Result<Json> {
          requests.push_back(p);
          // A request beyond the script becomes an error whose text no case expects, so asking for
          // too many chunks fails the test.
          if (script.empty()) return Fail("лишний запрос");
          // The function is moved out first, because pop_front destroys the element it came from.
          auto f = std::move(script.front());
          script.pop_front();
          return f(p);
        },
        path,
        [this](std::string_view b) {
          written += b;
          return Ok();
        });
  }
};

std::string b64(std::string_view s) { return cloud::Base64Encode(s, cloud::Base64Form::kStd); }
std::string hexDigest(std::string_view s) { return cloud::HexLower(cloud::Sha256(s)); }

// Builds the reply an honest agent would give. The total and the digest describe the whole file,
// not the part. For a ten-byte file, offset 0 with n = 6 gives eof false, and offset 6 with n = 4
// gives true.
Json chunk(std::string_view file, int64_t offset, size_t n, std::string version = "v1") {
  const std::string part(file.substr(size_t(offset), n));
  return Json{{"totalBytes", file.size()}, {"version", version},  {"sha256", hexDigest(file)},
              {"offset", offset},          {"dataBase64", b64(part)}, {"eof", size_t(offset) + n >= file.size()}};
}

TEST(RemoteDocuments, ChunkedReadChecks) {
  const std::string file = "abcdefghij";
  struct Case {
    std::string name;
    // The number of edits is also the number of scripted replies, so a case that must fail on the
    // first reply lists just one.
    std::vector<std::function<void(Json&)>> edits;  // per reply, applied to a well-formed one
    std::string want;                               // "" for success
  };
  auto none = [](Json&) {};
  // Numbers may come as text or as 6.0, but eof must be a real boolean: missing or "true" as text
  // is refused. Empty data is refused while bytes are still due, and so are 11 bytes where 10
  // remain.
  const Case cases[] = {
      {"two chunks", {none, none}, ""},
      {"negative total", {[](Json& r) { r["totalBytes"] = -1; }}, "сервер вернул некорректные сведения о файле"},
      {"no version", {[](Json& r) { r.erase("version"); }}, "сервер вернул некорректные сведения о файле"},
      {"short digest", {[](Json& r) { r["sha256"] = "abcd"; }}, "сервер вернул некорректные сведения о файле"},
      {"digest of wrong type", {[](Json& r) { r["sha256"] = 5; }}, "сервер вернул некорректные сведения о файле"},
      {"first offset", {[](Json& r) { r["offset"] = 1; }}, "файл изменился во время скачивания; повторите скачивание"},
      {"total changed", {none, [](Json& r) { r["totalBytes"] = 11; }},
       "файл изменился во время скачивания; повторите скачивание"},
      {"version changed", {none, [](Json& r) { r["version"] = "v2"; }},
       "файл изменился во время скачивания; повторите скачивание"},
      {"not base64", {[](Json& r) { r["dataBase64"] = "@@@@"; }}, "сервер вернул повреждённую часть файла"},
      {"empty too early", {[](Json& r) { r["dataBase64"] = ""; r["eof"] = false; }},
       "сервер вернул повреждённую часть файла"},
      {"more than remains", {[&](Json& r) { r["dataBase64"] = b64(file + "x"); }},
       "сервер вернул повреждённую часть файла"},
      {"eof missing", {[](Json& r) { r.erase("eof"); }}, "сервер вернул некорректное завершение файла"},
      {"eof as text", {none, [](Json& r) { r["eof"] = "true"; }}, "сервер вернул некорректное завершение файла"},
      {"eof early", {[](Json& r) { r["eof"] = true; }}, "сервер вернул некорректное завершение файла"},
      {"digest upper case",  // passes the first check, never matches at the end
       {[](Json& r) {
          // The second reply keeps the correct lower-case digest, so the mismatch shows that the
          // final check uses the digest from the first reply.
          std::string d = Str(r["sha256"]);
          // The cast is needed because std::toupper is undefined for negative char values.
          for (char& ch : d) ch = char(std::toupper(static_cast<unsigned char>(ch)));
          r["sha256"] = d;
        },
        none},
       "контрольная сумма скачанного файла не совпала; повторите скачивание"},
      {"digest differs", {[](Json& r) { r["sha256"] = std::string(64, '0'); }, none},
       "контрольная сумма скачанного файла не совпала; повторите скачивание"},
      {"numbers as text", {[](Json& r) { r["totalBytes"] = "10"; r["offset"] = "0"; },
                           [](Json& r) { r["offset"] = 6.0; }},
       ""},
  };
  for (const Case& c : cases) {
    Scripted s;
    const size_t first = 6;
    for (size_t i = 0; i < c.edits.size(); ++i) {
      // i is copied because the function runs after this loop has ended; c, file and s outlive the
      // run and can be held by reference.
      s.script.push_back([&, i, first](const Json& p) -> Result<Json> {
        const int64_t off = NumAt(p, "offset");
        // The ten bytes come as 6 and then 4. The second part is sized from the offset the caller
        // asked for, so a wrong offset would show in the result.
        Json r = chunk(file, off, i == 0 ? first : file.size() - off);
        c.edits[i](r);
        return r;
      });
    }
    const Status st = s.Run();
    const std::string& want = c.want;
    EXPECT_EQ(st ? std::string() : st.error().Message(), want) << c.name;
    // The written bytes are compared on success alone, since a failed read may have passed on part
    // of the file.
    if (want.empty()) {
      EXPECT_EQ(s.written, file) << c.name;
    }
  }
}

TEST(RemoteDocuments, ChunkLimitsAndRequests) {
  // 512 KiB plus one byte in two chunks: the second request carries the
  // offset and the first reply's version.
  std::string file(524289, 'q');
  file.back() = 'z';
  Scripted s;
  for (int i = 0; i < 2; ++i) {
    s.script.push_back([&](const Json& p) -> Result<Json> {
      const int64_t off = NumAt(p, "offset");
      // 512 KiB for the first request and the single remaining byte for the second.
      return chunk(file, off, off == 0 ? 524288 : 1, "ver-7");
    });
  }
  ASSERT_TRUE(s.Run("/srv/big.bin"));
  ASSERT_EQ(s.requests.size(), 2u);
  // The first request has no version to repeat yet, so it sends an empty one.
  EXPECT_EQ(s.requests[0], (Json{{"path", "/srv/big.bin"}, {"offset", 0}, {"version", ""}}));
  EXPECT_EQ(s.requests[1], (Json{{"path", "/srv/big.bin"}, {"offset", 524288}, {"version", "ver-7"}}));
  EXPECT_EQ(s.written, file);
  // Ties the constant to the encoding: 524288 bytes make 174763 groups of four characters, which
  // is 699052.
  EXPECT_EQ(b64(file.substr(0, 524288)).size(), kDocumentChunkMaxBase64);

  // One base64 character more than 512 KiB's is refused before decoding.
  Scripted over;
  over.script.push_back([&](const Json&) -> Result<Json> {
    Json r = chunk(file, 0, 524288);
    // The extra character also breaks the Base64 grouping. Getting the "too large" message and not
    // the "damaged" one shows that the length is checked first.
    r["dataBase64"] = Str(r["dataBase64"]) + "A";
    return r;
  });
  EXPECT_EQ(over.Run().error().Message(), "сервер вернул слишком большую часть файла");

  // An empty file: one request, no data, eof, the digest of no bytes.
  Scripted empty;
  // With a total of 0 the chunk helper sets eof, so empty data is accepted here although it is
  // refused while bytes are still due.
  empty.script.push_back([](const Json&) -> Result<Json> { return chunk("", 0, 0); });
  EXPECT_TRUE(empty.Run());
  EXPECT_EQ(empty.requests.size(), 1u);
}

// The advice to update the agent is given when the very first call fails with one of the two codes
// for an unknown method. After some bytes have arrived the same code counts as an interruption,
// because the agent has already answered that method.
TEST(RemoteDocuments, ChunkCallFailures) {
  const std::string file = "0123456789";
  struct Case {
    Error err;
    bool afterBytes;
    std::string want;
  };
  const Case cases[] = {
      {Error::Rpc(-32601, "method not found"), false, "скачивание требует агент 0.4.19 или новее: method not found"},
      {Error::Rpc(-32600, "Invalid request: unknown variant `nolt/files/read`"), false,
       "скачивание требует агент 0.4.19 или новее: Invalid request: unknown variant `nolt/files/read`"},
      {Error::Rpc(-32000, "unsupported file"), false, "скачивание прервано после 0 байт: unsupported file"},
      {Error::Rpc(-32601, "method not found"), true, "скачивание прервано после 4 байт: method not found"},
      {Error::Transport("соединение закрыто"), true, "скачивание прервано после 4 байт: соединение закрыто"},
  };
  for (const Case& c : cases) {
    Scripted s;
    // Four of ten bytes with eof false, so a second request follows and meets the failure.
    if (c.afterBytes) s.script.push_back([&](const Json&) -> Result<Json> { return chunk(file, 0, 4); });
    s.script.push_back([&](const Json&) -> Result<Json> { return Fail(c.err); });
    const Status st = s.Run();
    EXPECT_EQ(st ? std::string() : st.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace nolt::ui
