// The agent's document methods over a local folder that stands for the
// server's file system: "fs/readFile", "nolt/files/write" (checked against
// the digest the desktop read) and "nolt/files/read" (chunked, with a
// version per file content). Tests shape the replies through the hooks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "peer/peer_agent.h"

namespace nolt::testpeer {

class DocumentStore {
 public:
  // Serves root as "/"; a store made without a root owns a new temporary
  // folder, removed with the store.
  explicit DocumentStore(std::filesystem::path root = {});
  ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The local file that a server path names.
  std::filesystem::path Local(std::string_view server_path) const;
  // Writes a file under a server path, making its folders.
  void Put(std::string_view server_path, std::string_view bytes);
  // The bytes under a server path, empty when there is no such file.
  std::string Get(std::string_view server_path) const;

  // Most bytes of one "nolt/files/read" reply (512 KiB unless set).
  void SetChunkBytes(size_t n);
  // Runs before each chunk is read, outside the store's lock, with the
  // request's params (a test changes the file between chunks here).
  void BeforeChunk(std::function<void(const Json& params)> fn);
  // Changes every reply object of a method before it is sent.
  void Tamper(std::function<void(std::string_view method, const Json& params, Json& reply)> fn);

  AgentReply ReadFile(const Json& params);
  AgentReply Write(const Json& params);
  AgentReply ReadChunk(const Json& params);

 private:
  AgentReply reply(std::string_view method, const Json& params, Json out);
  std::filesystem::path root_;
  bool owned_ = false;
  mutable std::mutex mu_;
  size_t chunk_ = 524288;                                        // guarded by mu_
  std::function<void(const Json&)> beforeChunk_;                 // guarded by mu_
  std::function<void(std::string_view, const Json&, Json&)> tamper_;  // guarded by mu_
};

// Serves the three methods on agent from a new store over a temporary
// folder holding a few demo files, which it returns. A read of a path the
// folder lacks goes to the "fs/readFile" handler set before, if any.
std::shared_ptr<DocumentStore> InstallDocumentsDemo(TestAgent& agent);
// A layout reference to the demo's orders dashboard, for an answer.
std::string DemoLayoutMarker();
// A Markdown link to the demo's guide, for the demo dialogues' answers.
inline constexpr std::string_view kDemoGuideLink = "[docs/README.md](/srv/shop-backend/docs/README.md)";
// As InstallDocumentsDemo with the given store and no demo files.
void InstallDocuments(TestAgent& agent, std::shared_ptr<DocumentStore> store);

}  // namespace nolt::testpeer
