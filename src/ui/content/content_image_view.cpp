// The image cache, its background loads, and one image drawn as a card.
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_attachments.h"
#include "ui/content/content_viewer.h"
#include "ui/content/content_images.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_style.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_damage.h"

namespace nolt::ui {
namespace {

// Textures let go of by other threads, deleted by the next paint in their context.
struct StaleTextures {
  // Guards list. It may be taken while a cache's mutex is held, so nothing may lock a cache while
  // holding it.
  std::mutex mu;
  // The GL context and the texture name made in it. A name means nothing in another context, so
  // the two stay together.
  std::vector<std::pair<void*, unsigned>> list;
};
StaleTextures& stale() {
  static StaleTextures* s = new StaleTextures;  // outlives every texture
  return *s;
}

// Needs glContext to be current. The names are moved out under the lock and deleted after it is
// released, so a thread dropping a texture does not wait for GL. Entries of other contexts stay
// queued until those contexts paint.
void deleteStale(void* glContext) {
  std::vector<unsigned> ids;
  {
    StaleTextures& s = stale();
    std::lock_guard lock(s.mu);
    // Entries of other contexts go to the front, and the tail from keep on belongs to this one.
    auto keep = std::partition(s.list.begin(), s.list.end(), [&](const auto& e) { return e.first != glContext; });
    for (auto it = keep; it != s.list.end(); ++it) ids.push_back(it->second);
    s.list.erase(keep, s.list.end());
  }
  for (unsigned id : ids) {
    GLuint t = id;
    glDeleteTextures(1, &t);
  }
  if (!ids.empty()) NoteTexturesChanged();
}

// Needs glContext to be current. Records the new name and its context in t, which is how the paint
// callbacks tell that later frames need no upload.
void upload(const imageTexture& t, void* glContext) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Makes GL read the rows as tightly packed whatever was set before. With an alignment of 8, a
  // picture 3 pixels wide has rows of 12 bytes that would be read as 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.rgba.data());
  t.tex = tex;
  t.glContext = glContext;
  NoteTexturesChanged();
}

// The look of an entry as one frame copied it.
struct imageLook {
  // Copied under the cache's mutex so that layout can run without it. The shared pointer keeps the
  // texture alive even if the entry is evicted or sharpened meanwhile.
  bool loading = true;
  std::string err;
  std::shared_ptr<const imageTexture> op;
  Size size;
};

}  // namespace

// The last reference may go on a background thread, where the texture's context is not current, so
// the name is queued for deleteStale. A texture that was never uploaded has name 0 and leaves
// nothing to delete.
imageTexture::~imageTexture() {
  if (tex == 0) return;
  StaleTextures& s = stale();
  std::lock_guard lock(s.mu);
  s.list.emplace_back(glContext, tex);
}

// [SECTION] Cache

std::string imageCacheKey(const std::string& server, const std::string& cwd, const std::string& src) {
  // The NUL separators keep the parts apart. Without them, cwd "/a" with src "b.png" and cwd "/ab"
  // with src ".png" would share one key.
  std::string key = server;
  key += '\0';
  key += cwd;
  key += '\0';
  key += src;
  return key;
}

// Counts the decoded pixels and the encoded file kept for sharpening. A 1000×500 texture from a
// 300,000-byte file counts 2,000,000 + 300,000 bytes.
size_t ImageCache::entryBytes(const chatImage& e) {
  size_t n = 0;
  if (e.op) n += e.op->rgba.size();
  if (e.data) n += e.data->size();
  return n;
}

size_t ImageCache::bytesLocked() const {
  size_t n = 0;
  for (const auto& [key, e] : images) n += entryBytes(*e);
  return n;
}

// Caller holds mu. Drops the entries drawn longest ago until the total fits the budget. Loading
// entries, those drawn at keepFrom or later and those holding no bytes stay, so the total may
// remain over. With a budget of 100 and keepFrom 8, entries of 40, 40 and 50 bytes drawn at frames
// 3, 5 and 9 total 130: dropping the first gives 90 and ends the loop.
void ImageCache::evictLocked(uint64_t keepFrom) {
  size_t total = bytesLocked();
  if (total <= budget) return;
  std::vector<std::pair<uint64_t, std::string>> order;
  for (const auto& [key, e] : images) {
    // Read once into a local, because chatImageView stores lastDrawn without holding mu.
    const uint64_t drawn = e->lastDrawn.load();
    if (!e->loading && drawn < keepFrom && entryBytes(*e) > 0) order.emplace_back(drawn, key);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [drawn, key] : order) {
    if (total <= budget) break;
    const auto it = images.find(key);
    total -= entryBytes(*it->second);
    images.erase(it);
  }
}

// Creates the cache on first use. Background tasks capture the shared pointer instead of calling
// this, so the cache lives until they finish.
ImageCache& imageCache(App& a) {
  if (!a.images) a.images = std::make_shared<ImageCache>();
  return *a.images;
}

namespace {

// The texture of a decoded picture.
std::shared_ptr<imageTexture> textureOf(decodedImage& img) {
  auto tex = std::make_shared<imageTexture>();
  tex->width = img.width;
  tex->height = img.height;
  // Empties img.rgba but leaves the sizes, which cachedImage still reads after this call.
  tex->rgba = std::move(img.rgba);
  return tex;
}

// Whether the entry's texture has fewer pixels than asked for along a side
// where the image has more. Caller holds the cache's mu.
bool wantsSharper(const chatImage& e) {
  if (e.loading || !e.op || !e.data || !e.err.empty()) return false;
  // Capping the request at the image's own size ends the sharpening once every pixel is there. For
  // an image 4000 wide with 1520 asked for, a texture 1000 wide is too small and one 2000 wide is
  // enough. Among the formats decodeImage handles, only JPEG comes out reduced, so the others do
  // not get here with fewer pixels than they have.
  return e.op->width < std::min(e.least.w, e.size.w) || e.op->height < std::min(e.least.h, e.size.h);
}

// Decodes a loaded entry's bytes again at the pixels now asked for; the
// smaller texture stays drawn until then. Caller holds the cache's mu.
void sharpenLocked(App& a, const std::shared_ptr<ImageCache>& cache, const std::shared_ptr<chatImage>& e) {
  // The flag allows one sharpening decode per entry at a time. Larger requests made meanwhile only
  // raise least and are picked up when that decode ends.
  if (e->sharpening || !wantsSharper(*e)) return;
  e->sharpening = true;
  App* app = &a;
  // The bytes and the wanted size are captured while the caller holds the mutex, so the task
  // decodes a fixed request without it, even if the entry is evicted.
  a.Go([app, cache, e, data = e->data, least = e->least] {
    Result<decodedImage> img = decodeImage(*data, kImageMaxPixels, least);
    std::shared_ptr<imageTexture> tex = img ? textureOf(*img) : nullptr;
    {
      std::lock_guard lock(cache->mu);
      if (tex) {
        e->op = std::move(tex);
        // Cleared before the call below, which would otherwise return at once. After a failed
        // decode it stays set, and that is what prevents another try.
        e->sharpening = false;
        sharpenLocked(*app, cache, e);  // asked for more meanwhile
      }  // else the entry stays as it is, not tried again
      // Protects what the last frame drew: after 10 frames, entries marked 9 or later stay. At 0
      // the guard avoids unsigned wraparound, and a keepFrom of 0 evicts nothing.
      const uint64_t frames = app->FramesDrawn();
      cache->evictLocked(frames > 0 ? frames - 1 : 0);
    }
    app->Invalidate();
  });
}

}  // namespace

void wantImagePixels(App& a, const std::shared_ptr<chatImage>& e, Size least) {
  std::shared_ptr<ImageCache> cache = (imageCache(a), a.images);
  std::lock_guard lock(cache->mu);
  // Each side only grows, so one entry serves all its users: requests for 800×600 and 600×900
  // become 800×900.
  e->least = Size{std::max(e->least.w, least.w), std::max(e->least.h, least.h)};
  sharpenLocked(a, cache, e);
}

// Returns at once with the entry for key, starting its load if there is none. On a hit, read and
// failure are dropped and the request can only raise the wanted size. The caller must hold mu when
// reading the entry's state, since the task fills it in later.
std::shared_ptr<chatImage> cachedImage(App& a, const std::string& key, std::function<Result<std::string>()> read,
                                       std::string failure, Size least) {
  std::shared_ptr<ImageCache> cache = (imageCache(a), a.images);
  std::shared_ptr<chatImage> e;
  {
    std::lock_guard lock(cache->mu);
    // Inserts an empty slot for a new key. It is filled before the lock is released, so two
    // callers cannot both start a load.
    auto& slot = cache->images[key];
    if (slot) {
      slot->least = Size{std::max(slot->least.w, least.w), std::max(slot->least.h, least.h)};
      sharpenLocked(a, cache, slot);
      return slot;
    }
    slot = e = std::make_shared<chatImage>();
    e->least = least;
  }
  App* app = &a;
  a.Go([app, cache, e, read = std::move(read), failure = std::move(failure)] {
    // Runs without the lock, as reading may block for long and drawing needs the mutex.
    Result<std::string> bytes = read();
    Size want;
    {
      std::lock_guard lock(cache->mu);
      // Read after the bytes arrive, so requests made during the read already count in the first
      // decode.
      want = e->least;
    }
    Result<decodedImage> img = bytes ? decodeImage(*bytes, kImageMaxPixels, want) : Result<decodedImage>(Fail(bytes.error()));
    std::shared_ptr<imageTexture> tex = img ? textureOf(*img) : nullptr;
    {
      std::lock_guard lock(cache->mu);
      e->loading = false;
      if (!img) {
        // A caller's own text replaces the error of the read or the decode. A failed entry keeps
        // neither pixels nor bytes, so eviction passes over it and the error stays until a retry.
        e->err = failure.empty() ? img.error().Message() : failure;
      } else {
        e->op = tex;
        // The image's full size, not the texture's, so that the drawn box does not change when a
        // sharper texture comes in.
        e->size = Size{img->fullWidth, img->fullHeight};
        e->data = std::make_shared<const std::string>(std::move(*bytes));
      }
      const uint64_t frames = app->FramesDrawn();
      cache->evictLocked(frames > 0 ? frames - 1 : 0);
      sharpenLocked(*app, cache, e);  // asked for more while decoding
    }
    app->Invalidate();
  });
  return e;
}

std::shared_ptr<chatImage> imageEntry(App& a, const std::string& server, const std::string& src,
                                      const std::string& cwd, Size least) {
  App* app = &a;
  std::shared_ptr<ImageCache> cache = (imageCache(a), a.images);
  return cachedImage(
      a, imageCacheKey(server, cwd, src),
      [app, cache, server, src, cwd] {
        // The cache's read hook, when set, takes the place of ReadImage. It is looked up when the
        // task runs and so is called from the background.
        return cache->read ? cache->read(server, src, cwd) : ReadImage(app->core, server, src, cwd);
      },
      {}, least);
}

// A load in progress is returned as it is, so repeated clicks do not start a second one. Otherwise
// the entry is erased and a new one made, because cachedImage would return the old one with its
// error.
std::shared_ptr<chatImage> retryImage(App& a, const std::string& server, const std::string& src,
                                      const std::string& cwd, Size least) {
  ImageCache& cache = imageCache(a);
  const std::string key = imageCacheKey(server, cwd, src);
  {
    std::lock_guard lock(cache.mu);
    const auto it = cache.images.find(key);
    if (it != cache.images.end() && it->second->loading) return it->second;
    if (it != cache.images.end()) cache.images.erase(it);
  }
  a.Invalidate();
  // Called after the lock above is released, since cachedImage takes the same mutex.
  return imageEntry(a, server, src, cwd, least);
}

// [SECTION] Views

Size imageBox(int w, int h, float availPx, float pxPerDp) {
  if (w < 1 || h < 1) return Size{};
  // The smallest of three scales: fit the width, fit the height, and one dp per image pixel, so
  // small images are not blown up. At 2 pixels per dp with room to spare, a 100×50 image gets
  // 200×100.
  const float s = std::min({std::min(kImageCardDp.w * pxPerDp, availPx) / float(w), kImageCardDp.h * pxPerDp / float(h),
                            pxPerDp});
  return Size{int(float(w) * s), int(float(h) * s)};
}

namespace {

// The sampling of one texture, set from the draw list between its draws.
void sampleTexture(const ImDrawCmd* cmd, GLint filter) {
  // Runs when the draw list is rendered, between the renderer's own draws, so the texture binding
  // it found is put back at the end.
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, GLuint(uintptr_t(cmd->UserCallbackData)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glBindTexture(GL_TEXTURE_2D, GLuint(last));
}

}  // namespace

void drawImage(Ctx& ctx, const std::shared_ptr<const imageTexture>& tex, Size box, float radius, bool nearest) {
  if (!tex || box.w <= 0 || box.h <= 0) return;
  // Fitted inside the box, proportions kept, centred.
  const float s = std::min(float(box.w) / float(tex->width), float(box.h) / float(tex->height));
  // A 100×100 texture in a 200×100 box has scale 1 and is drawn 100 wide, starting 50 from the
  // left.
  const float w = float(tex->width) * s, h = float(tex->height) * s;
  const float x = (float(box.w) - w) / 2, y = (float(box.h) - h) / 2;
  // GL work waits for the paint, when a context is current. The callback holds its own reference
  // to the texture, so eviction before then does not matter.
  ctx.ops->Paint([tex, x, y, w, h, radius, nearest](const PaintState& st) {
    if (st.dl == nullptr) return;
    void* gl = SDL_GL_GetCurrentContext();
    if (gl == nullptr) return;  // no window: nothing to draw into
    deleteStale(gl);
    // A texture uploaded in another context has no usable name in this one, so its pixels are sent
    // again. That is why rgba is kept after the first upload.
    if (tex->tex == 0 || tex->glContext != gl) upload(*tex, gl);
    const ImVec2 p0(st.origin.x + x, st.origin.y + y), p1(p0.x + w, p0.y + h);
    void* id = reinterpret_cast<void*>(uintptr_t(tex->tex));
    // Pixels show as squares when magnified a lot; smooth otherwise.
    if (nearest) st.dl->AddCallback([](const ImDrawList*, const ImDrawCmd* c) { sampleTexture(c, GL_NEAREST); }, id);
    st.dl->AddImageRounded(reinterpret_cast<ImTextureID>(uintptr_t(tex->tex)), p0, p1, ImVec2(0, 0), ImVec2(1, 1),
                           IM_COL32_WHITE, radius);
    // The filter is stored in the texture itself, so it is set back for other draws of the same
    // texture.
    if (nearest) st.dl->AddCallback([](const ImDrawList*, const ImDrawCmd* c) { sampleTexture(c, GL_LINEAR); }, id);
  });
}

void drawImageCover(Ctx& ctx, const std::shared_ptr<const imageTexture>& tex, Size box, float radius) {
  if (!tex || tex->width < 1 || tex->height < 1 || box.w <= 0 || box.h <= 0) return;
  // The larger ratio fills the box and cuts the excess off the right or the bottom. For a 200×100
  // texture in a 100×100 box the scale is 1 and uv1 is (0.5, 1), so the left half shows.
  const float s = std::max(float(box.w) / float(tex->width), float(box.h) / float(tex->height));
  // The part of the texture inside the box, from its top-left corner.
  const ImVec2 uv1(float(box.w) / (float(tex->width) * s), float(box.h) / (float(tex->height) * s));
  const float w = float(box.w), h = float(box.h);
  ctx.ops->Paint([tex, w, h, uv1, radius](const PaintState& st) {
    if (st.dl == nullptr) return;
    void* gl = SDL_GL_GetCurrentContext();
    if (gl == nullptr) return;
    deleteStale(gl);
    if (tex->tex == 0 || tex->glContext != gl) upload(*tex, gl);
    const ImVec2 p0(st.origin.x, st.origin.y), p1(p0.x + w, p0.y + h);
    st.dl->AddImageRounded(reinterpret_cast<ImTextureID>(uintptr_t(tex->tex)), p0, p1, ImVec2(0, 0), uv1,
                           IM_COL32_WHITE, radius);
  });
}

namespace {

// What an image is called for assistive technology: its file name, else «Изображение».
std::string imageName(std::string_view src) {
  if (src.starts_with("data:")) return "Изображение";
  // find gives the largest value when a character is absent, so the smaller result is the first of
  // the two present, or the whole text. "/a/b.png?x=1" ends up as "b.png".
  src = src.substr(0, std::min(src.find('?'), src.find('#')));
  while (!src.empty() && (src.back() == '/' || src.back() == '\\')) src.remove_suffix(1);
  const size_t slash = src.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? src : src.substr(slash + 1);
  // At most 256 bytes, whole characters: the name is copied every frame.
  if (name.size() > 256) {
    // Steps back while the byte at the cut continues a character. If a two-byte letter fills bytes
    // 255 and 256, the cut moves to 255 and drops the whole letter.
    size_t cut = 256;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return name.empty() ? std::string("Изображение") : std::string(name);
}

}  // namespace

// Handles last frame's clicks, then draws the entry as loading, failed or ready. A non-empty
// occurrence names one place where the image is shown and gives it buttons of its own, as all
// places share a single cache entry.
Dims chatImageView(App& a, Ctx& ctx, const std::string& server, const std::string& cwd, const std::string& src,
                   const std::string& occurrence) {
  // The pixels of the largest box a card draws at this scale.
  const Size least{int(std::ceil(float(kImageCardDp.w) * ctx.metric.pxPerDp)),
                   int(std::ceil(float(kImageCardDp.h) * ctx.metric.pxPerDp))};
  std::shared_ptr<chatImage> e = imageEntry(a, server, src, cwd, least);
  // A retry swaps e, so the second pass looks up the buttons and state again for the new entry.
  // That pass ignores clicks and therefore ends in one of the returns.
  for (int again = 0; again < 2; ++again) {
    Clickable* imageClick = &e->btn;
    Clickable* retryClick = &e->retry;
    if (!occurrence.empty()) {
      imageClickState& cs = e->occurrences[occurrence];
      imageClick = &cs.button;
      retryClick = &cs.retry;
    }
    imageLook look;
    {
      std::lock_guard lock(imageCache(a).mu);
      look = imageLook{e->loading, e->err, e->op, e->size};
    }
    if (again == 0 && retryClick->Clicked(ctx) && !look.loading) {
      e = retryImage(a, server, src, cwd, least);
      continue;
    }
    // A click opens a picture that has loaded, and loads a failed one again.
    if (again == 0 && imageClick->Clicked(ctx) && !look.loading) {
      if (look.err.empty()) {
        if (imageCache(a).open) imageCache(a).open(server, src, cwd, occurrence);
      } else {
        e = retryImage(a, server, src, cwd, least);
        continue;
      }
    }
    // Marks the entry as in use, which keeps evictLocked from dropping what is on screen.
    e->lastDrawn.store(a.FramesDrawn());
    const Palette& p = ctx.kit->p;
    const Semantics sem{.role = Role::kImage, .name = imageName(src)};
    if (look.loading) {
      const Dims d = clickable(ctx, *imageClick, [&](Ctx& c) {
        return surface(c, p.Card, 10, Edges{12, 12, 12, 12},
                       [&](Ctx& x) { return label(x, "Загружаем изображение…", p.Muted, 12).Layout(x); });
      });
      describe(ctx, imageClick, d.size, sem);
      return d;
    }
    if (!look.err.empty()) {
      // A data: source carries the whole file in its text, so a word stands in for it.
      const std::string shown = src.starts_with("data:") ? std::string("вложение") : src;
      return surface(ctx, p.Card, 10, Edges{12, 12, 12, 12}, [&](Ctx& x) {
        return column(x, 8, {[&](Ctx& y) {
                               return label(y, "Изображение недоступно: " + look.err + "\n" + shown, p.Muted, 12)
                                   .Layout(y);
                             },
                             [&](Ctx& y) { return button(y, *retryClick, "Повторить загрузку", false, false); }});
      });
    }
    // Computed from the full size, which is known even while the texture is a reduced one.
    const Size box = imageBox(look.size.w, look.size.h, float(ctx.cs.max.w), ctx.metric.pxPerDp);
    describe(ctx, imageClick, box, sem);
    return clickable(ctx, *imageClick, [&](Ctx& c) {
      return Exact(c, box, [&](Ctx& x) {
        drawImage(x, look.op, box, float(x.Dp(8)));
        return Dims{box};
      });
    });
  }
  return Dims{};
}

Dims imageColumn(App& a, Ctx& ctx, const std::string& server, const std::string& cwd,
                 const std::vector<std::string>& sources) {
  const std::string scope = a.md ? a.md->imageScope : std::string();
  std::vector<Widget> parts;
  parts.reserve(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    parts.push_back([&, i](Ctx& c) {
      // With the scope "m1", the third image gets "m1/image:2", so the same source listed twice
      // has separate buttons. Without a scope the entry's shared buttons are used.
      const std::string occurrence = scope.empty() ? std::string() : scope + "/image:" + std::to_string(i);
      return chatImageView(a, c, server, cwd, sources[i], occurrence);
    });
  }
  return column(ctx, 8, parts);
}

// Gives two empty strings when no thread is selected, and "/" for a thread without a working
// folder.
std::pair<std::string, std::string> threadCwd(const App& a) {
  const core::Thread* t = a.selectedThread();
  if (t == nullptr) return {};
  std::string cwd = std::string(t->Data.Text("cwd"));
  return {std::string(t->ServerID.view()), cwd.empty() ? "/" : cwd};
}

// Connects the cache, the links and the chat view's hooks to the image code. The callbacks keep a
// plain pointer to the app, so it must outlive them.
void WireChatImages(App& a) {
  ImageCache& cache = imageCache(a);
  App* app = &a;
  cache.open = [app](const std::string& server, const std::string& src, const std::string& cwd,
                     const std::string& occurrence) { openImageLink(*app, server, src, cwd, occurrence); };
  a.links.openImage = [app](const std::string& server, const std::string& src, const std::string& cwd) {
    openImageLink(*app, server, src, cwd);
  };
  ChatView& v = chatView(a);
  v.hooks.galleryItemID = [](const Json* turn, const Json* item) { return galleryItemID(turn, item); };
  v.hooks.toolImages = [](const Json& item) { return toolImages(item); };
  v.hooks.userFiles = [](const Json& item) { return userFiles(item); };
  v.hooks.imageColumn = [app](Ctx& ctx, const std::vector<std::string>& sources) {
    // Looked up on each call, so relative sources follow the thread selected at that moment.
    const auto [server, cwd] = threadCwd(*app);
    return imageColumn(*app, ctx, server, cwd, sources);
  };
  v.hooks.userImages = [app](Ctx& ctx, const chatRow& row) {
    if (row.item == nullptr) return Dims{};
    const std::vector<std::string> sources = userImages(*row.item);
    // Returns before the inset, so a message without images gets no empty gap.
    if (sources.empty()) return Dims{};
    const auto [server, cwd] = threadCwd(*app);
    return Inset(ctx, Edges{8, 0, 0, 0}, [&](Ctx& c) { return imageColumn(*app, c, server, cwd, sources); });
  };
  v.hooks.userAttachments = [app](Ctx& ctx, const chatRow& row) {
    if (row.item == nullptr) return Dims{};
    const std::vector<core::MessageAttachment> atts = userAttachments(*row.item);
    if (atts.empty()) return Dims{};
    const auto [server, cwd] = threadCwd(*app);
    std::vector<Widget> cards;
    for (const core::MessageAttachment& att : atts) {
      // att refers to an element of atts, which outlives the column call below, so capturing it by
      // reference holds.
      cards.push_back([&, server, cwd](Ctx& c) { return messageAttachmentCard(*app, c, server, cwd, att); });
    }
    return Inset(ctx, Edges{0, 6, 0, 0}, [&](Ctx& c) { return column(c, 6, cards); });
  };
}

}  // namespace nolt::ui
