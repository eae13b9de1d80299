// Attaching files to the draft of the dialogue in view: by the file dialog,
// by drop and by paste (file lists and PNG images); the draft's attachment
// cards above the editor and the draft's status line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/drafts/drafts.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;
struct chatImage;
struct PastedThumb;

// "%d Б" under 1 KiB, "%d КБ" rounded up under 1 MiB, "%.1f МБ" from 1 MiB on.
std::string humanSize(int64_t bytes);

// Shows an attachment error: the new task's error line, else the send error line.
void setAttachmentErr(App& app, const std::string& key, std::string_view text);
// Attaches local paths to the dialogue's draft through the draft queue, or
// lists them for the new task once the whole list passes the checks; a
// Claude dialogue takes none.
void attachPaths(App& app, const std::string& key, const std::vector<std::string>& paths);
// Takes one pasted image for the dialogue's draft, or holds it for the new
// task (at most 10 and 6 MiB together); anything but a PNG is refused.
// Frame task only.
void addPasted(App& app, const std::string& key, const std::string& png);
// Opens the file dialog on a task of its own and attaches what was chosen.
void pickFiles(App& app, const std::string& key);
// This frame's clicks on the attach button and on the cards' buttons.
void handleAttachClicks(App& app, const std::string& key, Ctx& ctx);
// Installs the window's drop handler: files go to the dialogue in view.
void initFileDrop(App& app);

// The cards of the dialogue's draft files, or for the new task the chips of
// its listed files and of those its start is sending; nothing for none.
Dims attachedStrip(App& app, Ctx& ctx, const std::string& key);
// The thumbnail of a pasted image, from the cache or decoded now; an
// undecodable one gives none, of size 0 x 0, and is not cached. Frame task.
PastedThumb pastedThumb(App& app, const std::string& png);
// The new task's pasted images as 64 dp thumbnails with their remove
// buttons and the count; nothing for another key or no images. Frame task.
Dims pastedStrip(App& app, Ctx& ctx, const std::string& key);
Dims draftAttachmentCards(App& app, Ctx& ctx, const std::string& key, bool online, const core::Draft& draft);
// The preview of a draft file's image: a local file by its path and digest,
// else the server's copy once confirmed; none for neither.
std::shared_ptr<chatImage> draftImage(App& app, const std::string& server, const core::DraftFile& file);
// The 32 dp preview box: the image, cut to cover it, or the file icon.
Dims draftFilePreview(App& app, Ctx& ctx, const std::string& server, const core::DraftFile& file);
// The draft's status line; no space when there is nothing to say.
Dims draftSyncStatus(App& app, Ctx& ctx, const std::string& key, bool online);
// The status line's text for a draft copy ("" for none); error is set when
// it tells of a failure. local_time formats Unix seconds as "ЧЧ:ММ".
std::string draftStatusText(bool online, const core::Draft& draft, bool& error);
// The status cell of one file.
struct FileStatus {
  enum Kind { kWaitingLink, kFailed, kProgress, kTransferred, kWaiting, kNone, kUnavailable } kind = kNone;
  std::string text;
};
FileStatus draftFileStatus(bool online, const core::Draft& draft, const core::DraftFile& f);

}  // namespace nolt::ui
