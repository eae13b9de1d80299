// Draft files: attaching local files and pasted images to a draft, uploading
// each in the background as soon as the server mirrors drafts, removing with
// a cancel on the server, and retrying.
#include <set>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/drafts/drafts_remote.h"
#include "core/core_files.h"
#include "platform/local_time.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// Pasted images live in this folder, one subfolder each. ownedCopy and sweepDraftCopies find them
// by this name.
constexpr std::string_view kPastedFolder = "draft-files";
constexpr std::string_view kUploadFailed = "Не удалось передать файл";
constexpr std::string_view kFileChanged = "Файл изменился, прикрепите его заново";
constexpr std::string_view kServerRefusedFile = "Сервер не подтвердил файл";

// A draft file record for a local file, read once for its digest.
Result<DraftFile> describeFile(const std::string& path) {
  auto src = FileSource::Open(path);
  if (!src) return Fail(src.error());
  auto size = (*src)->Size();
  if (!size) return Fail(size.error());
  auto digest = DigestSource(**src);
  if (!digest) return Fail(digest.error());
  DraftFile f;
  f.Name = BaseName(path);
  f.Mime = FileMime(f.Name);
  f.SHA256 = digest->sha256;
  // Made from digest, name and type, not from the path: the same content under the same name in
  // two folders is one file, while a renamed copy is another.
  f.ID = FileIdentifier(f.SHA256, f.Name, f.Mime);
  f.Bytes = *size;
  f.Local = path;
  return f;
}

// An empty reply or one that is not an object becomes an empty object, so callers can look up
// members directly. Only a failed call or unreadable JSON is an error.
Result<Json> callAttachment(const HostLink& link, std::string_view suffix, const Json& params, Duration timeout) {
  auto raw = link.client->CallTimeout(std::string(kAttachmentMethodPrefix) + std::string(suffix), RawJson::Of(params),
                                      timeout);
  if (!raw) return Fail(raw.error());
  if (raw->empty()) return Json::object();
  auto parsed = raw->Parse();
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Json::object();
  return parsed;
}

}  // namespace

Result<Json> Core::attachmentCall(const std::string& server_id, std::string_view suffix, const Json& params,
                                  Duration timeout) {
  auto link = hostLink(server_id);
  if (!link) return Fail(link.error());
  return callAttachment(*link, suffix, params, timeout);
}

Status Core::AttachDraftFiles(const std::string& key, const std::vector<std::string>& paths) {
  return attachDraftFilesAs(key, paths, false);
}

// The files are read and hashed before Mu is taken, because that can be slow. One bad path fails
// the whole batch before the draft is touched.
Status Core::attachDraftFilesAs(const std::string& key, const std::vector<std::string>& paths, bool pasted) {
  if (auto st = CheckAttachments(paths); !st) return st;
  std::vector<DraftFile> added;
  for (const std::string& path : paths) {
    auto f = describeFile(path);
    if (!f) return Fail(f.error());
    f->Pasted = pasted;
    added.push_back(std::move(*f));
  }
  {
    std::unique_lock lock(Mu);
    core::Draft& d = draftLocked(key);
    // Works on a copy, so that a refusal below leaves the draft as it was.
    std::vector<DraftFile> files = d.Files;
    if (pasted) {
      // Checked again here: another paste may have landed since the first look.
      int64_t total = 0;
      // Of the files already there only pasted ones count toward the limit; every new one does.
      for (const DraftFile& f : files) total += f.Pasted ? f.Bytes : 0;
      for (const DraftFile& f : added) total += f.Bytes;
      if (total > kMaxInlineImageBytes) return Fail("изображения больше 6 МБ вместе");
    }
    for (DraftFile& f : added) {
      bool known = false;
      // files grows as the loop runs, so a repeat within the same batch is found too. The record
      // already there wins, with its upload state.
      for (const DraftFile& have : files) known = known || have.ID == f.ID;
      if (!known) files.push_back(std::move(f));
    }
    // Counted after the repeats are dropped: a draft with 10 files accepts one of them again.
    if (files.size() > kMaxDraftFiles) {
      char text[96];
      std::snprintf(text, sizeof text, "не больше %d файлов в одном сообщении", static_cast<int>(kMaxDraftFiles));
      return Fail(text);
    }
    d.Files = std::move(files);
    draftChangedLocked(key, d);  // also when every file was a repeat
  }
  // Has to follow the release of Mu, which startDraftUploads locks itself.
  startDraftUploads(key);
  return Ok();
}

Status Core::AttachDraftPNG(const std::string& key, std::string_view png) {
  if (png.empty()) return Fail("пустое изображение");
  {
    // A first look that refuses too large a paste before anything is written to disk;
    // attachDraftFilesAs has the final say under the exclusive lock.
    std::shared_lock lock(Mu);
    int64_t total = static_cast<int64_t>(png.size());
    if (auto it = state.Drafts.find(key); it != state.Drafts.end()) {
      for (const DraftFile& f : it->second.Files) {
        if (f.Pasted) total += f.Bytes;
      }
    }
    if (total > kMaxInlineImageBytes) return Fail("изображения больше 6 МБ вместе");
  }
  Result<std::string> base = path_.empty() ? TempFolder() : FolderOf(path_);
  if (!base) return Fail(base.error());
  // Each paste gets a folder of its own, so two in the same second can have the same file name.
  auto folder_made = MakePrivateFolder(JoinPath(*base, kPastedFolder), "p-");
  if (!folder_made) return Fail(folder_made.error());
  const std::string folder = *folder_made;
  const std::tm tm = platform::LocalTime(std::chrono::system_clock::to_time_t(clock_->Now()));
  char name[96];
  // tm_year counts from 1900 and tm_mon from 0. A paste on 2 March 2024 at 09:05:07 is named
  // "Снимок экрана 2024-03-02 09-05-07.png".
  std::snprintf(name, sizeof name, "Снимок экрана %04d-%02d-%02d %02d-%02d-%02d.png", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string file = JoinPath(folder, name);
  if (auto st = WriteNewFile(file, png); !st) {
    RemoveEmptyFolder(folder);
    return st;
  }
  // When the draft refuses the image, the copy just written is removed along with its folder.
  if (auto st = attachDraftFilesAs(key, {file}, true); !st) {
    (void)RemoveFile(file);
    RemoveEmptyFolder(folder);
    return st;
  }
  return Ok();
}

void Core::RemoveDraftFile(const std::string& key, const std::string& file_id) {
  bool cancel = false;
  DraftFile removed;
  {
    std::unique_lock lock(Mu);
    core::Draft& d = draftLocked(key);
    auto it = std::find_if(d.Files.begin(), d.Files.end(), [&](const DraftFile& f) { return f.ID == file_id; });
    if (it == d.Files.end()) return;
    // Once Path is set the upload is complete and there is nothing to cancel.
    cancel = it->Uploading && it->Path.empty();
    // Copied before the erase, which invalidates the iterator.
    removed = *it;
    d.Files.erase(it);
    draftChangedLocked(key, d);
  }
  // Runs after the file has left the draft, or its copy would still count as held, and after Mu is
  // released, because discardCopies locks it.
  discardCopies(key, {removed});
  if (!cancel) return;
  // The upload task stops at its next call, because the file is gone.
  goDraft([this, key, file_id] {
    const auto [server, thread] = SplitKey(key);
    Json params = Json::object();
    params["threadId"] = std::string(thread);
    params["id"] = file_id;
    (void)attachmentCall(std::string(server), "cancel", params, kCancelTimeout);
  });
}

// Decides what discardCopies may delete: only a file one folder deep in the paste folder, or in a
// temporary folder with the prefix SaveTempCopy uses. For data folder "/data",
// "/data/draft-files/p-1/a.png" matches and "/home/a.png" does not, so a user's own attached file
// stays on disk.
bool Core::ownedCopy(const std::string& local) const {
  if (!platform::IsAbsolutePath(local)) return false;
  const std::string folder = FolderOf(local);
  const std::string parent = FolderOf(folder);
  const Result<std::string> tmp = TempFolder();
  const Result<std::string> data = path_.empty() ? tmp : FolderOf(path_);
  if (data && parent == JoinPath(*data, kPastedFolder)) return true;
  // Joining "x" and taking the folder again puts the temporary folder in the same form as parent,
  // so the two can be compared as text.
  return tmp && parent == FolderOf(JoinPath(*tmp, "x")) && BaseName(folder).starts_with(kTempCopyPrefix);
}

void Core::discardCopies(const std::string& key, const std::vector<DraftFile>& files) {
  std::vector<std::string> gone;
  {
    std::shared_lock lock(Mu);
    // Nothing is deleted while this draft is being sent. Pasted copies left behind here go in a
    // later sweepDraftCopies, once no draft holds them.
    if (auto it = state.Drafts.find(key); it != state.Drafts.end() && it->second.Sending) return;
    // Covers the files of every dialogue, since one copy may be attached in several. The views
    // point into state and are valid only under the lock, which is why gone holds strings of its
    // own.
    std::set<std::string_view> held;
    for (const auto& [k, d] : state.Drafts) {
      for (const DraftFile& f : d.Files) held.insert(f.Local);
    }
    for (const DraftFile& f : files) {
      if (ownedCopy(f.Local) && !held.contains(f.Local)) gone.push_back(f.Local);
    }
  }
  // The disk work is done without the lock.
  for (const std::string& path : gone) {
    (void)RemoveFile(path);
    RemoveEmptyFolder(FolderOf(path));
  }
}

void Core::sweepDraftCopies() {
  if (path_.empty()) return;
  const std::string folder = JoinPath(FolderOf(path_), kPastedFolder);
  // Full strings, unlike in discardCopies, because the set is used after Mu is released.
  std::set<std::string> held;
  {
    std::shared_lock lock(Mu);
    for (const auto& [k, d] : state.Drafts) {
      for (const DraftFile& f : d.Files) held.insert(f.Local);
    }
  }
  auto subs = platform::ListFolder(folder);
  if (!subs) return;
  for (const platform::FolderEntry& sub : *subs) {
    if (sub.kind != PathKind::kFolder) continue;  // links are not followed
    const std::string dir = JoinPath(folder, sub.name);
    auto entries = platform::ListFolder(dir);
    if (!entries) continue;
    for (const platform::FolderEntry& entry : *entries) {
      const std::string p = JoinPath(dir, entry.name);
      // Only entries that no draft names are removed; a folder inside a paste folder is left
      // alone.
      if (!held.contains(p) && entry.kind != PathKind::kFolder) (void)RemoveFile(p);
    }
    RemoveEmptyFolder(dir);
  }
}

Result<std::string> SaveTempCopy(std::string_view name, UploadSource& src) {
  const Result<std::string> tmp = TempFolder();
  if (!tmp) return Fail(tmp.error());
  const std::string base = BaseName(name);
  // Only the last part of the name is used, and names that stand for a folder are refused, so the
  // copy lands inside the new folder.
  if (base.empty() || base == "." || base == ".." || base == "/") return Fail("недопустимое имя файла");
  // The prefix is what lets ownedCopy recognise the copy later.
  auto folder = MakePrivateFolder(*tmp, kTempCopyPrefix);
  if (!folder) return Fail(folder.error());
  const std::string path = JoinPath(*folder, base);
  if (auto st = WriteNewFileFrom(path, [&src](char* buf, size_t n) { return src.Read(buf, n); }); !st) {
    RemoveEmptyFolder(*folder);
    return Fail(st.error());
  }
  return path;
}

void Core::RetryDraftFile(const std::string& key, const std::string& file_id) {
  {
    std::unique_lock lock(Mu);
    core::Draft& d = draftLocked(key);
    for (DraftFile& f : d.Files) {
      // startDraftUploads passes over files with an error, so clearing it is what makes the file
      // eligible again. Other files still waiting in the draft start along with it.
      if (f.ID == file_id) f.Error.clear();
    }
  }
  startDraftUploads(key);
}

void Core::startDraftUploads(const std::string& key) {
  std::vector<DraftFile> copies;
  {
    std::unique_lock lock(Mu);
    const std::string server_id(SplitKey(key).first);
    auto link = hostLinkLocked(server_id);
    // Without a link or draft support the files simply wait, with no error set, and a later call
    // picks them up.
    if (!link || !link->host->draftSupported || link->host->draftUnsupported) return;
    core::Draft& d = draftLocked(key);
    // No upload starts while the draft is being sent or the outcome of a send is unknown.
    if (d.Sending || d.Uncertain) return;
    for (DraftFile& f : d.Files) {
      // Skips files already uploaded, files from another device with no local copy, uploads in
      // progress and failed ones.
      if (!f.Path.empty() || f.Local.empty() || f.Uploading || !f.Error.empty()) continue;
      // Set under the same lock as the test above, so two calls at once cannot start one file
      // twice.
      f.Uploading = true;
      copies.push_back(f);
    }
    changed(false);
  }
  // Each task gets its own copy of the record, because d.Files may change or move once the lock is
  // gone.
  for (DraftFile& f : copies) {
    goDraft([this, key, f = std::move(f)] { uploadDraftFile(key, f); });
  }
}

// Runs as a background task. It looks the file up by ID each time it takes Mu and keeps no
// reference into the draft in between, since the user may edit or remove it during the upload.
void Core::uploadDraftFile(const std::string& key, const DraftFile& file) {
  const auto [server_view, thread] = SplitKey(key);
  const std::string server_id(server_view);
  auto hasFile = [&](const core::Draft& d) {
    for (const DraftFile& f : d.Files) {
      if (f.ID == file.ID) return true;
    }
    return false;
  };
  // Looks up the file and the link again before each step: a removed file ends the upload at its
  // next call, and a link replaced meanwhile is used from then on. The call itself runs without
  // the lock.
  UploadCall call = [&](std::string_view suffix, const Json& params, Duration timeout) -> Result<Json> {
    HostLink link;
    {
      std::shared_lock lock(Mu);
      auto it = state.Drafts.find(key);
      if (it == state.Drafts.end() || !hasFile(it->second)) return Fail(Error::Canceled());  // removed meanwhile
      auto got = hostLinkLocked(server_id);
      if (!got) return Fail(got.error());
      link = *got;
    }
    return callAttachment(link, suffix, params, timeout);
  };
  ProgressFn progress = [&](int percent) {
    std::unique_lock lock(Mu);
    auto it = state.Drafts.find(key);
    if (it == state.Drafts.end()) return;
    for (DraftFile& f : it->second.Files) {
      if (f.ID == file.ID) f.Progress = percent;
    }
    changed(false);
  };
  auto path = uploadDraftAttachment(call, thread, progress, file);
  {
    std::unique_lock lock(Mu);
    auto it = state.Drafts.find(key);
    if (it == state.Drafts.end()) return;
    core::Draft& d = it->second;
    bool recorded = false;
    for (DraftFile& f : d.Files) {
      // If the file was removed during the upload nothing matches, recorded stays false and the
      // result is dropped.
      if (f.ID != file.ID) continue;
      f.Uploading = false;
      if (!path) {
        // The draft keeps this general text rather than the cause. While it is set,
        // startDraftUploads skips the file until RetryDraftFile clears it.
        f.Error = std::string(kUploadFailed);
      } else {
        f.Path = *path;
        f.Available = true;
        f.Progress = 100;
        recorded = true;
      }
    }
    // Only a new server path counts as a change of the draft; a failure is just shown.
    if (recorded) draftChangedLocked(key, d);
    changed(true);
  }
  // Called once Mu is released, to send the draft with its new path on to the server.
  if (path) FlushDraft(key);
}

Result<std::string> Core::uploadDraftAttachment(const UploadCall& call, std::string_view thread,
                                                const ProgressFn& progress, const DraftFile& file) {
  auto src = FileSource::Open(file.Local);
  if (!src) return Fail(src.error());
  // A file that changed on disk since it was attached is never uploaded
  // under its old identity.
  UploadCall checked = [&](std::string_view suffix, const Json& params, Duration timeout) -> Result<Json> {
    // Only the first step is checked: the identifier, digest and size that uploadAttachment is
    // about to announce must equal those recorded when the file was attached. An edited file has
    // another digest and stops here, before the call goes out.
    if (suffix == "begin") {
      const Json* id = Member(params, "id");
      const Json* sha = Member(params, "sha256");
      const Json* bytes = Member(params, "bytes");
      const bool same = id != nullptr && id->is_string() && id->get<std::string>() == file.ID && sha != nullptr &&
                        sha->is_string() && sha->get<std::string>() == file.SHA256 && bytes != nullptr &&
                        bytes->is_number() && Num(*bytes) == file.Bytes;
      if (!same) return Fail(Error::Canceled());
    }
    return call(suffix, params, timeout);
  };
  auto path = uploadAttachment(ctx, checked, thread, file.Name, file.Mime, **src, file.Bytes, progress);
  if (!path) {
    // The check above reports a mismatch as a cancel, which is turned into a readable text here. A
    // cancel from a removed file takes the same way, but uploadDraftFile then finds no record to
    // put it in.
    if (path.error().Is(ErrorKind::kCanceled)) return Fail(std::string(kFileChanged));
    return Fail(path.error());
  }
  remoteDraftFile check{file.ID, file.Name, file.Mime, file.Bytes, file.SHA256, *path, true};
  // Tries the returned path in a made-up draft of one file, so a path that could not stand in a
  // remote draft is refused now and never recorded.
  if (!validRemoteDraft(thread, "check", "", {check}, 1, 0)) return Fail(std::string(kServerRefusedFile));
  return path;
}

}  // namespace nolt::core
