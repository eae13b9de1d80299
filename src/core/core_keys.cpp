#include "core/core_keys.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "core/live/live_message_text.h"
#include "platform/random.h"

namespace nolt::core {

namespace {

constexpr std::string_view kNewChatTitle = "Новый чат";
constexpr std::string_view kDefaultQuestionHeadline = "Codex ждёт ответа";
constexpr std::string_view kFileChangeHeadline = "Разрешить изменения файлов?";
constexpr std::string_view kCommandHeadline = "Разрешить команду?";
// The most of a name or first line a dialogue's title carries, and of a
// reason or question a request's headline: both are made in every frame that
// shows them, in several places, and a server may send megabytes. Data and
// Params keep the whole text.
constexpr size_t kTitleBytes = 1024;
constexpr size_t kHeadlineBytes = 4096;

// s when it fits max bytes, else its whole characters in max bytes and "…".
std::string bounded(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  return std::string(TrimSpace(CutBytes(s, max))) + "…";
}

// Shell wrappers tried in order; the first that prefixes the command is removed.
constexpr std::array<std::string_view, 12> kShellWrappers = {
    "/usr/bin/bash -lc ", "/usr/bin/bash -c ", "/bin/bash -lc ", "/bin/bash -c ",
    "/usr/bin/zsh -lc ",  "/bin/zsh -lc ",     "/bin/sh -lc ",   "/bin/sh -c ",
    "/usr/bin/sh -c ",    "bash -lc ",         "bash -c ",       "sh -c ",
};

bool IsQuestionMethod(std::string_view method) {
  return method == kMethodToolUserInput || method == kMethodQuestionsAnswer;
}

bool HasCallbackKey(std::string_view method) {
  return method == kMethodCommandApproval || method == kMethodFileChangeApproval ||
         method == kMethodToolUserInput;
}

void FillRandom(unsigned char* buf, size_t len) {
  if (platform::FillRandom({buf, len})) return;
  // No usable random source: identifiers would repeat, so stop here.
  std::fprintf(stderr, "Nolt: нет источника случайных чисел\n");
  std::abort();
}

}  // namespace

ThreadData& ThreadData::operator=(const ThreadData& other) {
  if (this != &other) {
    json_ = other.json_;
    read();
  }
  return *this;
}

ThreadData& ThreadData::operator=(ThreadData&& other) noexcept {
  if (this != &other) {
    json_ = std::move(other.json_);
    read();
    other.read();
  }
  return *this;
}

ThreadData& ThreadData::operator=(Json json) {
  json_ = std::move(json);
  fit();
  read();
  return *this;
}

void ThreadData::Set(std::string_view name, Json value) {
  if (!json_.is_object()) json_ = Json::object();
  json_[std::string(name)] = std::move(value);
  read();
}

const Json& ThreadData::operator[](std::string_view name) const {
  static const Json kNull;
  const Json* m = Member(json_, name);
  return m != nullptr ? *m : kNull;
}

void ThreadData::fit() {
  if (!json_.is_object()) return;
  auto& members = json_.get_ref<Json::object_t&>();
  if (members.capacity() > members.size()) members.shrink_to_fit();
}

void ThreadData::read() {
  id_ = StrViewAt(json_, "id");
  const std::string_view cwd = StrViewAt(json_, "cwd");
  folder_ = cwd.empty() ? std::string_view("/") : cwd;
  updatedAt_ = looseUpdatedAt_ = 0;
  if (const Json* at = Member(json_, "updatedAt")) {
    updatedAt_ = looseUpdatedAt_ = Num(*at);
    if (at->is_string()) {
      const std::string& s = at->get_ref<const std::string&>();
      int64_t n = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      looseUpdatedAt_ = ec == std::errc() && end == s.data() + s.size() ? n : 0;
    }
  }
  const Json* status = ObjAt(json_, "status");
  active_ = status != nullptr && StrViewAt(*status, "type") == "active";
}

std::string Thread::ID() const { return std::string(Data.ID()); }

std::string Thread::Key() const {
  const std::string_view id = Data.ID();
  if (Runtime == kClaudeRuntime) {
    std::string key;
    key.reserve(kClaudeRuntime.size() + ServerID.size() + id.size() + 2);
    key += kClaudeRuntime;
    key += ':';
    key += ServerID;
    key += ':';
    key += id;
    return key;
  }
  return ThreadKey(ServerID, id);
}

std::string Thread::Title() const {
  if (auto trimmed = TrimSpace(StrViewAt(Data, "name")); !trimmed.empty()) return bounded(trimmed, kTitleBytes);
  const std::string shown = ParseUserMessage(StrViewAt(Data, "preview")).text;
  std::string_view first = shown;
  if (auto pos = first.find_first_of("\r\n"); pos != std::string_view::npos) first = first.substr(0, pos);
  if (auto trimmed = TrimSpace(first); !trimmed.empty()) return bounded(trimmed, kTitleBytes);
  return std::string(kNewChatTitle);
}

std::string Request::Key() const {
  std::string key = ServerID;
  key += '\0';
  key += ID.bytes();
  return key;
}

void Request::MakeCallbackKey() {
  callback_.clear();
  if (!HasCallbackKey(Method)) return;
  if (TrimSpace(StrViewAt(Params, "itemId")).empty()) return;
  std::string key = ServerID;
  key += '\0';
  key += std::to_string(Generation);
  key += '\0';
  key += Method;
  key += '\0';
  WriteOptions opts;
  opts.sort_keys = true;
  key += WriteJson(Params, opts);
  callback_ = std::move(key);
}

std::string Request::Headline() const {
  if (IsQuestionMethod(Method)) {
    if (const Json* questions = ArrAt(Params, "questions")) {
      for (const Json& q : *questions) {
        if (!q.is_object()) continue;
        if (auto text = TrimSpace(StrViewAt(q, "question")); !text.empty()) return bounded(text, kHeadlineBytes);
      }
    }
    return std::string(kDefaultQuestionHeadline);
  }
  if (auto trimmed = TrimSpace(StrViewAt(Params, "reason")); !trimmed.empty()) return bounded(trimmed, kHeadlineBytes);
  if (Method == kMethodFileChangeApproval) return std::string(kFileChangeHeadline);
  return std::string(kCommandHeadline);
}

std::pair<std::string_view, std::string_view> SplitKey(std::string_view key) {
  const size_t pos = key.find('\0');
  if (pos == std::string_view::npos) return {key, {}};
  return {key.substr(0, pos), key.substr(pos + 1)};
}

std::string ThreadKey(std::string_view server_id, std::string_view thread_id) {
  std::string key;
  key.reserve(server_id.size() + thread_id.size() + 1);
  key += server_id;
  key += '\0';
  key += thread_id;
  return key;
}

namespace {
constexpr std::string_view kClaudePrefix = "claude-sdk-v1:";
constexpr std::string_view kCloudPrefix = "cloud:";
}  // namespace

std::string ClaudeKey(std::string_view server_id, std::string_view session_id) {
  std::string key(kClaudePrefix);
  key += server_id;
  key += ':';
  key += session_id;
  return key;
}

bool IsClaudeKey(std::string_view key) { return key.starts_with(kClaudePrefix); }

std::pair<std::string, std::string> SplitClaudeKey(std::string_view key) {
  if (key.size() <= kClaudePrefix.size() || !key.starts_with(kClaudePrefix)) return {};
  const std::string_view rest = key.substr(kClaudePrefix.size());
  // Local identifiers of relay servers are "cloud:" and a digest: that colon
  // belongs to the server part.
  const size_t colon = rest.find(':', rest.starts_with(kCloudPrefix) ? kCloudPrefix.size() : 0);
  if (colon == std::string_view::npos) return {};
  return {std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

std::string ProjectKey(std::string_view server_id, std::string_view path) { return ThreadKey(server_id, path); }

std::string ProjectName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty()) return "/";
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos + 1));
}

std::string DisplayCommand(std::string_view command) {
  const std::string_view trimmed = TrimSpace(command);
  for (std::string_view prefix : kShellWrappers) {
    if (!trimmed.starts_with(prefix)) continue;
    std::string_view rest = TrimSpace(trimmed.substr(prefix.size()));
    if (rest.size() > 1 && (rest.front() == '"' || rest.front() == '\'')) {
      const char quote = rest.front();
      rest.remove_prefix(1);
      if (!rest.empty() && rest.back() == quote) rest.remove_suffix(1);
    }
    rest = TrimSpace(rest);
    if (!rest.empty()) return std::string(rest);
    break;  // only the first matching wrapper is tried
  }
  return std::string(trimmed);
}

std::string cloudRandom() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<unsigned char, 8> bytes{};
  FillRandom(bytes.data(), bytes.size());
  std::string out;
  out.reserve(16);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

std::string newID(Clock& clock) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch()).count();
  return std::to_string(nanos) + "-" + cloudRandom();
}

}  // namespace nolt::core
