// The direct send of a message with files: local files are uploaded and the
// turn is sent in one go (the new-task start and voice messages use it).
#include <algorithm>
#include <cstdio>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/drafts/drafts_remote.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// The direct send waits this long per call for a lost connection to return.
constexpr Duration kConnectionWait = std::chrono::seconds(20);
constexpr Duration kConnectionPoll = std::chrono::milliseconds(250);
constexpr Duration kDirectSendTimeout = std::chrono::seconds(45);
constexpr std::string_view kConnectionLost = "Связь потеряна · ждём подключения для продолжения передачи…";
constexpr std::string_view kUpdateAgent = "для вложений обновите агент на сервере до 0.4.2 или новее";

template <class... Args>
std::string format(const char* f, Args... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

}  // namespace

Result<Json> Core::waitingAttachmentCall(const std::string& server_id, const StatusFn& status, std::string_view suffix,
                                         const Json& params, Duration timeout) {
  const TimePoint deadline = clock_->Now() + std::min(timeout, kConnectionWait);
  for (;;) {
    auto link = hostLink(server_id);
    if (link) {
      auto raw = link->client->CallTimeout(std::string(kAttachmentMethodPrefix) + std::string(suffix),
                                           RawJson::Of(params), timeout);
      if (!raw) return Fail(raw.error());
      if (raw->empty()) return Json::object();
      auto parsed = raw->Parse();
      if (!parsed) return Fail(parsed.error());
      return parsed->is_object() ? *parsed : Json::object();
    }
    if (clock_->Now() >= deadline) return Fail(Error::Wrap("соединение с сервером не восстановилось", link.error()));
    if (status) status(std::string(kConnectionLost));
    if (auto st = Sleep(ctx, kConnectionPoll); !st) return Fail(st.error());  // shutdown
  }
}

Status Core::SendFiles(const std::string& key, const std::string& text, const std::vector<std::string>& paths,
                       const std::string& model, const std::vector<std::string>& images, const std::string& effort,
                       const StatusFn& status) {
  return sendFiles(key, text, paths, status, SendOptions{images, model, effort, {}});
}

Status Core::SendFilesAsText(const std::string& key, const std::string& text, const std::vector<std::string>& paths,
                             const std::string& model, const std::vector<std::string>& images,
                             const std::string& effort, const StatusFn& status) {
  return sendFilesAsText(key, text, paths, status, SendOptions{images, model, effort, {}});
}

Status Core::sendFiles(const std::string& key, const std::string& text, const std::vector<std::string>& paths,
                       const StatusFn& status, const SendOptions& options) {
  if (SlashInput(text).is_command) return Fail(SlashRefusalError());
  return sendFilesAsText(key, text, paths, status, options);
}

Status Core::sendFilesAsText(const std::string& key, const std::string& raw_text,
                             const std::vector<std::string>& paths, const StatusFn& status,
                             const SendOptions& options) {
  const std::string text(TrimSpace(raw_text));
  std::vector<Json> items;
  if (paths.empty()) {
    if (options.extra.empty()) {
      return turns()->sendWithImagesAsText(key, text, options.images, options.model, options.effort);
    }
    if (!text.empty()) items.push_back(TextItem(text));
    for (const Json& item : options.extra) items.push_back(item);
    for (const std::string& png : options.images) items.push_back(InlinePNGItem(png));
    return turns()->sendInputIdentityWithIntent(key, std::move(items), options.model, kDirectSendTimeout,
                                                options.effort, newID(*clock_), nullptr);
  }

  if (auto st = CheckAttachments(paths); !st) return st;
  const auto [server_view, thread] = SplitKey(key);
  const std::string server_id(server_view);
  if (auto link = hostLink(server_id); !link) return Fail(link.error());
  UploadCall call = [&](std::string_view suffix, const Json& params, Duration timeout) {
    return waitingAttachmentCall(server_id, status, suffix, params, timeout);
  };

  auto caps = retryAttachment(ctx, call, "capabilities", Json::object(), kCapabilitiesTimeout);
  if (!caps) {
    if (IsRPCError(caps.error()) && IsUnsupported(caps.error())) return Fail(std::string(kUpdateAgent));
    return Fail(Error::Wrap("не удалось получить параметры передачи", caps.error()));
  }
  if (NumAt(*caps, "version") != 1) return Fail(std::string(kUpdateAgent));
  if (const int64_t limit = NumAt(*caps, "maxFileBytes"); limit > 0) {
    for (const std::string& path : paths) {
      const auto info = platform::Inspect(path);
      if (!info || info->kind == platform::PathKind::kMissing) continue;  // not checked here
      if (info->size > limit) {
        return Fail(format("старый агент ограничивает файл %s размером %lld МБ — обновите агент для отправки больших "
                           "файлов",
                           BaseName(path).c_str(), static_cast<long long>(limit / 1048576)));
      }
    }
  }

  if (!text.empty()) items.push_back(TextItem(text));
  const int n = static_cast<int>(paths.size());
  for (int i = 0; i < n; ++i) {
    const std::string name = BaseName(paths[i]);
    auto src = FileSource::Open(paths[i]);
    if (!src) return Fail(src.error());
    auto size = (*src)->Size();
    if (!size) return Fail(size.error());
    auto say = [&](const std::string& line) {
      if (status) status(line);
    };
    say(format("Проверка файла %d/%d…", i + 1, n));
    const std::string mime = FileMime(name);
    ProgressFn progress = [&](int percent) { say(format("Передача файла %d/%d · %d%%", i + 1, n, percent)); };
    UploadedIdentity sent;
    auto path = uploadAttachment(ctx, call, thread, name, mime, **src, *size, progress, &sent);
    src->reset();
    if (!path) return Fail(Error::Wrap("передача " + name, path.error()));
    // The agent's path must have the shape of its attachment store.
    remoteDraftFile check{sent.id, name, mime, *size, sent.sha256, *path, true};
    if (!validRemoteDraft(thread, "check", "", {check}, 1, 0)) {
      return Fail(Error::Wrap("передача " + name, Error::New("сервер не подтвердил файл")));
    }
    items.push_back(IsImageFile(name) ? LocalImageItem(*path) : TextItem(AttachmentLine(name, *size, *path)));
  }
  for (const std::string& png : options.images) items.push_back(InlinePNGItem(png));
  if (status) status("Отправка…");
  for (const Json& item : options.extra) items.push_back(item);
  return turns()->sendInputIdentityWithIntent(key, std::move(items), options.model, kDirectSendTimeout, options.effort,
                                              newID(*clock_), nullptr);
}

}  // namespace nolt::core
