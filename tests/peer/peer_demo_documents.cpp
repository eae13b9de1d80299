#include "peer/peer_demo_documents.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "remote/cloud/cloud_encoding.h"

namespace nolt::testpeer {
namespace {

std::string digestOf(std::string_view b) { return cloud::HexLower(cloud::Sha256(b)); }

// A server path the store serves: absolute, no NUL, no "." or ".." element.
bool servable(std::string_view p) {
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
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "nolt-peer-files-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      root_ = pattern;
      owned_ = true;
    }
  }
}

DocumentStore::~DocumentStore() {
  if (owned_) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

std::filesystem::path DocumentStore::Local(std::string_view server_path) const {
  std::string_view rel = server_path;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return root_ / std::filesystem::path(std::string(rel));
}

void DocumentStore::Put(std::string_view server_path, std::string_view bytes) {
  const std::filesystem::path p = Local(server_path);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string DocumentStore::Get(std::string_view server_path) const {
  std::ifstream in(Local(server_path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void DocumentStore::SetChunkBytes(size_t n) {
  std::lock_guard lock(mu_);
  chunk_ = n;
}

void DocumentStore::BeforeChunk(std::function<void(const Json&)> fn) {
  std::lock_guard lock(mu_);
  beforeChunk_ = std::move(fn);
}

void DocumentStore::Tamper(std::function<void(std::string_view, const Json&, Json&)> fn) {
  std::lock_guard lock(mu_);
  tamper_ = std::move(fn);
}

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
  if (!std::filesystem::is_regular_file(Local(path), ec)) return AgentReply::Error(-32000, "no such file: " + path);
  return reply("fs/readFile", params, Json{{"dataBase64", cloud::Base64Encode(Get(path), cloud::Base64Form::kStd)}});
}

AgentReply DocumentStore::Write(const Json& params) {
  const std::string path = StrAt(params, "path");
  if (!servable(path)) return AgentReply::Error(-32602, "invalid path");
  auto bytes = cloud::Base64Decode(StrAt(params, "dataBase64"), cloud::Base64Form::kStd);
  if (!bytes) return AgentReply::Error(-32602, "invalid dataBase64");
  {
    std::lock_guard lock(mu_);
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(Local(path), ec);
    if (digestOf(exists ? Get(path) : std::string()) != StrAt(params, "sha256")) {
      return AgentReply::Error(-32000, "file changed on the server since it was read");
    }
    Put(path, *bytes);
  }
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
  if (before) before(params);
  const std::string path = StrAt(params, "path");
  if (!servable(path)) return AgentReply::Error(-32602, "invalid path");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(Local(path), ec)) return AgentReply::Error(-32000, "no such file: " + path);
  const std::string bytes = Get(path);
  const int64_t offset = NumAt(params, "offset");
  if (offset < 0 || offset > int64_t(bytes.size())) return AgentReply::Error(-32602, "offset beyond the end of the file");
  const std::string digest = digestOf(bytes);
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
  MethodHandler before = agent.Handler("fs/readFile");
  agent.Handle("fs/readFile", [store, params, before](const rpc::Message& m) {
    const Json p = params(m);
    std::error_code ec;
    if (before && !std::filesystem::is_regular_file(store->Local(StrAt(p, "path")), ec)) return before(m);
    return store->ReadFile(p);
  });
  agent.Handle("nolt/files/write", [store, params](const rpc::Message& m) { return store->Write(params(m)); });
  agent.Handle("nolt/files/read", [store, params](const rpc::Message& m) { return store->ReadChunk(params(m)); });
}

std::shared_ptr<DocumentStore> InstallDocumentsDemo(TestAgent& agent) {
  auto store = std::make_shared<DocumentStore>();
  store->Put("/srv/shop-backend/docs/README.md", kDemoGuide);
  store->Put("/srv/shop-backend/docs/notes.txt", kDemoNotes);
  store->Put("/srv/shop-backend/deploy.sh", kDemoScript);
  InstallDocuments(agent, store);
  return store;
}

}  // namespace nolt::testpeer
