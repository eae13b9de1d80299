/*
 * Collects attachments from the file dialog, window drops and pasted PNGs, and draws them with
 * their state above the editor. The dialogue key picks the path: Claude dialogues are refused,
 * new-task files and images wait in ChatState, and other dialogues hand their files to Core
 * through the draft queues. Drawing works on copies: a draft snapshot, or path lists copied under
 * app.mu. Clicks lead back by index into those same lists, so cards, buttons and files have to
 * keep one order. Path lists are guarded by app.mu, while pasted images and their thumbnails
 * belong to the frame task and are used without a lock.
 */
#include "ui/chat/chat_attach.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "base/task.h"
#include "base/text/strings.h"
#include "core/core.h"
#include "core/drafts/drafts_upload.h"
#include "platform/clipboard.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "ui/chat/chat_draft_editors.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_send.h"
#include "ui/chat/chat_state.h"
#include "ui/content/content_images.h"
#include "ui/kit/kit_drop.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/kit/kit_widgets.h"
#include "ui/kit/kit_wrap_row.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

constexpr std::string_view kOpenDialogue = "Откройте диалог, чтобы приложить файлы";
constexpr std::string_view kNoAttachments = "Вложения недоступны для этой модели; файлы не отправлены";
constexpr std::string_view kNoPasted = "Вложения недоступны для этой модели; черновик сохранён";
constexpr std::string_view kNotPNG = "Буфер обмена не содержит изображения PNG";
constexpr std::string_view kTransferred = "Передано";
constexpr std::string_view kNoPreview = "Изображение недоступно";
constexpr std::string_view kDraftLocalPrefix = "draft-local:";
constexpr float kText = 12;
constexpr int kThumbPixels = 512;  // largest side of a pasted image's thumbnail
constexpr Color kLightError = rgb(0xC62828);
constexpr Color kLightTransferred = rgb(0x1B8F4A);


// The palette is recognised as the light one by comparing Card2 with kLightPalette. A palette that
// shares that one colour gets the light error shade, any other gets its own Red; transferredColor
// makes the same test.
Color errorColor(const Palette& p) { return p.Card2 == kLightPalette.Card2 ? kLightError : p.Red; }
Color transferredColor(const Palette& p) { return p.Card2 == kLightPalette.Card2 ? kLightTransferred : p.Green; }

std::string clockOf(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  const std::tm tm = platform::LocalTime(t);
  char buf[8];
  // "HH:MM" takes five characters and the terminating zero, so eight bytes are enough for any
  // valid local time.
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

Dims fixedIcon(Ctx& ctx, const Icon& ic, Color c, float dp) {
  // Works on a copy of the context, so forcing min and max to the same square fixes the icon's
  // size without changing the caller's constraints.
  Ctx x = ctx;
  x.cs.min = x.cs.max = {x.Dp(dp), x.Dp(dp)};
  return icon(x, ic, c);
}

// Up to limit bytes of a local file; a longer file is refused.
Result<std::string> readAtMost(const std::string& path, size_t limit) {
  // Every read failure, an oversized file included, is turned into the same kNoPreview text, so
  // the reason for the failure does not reach the caller.
  auto bytes = platform::ReadFileAtMost(path, limit);
  if (!bytes) return Fail(std::string(kNoPreview));
  return std::move(*bytes);
}

Dims statusCell(Ctx& ctx, hoverTip& tip, const FileStatus& s) {
  const Palette& p = ctx.kit->p;
  // There is no default label: each kind is listed, and the return after the switch only serves a
  // value outside the enum. kNone shares the muted label, where draftFileStatus leaves the text
  // empty.
  switch (s.kind) {
    case FileStatus::kWaitingLink:
      return row(ctx, 3, {[](Ctx& c) { return fixedIcon(c, iconCloudSlash, c.kit->p.Muted, 16); },
                          [&](Ctx& c) { return label(c, s.text, p.Muted, kText).Layout(c); }});
    case FileStatus::kFailed:
    case FileStatus::kUnavailable:
      return label(ctx, s.text, errorColor(p), kText).Layout(ctx);
    case FileStatus::kTransferred:
      // The tick shows no text of its own, so the word goes into both the tooltip and the
      // accessible name.
      return tip.Layout(ctx, desktopTip(kTransferred), [&](Ctx& c) {
        const Dims d = fixedIcon(c, iconCheckMark, transferredColor(p), 18);
        describe(c, &tip, d.size, {.role = Role::kImage, .name = std::string(kTransferred)});
        return d;
      });
    case FileStatus::kProgress:
    case FileStatus::kWaiting:
    case FileStatus::kNone:
      return label(ctx, s.text, p.Muted, kText).Layout(ctx);
  }
  return Dims{};
}

// The removal control of an attachment: the 16 dp remove icon in Muted.
Dims removeIcon(Ctx& ctx, Clickable& click, const std::string& name) {
  return semantic(ctx, &click, {.role = Role::kButton, .name = "Убрать вложение: " + name}, [&](Ctx& c) {
    return clickable(c, click, [](Ctx& x) { return fixedIcon(x, iconCross, x.kit->p.Muted, 16); });
  });
}

// The chips of the new task's files: those a start is sending first, without
// a remove button, then the listed ones, remove button j for the j-th.
Dims newTaskFileChips(App& app, Ctx& ctx, const std::string& key) {
  AttachState& at = chatState(app).attach;
  std::vector<std::string> uploads, files;
  {
    // Both lists are copied under the lock and the lock is released before the disk is queried and
    // the chips are laid out, so app.mu is not held during file access.
    std::lock_guard lock(app.mu);
    if (auto it = at.uploads.find(key); it != at.uploads.end()) uploads = it->second;
    if (auto it = at.files.find(key); it != at.files.end()) files = it->second;
  }
  if (uploads.empty() && files.empty()) return Dims{};
  struct entry {
    std::string name, size;
    // Null for a file that a start is already sending; the chip then gets no remove button.
    Clickable* remove = nullptr;
  };
  std::vector<entry> shown;
  auto add = [&](const std::string& path, Clickable* remove) {
    // The size comes from the disk at layout time, because the new task stores paths alone. A
    // missing path, or one that is not a plain file, still gets a chip, with an empty size.
    const Result<platform::PathInfo> info = platform::Inspect(path);
    const bool file = info && info->kind == platform::PathKind::kFile;
    shown.push_back({core::BaseName(path), file ? humanSize(info->size) : std::string(), remove});
  };
  for (const std::string& path : uploads) add(path, nullptr);
  // Button j has to belong to files[j], since handleAttachClicks erases by the same index. A file
  // past the end of at.remove is listed without a button. The uploads come first on screen but do
  // not shift this numbering.
  for (size_t j = 0; j < files.size(); ++j) add(files[j], j < at.remove.size() ? &at.remove[j] : nullptr);
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{0, 8, 4, 4}, [&](Ctx& strip) {
    std::vector<Widget> chips;
    for (const entry& e : shown) {
      // The chip closures hold references into shown, which must therefore stay unchanged until
      // wrapRow has returned.
      chips.push_back([&](Ctx& c) {
        return surface(c, p.Card2, 10, Edges{6, 6, 10, 6}, [&](Ctx& in) {
          std::vector<Widget> parts;
          parts.push_back([&](Ctx& x) { return fixedIcon(x, iconPaperclip, p.Muted, 16); });
          parts.push_back([&](Ctx& x) {
            Ctx y = x;
            y.cs.max.w = std::min(y.cs.max.w, y.Dp(220));
            LabelStyle l = label(y, e.name, p.Fg, kText);
            l.maxLines = 1;
            l.wrap = false;
            return l.Layout(y);
          });
          parts.push_back([&](Ctx& x) { return label(x, e.size, p.Muted, kText).Layout(x); });
          if (e.remove != nullptr) parts.push_back([&](Ctx& x) { return removeIcon(x, *e.remove, e.name); });
          return row(in, 6, parts);
        });
      });
    }
    return wrapRow(strip, 8, chips);
  });
}

}  // namespace

// The limits are tested on the raw byte count and kilobytes round up: 1023 gives "1023 Б", 1024
// gives "1 КБ", 1025 gives "2 КБ", and 1048575 still gives "1024 КБ". From 1048576 on one decimal
// is shown, so 1572864 gives "1.5 МБ".
std::string humanSize(int64_t bytes) {
  char buf[32];
  if (bytes >= 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f МБ", static_cast<double>(bytes) / 1048576.0);
  } else if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%d Б", static_cast<int>(bytes));
  } else {
    std::snprintf(buf, sizeof buf, "%d КБ", static_cast<int>((bytes + 1023) / 1024));
  }
  return buf;
}

// [SECTION] Attaching

void setAttachmentErr(App& app, const std::string& key, std::string_view text) {
  // The new-task branch locks app.mu itself, so callers must have released it, as attachPaths does
  // before it reports a failed check.
  if (key == core::kNewTaskKey) {
    std::lock_guard lock(app.mu);
    app.newTaskErr = std::string(text);
  } else {
    setSendErr(app, text);
  }
  app.Invalidate();
}

// Shared end of the file dialog and the drop handler. The new-task branch finishes before
// returning, while a dialogue's files are only queued here and a failure shows up later, through
// setAttachmentErr.
void attachPaths(App& app, const std::string& key, const std::vector<std::string>& paths) {
  if (core::IsClaudeKey(key)) {
    setAttachmentErr(app, key, kNoAttachments);
    return;
  }
  if (paths.empty()) return;
  if (key == core::kNewTaskKey) {
    // Checked as a whole while the list cannot change; stored only when it passes.
    Status checked = Ok();
    {
      std::lock_guard lock(app.mu);
      // A copy is extended and checked, so a refused batch leaves the stored list as it was. Paths
      // already present are skipped, also within the batch: {a} plus {a, b, b} becomes {a, b}. The
      // comparison is by exact text, so two spellings of one path count as two files.
      std::vector<std::string> list = chatState(app).attach.files[key];
      for (const std::string& p : paths) {
        if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
      }
      checked = core::CheckAttachments(list);
      if (checked) chatState(app).attach.files[key] = std::move(list);
    }
    if (!checked) setAttachmentErr(app, key, checked.error().Message());
    app.Invalidate();
    return;
  }
  core::Core* c = &app.core;
  App* a = &app;
  // The job runs after this function may have returned, so key and paths are captured by value.
  // App and Core are captured as bare pointers and must outlive the queue.
  queueDraftIO(app, [a, c, key, paths] {
    if (auto st = c->AttachDraftFiles(key, paths); !st) setAttachmentErr(*a, key, st.error().Message());
    a->Invalidate();
  });
}

void addPasted(App& app, const std::string& key, const std::string& png) {
  if (core::IsClaudeKey(key)) {
    setAttachmentErr(app, key, kNoPasted);
    return;
  }
  // The header and the size it declares, not the pixels.
  if (!clipboard::CheckPNG(png)) {
    setAttachmentErr(app, key, kNotPNG);
    return;
  }
  if (key == core::kNewTaskKey) {
    std::vector<std::string>& list = chatState(app).pasted[key];
    // The total starts with the new image and adds the encoded PNG sizes of those held, not their
    // decoded pixels. A total equal to the limit is accepted. The count is tested first, so a full
    // list reports the count even when the size would fail too.
    int64_t total = static_cast<int64_t>(png.size());
    for (const std::string& each : list) total += static_cast<int64_t>(each.size());
    if (list.size() >= kMaxPasted) {
      char text[96];
      std::snprintf(text, sizeof text, "Не больше %d изображений в одном сообщении", static_cast<int>(kMaxPasted));
      setAttachmentErr(app, key, text);
    } else if (total > core::kMaxInlineImageBytes) {
      setAttachmentErr(app, key, "Изображения больше 6 МБ вместе");
    } else {
      list.push_back(png);
    }
    return;
  }
  core::Core* c = &app.core;
  App* a = &app;
  queueDraftIO(app, [a, c, key, png] {
    if (auto st = c->AttachDraftPNG(key, png); !st) setAttachmentErr(*a, key, st.error().Message());
    a->Invalidate();
  });
}

void pickFiles(App& app, const std::string& key) {
  App* a = &app;
  // On the pane's tasks: closing the pane ends the dialog before the App goes.
  chatState(app).tasks.Go([a, key](const Context& ctx) {
    auto chosen = platform::ChooseFiles(ctx, "Прикрепить файлы");
    // Checked before anything touches the App: once the task is cancelled, neither an error nor a
    // choice is passed on.
    if (ctx.Done()) return;
    if (!chosen) {
      setAttachmentErr(*a, key, "Выбор файла: " + chosen.error().Message());
      return;
    }
    // No choice, or an empty one, ends quietly; only a real failure of the dialog writes to the
    // error line.
    if (!chosen->has_value() || (*chosen)->empty()) return;
    attachPaths(*a, key, **chosen);
  });
}

void handleAttachClicks(App& app, const std::string& key, Ctx& ctx) {
  ChatState& st = chatState(app);
  AttachState& at = st.attach;
  if (key == core::kNewTaskKey) {
    // For a new task the Claude runtime is checked here, because attachPaths sees only the
    // new-task key and cannot tell the runtime from it.
    if (at.pickBtn.Clicked(ctx) && newTaskState(app).runtime != kClaudeRuntimeName) pickFiles(app, key);
    for (size_t i = 0; i < at.remove.size(); ++i) {
      if (!at.remove[i].Clicked(ctx)) continue;
      std::lock_guard lock(app.mu);
      std::vector<std::string>& files = at.files[key];
      // The list may be shorter than the row of buttons, so the index is checked under the same
      // lock that covers the erase.
      if (i < files.size()) files.erase(files.begin() + std::ptrdiff_t(i));
    }
    return;
  }
  if (at.pickBtn.Clicked(ctx)) pickFiles(app, key);
  const core::Draft d = draftSnapshot(app, key);
  core::Core* c = &app.core;
  for (size_t i = 0; i < at.remove.size(); ++i) {
    // Both buttons are polled before the range check, so a click on a button whose file is gone
    // from the draft is read and dropped.
    const bool remove = at.remove[i].Clicked(ctx);
    const bool retry = at.retry[i].Clicked(ctx);
    if (i >= d.Files.size()) continue;
    // The queued change names the file by ID, not by index, because the draft's list may have
    // shifted by the time the job runs.
    const std::string id = d.Files[i].ID;
    if (remove) queueDraftMutation(app, [c, key, id] { c->RemoveDraftFile(key, id); });
    if (retry) queueDraftMutation(app, [c, key, id] { c->RetryDraftFile(key, id); });
  }
}

void initFileDrop(App& app) {
  App* a = &app;
  SetFileDropHandler([a](std::vector<std::string> paths) {
    std::string key;
    bool in_view = false;
    {
      // The target is read under the lock, which is released before the calls below, since
      // attachPaths locks app.mu itself for a new task. An open new task wins over a selected
      // dialogue.
      std::lock_guard lock(a->mu);
      in_view = a->screen == Screen(kScreenChats) && (a->newTaskOpen || !a->selected.empty());
      key = a->newTaskOpen ? std::string(core::kNewTaskKey) : a->selected;
    }
    if (!in_view) {
      setSendErr(*a, kOpenDialogue);
      a->Invalidate();
      return;
    }
    attachPaths(*a, key, paths);
  });
}

// [SECTION] Cards and status

FileStatus draftFileStatus(bool online, const core::Draft& draft, const core::DraftFile& f) {
  // The order of the tests decides what is shown. Offline, a file without a server path waits for
  // the link even if it has an error; online, the error comes before progress. With the path set,
  // the file counts as transferred only while Available holds. A file with no path in a draft
  // without sync gets an empty status.
  if (!online && f.Path.empty()) return {FileStatus::kWaitingLink, "ожидает связи"};
  if (!f.Error.empty()) return {FileStatus::kFailed, "не передано"};
  if (f.Uploading) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d%%", f.Progress);
    return {FileStatus::kProgress, buf};
  }
  if (!f.Path.empty() && f.Available) return {FileStatus::kTransferred, std::string(kTransferred)};
  if (f.Path.empty()) return draft.SyncAvailable ? FileStatus{FileStatus::kWaiting, "ожидает передачи"} : FileStatus{};
  return {FileStatus::kUnavailable, "недоступен"};
}

std::string draftStatusText(bool online, const core::Draft& d, bool& error) {
  error = false;
  bool failed = false, uploading = false, unsent = false;
  for (const core::DraftFile& f : d.Files) {
    // One bad file marks the whole draft as failed: an upload error, or a server path that is no
    // longer available.
    failed = failed || !f.Error.empty() || (!f.Path.empty() && !f.Available);
    uploading = uploading || f.Uploading;
    unsent = unsent || f.Path.empty();
  }
  const bool files = !d.Files.empty();
  // Being offline outranks a failure, so error stays false and the line keeps its normal colour
  // until the connection is back.
  if (files && !online) return "Сохранено на этом компьютере. Передача продолжится после подключения.";
  if (failed) {
    error = true;
    return "Не все вложения переданы";
  }
  // Still syncing while the draft has unsaved changes, an upload runs or a file lacks its server
  // path. With two files, one stored and one at 40%, this line wins over the "synchronised" one
  // below.
  if (files && d.SyncAvailable && (d.Dirty || uploading || unsent)) return "Синхронизация черновика…";
  // A draft from another device is announced only if it has something to show: text beyond white
  // space, or files. Local changes suppress the notice.
  if (d.Incoming && !d.Dirty && (!TrimSpace(d.Text).empty() || files)) {
    return "Черновик обновлён с другого устройства · " + clockOf(d.Updated);
  }
  if (files && d.Revision >= 1 && !d.Dirty) return "Черновик синхронизирован · " + clockOf(d.Updated);
  return {};
}

Dims attachedStrip(App& app, Ctx& ctx, const std::string& key) {
  if (key == core::kNewTaskKey) return newTaskFileChips(app, ctx, key);
  const core::Draft d = draftSnapshot(app, key);
  if (d.Files.empty()) return Dims{};
  bool online = false;
  // A server without an entry, or with a null one, counts as offline.
  if (auto it = app.core.hosts.find(std::string(core::SplitKey(key).first)); it != app.core.hosts.end() && it->second) {
    online = it->second->Status == core::HostOnline;
  }
  return draftAttachmentCards(app, ctx, key, online, d);
}

std::shared_ptr<chatImage> draftImage(App& app, const std::string& server, const core::DraftFile& f) {
  if (!f.Local.empty()) {
    std::string key(kDraftLocalPrefix);
    key += f.Local;
    // A zero byte cannot occur in a path, so it separates path and digest without ambiguity. With
    // the digest in the key, changed content under the same path gets an entry of its own instead
    // of the old picture.
    key += '\0';
    key += f.SHA256;
    return cachedImage(app, key, [path = f.Local] { return readAtMost(path, kImageMaxBytes); }, std::string(kNoPreview));
  }
  if (!f.Path.empty() && f.Available) return imageEntry(app, server, f.Path, "/");
  return nullptr;
}

Dims draftFilePreview(App& app, Ctx& ctx, const std::string& server, const core::DraftFile& f) {
  return Exact(ctx, {ctx.Dp(32), ctx.Dp(32)}, [&](Ctx& c) {
    std::shared_ptr<const imageTexture> tex;
    if (core::IsImageFile(f.Name)) {
      if (std::shared_ptr<chatImage> e = draftImage(app, server, f)) {
        // The entry's fields are read under the cache's lock. Copying the shared pointer to tex
        // keeps the texture alive for drawing after the lock is released; while it loads, or after
        // an error, the page icon is drawn instead.
        std::lock_guard lock(imageCache(app).mu);
        if (!e->loading && e->err.empty()) tex = e->op;
        e->lastDrawn.store(app.FramesDrawn());
      }
    }
    if (tex) {
      drawImageCover(c, tex, c.cs.max, float(c.Dp(6)));
      return Dims{c.cs.max};
    }
    return Inset(c, Edges::All(5), [](Ctx& x) { return fixedIcon(x, iconPage, x.kit->p.Muted, 22); });
  });
}

Dims draftAttachmentCards(App& app, Ctx& ctx, const std::string& key, bool online, const core::Draft& d) {
  const std::string server(core::SplitKey(key).first);
  AttachState& at = chatState(app).attach;
  const Palette& p = ctx.kit->p;
  // The cap keeps i below kMaxDraftFiles in the per-card buttons and tips; files beyond it get no
  // card.
  const size_t n = std::min(d.Files.size(), core::kMaxDraftFiles);
  return Inset(ctx, Edges{0, 8, 4, 4}, [&](Ctx& strip) {
    const int avail = strip.cs.max.w;
    std::vector<Widget> cards;
    for (size_t i = 0; i < n; ++i) {
      const core::DraftFile& f = d.Files[i];
      // i is captured by value because the closures run after the loop, in wrapRow, when the loop
      // variable is gone. f refers into d.Files, which outlives that call.
      cards.push_back([&, i](Ctx& c) {
        return surface(c, p.Card2, 10, Edges{5, 5, 8, 4}, [&](Ctx& in) {
          const FileStatus s = draftFileStatus(online, d, f);
          std::vector<Widget> parts;
          parts.push_back([&](Ctx& x) { return draftFilePreview(app, x, server, f); });
          parts.push_back([&](Ctx& x) {
            // Leaves 190 dp for the rest of the card and keeps the name between 48 and 200 dp, but
            // never wider than the strip. At one pixel per dp, a strip of 500 gives 200, 300 gives
            // 110, 200 gives 48 and 30 gives 30.
            const int name_max = std::min(avail, std::clamp(avail - x.Dp(190), x.Dp(48), x.Dp(200)));
            Ctx y = x;
            y.cs.max.w = std::min(y.cs.max.w, name_max);
            LabelStyle l = label(y, f.Name, p.Fg, kText);
            l.maxLines = 1;
            l.wrap = false;
            return l.Layout(y);
          });
          parts.push_back([&](Ctx& x) { return label(x, humanSize(f.Bytes), p.Muted, kText).Layout(x); });
          parts.push_back([&](Ctx& x) { return statusCell(x, at.statusTips[i], s); });
          if (!f.Error.empty() && online) {
            parts.push_back([&](Ctx& x) {
              return headerIconBtn(x, at.retryTips[i], at.retry[i], iconRefresh, p.Fg, "Повторить передачу: " + f.Name);
            });
          }
          parts.push_back([&](Ctx& x) {
            return headerIconBtn(x, at.removeTips[i], at.remove[i], iconCross, p.Muted, "Убрать вложение: " + f.Name);
          });
          // The row is recorded first because the progress bar below needs its measured width.
          const recorded top = recordWidget(in, [&](Ctx& x) { return row(x, 6, parts); });
          top.Place(in, {0, 0});
          Dims dims = top.dims;
          if (f.Uploading) {
            const int w = top.dims.size.w, h = in.Dp(2);
            // Progress is clamped to 0..100, so the filled part stays within the bar, and the
            // product is taken in 64 bits. A card 200 pixels wide at 40% fills 80.
            const int done = int(int64_t(w) * std::clamp(f.Progress, 0, 100) / 100);
            const Recording bar = Record(in, [&](Ctx& x) {
              fillRounded(x, {w, h}, p.Line, 0);
              if (done > 0) fillRounded(x, {done, h}, p.Link, 0);
              return Dims{{w, h}};
            });
            Place(in, bar, {0, float(top.dims.size.h)});
            // The bar lies below the row, so the card is 2 dp taller while its file uploads.
            dims.size.h += h;
          }
          return dims;
        });
      });
    }
    return wrapRow(strip, 8, cards);
  });
}

// [SECTION] Pasted images

PastedThumb pastedThumb(App& app, const std::string& png) {
  // The key is the address of the image bytes, which avoids hashing or comparing them in each
  // frame. It holds only while the string keeps its buffer, hence the clean-up at the start of
  // pastedStrip, which must run before any lookup.
  std::map<const char*, PastedThumb>& cache = chatState(app).pastedThumbs;
  if (auto it = cache.find(png.data()); it != cache.end()) return it->second;
  Result<clipboard::Image> img = clipboard::DecodePNG(png);
  if (!img) return {};  // tried again next frame
  // Drawn at most 140 x 64 dp: a copy of at most kThumbPixels a side is plenty.
  const double s = std::min({1.0, double(kThumbPixels) / img->Width, double(kThumbPixels) / img->Height});
  decodedImage full{img->Width, img->Height, std::move(img->RGBA)};
  decodedImage small = s < 1 ? scaleBilinear(full, std::max(1, int(img->Width * s)), std::max(1, int(img->Height * s)))
                             : std::move(full);
  auto tex = std::make_shared<imageTexture>();
  tex->width = small.width;
  tex->height = small.height;
  tex->rgba = std::move(small.rgba);
  // Stores the original size, not that of the reduced copy, so pastedStrip takes the proportions
  // from the image itself. Only the pixels were moved out of img; its width and height are still
  // valid.
  PastedThumb t{std::move(tex), img->Width, img->Height};
  cache[png.data()] = t;
  return t;
}

Dims pastedStrip(App& app, Ctx& ctx, const std::string& key) {
  ChatState& st = chatState(app);
  // Thumbnails of images no longer held go: their addresses may be reused.
  std::erase_if(st.pastedThumbs, [&](const auto& entry) {
    for (const auto& [k, list] : st.pasted) {
      for (const std::string& png : list) {
        if (png.data() == entry.first) return false;
      }
    }
    return true;
  });
  // Comes after the clean-up, so stale thumbnails are dropped even while another dialogue is in
  // view.
  if (key != core::kNewTaskKey) return Dims{};
  auto it = st.pasted.find(key);
  if (it == st.pasted.end() || it->second.empty()) return Dims{};
  const std::vector<std::string>& list = it->second;
  const size_t n = std::min(list.size(), kMaxPasted);
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{0, 8, 4, 4}, [&](Ctx& strip) {
    std::vector<Widget> parts;
    for (size_t i = 0; i < n; ++i) {
      parts.push_back([&, i](Ctx& c) {
        const PastedThumb t = pastedThumb(app, list[i]);
        const int h = c.Dp(64);
        // The width follows the image's proportions at 64 dp height, up to 140 dp; drawImageCover
        // fits the picture to the box. At one pixel per dp, 1920 x 1080 gives 113, and 4000 x 1000
        // would give 256 and is held at 140. A height of 0, from an image that did not decode,
        // gives a square and avoids the division.
        const int w = t.height > 0 ? std::min(int(int64_t(t.width) * h / t.height), c.Dp(140)) : c.Dp(64);
        return Exact(c, {w, h}, [&](Ctx& box) {
          fillRounded(box, {w, h}, p.Card2, float(box.Dp(8)));
          drawImageCover(box, t.tex, {w, h}, float(box.Dp(8)));
          Clickable& remove = st.pastedRemove[i];
          char name[64];
          std::snprintf(name, sizeof name, "Убрать изображение %zu", i + 1);
          const recorded btn = recordWidget(box, [&](Ctx& x) {
            return semantic(x, &remove, {.role = Role::kButton, .name = name}, [&](Ctx& y) {
              return clickable(y, remove, [&](Ctx& z) {
                const int d = z.Dp(20);
                z.ops->Ellipse(Rect::Of({0, 0}, Size{d, d}), p.Bg);
                // An inset of 3 dp on each side and the 14 dp icon add up to the 20 dp of the
                // circle behind it.
                return Inset(z, Edges::All(3), [&](Ctx& ic) { return fixedIcon(ic, iconCross, p.Fg, 14); });
              });
            });
          });
          // Recorded first so that its measured width can align it to the right edge, 3 dp in from
          // the corner: in a box 113 wide, a button of 20 starts at 90.
          btn.Place(box, {float(w - box.Dp(3) - btn.dims.size.w), float(box.Dp(3))});
          return Dims{{w, h}};
        });
      });
    }
    parts.push_back([&](Ctx& c) {
      char text[96];
      std::snprintf(text, sizeof text, "Изображений: %d · отправятся с сообщением", static_cast<int>(list.size()));
      return label(c, text, p.Muted, kText).Layout(c);
    });
    return row(strip, 8, parts);
  });
}

Dims draftSyncStatus(App& app, Ctx& ctx, const std::string& key, bool online) {
  const core::Draft d = draftSnapshot(app, key);
  bool error = false;
  const std::string text = draftStatusText(online, d, error);
  // An empty text returns before the inset is applied, so the line's padding vanishes along with
  // it.
  if (text.empty()) return Dims{};
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{0, 8, 4, 4}, [&](Ctx& c) { return label(c, text, error ? errorColor(p) : p.Muted, kText).Layout(c); });
}

}  // namespace nolt::ui
