/*
 * Shows a document or a preview beside the main pane, or in its place when the window is narrow or
 * the preview is expanded. mainWithDocument drives a frame: it brings in the selected dialogue's
 * panel, lays out documentPane and the divider, notes unsaved work and draws a pending question on
 * top. documentPane copies the fields guarded by App::mu, handles the buttons, then draws.
 * Reading, saving and opening elsewhere run through App::Go, store their outcome under App::mu and
 * call Invalidate. The editor, scroll position and width are used by frame code without the lock.
 */
#include "ui/content/content_document_panel.h"

#include <algorithm>
#include <mutex>

#include "base/text/unicode.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_selectable.h"
#include "ui/content/content_document_path.h"
#include "ui/content/content_document_sections.h"
#include "ui/content/content_documents.h"
#include "ui/content/content_markdown.h"
#include "ui/content/content_preview.h"
#include "ui/kit/kit_links.h"
#include "ui/kit/kit_list_edit.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_edit_kit.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

constexpr float kDividerWidth = 6;
constexpr float kWheelStepDp = 48;
constexpr size_t kPlainRunLines = 200;  // lines of a plain text laid out as one item
constexpr std::string_view kRefuseClose = "Сохраните изменения или нажмите «Отменить» перед закрытием.";
constexpr std::string_view kRefuseOpen = "Сохраните изменения или нажмите «Отменить» перед открытием другого файла.";

// Called by frame code and by background tasks alike, and takes App::mu itself. An empty text
// removes the status line.
void setErr(App& a, DocumentPanel& panel, std::string text) {
  {
    std::lock_guard lock(a.mu);
    panel.err = std::move(text);
  }
  a.Invalidate();
}

// Looks for the dot in the last path component only, so "x.pdf/notes" is not a PDF, while
// "Report.PDF" is one after lower-casing.
bool isPdfPath(std::string_view path) {
  const std::string_view base = pathBase(path);
  const size_t dot = base.rfind('.');
  return dot != std::string_view::npos && ToLower(base.substr(dot)) == ".pdf";
}

std::string panelTitle(const DocumentPanel& p, bool dirty) {
  if (!p.current) return "Документ";
  return std::string(pathBase(p.current->Path)) + (dirty ? " *" : "");
}

// The pointer's drag on the divider: press, then each move, in main-area
// pixels relative to the divider.
void dividerDrag(App& a, Ctx& ctx, DocumentPanel& panel) {
  if (ctx.input == nullptr || ctx.disabled) return;
  const float px_per_dp = ctx.metric.pxPerDp > 0 ? ctx.metric.pxPerDp : 1;
  float origin_x = 0;
  for (const Area& area : ctx.input->areas()) {
    if (area.tag == &panel.divider) origin_x = area.rect.x0;
  }
  auto dragTo = [&](float x) {
    // The panel lies to the right, so moving left widens it. With startWidth 400 and 2 px per dp,
    // a pointer 100 px left of the press gives 400 - (-100 / 2) = 450. Measuring from the press,
    // not from the previous move, keeps rounding from adding up. mainWithDocument applies the
    // limits afterwards.
    panel.width = panel.startWidth - int((x - origin_x + panel.dragOrigin - panel.dragStart) / px_per_dp);
    ctx.Redraw();
  };
  for (const PointerEvent& e : ctx.input->TakeButton(&panel.divider, Button::kPrimary)) {
    if (e.kind == PointerEvent::kPress) {
      panel.dragging = true;
      panel.dragLast = e.pos;
      // dragOrigin is the divider's left edge from the last layout. Adding it turns an x relative
      // to the divider into one relative to the main area, which stays comparable while the
      // divider itself moves.
      panel.dragStart = e.pos.x - origin_x + panel.dragOrigin;
      panel.startWidth = panel.width;
    } else if (e.kind == PointerEvent::kRelease && panel.dragging) {
      panel.dragging = false;
      dragTo(e.pos.x);
    }
  }
  if (panel.dragging) {
    const Point p = ctx.input->pointer();
    // The drag also ends when the divider no longer counts as pressed, even if no release event
    // came through the loop above.
    if (!ctx.input->Pressed(&panel.divider)) {
      panel.dragging = false;
    } else if (p.x != panel.dragLast.x) {
      panel.dragLast = p;
      dragTo(p.x);
    }
  }
  (void)a;
}

// The sections of the editor's text as a scrolling list.
Dims sectionList(App& a, Ctx& ctx, DocumentPanel& panel) {
  const Size box = ctx.cs.max;
  float wheel = 0;
  if (ctx.input != nullptr && !ctx.disabled) {
    for (const PointerEvent& e : ctx.input->Take(&panel.list)) {
      if (e.kind == PointerEvent::kScroll) {
        wheel -= e.scroll_y * ctx.metric.DpF(kWheelStepDp);
        // Scrolling by hand gives up the extra reach that a jump was granted, so the usual end
        // limit applies again.
        panel.listReach = 0;
      }
    }
  }
  const bool markdown = panel.current && isMarkdownPath(panel.current->Path);
  // The list's items: the sections, a plain text's long ones cut into runs
  // of lines so that a frame lays out only what is in view.
  std::vector<std::string> sections;
  // Maps an item to its section, because panel.jump counts sections while everything below counts
  // items.
  std::vector<size_t> sectionOf;
  {
    std::vector<std::string> whole = documentSections(panel.editor.Text());
    for (size_t s = 0; s < whole.size(); ++s) {
      std::string_view rest = whole[s];
      // A plain section of 450 lines becomes runs of 200, 200 and 50; the newline at each cut is
      // dropped, since the border between items replaces it. Markdown leaves cut at npos and stays
      // whole. The body runs at least once, so an empty section still yields an item.
      do {
        size_t cut = std::string_view::npos;
        if (!markdown) {
          size_t from = 0;
          for (size_t n = 0; n < kPlainRunLines; ++n) {
            cut = rest.find('\n', from);
            if (cut == std::string_view::npos) break;
            from = cut + 1;
          }
        }
        sections.emplace_back(rest.substr(0, cut));
        sectionOf.push_back(s);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      } while (!rest.empty());
    }
  }
  const Palette& p = a.th.p;
  // The panel's address keeps the keys of two panels apart, even for the same item number.
  const std::string prefix = "document:" + std::to_string(reinterpret_cast<uintptr_t>(&panel)) + ":";
  Ctx c = ctx;
  // The width is fixed and the height practically unbounded, so each item reports its natural
  // height.
  c.cs = Constraints{{box.w, 0}, {box.w, 1 << 24}};
  auto record = [&](size_t i) {
    const std::string key = prefix + std::to_string(i);
    return Record(c, [&](Ctx& x) {
      return Inset(x, Edges{8, 8, 16, 16}, [&](Ctx& in) {
        in.cs.min.w = in.cs.max.w;
        if (markdown && panel.md) return panel.md->Layout(in, key, sections[i], p.Fg);
        return selectableMessageText(in, a.menus, key, sections[i], p.Fg, 12, Face::kMono);
      });
    });
  };
  // Heights of sections whose text and width are unchanged come from the
  // last frames. A section not laid out yet counts by its estimated height
  // until it comes into view, so a frame lays out only what it shows
  // however long the document is.
  if (panel.heightsWidth != box.w) {
    panel.heights.clear();
    panel.heightsWidth = box.w;
  }
  panel.heights.resize(sections.size());
  // The 32 and 16 dp here match the inset in record, 16 + 16 and 8 + 8; change them together or
  // the estimates drift from the measured heights.
  const SectionEstimate estimate{box.w - ctx.Dp(32), ctx.metric.DpF(markdown ? 20 : 16),
                                 ctx.metric.DpF(markdown ? 7.5f : 7.2f), ctx.Dp(16)};
  for (size_t i = 0; i < sections.size(); ++i) {
    DocumentPanel::SectionHeight& h = panel.heights[i];
    const size_t hash = std::hash<std::string_view>{}(sections[i]);
    // Entries are matched by position. Editing text inside one section re-estimates that entry
    // alone, while inserting a section shifts the later ones and sends them back to estimates as
    // well.
    if (h.height < 0 || h.hash != hash) h = {hash, estimatedSectionHeight(sections[i], estimate), false};
  }
  std::vector<std::optional<Recording>> items(sections.size());
  // Leaves tops and total as they were; a caller that still needs positions this frame must run
  // sum() afterwards.
  auto measure = [&](size_t i) {
    if (!items[i]) items[i] = record(i);
    panel.heights[i].height = items[i]->dims.size.h;
    panel.heights[i].measured = true;
  };
  std::vector<int> tops(sections.size());
  int total = 0;
  auto sum = [&] {
    total = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
      tops[i] = total;
      total += panel.heights[i].height;
    }
  };
  sum();
  // The view is held by the item at its top edge and the offset into it, so
  // that heights corrected above or below do not move what the user reads.
  std::optional<size_t> jumpItem;
  if (panel.jump) {
    // Finds the first item of the wanted section: with sectionOf 0, 0, 0, 1, 2 a jump to section 1
    // stops at item 3. A section number past the end stops at the last item.
    size_t i = 0;
    while (i + 1 < sectionOf.size() && sectionOf[i] < *panel.jump) ++i;
    jumpItem = i;
    panel.jump.reset();
  }
  float scroll;
  if (jumpItem) {
    scroll = float(tops[*jumpItem]);
  } else {
    const size_t top = std::min(panel.topItem, sections.size() - 1);
    scroll = float(tops[top]) + panel.topOffset + wheel;
  }
  // listReach lets a section near the end stay at the top edge although less than a full view
  // follows it. With total 1000, a view of 600 and a target at 900, the limit is 900 instead of
  // 400.
  auto limit = [&] { return std::max(float(std::max(0, total - box.h)), panel.listReach); };
  scroll = std::clamp(scroll, 0.f, jumpItem ? scroll : limit());
  size_t first = 0;
  while (first + 1 < sections.size() && float(tops[first] + panel.heights[first].height) <= scroll) ++first;
  const float offset = scroll - float(tops[first]);
  for (size_t i = first; i < sections.size(); ++i) {
    // Each measured height can move the tops below it, so whether the view is full is decided anew
    // on every turn. tops[first] does not move, because it sums only the heights before first.
    if (float(tops[i] - tops[first]) - offset >= float(box.h)) break;
    if (!panel.heights[i].measured) {
      measure(i);
      sum();
    }
  }
  scroll = float(tops[first]) + offset;
  if (jumpItem) panel.listReach = scroll;
  if (scroll > limit()) {
    // The end came into view: hold the list at its end, measuring upwards.
    for (size_t i = sections.size(); i-- > 0;) {
      // Stops once the items after i alone fill more than the view. With a view of 600, total
      // 2000, tops[i] 1200 and a height of 150, 800 > 750 ends the walk, as 650 px lie below i.
      if (total - tops[i] > box.h + panel.heights[i].height) break;
      if (!panel.heights[i].measured) {
        measure(i);
        sum();
      }
    }
    scroll = limit();
  }
  panel.list.scroll = scroll;
  // Stored as item and offset, not as pixels: if item 5 starts at 1000 and scroll is 1030, the
  // pair 5 and 30 still names the same place after an item above changes height.
  panel.topItem = 0;
  while (panel.topItem + 1 < sections.size() &&
         float(tops[panel.topItem] + panel.heights[panel.topItem].height) <= scroll) {
    ++panel.topItem;
  }
  panel.topOffset = scroll - float(tops[panel.topItem]);
  ctx.ops->PushClip(Rect::Of({0, 0}, box));
  for (size_t i = panel.topItem; i < sections.size(); ++i) {
    const float y = float(tops[i]) - scroll;
    if (y >= float(box.h)) break;
    if (!items[i]) measure(i);  // a changed height counts from the next frame
    Place(ctx, *items[i], {0, y});
  }
  ctx.ops->PopClip();
  ctx.ops->AddArea(Rect::Of({0, 0}, box), &panel.list,
                   uint8_t(kAreaPassThrough | (ctx.disabled ? kAreaDisabled : 0)));
  return Dims{box};
}

Dims centred(Ctx& ctx, const Widget& w) {
  return Stack(ctx, Direction::kCenter, {Expanded([](Ctx& c) { return Dims{c.cs.min}; }), Stacked(w)});
}

// The panel's body, toolbar and status line after the frame's actions.
Dims drawPanel(App& a, Ctx& ctx, DocumentPanel& panel, const std::string& err, bool loading, bool saving,
               bool splittable) {
  const Palette& p = a.th.p;
  const bool dirty = panel.dirty();
  const visualizationView* view = panel.preview.get();
  const std::string title = view != nullptr ? view->title() : panelTitle(panel, dirty);
  const std::string subtitle = view != nullptr ? (view->pdf ? view->reference.Path : std::string("Интерактивный макет"))
                               : panel.current ? panel.current->Path
                                               : panel.href;
  const Widget sub = [&](Ctx& c) { return label(c, subtitle, p.Muted, 12).Layout(c); };
  const Widget closeBtn = [&](Ctx& c) {
    return headerIconBtn(c, panel.closeTip, panel.close, iconCross, p.Muted, "Закрыть документ");
  };
  const Widget expandBtn = [&](Ctx& c) {
    return headerIconBtn(c, panel.expandTip, panel.preview->expand, iconFullscreen, p.Muted,
                         "Развернуть или свернуть макет");
  };
  const Widget externalBtn = [&](Ctx& c) {
    return headerIconBtn(c, panel.externalTip, panel.external, iconBoxArrowOut, p.Muted, "Открыть в приложении");
  };
  // Until the text is ready the only offer is to open the file outside. Save and cancel depend on
  // unsaved changes, not on edit mode, so they remain after switching back to viewing.
  const Widget toolbar = [&](Ctx& c) {
    if (view != nullptr) return Dims{};
    return Inset(c, Edges::All(8), [&](Ctx& in) {
      if (!panel.ready) return button(in, panel.external, "Открыть в приложении", false, false);
      std::vector<Widget> btns;
      btns.push_back(
          [&](Ctx& x) { return button(x, panel.edit, panel.editing ? "Просмотр" : "Редактировать", false, false); });
      if (dirty) {
        btns.push_back([&](Ctx& x) { return button(x, panel.save, "Сохранить", true, false); });
        btns.push_back([&](Ctx& x) { return button(x, panel.discard, "Отменить", false, false); });
      }
      return row(in, 6, btns);
    });
  };
  // Progress hides the stored message while a save runs; err carries the success text as well as
  // failures.
  const std::string status = saving ? std::string("Сохраняем…") : err;
  const Widget statusLine = [&](Ctx& c) {
    if (status.empty()) return Dims{};
    return Inset(c, Edges::All(10), [&](Ctx& in) {
      LabelStyle l = label(in, status, p.Muted, 12);
      l.wrap = true;
      return l.Layout(in);
    });
  };
  // The order of the tests matters. A preview comes first because it needs no loaded text, and
  // loading comes before ready. What is neither loading nor ready has no text to show, so it gets
  // the retry button.
  const Widget body = [&](Ctx& c) -> Dims {
    if (panel.preview) return visualizationPane(a, c, panel);
    if (loading) {
      return centred(c, [&](Ctx& x) { return label(x, "Загружаем документ…", p.Muted, 12).Layout(x); });
    }
    if (panel.ready && panel.editing) {
      return Inset(c, Edges::All(12), [&](Ctx& in) {
        const bool md = panel.current && isMarkdownPath(panel.current->Path);
        // While a save runs the editor is read-only and its input blocked, so the text on screen
        // cannot drift from the copy being written.
        panel.editor.ReadOnly = saving;
        Ctx fc = saving ? in.Blocked() : in;
        if (md) handleMarkdownEditorKeys(panel.editor, fc);
        fc.cs.min = fc.cs.max;
        // The pixel height is converted to dp for the field: 600 px at 2 px per dp is passed as
        // 300.
        const Dims d = field(fc, panel.editor, "", true, float(fc.cs.max.h) / fc.metric.DpF(1));
        if (md) handleListTab(panel.editor, fc);
        return Dims{in.cs.max, d.baseline};
      });
    }
    if (panel.ready) return sectionList(a, c, panel);
    return centred(c, [&](Ctx& x) { return button(x, panel.retry, "Повторить", false, false); });
  };
  return Flex{Axis::kVertical}.Layout(
      ctx, {Rigid([&](Ctx& c) {
              c.cs.min.w = c.cs.max.w;
              std::vector<Widget> actions;
              // Expanding changes nothing where the panel fills the area anyway.
              if (view != nullptr && !view->pdf && splittable) actions.push_back(expandBtn);
              if (view != nullptr && view->pdf) actions.push_back(externalBtn);
              actions.push_back(closeBtn);
              return header(a, c, title, sub, actions);
            }),
            Rigid([&](Ctx& c) { return toolbar(c); }), Rigid([&](Ctx& c) { return statusLine(c); }),
            Flexed(1, [&](Ctx& c) {
              c.cs.min = c.cs.max;
              return body(c);
            })});
}

// The question card over the main area.
Dims questionLayer(App& a, Ctx& ctx, const std::shared_ptr<DocumentQuestion>& q) {
  const Palette& p = a.th.p;
  const Size box = ctx.cs.max;
  // Clears the slot only if it still holds this question, because another thread may have put a
  // new one there since the frame copied it. The callback goes through App::Go instead of running
  // inside the frame, and an empty one is skipped.
  auto answer = [&](bool yes) {
    {
      std::lock_guard lock(a.mu);
      if (a.question == q) a.question.reset();
    }
    std::function<void()> fn = yes ? q->onYes : q->onNo;
    if (fn) a.Go(std::move(fn));
    ctx.Redraw();
  };
  if (q->yesBtn.Clicked(ctx)) {
    answer(true);
    return Dims{box};
  }
  if (q->noBtn.Clicked(ctx)) {
    answer(false);
    return Dims{box};
  }
  ctx.ops->FillRect(Rect::Of({0, 0}, box), Color{0, 0, 0, 96}, 0);
  ctx.ops->AddArea(Rect::Of({0, 0}, box), q.get(), 0);
  return centred(ctx, [&](Ctx& c) {
    const int w = std::min(c.Dp(440), c.cs.max.w);
    Ctx in = c.With(Constraints{{w, 0}, {w, c.cs.max.h}});
    return surface(in, p.Card2, 12, Edges::All(16), [&](Ctx& s) {
      s.cs.min.w = s.cs.max.w;
      return column(s, 12,
                    {[&](Ctx& x) {
                       LabelStyle l = label(x, q->title, p.Fg, 16);
                       l.face = Face::kMedium;
                       return l.Layout(x);
                     },
                     [&](Ctx& x) {
                       LabelStyle l = label(x, q->text, p.Muted, 13);
                       l.wrap = true;
                       return l.Layout(x);
                     },
                     [&](Ctx& x) {
                       return row(x, 8, {[&](Ctx& y) { return button(y, q->yesBtn, q->yes, false, true); },
                                         [&](Ctx& y) { return button(y, q->noBtn, "Отмена", false, false); }});
                     }});
    });
  });
}

// Mirrors the name of a dirty panel for the quit question (any thread reads it).
void noteUnsaved(App& a) {
  std::string name;
  auto check = [&](const std::shared_ptr<DocumentPanel>& p) {
    // The open panel is checked before the parked ones, and the first dirty panel gives the name.
    // current is dereferenced straight after dirty(), so dirty() has to be false for a panel
    // without a document.
    if (name.empty() && p && p->dirty()) name = std::string(pathBase(p->current->Path));
  };
  check(a.document);
  for (const auto& [key, p] : a.documents) check(p);
  // The name is written even when empty; that is how saving or discarding the last change lifts
  // the quit question.
  std::lock_guard lock(a.mu);
  a.unsavedDocument = std::move(name);
}

std::shared_ptr<mdCache> panelMarkdown(App& a, const std::shared_ptr<DocumentPanel>& panel) {
  auto md = std::make_shared<mdCache>(a);
  md->serverID = panel->server;
  md->cwd = panel->cwd;
  // The panel owns this cache and the cache owns the callback, so a shared pointer here would form
  // a cycle and keep a closed panel alive. After the panel is gone a click does nothing.
  std::weak_ptr<DocumentPanel> weak = panel;
  App* app = &a;
  md->follow = [app, weak](const std::string& href) {
    auto p = weak.lock();
    if (!p) return;
    if (href.starts_with('#')) {
      goToAnchor(*p, href);
      return;
    }
    // Relative links are resolved from the open document's folder; the dialogue's folder serves
    // only until there is a document.
    const std::string folder = p->current ? pathFolder(p->current->Path) : p->cwd;
    openContextLink(*app, p->server, href, folder);
  };
  return md;
}

}  // namespace

// The panel's own minimum wins over the main pane's. If the minimums were 300 for the panel and
// 400 for the main pane, a wish of 500 in a width of 600 would give min(500, 200) = 200, raised to
// 300.
int documentPanelWidth(int width, int w) { return std::max(kDocumentMinWidth, std::min(width, w - kDocumentMainMinWidth)); }

// Only records the section; sectionList scrolls there when it next runs. Without a document, or
// with an anchor that is not found, the view stays where it is.
void goToAnchor(DocumentPanel& panel, std::string_view anchor) {
  if (!panel.current) return;
  if (const std::optional<size_t> i = anchorSection(panel.current->Body, anchor)) panel.jump = *i;
}

// Keeps one panel per dialogue: the one left is parked under its own thread with its editor text,
// and the selected dialogue's panel is taken out of the map. A panel is thus either open or
// parked, not both, and unsaved text survives switching dialogues.
void syncDocumentThread(App& a) {
  if (a.document && a.document->thread == a.selected) return;
  if (a.document) {
    if (a.document->preview) a.document->preview->stop();
    a.documents[a.document->thread] = a.document;
    a.document.reset();
  }
  if (const auto it = a.documents.find(a.selected); it != a.documents.end()) {
    a.document = it->second;
    a.documents.erase(it);
    // A preview starts afresh, keeping what it shows and how.
    if (const std::shared_ptr<visualizationView> old = a.document->preview) {
      auto view = newVisualizationView(old->reference.Path, old->reference.Title, old->reference.Mode);
      view->pdf = old->pdf;
      view->expanded = old->expanded;
      a.document->preview = std::move(view);
    }
  }
}

// The caller sets loading beforehand; the task clears it whatever the outcome. The task shares
// ownership of the panel, so a result that arrives after the panel was closed or parked still has
// a valid place to go. A failure drops doc, which leads the panel to its retry button.
void loadDocument(App& a, const std::shared_ptr<DocumentPanel>& panel) {
  App* app = &a;
  a.Go([app, panel] {
    Result<Document> doc = ReadDocument(app->core, panel->server, panel->href, panel->cwd);
    {
      std::lock_guard lock(app->mu);
      panel->loading = false;
      if (doc) {
        panel->doc = std::move(*doc);
        panel->err.clear();
      } else {
        panel->doc.reset();
        panel->err = doc.error().Message();
      }
    }
    app->Invalidate();
  });
}

// Synchronizes first, so that the check for unsaved changes looks at the selected dialogue's panel
// and not at one left from the previous dialogue. An accepted link gets a new panel; a refused one
// leaves the old panel in place with a message.
void openDocument(App& a, const std::string& server, const std::string& link, const std::string& cwd) {
  syncDocumentThread(a);
  if (a.document && a.document->dirty()) {
    setErr(a, *a.document, std::string(kRefuseOpen));
    return;
  }
  // A PDF gets a preview and no text load, so loading, md and the editor stay unused. A link whose
  // path cannot be resolved continues to the text branch below.
  if (Result<std::string> path = RemoteDocumentPath(link, cwd); path && isPdfPath(*path)) {
    if (a.document && a.document->preview) a.document->preview->stop();
    auto panel = std::make_shared<DocumentPanel>();
    panel->thread = a.selected;
    panel->server = server;
    panel->href = link;
    panel->cwd = cwd;
    panel->preview = newVisualizationView(*path, std::string(pathBase(*path)), "");
    panel->preview->pdf = true;
    a.document = panel;
    return;
  }
  auto panel = std::make_shared<DocumentPanel>();
  panel->thread = a.selected;
  panel->server = server;
  panel->href = link;
  panel->cwd = cwd;
  panel->loading = true;
  // Must follow the server and cwd assignments, because panelMarkdown copies both into the cache.
  panel->md = panelMarkdown(a, panel);
  if (a.document && a.document->preview) a.document->preview->stop();
  a.document = panel;
  loadDocument(a, panel);
}

// The buttons are handled before anything is drawn, and the handlers update the local err, loading
// and saving along with the shared fields, so the same frame already shows the new state. The
// panel is held by a local shared pointer because closing resets a.document.
Dims documentPane(App& a, Ctx& ctx, bool splittable) {
  std::shared_ptr<DocumentPanel> panel = a.document;
  if (!panel) return Dims{ctx.cs.max};
  // 1.
  if (panel->preview) {
    // Each click toggles, so two clicks within one frame cancel out.
    for (int n = panel->preview->expand.Clicks(ctx); n > 0; --n) panel->preview->expanded = !panel->preview->expanded;
  }
  // 2.
  std::string err;
  bool loading, saving;
  {
    std::lock_guard lock(a.mu);
    err = panel->err;
    // Background tasks replace doc under the lock; current is the frame's own handle to it. The
    // rest of the frame therefore works on one document even if a load or save finishes meanwhile.
    panel->current = panel->doc;
    loading = panel->loading;
    saving = panel->saving;
  }
  // 3. First show of a read document.
  if (panel->current && !panel->ready) {
    // Runs once per load, guarded by ready. After a save doc changes again, but the editor keeps
    // its text, cursor handling included, because ready is still set.
    panel->editor.SetText(panel->current->Body);
    if (panel->md) panel->md->cwd = pathFolder(panel->current->Path);
    panel->ready = true;
    if (auto parsed = parseLink(panel->href); parsed) {
      // For "notes.md#intro" the anchor passed on is "#intro"; a link ending in a bare "#" opens
      // at the top.
      if (const size_t hash = panel->href.find('#'); hash != std::string::npos && hash + 1 < panel->href.size()) {
        goToAnchor(*panel, panel->href.substr(hash));
      }
    }
  }
  // 4. Close.
  if (panel->close.Clicked(ctx)) {
    if (!panel->dirty() && !saving) {
      if (panel->preview) panel->preview->stop();
      a.document.reset();
      return Dims{ctx.cs.max};
    }
    // The local copy was taken before the click, so it is set too; otherwise the refusal would
    // appear only in the next frame.
    err = std::string(kRefuseClose);
    setErr(a, *panel, err);
  }
  // 5. Edit.
  if (panel->edit.Clicked(ctx) && panel->ready && !saving) panel->editing = !panel->editing;
  // 6. Discard.
  if (panel->discard.Clicked(ctx) && panel->ready && !saving && panel->current) {
    // Returns to the text last read or saved, held in current, without asking the server again.
    panel->editor.SetText(panel->current->Body);
    panel->editing = false;
    err.clear();
    setErr(a, *panel, "");
  }
  // 7. Retry.
  if (panel->preview) {
    if (panel->retry.Clicked(ctx)) {
      const std::shared_ptr<visualizationView> old = panel->preview;
      old->stop();
      panel->preview = newVisualizationView(old->reference.Path, old->reference.Title, old->reference.Mode);
      panel->preview->pdf = old->pdf;
    }
  } else if (panel->retry.Clicked(ctx) && !loading && !saving && !panel->dirty()) {
    // Clearing ready makes the first-show step above load the editor again once a document
    // arrives. The branch is closed to a dirty panel, whose text that step would overwrite.
    panel->ready = false;
    {
      std::lock_guard lock(a.mu);
      panel->loading = true;
      panel->err.clear();
    }
    loading = true;
    err.clear();
    loadDocument(a, panel);
  }
  // 8. Open with the system's application.
  if (panel->external.Clicked(ctx)) {
    App* app = &a;
    // The services are copied in the frame and captured by value, so the task does not go back to
    // the App for them. Only a failure is reported.
    LinkServices links = appLinks(a);
    a.Go([app, links, panel] {
      Status st = openLink(links, panel->server, panel->href, panel->cwd);
      if (!st) setErr(*app, *panel, st.error().Message());
    });
  }
  // 9. Save.
  if (panel->save.Clicked(ctx) && panel->ready && !saving && panel->dirty()) {
    // Both the new text and the document it was edited from are copied here, so the task does not
    // touch the editor or current, which belong to the frame.
    const std::string text = panel->editor.Text();
    const Document base = *panel->current;
    {
      std::lock_guard lock(a.mu);
      panel->saving = true;
      panel->err.clear();
    }
    saving = true;
    err.clear();
    ctx.Redraw();
    App* app = &a;
    a.Go([app, panel, base, text] {
      Result<Document> saved = SaveDocument(app->core, panel->server, base, text);
      {
        std::lock_guard lock(app->mu);
        panel->saving = false;
        if (saved) {
          panel->doc = std::move(*saved);
          panel->err = "Сохранено";
        } else {
          // doc is left alone on failure, so the edits still differ from it and can be saved
          // again.
          panel->err = "Не удалось сохранить: " + saved.error().Message();
        }
      }
      app->Invalidate();
    });
  }
  // Saving: the editor shows the text being saved against the document it
  // was edited from until the result comes back.
  return drawPanel(a, ctx, *panel, err, loading, saving, splittable);
}

// Without a panel the main pane gets the whole area. The panel is laid out before the main pane,
// because a click on its close button decides how much room the main pane has in this very frame.
Dims mainWithDocument(App& a, Ctx& ctx, const std::function<Dims(Ctx&)>& inner) {
  const Size box = ctx.cs.max;
  auto mainPane = [&](Ctx& c) -> Dims {
    if (inner) return inner(c);
    return Dims{c.cs.max};
  };
  std::shared_ptr<DocumentQuestion> question;
  {
    std::lock_guard lock(a.mu);
    question = a.question;
  }
  // An open question blocks input for everything beneath it; the question itself is drawn further
  // down with the unblocked ctx.
  Ctx base = question ? ctx.Blocked() : ctx;
  syncDocumentThread(a);
  auto layout = [&](Ctx& c) -> Dims {
    if (!a.document) return mainPane(c);
    const float px_per_dp = c.metric.pxPerDp > 0 ? c.metric.pxPerDp : 1;
    const int w = int(float(box.w) / px_per_dp);
    if (w < kDocumentSplitMinWidth || (a.document->preview && a.document->preview->expanded)) {
      Ctx full = c;
      full.cs.min = full.cs.max;
      const Dims d = documentPane(a, full, w >= kDocumentSplitMinWidth);
      // Closing during this call leaves nothing to show, so the main pane is drawn at once instead
      // of an empty frame.
      if (!a.document) return mainPane(c);
      return d;
    }
    DocumentPanel& panel = *a.document;
    // Zero means no width has been chosen yet. In a window 1200 dp wide a "wide" preview starts at
    // 780 and anything else at 540.
    if (panel.width == 0) panel.width = panel.preview && panel.preview->reference.Mode == "wide" ? w * 65 / 100 : w * 45 / 100;
    dividerDrag(a, c, panel);
    // Clamped on every frame, after the drag, so that both an excessive drag and a shrunken window
    // are corrected before pixels are computed.
    panel.width = documentPanelWidth(panel.width, w);
    const int panel_px = c.Dp(float(panel.width));
    const int divider_px = c.Dp(kDividerWidth);
    // Remembered for the next frame's dividerDrag, which runs before that frame's layout is known.
    panel.dragOrigin = float(box.w - panel_px - divider_px);
    const int main_px = std::max(0, box.w - panel_px - divider_px);
    // The panel first: a close this frame gives the main pane the whole area.
    std::shared_ptr<DocumentPanel> keep = a.document;
    Ctx pc = c.With(Constraints::Exact({panel_px, box.h}));
    const Recording side = Record(pc, [&](Ctx& x) { return documentPane(a, x, true); });
    // The panel may have been closed, or replaced through a link in its text. Either way the
    // recording just made is not placed, and the main pane takes the whole area for this frame.
    // keep holds the old panel alive, so the panel reference stays valid and the comparison is
    // reliable.
    if (a.document != keep) return mainPane(c);
    Ctx dc = c.With(Constraints::Exact({divider_px, box.h}));
    const Recording divider = Record(dc, [&](Ctx& x) {
      x.ops->FillRect(Rect{float(divider_px / 2), 0, float(divider_px / 2 + 1), float(box.h)}, a.th.p.Line, 0);
      x.ops->AddArea(Rect::Of({0, 0}, {divider_px, box.h}), &panel.divider, 0, Cursor::kResizeH);
      return Dims{{divider_px, box.h}};
    });
    Ctx mc = c.With(Constraints::Exact({main_px, box.h}));
    const Recording main = Record(mc, mainPane);
    Place(c, main, {0, 0});
    Place(c, divider, {float(main_px), 0});
    Place(c, side, {float(main_px + divider_px), 0});
    return Dims{box};
  };
  const Dims d = layout(base);
  // Runs after the layout so that the name reflects typing, saving or closing handled in this
  // frame.
  noteUnsaved(a);
  if (question) questionLayer(a, ctx, question);
  return d;
}

// Looks at the open panel first, then at the parked ones, and returns the first unsaved file name,
// or an empty string. A panel counts when its dialogue, live or archived, is on the given server
// and its folder matches; a panel whose dialogue is in neither map is passed over.
std::string unsavedDocumentIn(App& a, const std::string& server, const std::string& folder) {
  auto inProject = [&](const DocumentPanel& p) {
    const auto it = a.core.Threads.find(p.thread);
    const core::Thread* t = it != a.core.Threads.end() ? &it->second : nullptr;
    if (t == nullptr) {
      const auto ar = a.core.Archived.find(p.thread);
      if (ar != a.core.Archived.end()) t = &ar->second;
    }
    if (t == nullptr || t->ServerID != server) return false;
    return dialogueFolder(std::string(t->Data.Text("cwd"))) == folder;
  };
  if (a.document && a.document->dirty() && inProject(*a.document)) return std::string(pathBase(a.document->current->Path));
  for (const auto& [key, p] : a.documents) {
    if (p && p->dirty() && inProject(*p)) return std::string(pathBase(p->current->Path));
  }
  return {};
}

// Returns false when nothing is unsaved, and the caller then quits by itself. True means a
// question is up and quit will run only if the user agrees. It relies on the name noteUnsaved
// mirrored, not on the panels, which are used without the lock by frame code.
bool askBeforeQuit(App& a, std::function<void()> quit) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(a.mu);
    if (a.unsavedDocument.empty()) return false;
    auto q = std::make_shared<DocumentQuestion>();
    q->title = "Выйти без сохранения?";
    q->text = "В документе «" + a.unsavedDocument +
              "» есть несохранённые изменения. При выходе они будут потеряны.";
    q->yes = "Выйти без сохранения";
    q->onYes = std::move(quit);
    // A question that is replaced counts as refused. Its callback is only picked up here and
    // started after the lock is released.
    if (a.question) dropped = a.question->onNo;
    a.question = std::move(q);
  }
  if (dropped) a.Go(std::move(dropped));
  a.Show();
  a.Invalidate();
  return true;
}

// Treats the pending question as refused. It is taken out under the lock, so a second call finds
// nothing, and onNo runs on the calling thread after the unlock.
void withdrawQuestion(App& a) {
  std::shared_ptr<DocumentQuestion> q;
  {
    std::lock_guard lock(a.mu);
    q = std::move(a.question);
    a.question.reset();
  }
  if (q && q->onNo) q->onNo();
}

void WireDocuments(App& a) {
  App* app = &a;
  // The hook installed so far is kept and drawn as the main pane; an empty one leaves that pane
  // blank. A second call would wrap the wrapper and draw the panel twice.
  std::function<Dims(Ctx&)> inner = a.hooks.mainWithDocument;
  a.hooks.mainWithDocument = [app, inner](Ctx& c) { return mainWithDocument(*app, c, inner); };
  a.links.openDocument = [app](const std::string& server, const std::string& link, const std::string& cwd) {
    openDocument(*app, server, link, cwd);
  };
  a.links.downloadRemoteDocument = [app](const std::string& server, const std::string& link,
                                         const std::string& folder, const std::string& dir) {
    return DownloadRemoteDocument(app->core, server, link, folder, dir);
  };
  a.links.askOpenRunnable = [app](const std::string& name, std::function<void()> open, std::function<void()> cancel) {
    auto q = std::make_shared<DocumentQuestion>();
    q->title = "Открыть файл с сервера?";
    q->text = "Файл «" + name +
              "» получен с сервера и может запуститься как программа. Открывайте его, только если доверяете "
              "его содержимому.";
    q->yes = "Открыть";
    q->onYes = std::move(open);
    q->onNo = std::move(cancel);
    std::function<void()> dropped;
    {
      std::lock_guard lock(app->mu);
      // There is room for one question only, so an earlier one is answered with its cancel
      // callback, which keeps whoever asked from being left without a reply.
      if (app->question) dropped = app->question->onNo;
      app->question = std::move(q);
    }
    if (dropped) dropped();
    app->Invalidate();
  };
}

}  // namespace nolt::ui
