/*
 * Shows an engine-rendered page in the side panel in step with the frame loop. The first
 * visualizationPane call that finds no engine, error or load under way sends startView to a
 * background task, whose result comes back through a one-slot channel and is picked up by a later
 * frame. From then on a frame polls for a finished resize, takes the newest image, turns input
 * into DevTools commands through previewInput and draws. Tasks report back through channels
 * followed by Invalidate, so the view's fields are written on the frame side. Opening another
 * layout stops the previous view first.
 */
#include "ui/content/content_preview.h"

#include <mutex>

#include "base/task.h"
#include "base/text/utf8.h"
#include "platform/files.h"
#include "preview/preview_page.h"
#include "preview/preview_pdf.h"
#include "ui/content/content_document_panel.h"
#include "ui/content/content_documents.h"
#include "ui/content/content_markdown.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;

// Bounds one engine resize. visualizationPane starts no new resize until the last one reports, so
// a call that hung without a limit would freeze the page at its old size.
constexpr auto kResizeTimeout = 5s;
constexpr std::string_view kRefuseOpen = "Сохраните изменения или нажмите «Отменить» перед открытием макета.";

Dims centred(Ctx& ctx, const Widget& w) {
  return Stack(ctx, Direction::kCenter, {Expanded([](Ctx& c) { return Dims{c.cs.min}; }), Stacked(w)});
}

// Maps the kit's modifier flags to the DevTools bit mask: Alt 1, Ctrl 2, Meta 4, Shift 8. Ctrl
// with Shift gives 10.
uint8_t modifiers(uint8_t mods) {
  uint8_t m = 0;
  if (mods & kModAlt) m |= 1;
  if (mods & kModCtrl) m |= 2;
  if (mods & kModSuper) m |= 4;
  if (mods & kModShift) m |= 8;
  return m;
}

// Maps held buttons, stored as 1 << Button, to the DevTools mask, where left is 1, right 2 and
// middle 4. Primary and middle held together give 5.
int buttonBits(uint8_t held) {
  int b = 0;
  if (held & (1 << int(Button::kPrimary))) b |= 1;
  if (held & (1 << int(Button::kSecondary))) b |= 2;
  if (held & (1 << int(Button::kMiddle))) b |= 4;
  return b;
}

// DevTools takes one button name per event, so a mask with several bits gives the first match in
// the order middle, right, left: 5 becomes "middle".
std::string buttonName(int bits) {
  if (bits & 4) return "middle";
  if (bits & 2) return "right";
  if (bits & 1) return "left";
  return "none";
}

// The start task: reads or downloads, builds the page, starts the engine.
visualizationStarted startView(App& a, const visualizationView& v, const std::string& server, const std::string& link,
                               const std::string& cwd, bool light, Size size, float scale) {
  nolt::preview::EngineOptions options;
  options.width = size.w;
  options.height = size.h;
  options.scale = scale;
  App* app = &a;
  // Each engine notification asks for a new frame, in which visualizationPane reads Frame() and
  // notices the changed revision.
  options.notify = [app] { app->Invalidate(); };
  if (v.pdf) {
    Result<std::string> made = platform::TempFolder();
    // Reuses the same result, so one check below covers both a missing temporary folder and a
    // failure to create the private one.
    if (made) made = platform::MakePrivateFolder(*made, "nolt-pdf-");
    if (!made) return {nullptr, Error::New("не удалось создать временную папку")};
    const std::string dir = *made;
    // Deletes the download folder on every return path after this point, early errors included.
    // The PDF has been read into memory before the function ends, so the engine does not depend on
    // the file.
    struct Remove {
      std::string dir;
      ~Remove() { platform::RemoveTree(dir); }
    } remove{dir};
    Result<std::string> local =
        DownloadRemoteDocument(a.core, server, link, cwd, dir, {int64_t(nolt::preview::kPdfMaxBytes), "PDF больше 64 МБ"});
    if (!local) return {nullptr, local.error()};
    Result<platform::ReadResult> file = platform::ReadWholeFile(*local);
    if (!file || file->missing) return {nullptr, Error::New("не удалось прочитать PDF")};
    auto bytes = std::make_shared<std::string>(std::move(file->bytes));
    // Tests the size again on the bytes actually read. A file of exactly the limit passes.
    if (bytes->size() > nolt::preview::kPdfMaxBytes) return {nullptr, Error::New("PDF больше 64 МБ")};
    Result<nolt::preview::PdfPage> page = nolt::preview::PdfDocument(std::move(bytes), light, EmbeddedAssets().InterRegular);
    if (!page) return {nullptr, page.error()};
    options.html = std::move(page->html);
    options.loader = page->loader;
    // Decides by URL prefix alone and ignores the request type, unlike the layout gate below,
    // which passes the type on.
    options.gate = [](std::string_view url, std::string_view) {
      return url.starts_with("data:") || url.starts_with("blob:");
    };
  } else {
    Result<std::string> html = ReadVisualization(a.core, server, v.reference.Path, v.reference.Mode);
    if (!html) return {nullptr, html.error()};
    Result<nolt::preview::LayoutPage> page = nolt::preview::Document(*html, light);
    if (!page) return {nullptr, page.error()};
    options.html = page->html;
    // The order matters: the HTML goes into the options before the page is moved from. The shared
    // copy then drops its HTML, since it lives as long as the gate and serves just to answer its
    // requests.
    auto shared = std::make_shared<nolt::preview::LayoutPage>(std::move(*page));
    shared->html.clear();
    options.loader = [](std::string_view url) -> std::optional<nolt::preview::ServedResource> {
      std::optional<nolt::preview::Resource> r = nolt::preview::LayoutResource(url);
      if (!r) return std::nullopt;
      return nolt::preview::ServedResource{std::make_shared<const std::string>(r->body), r->type};
    };
    options.gate = [shared](std::string_view url, std::string_view type) {
      return nolt::preview::AllowedLayoutRequest(url, type, *shared);
    };
  }
  // The download or read above can take a while. If the view was stopped meanwhile, no engine is
  // started.
  if (v.ctx.Done()) return {nullptr, v.ctx.Err()};
  Result<std::shared_ptr<nolt::preview::Browser>> b = nolt::preview::Browser::Start(v.ctx, std::move(options));
  if (!b) return {nullptr, b.error()};
  // Covers a stop() that arrives while Start runs. The view has no browser pointer yet, so stop()
  // cannot close this engine and the task must do it.
  if (v.ctx.Done()) {
    (*b)->Close();
    return {nullptr, v.ctx.Err()};
  }
  return {*b, std::nullopt};
}

// Builds a new texture object on each call instead of rewriting the old one, so a texture already
// given to drawImage keeps its pixels.
std::shared_ptr<imageTexture> toTexture(const nolt::preview::Image& image) {
  auto t = std::make_shared<imageTexture>();
  t->width = image.width;
  t->height = image.height;
  t->rgba = image.rgba;
  return t;
}

}  // namespace

// [SECTION] The view

void visualizationView::stop() {
  // Cancelling reaches a start task still in flight, which checks the context around Start, and a
  // running resize, whose context derives from this one. Close then handles an engine the view has
  // already received.
  if (cancel) cancel();
  if (browser) browser->Close();
}

std::string visualizationView::title() const { return reference.Title.empty() ? "Макет" : reference.Title; }

// The context hangs off Background, so no frame or request ends it: the view runs until stop()
// cancels it.
std::shared_ptr<visualizationView> newVisualizationView(const std::string& path, const std::string& title,
                                                        const std::string& mode) {
  auto v = std::make_shared<visualizationView>();
  v->reference = Visualization{path, title, mode};
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  v->ctx = ctx;
  v->cancel = cancel;
  return v;
}

void openVisualization(App& a, const std::string& server, const std::string& path, const std::string& title,
                       const std::string& mode) {
  syncDocumentThread(a);
  if (a.document && a.document->dirty()) {
    {
      // The inner block releases a.mu before Invalidate is called.
      std::lock_guard lock(a.mu);
      a.document->err = std::string(kRefuseOpen);
    }
    a.Invalidate();
    return;
  }
  // Dropping the panel would not be enough to end the old engine, because a start task holds its
  // own shared pointer to the view. It has to be stopped explicitly.
  if (a.document && a.document->preview) a.document->preview->stop();
  auto panel = std::make_shared<DocumentPanel>();
  panel->thread = a.selected;
  panel->server = server;
  panel->href = path;
  panel->preview = newVisualizationView(path, title, mode);
  a.document = panel;
}

std::pair<std::string, int> browserKey(Key key, std::string_view name) {
  switch (key) {
    case Key::kPageDown: return {"PageDown", 34};
    case Key::kHome: return {"Home", 36};
    case Key::kEnd: return {"End", 35};
    case Key::kTab: return {"Tab", 9};
    case Key::kBackspace: return {"Backspace", 8};
    case Key::kKeypadEnter: return {"Enter", 13};
    case Key::kDelete: return {"Delete", 46};
    case Key::kPageUp: return {"PageUp", 33};
    case Key::kEscape: return {"Escape", 27};
    case Key::kReturn: return {"Enter", 13};
    case Key::kRight: return {"ArrowRight", 39};
    case Key::kDown: return {"ArrowDown", 40};
    case Key::kLeft: return {"ArrowLeft", 37};
    case Key::kUp: return {"ArrowUp", 38};
    case Key::kSpace: return {" ", 32};
    case Key::kA: return {"A", 'A'};
    case Key::kC: return {"C", 'C'};
    case Key::kV: return {"V", 'V'};
    case Key::kX: return {"X", 'X'};
    case Key::kY: return {"Y", 'Y'};
    case Key::kZ: return {"Z", 'Z'};
    case Key::kInsert: return {"Insert", 0};
    case Key::kOther: break;
  }
  // "Unidentified" is the DOM's key value for a key that cannot be named.
  if (name.empty()) return {"Unidentified", 0};
  // A name counts as a single character when its first rune spans the whole string. "B" gives code
  // 66, while in "F5" the first rune covers one byte of two, so the name is passed on with code 0.
  // Malformed UTF-8 also ends up with code 0.
  if (const DecodedRune r = DecodeRune(name); r.size == name.size() && r.rune != kRuneError) {
    return {std::string(name), int(r.rune)};
  }
  return {std::string(name), 0};
}

std::vector<std::pair<std::string, Json>> previewInput(visualizationView& view, const std::vector<PointerEvent>& pointer,
                                                       const std::vector<KeyEvent>& keys,
                                                       const std::vector<TextEvent>& text, Point origin, float scale) {
  // Written as a negation so that NaN, as well as zero and negative values, falls back to 1 before
  // the divisions below.
  if (!(scale > 0)) scale = 1;
  std::vector<std::pair<std::string, Json>> out;
  for (const PointerEvent& e : pointer) {
    if (e.kind == PointerEvent::kLeave) continue;
    const uint8_t bit = uint8_t(1 << int(e.button));
    if (e.kind == PointerEvent::kPress) {
      // The event's own button mask wins when it has one; otherwise the pressed button is added to
      // those already held.
      view.held = e.buttons != 0 ? e.buttons : uint8_t(view.held | bit);
      view.focused = true;
    }
    // Taken after a press has been added and before a release is removed. A move during a drag
    // therefore carries the held button.
    const int bits = buttonBits(view.held);
    // Window pixels become page units: subtract the pane's corner, then divide by the scale. With
    // origin x 100 and scale 2, a pointer at 300 lands at 100.
    Json cmd{{"type", ""},
             {"x", (e.pos.x - origin.x) / scale},
             {"y", (e.pos.y - origin.y) / scale},
             {"modifiers", modifiers(e.mods)},
             {"buttons", bits},
             {"button", buttonName(bits)}};
    switch (e.kind) {
      case PointerEvent::kPress:
        cmd["type"] = "mousePressed";
        cmd["clickCount"] = 1;
        break;
      case PointerEvent::kRelease:
        view.held = uint8_t(view.held & ~bit);
        cmd["type"] = "mouseReleased";
        cmd["button"] = "left";
        // The command was filled in before the release changed held, so the mask is computed
        // again. Releasing the secondary button while the primary stays down leaves 1.
        cmd["buttons"] = buttonBits(view.held);
        cmd["clickCount"] = 1;
        break;
      case PointerEvent::kScroll:
        cmd["type"] = "mouseWheel";
        // The sign is flipped and the distance scaled to page units: a scroll_y of 2 at scale 2
        // becomes a deltaY of -48.
        cmd["deltaX"] = -e.scroll_x * 48 / scale;
        cmd["deltaY"] = -e.scroll_y * 48 / scale;
        break;
      default:
        cmd["type"] = "mouseMoved";
        break;
    }
    out.emplace_back("Input.dispatchMouseEvent", std::move(cmd));
  }
  if (view.focused) {
    for (const KeyEvent& k : keys) {
      const auto [name, code] = browserKey(k.key, k.name);
      // A rawKeyDown produces no text by itself. Characters reach the page through the insertText
      // commands below, so they are not typed twice.
      out.emplace_back("Input.dispatchKeyEvent", Json{{"type", k.press ? "rawKeyDown" : "keyUp"},
                                                     {"key", name},
                                                     {"windowsVirtualKeyCode", code},
                                                     {"modifiers", modifiers(k.mods)}});
    }
    for (const TextEvent& t : text) {
      // Text still being composed is held back; it is inserted once it arrives as committed text.
      if (!t.preedit && !t.text.empty()) out.emplace_back("Input.insertText", Json{{"text", t.text}});
    }
  }
  return out;
}

// The steps run in a fixed order: start, take the start result, follow the size, fetch the image,
// forward input, draw. Without an image, or once err is set, control falls through to the centred
// message at the end.
Dims visualizationPane(App& a, Ctx& ctx, DocumentPanel& panel) {
  visualizationView& v = *panel.preview;
  const Size box = ctx.cs.max;
  // Returns before the start below, so an engine is not launched with an empty viewport.
  if (box.w <= 0 || box.h <= 0) return Dims{};
  const float scale = ctx.metric.pxPerDp > 0 ? ctx.metric.pxPerDp : 1;
  const Palette& p = a.th.p;
  // Each condition blocks a second start: one is under way, an engine exists, or an attempt has
  // failed. Nothing in this function clears err, so a failed view does not retry by itself.
  if (!v.loading && !v.browser && v.err.empty()) {
    v.loading = true;
    // Records what the engine is started with. If the pane changes during loading, the comparison
    // further down sees the difference and resizes once the engine arrives.
    v.size = box;
    v.scale = scale;
    const bool light = p.Bg == kLightPalette.Bg;
    App* app = &a;
    std::shared_ptr<visualizationView> view = panel.preview;
    // Copies for the task, since the panel may be replaced while it runs. The captured view
    // pointer keeps the view and its channel alive.
    const std::string server = panel.server, link = panel.href, cwd = panel.cwd;
    a.Go([app, view, server, link, cwd, light, box, scale] {
      visualizationStarted r = startView(*app, *view, server, link, cwd, light, box, scale);
      view->started->TrySend(std::move(r));
      app->Invalidate();
    });
  }
  if (std::optional<visualizationStarted> r = v.started->TryRecv()) {
    v.loading = false;
    v.browser = r->browser;
    if (r->err) v.err = r->err->Message();
  }
  if (v.browser) {
    if (v.resizing) {
      if (std::optional<Status> st = v.resizing->TryRecv()) {
        v.resizing.reset();
        if (!*st) v.err = st->error().Message();
      }
    }
    // One resize runs at a time, and the new size is recorded at once. If the pane goes from 300
    // to 310 and then 320 while the resize to 310 is running, the next one goes straight to 320.
    if (!v.resizing && (v.size != box || v.scale != scale)) {
      v.size = box;
      v.scale = scale;
      v.resizing = std::make_shared<Chan<Status>>(1);
      App* app = &a;
      auto ch = v.resizing;
      auto browser = v.browser;
      const Context parent = v.ctx;
      a.Go([app, ch, browser, parent, box, scale] {
        auto [ctx, cancel] = Context::WithTimeout(parent, kResizeTimeout);
        ch->TrySend(browser->Resize(ctx, box.w, box.h, scale));
        cancel();
        app->Invalidate();
      });
    }
    const nolt::preview::Browser::FrameState f = v.browser->Frame();
    if (f.err && v.err.empty()) v.err = "Движок макета остановился: " + f.err->Message();
    // The texture is rebuilt when the engine's revision moves, not on every frame.
    if (f.image && f.revision != v.revision) {
      v.revision = f.revision;
      v.pixels = toTexture(*f.image);
    }
    if (v.err.empty() && v.pixels) {
      ctx.ops->PushClip(Rect::Of({0, 0}, box));
      if (ctx.input != nullptr && !ctx.disabled) {
        // Finds the pane's corner from the area registered under this view's tag. This frame adds
        // its own area further down, so the rectangle is from an earlier frame; with none found
        // the corner stays at 0, 0.
        Point origin{0, 0};
        for (const Area& area : ctx.input->areas()) {
          if (area.tag == &v) origin = {area.rect.x0, area.rect.y0};
        }
        // A press outside the pane gives the keyboard back. A press inside sets focused in
        // previewInput, after the keys below were collected, so keys start going to the page from
        // the next frame.
        if (ctx.input->PressedThisFrame() && !ctx.input->Hovered(&v)) v.focused = false;
        std::vector<KeyEvent> keys;
        std::vector<TextEvent> text;
        if (v.focused) {
          // Forwarded keys are erased from the shared list so that widgets handled later do not
          // act on them too. Escape stays in the list for the rest of the UI.
          auto& all = ctx.input->mutable_keys();
          for (auto it = all.begin(); it != all.end();) {
            if (it->key == Key::kEscape) {
              ++it;
              continue;
            }
            keys.push_back(*it);
            it = all.erase(it);
          }
          text = ctx.input->TakeText();
        }
        for (auto& [method, params] : previewInput(v, ctx.input->Take(&v), keys, text, origin, scale)) {
          v.browser->Send(method, std::move(params));
        }
      }
      drawImage(ctx, v.pixels, box, 0);
      ctx.ops->AddArea(Rect::Of({0, 0}, box), &v, 0);
      // Typed and composed text goes to the page while it has the focus.
      if (v.focused && !ctx.disabled) textInputTarget(*ctx.ops, Rect::Of({0, 0}, box));
      ctx.ops->PopClip();
      return Dims{box};
    }
  }
  // The loading text also covers the time between the engine's start and its first image.
  return centred(ctx, [&](Ctx& c) -> Dims {
    if (!v.err.empty()) {
      return Inset(c, Edges::All(16), [&](Ctx& in) {
        return column(in, 12,
                      {[&](Ctx& x) {
                         LabelStyle l = label(x, v.pdf ? "Не удалось открыть PDF\n" + v.err : v.err, p.Muted, 12);
                         l.wrap = true;
                         return l.Layout(x);
                       },
                       [&](Ctx& x) { return button(x, panel.retry, "Повторить", true, false); }});
      });
    }
    return label(c, v.pdf ? "Загружаем PDF…" : "Загружаем макет…", p.Muted, 12).Layout(c);
  });
}

// [SECTION] Cards in messages

Dims visualizationMessage(App& a, Ctx& ctx, const std::string& key, const std::vector<VisualizationPart>& parts,
                          uint64_t revision) {
  const Palette& p = a.th.p;
  // A message that is one plain piece of text is laid out under its own key, with no part suffix
  // and no column.
  if (parts.size() == 1 && !parts[0].Reference && !parts[0].Pending) {
    if (a.md) return a.md->Layout(ctx, key, parts[0].Text, p.Fg, revision);
    return label(ctx, parts[0].Text, p.Fg, 14).Layout(ctx);
  }
  const auto selected = a.core.Threads.find(a.selected);
  const std::string server(selected != a.core.Threads.end() ? selected->second.ServerID.view() : std::string_view());
  const std::string scope = a.md ? a.md->imageScope : "";
  std::vector<Widget> items;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Identifies the part across frames, for the Markdown layout and for the card's button: part 1
    // of message "m" is "m#visualize:1".
    const std::string part_key = key + "#visualize:" + std::to_string(i);
    items.push_back([&, i, part_key, &part = parts[i]](Ctx& c) -> Dims {
      if (!part.Reference && !part.Pending) {
        if (!a.md) return label(c, part.Text, p.Fg, 14).Layout(c);
        // imageScope is shared state on the Markdown renderer, so each part sets its own, such as
        // "s/part:2", and puts the old value back after layout. An empty scope stays empty.
        const std::string saved = a.md->imageScope;
        a.md->imageScope = scope.empty() ? "" : scope + "/part:" + std::to_string(i);
        const Dims d = a.md->Layout(c, part_key, part.Text, p.Fg, revision);
        a.md->imageScope = saved;
        return d;
      }
      return Inset(c, Edges{8, 8, 0, 0}, [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        return card(in, [&](Ctx& k) -> Dims {
          // Pending must be tested first: a pending part may have no Reference, and the next line
          // dereferences it.
          if (part.Pending) return label(k, "Макет готовится…", p.Muted, 12).Layout(k);
          if (part.Reference->Path.empty()) return label(k, "Формат макета не поддерживается", p.Muted, 12).Layout(k);
          Clickable& open = a.visualizationBtns[part_key];
          if (open.Clicked(k)) {
            openVisualization(a, server, part.Reference->Path, part.Reference->Title, part.Reference->Mode);
          }
          return column(k, 8,
                        {[&](Ctx& x) {
                           LabelStyle l = label(x, part.Reference->Title.empty() ? "Макет" : part.Reference->Title,
                                                p.Fg, 14);
                           l.face = Face::kMedium;
                           return l.Layout(x);
                         },
                         [&](Ctx& x) { return button(x, open, "Открыть макет", true, false); }});
        });
      });
    });
  }
  return column(ctx, 0, items);
}

}  // namespace nolt::ui
