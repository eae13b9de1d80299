/*
 * Serves file reads, digest-checked writes and chunked reads from a folder on disk, and can fill
 * that folder with a small demo project. A request has its path checked, is mapped under the root,
 * touches the disk through Get or Put, and on success leaves through one shared exit where a test
 * hook may alter the reply. The chunk size and the hooks share one mutex; hooks are copied under
 * it and called after it is released, so they may call back into the store. Installed handlers
 * hold the store by shared pointer, so an owned temporary folder stays while a handler still holds
 * it.
 */
#include "peer/peer_demo_documents.h"


#include <fstream>
#include <iterator>
#include <vector>
#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::testpeer {
namespace {

// Paths travel as UTF-8; Windows would read a narrow string in its ANSI code page.
std::filesystem::path native(std::string_view utf8) {
  // A path built from char8_t text is read as UTF-8 on every platform, so the bytes are only
  // copied into that type here.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string digestOf(std::string_view b) { return cloud::HexLower(cloud::Sha256(b)); }

// A server path the store serves: absolute, no NUL, no "." or ".." element.
bool servable(std::string_view p) {
  // Elements are compared whole: "/a/../b" yields "a", then "..", and is refused, while names such
  // as ".git" or "..." pass. Empty elements from a doubled or trailing slash pass too.
  if (!p.starts_with('/') || p.find('\0') != std::string_view::npos) return false;
  size_t i = 1;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view e = p.substr(i, j - i);
    if (e == "." || e == "..") return false;
    i = j + 1;
  }
  return true;
}

// The link to notes.txt is relative, so it resolves only while both files are put into the same
// docs folder.
constexpr std::string_view kDemoGuide =
    "# Руководство по запуску\n"
    "\n"
    "Сервис **shop-backend** принимает заказы и отдаёт каталог. Подробности о сборке — "
    "в разделе [Сборка](#сборка), о настройке — в [Настройке](#настройка).\n"
    "\n"
    "## Сборка\n"
    "\n"
    "1. Установите зависимости: `make deps`.\n"
    "2. Соберите сервис: `make build`.\n"
    "3. Запустите тесты: `make test`.\n"
    "\n"
    "## Настройка\n"
    "\n"
    "| Переменная | Назначение |\n"
    "|---|---|\n"
    "| `SHOP_DB_URL` | адрес базы данных |\n"
    "| `SHOP_PORT` | порт HTTP, по умолчанию 8080 |\n"
    "\n"
    "## Запуск\n"
    "\n"
    "```sh\n"
    "# сервис слушает порт из SHOP_PORT\n"
    "./bin/shop-backend --config config.yaml\n"
    "```\n"
    "\n"
    "Журнал пишется в `logs/shop.log`; см. также [заметки](notes.txt).\n";

constexpr std::string_view kDemoNotes =
    "Заметки к выпуску 2.4\n"
    "- кэш каталога живёт 5 минут\n"
    "- повторные платежи отклоняются по ключу идемпотентности\n";

constexpr std::string_view kDemoScript =
    "#!/bin/sh\n"
    "# Разворачивает сборку на стенде.\n"
    "set -e\n"
    "make build\n"
    "# Копирует файлы и перезапускает сервис.\n"
    "rsync -a bin/ stage:/srv/shop-backend/bin/\n"
    "ssh stage systemctl restart shop-backend\n";

}  // namespace

DocumentStore::DocumentStore(std::filesystem::path root) : root_(std::move(root)) {
  if (root_.empty()) {
    if (auto tmp = platform::TempFolder()) {
      // owned_ is set only once the folder has been made, so the destructor cannot delete a root
      // that the caller passed in.
      if (auto made = platform::MakePrivateFolder(*tmp, "nolt-peer-files-")) {
        root_ = native(*made);
        owned_ = true;
      }
    }
  }
}

DocumentStore::~DocumentStore() {
  if (owned_) {
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing a filesystem_error
    // out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
}

std::filesystem::path DocumentStore::Local(std::string_view server_path) const {
  // Leading slashes must go, because joining root_ with an absolute path would discard root_.
  // "/srv/a.txt" becomes root_/srv/a.txt.
  std::string_view rel = server_path;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return root_ / native(rel);
}

void DocumentStore::Put(std::string_view server_path, std::string_view bytes) {
  const std::filesystem::path p = Local(server_path);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  // Binary mode keeps Windows from turning \n into \r\n, which would change the digest. The
  // temporary stream closes at the end of this statement, so a Get that follows reads the flushed
  // bytes.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string DocumentStore::Get(std::string_view server_path) const {
  std::ifstream in(Local(server_path), std::ios::binary);
  std::ostringstream out;
  // An empty file and a missing one both end as an empty string, so callers that must tell them
  // apart test is_regular_file first.
  out << in.rdbuf();
  return out.str();
}

// n must be above 0: with 0 each part is empty, and a reader that advances by the part's length
// would not move.
void DocumentStore::SetChunkBytes(size_t n) {
  std::lock_guard lock(mu_);
  chunk_ = n;
}

void DocumentStore::BeforeChunk(std::function<void(const Json&)> fn) {
  std::lock_guard lock(mu_);
  beforeChunk_ = std::move(fn);
}

// An empty function removes the hook, since reply tests it before the call. Error replies do not
// pass through it.
void DocumentStore::Tamper(std::function<void(std::string_view, const Json&, Json&)> fn) {
  std::lock_guard lock(mu_);
  tamper_ = std::move(fn);
}

// Takes mu_ itself, and the mutex is not recursive, so callers must have released it before they
// call this.
AgentReply DocumentStore::reply(std::string_view method, const Json& params, Json out) {
  std::function<void(std::string_view, const Json&, Json&)> tamper;
  {
    std::lock_guard lock(mu_);
    tamper = tamper_;
  }
  if (tamper) tamper(method, params, out);
  return AgentReply::Result(out);
}

AgentReply DocumentStore::ReadFile(const Json& params) {
  const std::string path = StrAt(params, "path");
  if (!servable(path)) return AgentReply::Error(-32602, "invalid path");
  std::error_code ec;
  // A folder or a missing file gets an error here instead of passing for an empty file.
  if (!std::filesystem::is_regular_file(Local(path), ec)) return AgentReply::Error(-32000, "no such file: " + path);
  return reply("fs/readFile", params, Json{{"dataBase64", cloud::Base64Encode(Get(path), cloud::Base64Form::kStd)}});
}

AgentReply DocumentStore::Write(const Json& params) {
  const std::string path = StrAt(params, "path");
  if (!servable(path)) return AgentReply::Error(-32602, "invalid path");
  auto bytes = cloud::Base64Decode(StrAt(params, "dataBase64"), cloud::Base64Form::kStd);
  if (!bytes) return AgentReply::Error(-32602, "invalid dataBase64");
  {
    // The lock covers both the comparison and the Put, so of two writes based on the same old
    // content, the second finds the first one's digest and is refused, unless both left the bytes
    // the same.
    std::lock_guard lock(mu_);
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(Local(path), ec);
    // A missing file counts as empty content: a client creates one by sending the digest of zero
    // bytes. The digest is compared as text, so it must be lower-case hex.
    if (digestOf(exists ? Get(path) : std::string()) != StrAt(params, "sha256")) {
      return AgentReply::Error(-32000, "file changed on the server since it was read");
    }
    Put(path, *bytes);
  }
  // The digest of the new bytes is what the client has to send with its next write of this file.
  return reply("nolt/files/write", params, Json{{"sha256", digestOf(*bytes)}});
}

AgentReply DocumentStore::ReadChunk(const Json& params) {
  std::function<void(const Json&)> before;
  size_t chunk;
  {
    std::lock_guard lock(mu_);
    before = beforeChunk_;
    chunk = chunk_;
  }
  // Runs before the file is opened, so a change made by the hook already shows in this chunk. The
  // chunk size was copied earlier, so a new size set by the hook counts from the next request.
  if (before) before(params);
  const std::string path = StrAt(params, "path");
  if (!servable(path)) return AgentReply::Error(-32602, "invalid path");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(Local(path), ec)) return AgentReply::Error(-32000, "no such file: " + path);
  // The whole file is read again for each chunk, so the size, version and digest in a reply
  // describe the same bytes as its part. A change between chunks shows as another version.
  const std::string bytes = Get(path);
  const int64_t offset = NumAt(params, "offset");
  // An offset equal to the size is valid and gives an empty part with eof true, which is how an
  // empty file is answered at offset 0.
  if (offset < 0 || offset > int64_t(bytes.size())) return AgentReply::Error(-32602, "offset beyond the end of the file");
  const std::string digest = digestOf(bytes);
  // With 10 bytes and a chunk of 4, offsets 0 and 4 give 4 bytes each with eof false; offset 8
  // gives 2 bytes, and 8 + 2 == 10 sets eof.
  const std::string part = bytes.substr(size_t(offset), chunk);
  return reply("nolt/files/read", params,
               Json{{"totalBytes", bytes.size()},
                    {"version", "v-" + digest.substr(0, 16)},
                    {"sha256", digest},
                    {"offset", offset},
                    {"dataBase64", cloud::Base64Encode(part, cloud::Base64Form::kStd)},
                    {"eof", size_t(offset) + part.size() == bytes.size()}});
}

void InstallDocuments(TestAgent& agent, std::shared_ptr<DocumentStore> store) {
  auto params = [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    return p && p->is_object() ? *p : Json::object();
  };
  // Must be fetched before Handle installs the new handler under the same name, or the earlier one
  // could not be reached as the fallback.
  MethodHandler before = agent.Handler("fs/readFile");
  agent.Handle("fs/readFile", [store, params, before](const rpc::Message& m) {
    const Json p = params(m);
    std::error_code ec;
    // The store wins when it has the file. Without an earlier handler, ReadFile answers for a
    // missing file with its own error.
    if (before && !std::filesystem::is_regular_file(store->Local(StrAt(p, "path")), ec)) return before(m);
    return store->ReadFile(p);
  });
  agent.Handle("nolt/files/write", [store, params](const rpc::Message& m) { return store->Write(params(m)); });
  agent.Handle("nolt/files/read", [store, params](const rpc::Message& m) { return store->ReadChunk(params(m)); });
}

namespace {

// A layout of the agent: the week's orders as cards, a bar chart and tabs.
constexpr std::string_view kDemoLayout = R"HTML(<h2 style="margin:0 0 12px">Заказы за неделю</h2>
<div class="viz-grid">
  <div class="card"><div class="text-muted text-small">Заказов</div><div class="viz-stat-value">1 284</div><span class="viz-badge">+12 %</span></div>
  <div class="card"><div class="text-muted text-small">Выручка</div><div class="viz-stat-value">3,9 млн ₽</div><span class="viz-badge">+8 %</span></div>
  <div class="card"><div class="text-muted text-small">Отказы оплаты</div><div class="viz-stat-value text-destructive">2,1 %</div><span class="viz-badge">−0,4 п.</span></div>
</div>
<div class="card" style="margin-top:12px">
  <div class="nav" role="tablist">
    <button class="btn nav-link active" role="tab" aria-controls="days" aria-selected="true">По дням</button>
    <button class="btn nav-link" role="tab" aria-controls="share" aria-selected="false">По способам оплаты</button>
  </div>
  <div id="days" style="margin-top:12px">
    <svg viewBox="0 0 700 180" width="100%" height="180">
      <g fill="var(--viz-series-1)">
        <rect x="20" y="60" width="70" height="110" rx="6"/><rect x="120" y="40" width="70" height="130" rx="6"/>
        <rect x="220" y="80" width="70" height="90" rx="6"/><rect x="320" y="30" width="70" height="140" rx="6"/>
        <rect x="420" y="50" width="70" height="120" rx="6"/><rect x="520" y="100" width="70" height="70" rx="6"/>
        <rect x="620" y="110" width="70" height="60" rx="6"/>
      </g>
    </svg>
    <div class="viz-row text-muted text-small" style="justify-content:space-around"><span>пн</span><span>вт</span><span>ср</span><span>чт</span><span>пт</span><span>сб</span><span>вс</span></div>
  </div>
  <div id="share" hidden style="margin-top:12px">
    <div class="form-label">Карта<div class="progress"><div class="progress-bar" style="width:71%"></div></div></div>
    <div class="form-label" style="margin-top:8px">СБП<div class="progress"><div class="progress-bar" style="width:22%"></div></div></div>
    <div class="form-label" style="margin-top:8px">Наличные<div class="progress"><div class="progress-bar" style="width:7%"></div></div></div>
  </div>
</div>)HTML";

// A one-page report as a PDF: a title, a line of text and a bar chart.
std::string demoReport() {
  const std::string content =
      "BT /F1 26 Tf 56 760 Td (Shop backend: weekly orders) Tj ET\n"
      "BT /F1 13 Tf 56 730 Td (1284 orders, revenue 3.9 M RUB, payment failures 2.1 %) Tj ET\n"
      "0.30 0.62 0.88 rg 56 420 60 240 re f 136 420 60 280 re f 216 420 60 200 re f 296 420 60 300 re f\n"
      "376 420 60 260 re f 456 420 60 150 re f 0.27 0.72 0.49 rg 536 420 0 0 re f\n"
      "0.2 0.2 0.2 RG 1 w 50 420 m 530 420 l S\n"
      "BT /F1 11 Tf 70 400 Td (Mon      Tue      Wed      Thu      Fri      Sat) Tj ET\n";
  // Order matters: the entry at index i becomes PDF object i + 1, and references such as "4 0 R"
  // rely on it. The stream length is computed, so the content can be edited without adjusting it.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::size(objects); ++i) {
    // Recorded before the object is appended, so it is the byte where "N 0 obj" begins; the first
    // is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count includes entry 0, the head of the free list, so five objects give 6.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t off : offsets) {
    std::string n = std::to_string(off);
    // The format requires entries of exactly 20 bytes, so the offset is padded to ten digits (9
    // becomes "0000000009") and the space before the newline must stay.
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

std::string DemoLayoutMarker() {
  // The path in the JSON must match the one under which InstallDocumentsDemo puts the layout.
  return "\xEE\x88\x80visualize\xEE\x88\x82"
         R"({"path":"/srv/shop-backend/docs/orders.html","title":"Заказы за неделю"})"
         "\xEE\x88\x81";
}

std::shared_ptr<DocumentStore> InstallDocumentsDemo(TestAgent& agent) {
  auto store = std::make_shared<DocumentStore>();
  // The files are written before the handlers are installed, so no request through them meets a
  // half-filled folder.
  store->Put("/srv/shop-backend/docs/README.md", kDemoGuide);
  store->Put("/srv/shop-backend/docs/notes.txt", kDemoNotes);
  store->Put("/srv/shop-backend/deploy.sh", kDemoScript);
  store->Put("/srv/shop-backend/docs/orders.html", kDemoLayout);
  store->Put("/srv/shop-backend/docs/report.pdf", demoReport());
  InstallDocuments(agent, store);
  return store;
}

}  // namespace nolt::testpeer
