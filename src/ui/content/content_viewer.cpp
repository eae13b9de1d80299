// The image viewer: record, gallery, export and the layer.
#include "ui/content/content_viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/core.h"
#include "platform/clipboard.h"
#include "platform/file_dialog.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/content/content_timeline.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_links.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// Runs an immediate-mode viewer whose whole state sits in one ImageViewer record. openImageLink
// creates the record, and imageViewerLayer then makes passes over it that read input, change state
// and draw. An image moves from pending to image once the cache has loaded it, and a slide to a
// neighbour starts that path again and asks for a fresh pass. Exports run on a background task
// that hands its result back through the slot guarded by exportMu, which a later frame collects.
// The gallery is rebuilt from the chat rows when the history changes, and the shown image is found
// again by its occurrence id.
constexpr Color kViewerBg{5, 12, 20, 255};
constexpr Color kViewerInk{234, 242, 250, 255};
constexpr Color kViewerHint{169, 195, 221, 255};
constexpr int64_t kDoubleTapMs = 350;

int64_t unixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Back to the pending look of a new image.
void resetImage(ImageViewer& v) {
  // The pending entry, the source and the title are left alone, so a caller may set them before or
  // after this. An export still running is not touched either. Clearing lastTap keeps a tap on the
  // old image from pairing with one on the new, and fit is computed again once the new image has
  // loaded.
  v.image.reset();
  v.op.reset();
  v.size = {};
  v.data.reset();
  v.zoom = 1;
  v.offset = {};
  v.fit = 0;
  v.pressed = v.moved = false;
  v.lastTap = 0;
  v.status.clear();
}

// Quotes and backslashes inside an id are escaped, so the "/" that joins two quoted ids cannot be
// confused with one inside an id: a"b becomes "a\"b". An object without an id is named by its
// address instead, which tells it from its siblings only while it stays at that place in memory.
std::string quoted(const std::string& s, const Json* obj) {
  if (s.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(obj));
    return buf;
  }
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// A swipe has to cover more than 60 dp sideways and stay flatter than one in two. Squaring avoids
// a second absolute value: with dx = 100 the limit is 10000 / 4 = 2500, so dy = 49 passes and dy =
// 50 does not.
bool swipe(Point from, Point to, const Metric& m) {
  const float dx = to.x - from.x, dy = to.y - from.y;
  return std::fabs(dx) > m.DpF(60) && dy * dy < dx * dx / 4;
}

}  // namespace

// [SECTION] Record

void ImageViewer::setZoom(float z, Point anchor) {
  // zoom is relative to the fitted size, so the real scale is fit * zoom. For a small image fitted
  // at 4x the floor is 1 / 4 = 0.25, which still lets it reach natural size; a large one stops at
  // half its fitted size. The ceiling of 8 / fit holds the real scale at 800 %.
  const float lo = fit > 1 ? std::min(0.5f, 1 / fit) : 0.5f;
  const float hi = 8 / std::max(fit, 0.01f);
  z = std::min(z, hi);
  if (fit > 0 && fit * z > 8) z = 8 / fit;
  z = std::max(z, lo);
  // Keeps the image point under the anchor in place. Going from zoom 1 to 2 at anchor x = 100 with
  // no offset gives k = 2 and an offset of 100 - 100 * 2 = -100, so the point once 100 px from the
  // image's centre, now 200 px from it, still lands on 100.
  const float k = z / zoom;
  offset = Point{anchor.x - (anchor.x - offset.x) * k, anchor.y - (anchor.y - offset.y) * k};
  zoom = z;
  // At or below the fitted size the image is centred again, whatever the anchor was.
  if (zoom <= 1) offset = {};
}

std::string ImageViewer::galleryCount() const {
  if (gallery.size() <= 1) return {};
  return std::to_string(index + 1) + " / " + std::to_string(gallery.size());
}

std::string imageTitle(const std::string& src) {
  // A data address holds the image itself, so its tail would make no readable title.
  if (src.size() > 4 && src.starts_with("data:")) return "Изображение";
  const size_t cut = src.find_last_of("/\\");
  return cut == std::string::npos ? src : src.substr(cut + 1);
}

// Reads the core's threads and calls syncViewerGallery, so the caller has to hold Core::Mu here
// too.
void openImageLink(App& a, const std::string& server, const std::string& src, const std::string& cwd,
                   const std::string& occurrence) {
  auto v = std::make_shared<ImageViewer>();
  v->serverID = server;
  v->src = src;
  v->cwd = cwd;
  v->occurrence = occurrence;
  v->title = imageTitle(src);
  // A gallery of one with no ids yet. It stays that way unless the block below ties the viewer to
  // a dialogue, which is why slideViewer checks the length of galleryIDs before reading it.
  v->gallery = {src};
  v->pending = imageEntry(a, server, src, cwd, Size{});  // its frames ask for the pixels they draw
  a.viewer = v;
  if (const core::Thread* t = a.selectedThread(); t != nullptr && a.core.Threads.count(a.selected) > 0) {
    const auto [tServer, tCwd] = threadCwd(a);
    // The selected dialogue supplies the gallery only when the image belongs to the same server
    // and working directory, since every gallery entry is later loaded with this record's serverID
    // and cwd. Otherwise threadKey stays empty and syncViewerGallery returns at once.
    if (tServer == server && tCwd == cwd) {
      v->threadKey = a.selected;
      syncViewerGallery(a, *v);
    }
  }
}

// [SECTION] Gallery

std::string galleryItemID(const Json* turn, const Json* item) {
  auto id = [](const Json* o) { return o != nullptr && o->is_object() ? StrAt(*o, "id") : std::string(); };
  return quoted(id(turn), turn) + "/" + quoted(id(item), item);
}

// Returns the images in document order, each with an id built from its place in the text. The same
// picture used twice therefore gives two entries that can be told apart. An empty block occurrence
// yields empty ids for the table cells as well.
std::vector<galleryImage> galleryMarkdownImages(const std::string& prefix, const std::string& text) {
  std::vector<galleryImage> out;
  const std::vector<mdBlock> blocks = splitMarkdown(text);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::string block = markdownBlockOccurrence(prefix, i);
    const mdBlock& b = blocks[i];
    if (b.isImage()) out.push_back({b.image, block});
    if (!b.isTable()) continue;
    auto cells = [&](const std::vector<std::string>& row, int r) {
      for (size_t k = 0; k < row.size(); ++k) {
        const std::vector<mdBlock> parts = tableCellBlocks(row[k]);
        for (size_t j = 0; j < parts.size(); ++j) {
          if (!parts[j].isImage()) continue;
          const std::string id =
              block.empty() ? std::string() : tableCellOccurrence(block, r, int(k)) + "/" + std::to_string(j);
          out.push_back({parts[j].image, id});
        }
      }
    };
    // The head counts as row -1, so its cells never share an id with those of body row 0.
    cells(b.table->head, -1);
    for (size_t r = 0; r < b.table->rows.size(); ++r) cells(b.table->rows[r], int(r));
  }
  return out;
}

std::vector<galleryImage> galleryItemImages(const Json* turn, const Json* item) {
  if (item == nullptr || !item->is_object()) return {};
  const std::string prefix = galleryItemID(turn, item);
  const std::string type = StrAt(*item, "type");
  std::vector<galleryImage> out;
  // Images that are not part of a Markdown text are numbered within their item: prefix/image:0,
  // prefix/image:1 and so on.
  auto column = [&](const std::vector<std::string>& sources) {
    for (size_t i = 0; i < sources.size(); ++i) out.push_back({sources[i], prefix + "/image:" + std::to_string(i)});
  };
  if (type == "userMessage") column(userImages(*item));
  if (type == "imageView" || type == "imageGeneration") column(toolImages(*item));
  // An agent message is drawn as one Markdown text under the item prefix.
  if (type == "agentMessage") return galleryMarkdownImages(prefix, StrAt(*item, "text"));
  // The title line is dropped before the split, so block numbers count from the details text. Ids
  // compared with these have to be built from that same text.
  if (type == "reasoning") return galleryMarkdownImages(prefix, stageDetails(reasoningSummary(*item)));
  return out;
}

// Lets different spellings of one server file compare equal by resolving them against cwd. Only
// plain paths and the sandbox and file schemes are resolved; any other scheme, an unparsable link
// or a failed resolution compares by its raw text.
std::string galleryImageKey(const std::string& src, const std::string& cwd) {
  auto p = parseLink(src);
  if (!p) return src;
  if (!p->scheme.empty() && p->scheme != "sandbox" && p->scheme != "file") return src;
  Result<std::string> path = RemoteImagePath(src, cwd);
  return path ? *path : src;
}

void syncViewerGallery(App& a, ImageViewer& v) {
  if (v.threadKey.empty()) return;
  const auto h = a.core.Histories.find(v.threadKey);
  if (h == a.core.Histories.end()) return;
  // The history's address and revision together say whether the gallery is current, which makes
  // this cheap enough to call in every frame. A missing history returns earlier and keeps the
  // gallery as it was.
  if (&h->second == v.history && h->second.Revision == int64_t(v.historyRevision)) return;
  v.history = &h->second;
  v.historyRevision = uint64_t(h->second.Revision);
  v.gallery.clear();
  v.galleryIDs.clear();
  if (const auto t = a.core.Threads.find(v.threadKey); t != a.core.Threads.end()) {
    const ChatView& cv = chatView(a);
    for (const chatRow& row : chatRows(a, t->second, &h->second, true)) {
      // Images in a stage that is folded, or was never opened, stay out of the gallery.
      if (row.kind == "stage") {
        const auto open = cv.stageOpen.find(row.stageKey);
        if (open == cv.stageOpen.end() || !open->second) continue;
      }
      for (galleryImage& g : galleryItemImages(row.turn, row.item)) {
        v.gallery.push_back(std::move(g.src));
        v.galleryIDs.push_back(std::move(g.id));
      }
    }
  }
  const std::string key = galleryImageKey(v.src, v.cwd);
  for (size_t i = 0; i < v.gallery.size(); ++i) {
    // A known occurrence is matched exactly, so among several copies of a picture the one that was
    // opened is selected. Without one the first entry with the same key wins, and its id is
    // adopted below, which makes the next rebuild exact.
    const bool match = !v.occurrence.empty() ? v.galleryIDs[i] == v.occurrence
                                             : galleryImageKey(v.gallery[i], v.cwd) == key;
    if (match) {
      v.index = i;
      v.occurrence = v.galleryIDs[i];
      return;
    }
  }
  // The shown image is no longer among the rows, or never was. Adding it at the end keeps it on
  // screen, keeps both lists the same length and leaves index pointing at a real entry.
  v.gallery.push_back(v.src);
  v.galleryIDs.push_back(v.occurrence);
  v.index = v.gallery.size() - 1;
}

bool slideViewer(App& a, ImageViewer& v, int step) {
  // Signed arithmetic, so that a step of -1 from index 0 gives -1 and is refused instead of
  // wrapping around. A refused step changes nothing in the record.
  const int64_t to = int64_t(v.index) + step;
  if (to < 0 || to >= int64_t(v.gallery.size())) return false;
  v.index = size_t(to);
  v.src = v.gallery[v.index];
  v.occurrence = v.index < v.galleryIDs.size() ? v.galleryIDs[v.index] : std::string();
  // The next pass hands keyboard focus back to the viewer's tag.
  v.focus = true;
  v.title = imageTitle(v.src);
  v.pending = imageEntry(a, v.serverID, v.src, v.cwd, Size{});
  resetImage(v);
  return true;
}

void viewerGalleryKeys(App& a, Ctx& ctx) {
  if (!a.viewer || ctx.input == nullptr || ctx.disabled) return;
  ImageViewer& v = *a.viewer;
  // Every counted press is one step, and presses beyond an end do nothing. Left presses are
  // applied before right ones whatever their real order: one of each at index 0 of 3 ends on index
  // 1.
  for (int i = ctx.input->TakeKeyPresses(Key::kLeft); i > 0; --i) slideViewer(a, v, -1);
  for (int i = ctx.input->TakeKeyPresses(Key::kRight); i > 0; --i) slideViewer(a, v, +1);
}

// [SECTION] Export

Result<std::string> imageClipboardPNG(const std::string& bytes) {
  const std::string tooLarge = "изображение слишком большое для буфера обмена";
  if (bytes.size() > kClipboardImageMax) return Fail(tooLarge);
  // Decoding comes before the PNG shortcut, so even a source that is passed through unchanged has
  // been shown to decode. Oversized input is refused before that work begins.
  Result<decodedImage> img = decodeImage(bytes);
  if (!img) return Fail(img.error());
  if (clipboard::LooksLikePNG(bytes) || bytes.starts_with("\x89PNG\r\n\x1a\n")) return bytes;
  clipboard::Image out{img->width, img->height, std::move(img->rgba)};
  Result<std::string> png = clipboard::EncodePNG(out);
  if (!png) return Fail(png.error());
  // Checked again because re-encoding a compressed source can make it far larger than the bytes
  // that came in.
  if (png->size() > kClipboardImageMax) return Fail(tooLarge);
  return png;
}

// The extension comes from the leading bytes and never from the title, so a mislabelled source
// gets the extension of its real format.
std::string imageExportName(const std::string& title, const std::string& bytes) {
  std::string ext;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) {
    ext = "png";
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") {
    ext = "jpg";
  } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    ext = "gif";
  } else if (bytes.starts_with("BM")) {
    ext = "bmp";
  } else if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    ext = "webp";
  }
  if (ext.empty()) return "Изображение.png";
  // The query and fragment go first, so a slash inside them is not taken for a path separator.
  // With JPEG bytes, photos/cat.webp?u=a/b becomes photos/cat.webp, then cat.webp, then cat, and
  // finally cat.jpg.
  std::string t = title.substr(0, title.find('?'));
  t = t.substr(0, t.find('#'));
  if (const size_t cut = t.find_last_of("/\\"); cut != std::string::npos) t = t.substr(cut + 1);
  for (char& c : t) {
    // Replaces control characters and the characters Windows forbids in file names. Bytes of 128
    // and above pass through, so UTF-8 names survive.
    if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr) c = '_';
  }
  if (t.empty() || t == ".") t = "Изображение";
  if (const size_t dot = t.rfind('.'); dot != std::string::npos) t.resize(dot);
  return t + "." + ext;
}

namespace {

// The system's save dialog: the chosen path, or a canceled error when the
// dialog was closed.
Result<std::string> chooseImageFile(const std::string& proposed) {
  auto chosen = platform::ChooseSaveFile(Context::Background(), "Сохранить изображение", proposed);
  if (!chosen) return Fail(chosen.error());
  if (!chosen->has_value()) return Fail(Error::Canceled());
  return **chosen;
}

}  // namespace

CreateImageFile& createImageFile() {
  static CreateImageFile f = chooseImageFile;
  return f;
}

void exportViewerImage(App& a, bool copy) {
  if (!a.viewer) return;
  std::shared_ptr<ImageViewer> v = a.viewer;
  // One export at a time per viewer. The flag is set here and cleared in viewerFrame when the
  // final result is collected.
  if (v->exporting) return;
  if (!v->data || v->data->empty()) {
    v->status = "Исходное изображение недоступно";
    return;
  }
  v->exporting = true;
  // The task works on its own reference to the bytes and on a name computed now, so sliding to
  // another image meanwhile does not change what is exported. It must not read other fields of the
  // record, which belong to the frame.
  const std::shared_ptr<const std::string> data = v->data;
  const std::string name = imageExportName(v->title, *data);
  App* app = &a;
  a.Go([app, v, data, name, copy] {
    imageExportResult r;
    if (copy) {
      Result<std::string> png = imageClipboardPNG(*data);
      if (!png) {
        r.status = "Не удалось скопировать: " + png.error().Message();
      } else {
        r.png = std::move(*png);  // the status follows the clipboard's own answer
      }
    } else {
      Result<std::string> path = createImageFile()(name);
      if (!path) {
        // A closed dialog leaves the status empty, and the status line then falls back to its
        // hint.
        if (path.error().kind() != ErrorKind::kCanceled) r.status = "Не удалось сохранить: " + path.error().Message();
      } else {
        std::ofstream f(*path, std::ios::binary | std::ios::trunc);
        f.write(data->data(), std::streamsize(data->size()));
        // Closing flushes the buffer, so the stream is tested only afterwards; a write that fails
        // at the last moment is still reported.
        f.close();
        r.status = f ? "Изображение сохранено" : "Не удалось сохранить: " + std::string(std::strerror(errno));
      }
    }
    {
      // The slot is the only part of the record the task writes. Invalidate follows once the lock
      // is released, so that a frame comes to collect the result.
      std::lock_guard lock(v->exportMu);
      v->exports = std::move(r);
    }
    app->Invalidate();
  });
}

// [SECTION] Layer

viewerBox viewerArea(Size layer, bool gallery, const Metric& m) {
  // The wider margin leaves room for the arrows, which end 10 + 44 = 54 dp from the edge. At 1 px
  // per dp a 1000 x 700 layer gives 872 x 596 with a gallery and 952 x 596 without, in both cases
  // from y = 56. A tiny layer can give negative sizes, so check before dividing by them.
  const int side = m.Dp(gallery ? 64 : 24);
  return viewerBox{layer.w - 2 * side, layer.h - m.Dp(56) - m.Dp(48), m.Dp(56)};
}

namespace {

Dims galleryArrows(App&, Ctx& ctx, ImageViewer& v) {
  if (v.gallery.size() < 2) return Dims{};
  const Palette& p = ctx.kit->p;
  const int d = ctx.Dp(44);
  const Size layer = ctx.cs.max;
  auto arrow = [&](Clickable& b, bool can, const Icon& icon, float x, std::string_view name) {
    Ctx c = ctx.With(Constraints::Exact({d, d}));
    c.ops->PushOffset(Point{x, float(layer.h - d) / 2});
    // At either end of the gallery the arrow is still drawn, but muted and disabled.
    if (!can) c.disabled = true;
    semantic(c, &b, {.role = Role::kButton, .name = std::string(name)}, [&](Ctx& y) {
      return clickable(y, b, [&](Ctx& z) {
        z.ops->Ellipse(Rect{0, 0, float(d), float(d)}, p.Card);
        return Inset(z, Edges::All(10), [&](Ctx& q) {
          const int side = q.cs.max.w;
          DrawIcon(q, icon, side, can ? p.Fg : p.Muted);
          return Dims{{side, side}};
        });
      });
    });
    c.ops->PopOffset();
  };
  arrow(v.prevB, v.index > 0, iconChevronLeft, float(ctx.Dp(10)), "Предыдущее фото");
  arrow(v.nextB, v.index + 1 < v.gallery.size(), iconChevronRight, float(layer.w - d - ctx.Dp(10)), "Следующее фото");
  return Dims{layer};
}

// The loading and error screen.
Dims viewerStatusScreen(App& a, Ctx& ctx, ImageViewer& v, const std::string& err, bool& slid) {
  const Palette& p = ctx.kit->p;
  const Size layer = ctx.cs.max;
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&v.tag)) {
      if (e.kind == PointerEvent::kLeave) v.pressed = false;
      if (e.kind == PointerEvent::kPress) {
        v.pressed = true;
        v.pressStart = e.pos;
      }
      if (e.kind == PointerEvent::kRelease && v.pressed) {
        v.pressed = false;
        if (!e.cancelled && swipe(v.pressStart, e.pos, ctx.metric) && slideViewer(a, v, e.pos.x < v.pressStart.x ? 1 : -1)) slid = true;
      }
    }
  }
  if (slid) return Dims{layer};
  ctx.ops->AddArea(Rect::Of({0, 0}, layer), &v.tag, uint8_t(ctx.disabled ? kAreaDisabled : 0));
  ctx.ops->FillRect(Rect::Of({0, 0}, layer), p.Bg);
  Ctx c = ctx.With(Constraints::Exact(layer));
  Flex{Axis::kVertical}.Layout(
      c, {Rigid([&](Ctx& x) {
            return Inset(x, Edges::All(12), [&](Ctx& y) {
              return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
                  y, {Flexed(1, [&](Ctx& z) {
                        LabelStyle l = medium(z, v.title, p.Fg, 14);
                        l.maxLines = 1;
                        return l.Layout(z);
                      }),
                      Rigid([&](Ctx& z) { return label(z, v.galleryCount(), p.Fg, 13).Layout(z); }),
                      Rigid([&](Ctx& z) { return iconBtn(z, v.closeB, iconCross, p.Fg, "Закрыть"); })});
            });
          }),
          Flexed(1, [&](Ctx& x) {
            return Inset(x, Edges::All(24), [&](Ctx& y) {
              // Recorded first because the block's size has to be known before it can be centred.
              const Recording r = Record(y, [&](Ctx& z) {
                if (err.empty()) return label(z, "Загружаем изображение…", p.Fg, 14).Layout(z);
                return column(z, 12, {[&](Ctx& q) { return medium(q, "Не удалось открыть изображение", p.Fg, 16).Layout(q); },
                                      [&](Ctx& q) { return label(q, err, p.Muted, 13).Layout(q); },
                                      [&](Ctx& q) { return pill(q, v.retryB, "Повторить", true); }});
              });
              Place(y, r, Point{float(y.cs.max.w - r.dims.size.w) / 2, float(y.cs.max.h - r.dims.size.h) / 2});
              return Dims{y.cs.max};
            });
          })});
  galleryArrows(a, ctx, v);
  return Dims{layer};
}

Dims viewerFrame(App& a, Ctx& ctx, bool& slid);

}  // namespace

Dims imageViewerLayer(App& a, Ctx& ctx) {
  // A pass that slides returns before drawing, so the frame is run again for the new image. The
  // limit of three keeps a burst of input from holding the frame; after that the layer only
  // reports its size.
  for (int again = 0; again < 3; ++again) {
    bool slid = false;
    const Dims d = viewerFrame(a, ctx, slid);
    if (!slid) return d;
  }
  return Dims{ctx.cs.max};
}

namespace {

Dims viewerFrame(App& a, Ctx& ctx, bool& slid) {
  if (!a.viewer) return Dims{};
  // Closing resets a.viewer in the middle of this function, and this reference keeps v valid until
  // it returns.
  std::shared_ptr<ImageViewer> keep = a.viewer;
  ImageViewer& v = *keep;
  const Size layer = ctx.cs.max;
  // 2. Close.
  if (v.closeB.Clicked(ctx)) {
    a.viewer.reset();
    return Dims{};
  }
  // 3. Gallery input.
  syncViewerGallery(a, v);
  if (v.focus) {
    if (ctx.kit != nullptr) ctx.kit->focusTag = &v.tag;
    v.focus = false;
  }
  if (v.prevB.Clicked(ctx) && slideViewer(a, v, -1)) {
    slid = true;
    return Dims{layer};
  }
  if (v.nextB.Clicked(ctx) && slideViewer(a, v, +1)) {
    slid = true;
    return Dims{layer};
  }
  // viewerGalleryKeys reports nothing, so the position is compared before and after. If left and
  // right presses cancel out, the pass simply goes on, and the loading step below picks up the new
  // pending entry.
  const size_t before = v.index;
  const std::string srcBefore = v.src;
  viewerGalleryKeys(a, ctx);
  if (v.index != before || v.src != srcBefore) {
    slid = true;
    return Dims{layer};
  }
  // 4. Export results; a copy reports what the clipboard says of its write.
  {
    std::optional<imageExportResult> r;
    {
      std::lock_guard lock(v.exportMu);
      // Taking and emptying the slot under one lock means that each result is handled once.
      r = std::exchange(v.exports, std::nullopt);
    }
    if (r) {
      if (!r->png.empty()) {
        // The weak reference lets the viewer close while the clipboard is still working; the
        // report is then dropped. exportMu is already released here, so the callback can lock it
        // whenever it runs. Its result carries no PNG bytes, so the next pass takes the other
        // branch, and only there is exporting cleared.
        std::weak_ptr<ImageViewer> weak = keep;
        App* app = &a;
        CurrentClipboard().WriteReported(kTypePng, r->png, [weak, app](Status st) {
          if (auto w = weak.lock()) {
            {
              std::lock_guard lock(w->exportMu);
              w->exports = imageExportResult{{}, st ? "Изображение скопировано"
                                                    : "Не удалось скопировать: " + st.error().Message()};
            }
            app->Invalidate();
          }
        });
      } else {
        v.exporting = false;
        v.status = r->status;
      }
    }
  }
  // 5. Loading hand-over.
  if (v.pending) {
    if (v.retryB.Clicked(ctx)) v.pending = retryImage(a, v.serverID, v.src, v.cwd, Size{});
    bool loading;
    std::string err;
    {
      // The entry is shared with the image cache, so its fields are read together under the
      // cache's lock. They are copied only after a successful load.
      std::lock_guard lock(imageCache(a).mu);
      loading = v.pending->loading;
      err = v.pending->err;
      if (!loading && err.empty()) {
        v.op = v.pending->op;
        v.size = v.pending->size;
        v.data = v.pending->data;
      }
    }
    if (loading) {  // its size unknown yet: the pixels of the whole image area
      const viewerBox area = viewerArea(layer, v.gallery.size() > 1, ctx.metric);
      wantImagePixels(a, v.pending, Size{area.w, area.h});
    }
    if (loading || !err.empty()) return viewerStatusScreen(a, ctx, v, err, slid);
    // Moving the entry empties pending, so this step is skipped until a slide sets it again.
    v.image = std::move(v.pending);
  }
  // 6. Copy and save, from the toolbar or the context menu.
  if (v.copyB.Clicked(ctx) || v.menuCopyB.Clicked(ctx)) {
    v.menu = false;
    exportViewerImage(a, true);
  }
  if (v.saveB.Clicked(ctx) || v.menuSaveB.Clicked(ctx)) {
    v.menu = false;
    exportViewerImage(a, false);
  }
  // 8. Geometry.
  const bool gallery = v.gallery.size() > 1;
  const viewerBox box = viewerArea(layer, gallery, ctx.metric);
  // The zoom steps follow the geometry because setZoom takes its limits from fit. Scale 1 stands
  // in when the image or the area has no size.
  v.fit = 1;
  if (v.size.w >= 1 && v.size.h >= 1 && box.w >= 1 && box.h >= 1) {
    // The tighter side decides, and enlargement stops at 4x. A 2000 x 1000 image in an 872 x 596
    // area gets min(0.436, 0.596, 4) = 0.436, while a 10 x 10 one is shown at 40 x 40.
    v.fit = std::min({float(box.w) / float(v.size.w), float(box.h) / float(v.size.h), 4.f});
  }
  // 7. Zoom controls, anchored at the centre.
  if (v.plusB.Clicked(ctx)) v.setZoom(v.zoom * 1.5f, {});
  if (v.minusB.Clicked(ctx)) v.setZoom(v.zoom / 1.5f, {});
  if (v.fitB.Clicked(ctx)) {
    v.zoom = 1;
    v.offset = {};
  }
  // Cancels the fit: with fit 0.436 the zoom becomes about 2.29 and the real scale 1.
  if (v.oneB.Clicked(ctx) && v.fit > 0) v.setZoom(1 / v.fit, {});
  const Point centre{float(layer.w) / 2, float(box.top) + float(box.h) / 2};
  // A lambda because gestures change zoom and offset while the events are being read: the tap test
  // and the drawing each need the rectangle as it is at that moment. Edges are rounded to whole
  // pixels.
  auto imageRect = [&] {
    const float s = v.fit * v.zoom;
    const float w = float(v.size.w) * s, h = float(v.size.h) * s;
    const float cx = centre.x + v.offset.x, cy = centre.y + v.offset.y;
    return Rect{std::round(cx - w / 2), std::round(cy - h / 2), std::round(cx + w / 2), std::round(cy + h / 2)};
  };
  // Pointer gestures.
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&v.tag)) {
      switch (e.kind) {
        case PointerEvent::kLeave:
        case PointerEvent::kCancel:
          v.pressed = false;
          break;
        case PointerEvent::kPress:
          if (e.button == Button::kSecondary) {
            v.menu = true;
            v.menuPos = Point{std::round(e.pos.x), std::round(e.pos.y)};
            v.pressed = false;
            break;
          }
          // A press with the menu open only closes the menu. As it leaves pressed false, its
          // release is ignored and cannot count as a tap outside the image, which would close the
          // viewer.
          if (v.menu) {
            v.menu = false;
            v.pressed = false;
            break;
          }
          v.pressed = true;
          v.moved = false;
          v.pressStart = v.last = e.pos;
          break;
        case PointerEvent::kMove:
          if (!v.pressed) break;
          // More than 4 px from the press (4 * 4 = 16) makes it a drag. The flag holds until the
          // next press, so coming back to the start does not turn it into a tap.
          if (const float dx = e.pos.x - v.pressStart.x, dy = e.pos.y - v.pressStart.y; dx * dx + dy * dy > 16) {
            v.moved = true;
          }
          // In a gallery, dragging at the fitted size is kept for swipes, so the image pans only
          // when zoomed in. A single image can be dragged at any zoom.
          if (v.zoom > 1 || !gallery) v.offset = Point{v.offset.x + e.pos.x - v.last.x, v.offset.y + e.pos.y - v.last.y};
          v.last = e.pos;
          break;
        case PointerEvent::kRelease: {
          if (!v.pressed) break;
          if (e.cancelled) {  // no gesture: the press went nowhere
            v.pressed = false;
            break;
          }
          if (v.zoom <= 1 && gallery && swipe(v.pressStart, e.pos, ctx.metric)) {
            v.pressed = false;
            if (slideViewer(a, v, e.pos.x < v.pressStart.x ? 1 : -1)) {
              slid = true;
              return Dims{layer};
            }
            break;
          }
          if (!v.moved) {
            // A tap beside the image closes the viewer; a drag that ends there does not, as moved
            // is set.
            if (!imageRect().Contains(e.pos)) {
              a.viewer.reset();
              return Dims{};
            }
            const int64_t now = unixMillis(ctx.now);
            if (v.lastTap != 0 && now - v.lastTap < kDoubleTapMs) {
              // The range allows for rounding after several zoom steps, so a zoom that is only
              // nearly 1 still counts as fitted and doubles.
              if (v.zoom > 0.99f && v.zoom < 1.01f) {
                v.setZoom(2, Point{e.pos.x - centre.x, e.pos.y - centre.y});
              } else {
                v.zoom = 1;
                v.offset = {};
              }
              // Forgetting the time makes a third quick tap start a new pair.
              v.lastTap = 0;
            } else {
              v.lastTap = now;
            }
          }
          v.pressed = false;
          break;
        }
        case PointerEvent::kScroll:
          // The two factors are reciprocals, so one notch in and one out return to the same zoom:
          // 1.15 * 0.86956525 is about 1. The anchor is taken from the area's centre, as setZoom
          // expects.
          v.setZoom(v.zoom * (e.scroll_y < 0 ? 0.86956525f : 1.15f), Point{e.pos.x - centre.x, e.pos.y - centre.y});
          break;
      }
    }
  }
  // Drawing.
  const Palette& p = ctx.kit->p;
  ctx.ops->FillRect(Rect::Of({0, 0}, layer), kViewerBg);
  ctx.ops->AddArea(Rect::Of({0, 0}, layer), &v.tag, uint8_t(ctx.disabled ? kAreaDisabled : 0), Cursor::kHand);
  {
    const Rect r = imageRect();
    if (v.image) {  // the texture grows sharper as the image is drawn larger
      wantImagePixels(a, v.image, Size{int(r.x1 - r.x0), int(r.y1 - r.y0)});
      // The cache may swap in a sharper texture, so the pointer is copied under its lock. The copy
      // keeps the texture alive while it is drawn.
      std::lock_guard lock(imageCache(a).mu);
      v.op = v.image->op;
    }
    // The clip begins below the toolbar, so a zoomed image cannot run under it, and reaches to the
    // bottom of the layer behind the status line.
    ctx.ops->PushClip(Rect{0, float(box.top), float(layer.w), float(layer.h)});
    ctx.ops->PushOffset(Point{r.x0, r.y0});
    Ctx img = ctx.With(Constraints::Exact({int(r.x1 - r.x0), int(r.y1 - r.y0)}));
    // Sampled nearest-neighbour from four times the natural size on.
    drawImage(img, v.op, Size{int(r.x1 - r.x0), int(r.y1 - r.y0)}, 0, v.fit * v.zoom >= 4);
    ctx.ops->PopOffset();
    ctx.ops->PopClip();
  }
  // Toolbar.
  {
    Ctx bar = ctx.With(Constraints::Exact({layer.w, ctx.Dp(56)}));
    Inset(bar, Edges{10, 10, 16, 16}, [&](Ctx& x) {
      char pct[32];
      // The percentage is relative to the natural size, not the fitted one: fit 0.436 at zoom 1
      // reads 44 %.
      std::snprintf(pct, sizeof pct, "%d %%", int(std::lround(100 * v.fit * v.zoom)));
      std::vector<FlexChild> items;
      items.push_back(Flexed(1, [&](Ctx& y) {
        LabelStyle l = medium(y, v.title, kViewerInk, 14);
        l.maxLines = 1;
        return l.Layout(y);
      }));
      if (gallery) {
        items.push_back(Rigid([&](Ctx& y) {
          return Inset(y, Edges{0, 0, 10, 10}, [&](Ctx& z) { return label(z, v.galleryCount(), kViewerInk, 13).Layout(z); });
        }));
      }
      items.push_back(Rigid([&](Ctx& y) {
        return row(y, 6, {[&](Ctx& z) { return pill(z, v.copyB, "Копировать", false); },
                          [&](Ctx& z) { return pill(z, v.saveB, "Сохранить…", false); },
                          [&](Ctx& z) { return pill(z, v.minusB, "\u2212", false); },
                          [&](Ctx& z) { return pill(z, v.fitB, pct, false); },
                          [&](Ctx& z) { return pill(z, v.plusB, "+", false); },
                          [&](Ctx& z) { return pill(z, v.oneB, "1:1", false); },
                          [&](Ctx& z) { return iconBtn(z, v.closeB, iconCross, kViewerInk, "Закрыть"); }});
      }));
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(x, items);
    });
  }
  // Status line.
  {
    // A running export hides any earlier status, and the hint shows only when there is nothing to
    // report.
    std::string text = v.exporting ? "Подготовка изображения…" : v.status;
    if (text.empty()) {
      text = gallery ? "← → · Свайп влево / вправо · колесо — масштаб · Esc — закрыть"
                     : "Колесо — масштаб · перетаскивание — сдвиг · двойной клик — ×2 · Esc — закрыть";
    }
    Ctx loose = ctx.With(Constraints{{0, 0}, layer});
    const Recording r = Record(loose, [&](Ctx& x) {
      return Inset(x, Edges{5, 5, 12, 12}, [&](Ctx& y) { return label(y, text, kViewerHint, 12).Layout(y); });
    });
    const Size s = r.dims.size;
    const Point at{float(layer.w - s.w) / 2, float(layer.h - ctx.Dp(12) - s.h)};
    ctx.ops->FillRect(Rect{at.x, at.y, at.x + float(s.w), at.y + float(s.h)}, kViewerBg.WithAlpha(210), float(s.h) / 2);
    Place(ctx, r, at);
  }
  galleryArrows(a, ctx, v);
  // The context menu, kept inside the layer.
  if (v.menu) {
    const float w = ctx.metric.DpF(190), h = ctx.metric.DpF(90);
    // Shifts the menu left or up just enough to fit: at 1 px per dp in a 1000 px layer, a click at
    // x = 900 puts it at 1000 - 190 = 810. In a layer smaller than the menu the inner max pins it
    // to 0.
    const float x = std::min(v.menuPos.x, std::max(0.f, float(layer.w) - w));
    const float y = std::min(v.menuPos.y, std::max(0.f, float(layer.h) - h));
    ctx.ops->PushOffset(Point{x, y});
    Ctx m = ctx.With(Constraints::Exact({int(w), int(h)}));
    surface(m, p.Card, 8, Edges::All(5), [&](Ctx& c) {
      return column(c, 0, {[&](Ctx& r) { return a.menus.editorMenuItem(r, v.menuCopyB, "Копировать"); },
                           [&](Ctx& r) { return a.menus.editorMenuItem(r, v.menuSaveB, "Сохранить…"); }});
    });
    ctx.ops->PopOffset();
  }
  return Dims{layer};
}

}  // namespace

}  // namespace nolt::ui
