// The row frame and the views of user, agent and tool rows; other kinds go
// to the cards of their own subsystems through the view hooks.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "platform/local_time.h"
#include "ui/chat/chat_own_message.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_selectable.h"
#include "ui/chat/chat_view.h"
#include "ui/content/content_markdown.h"
#include "ui/content/content_preview.h"
#include "ui/content/content_file_changes.h"
#include "ui/content/content_timeline.h"
#include "ui/handoff/handoff_records.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_requests_card.h"
#include "ui/subagents/subagents_ui.h"
#include "ui/tasks/tasks_form.h"
#include "ui/tasks/tasks_ui.h"
#include "ui/ui_app.h"
#include "ui/voice/voice_ui.h"

namespace nolt::ui {

namespace {

// Widths (dp): agent messages and tool cards.
constexpr float kContentMax = 760;
// Indent of tool cards under the agent mark (dp).
constexpr float kToolIndent = 26;
// Output lines a tool card shows.
constexpr size_t kOutputTail = 400;
// Lines of a turn's error notice.
constexpr int kNoticeLines = 6;

Dims nothing(Ctx&) { return Dims{}; }

// The widget at most max_dp wide.
Dims capped(Ctx& ctx, float max_dp, const Widget& w) {
  // The minimum is lowered together with the maximum to keep the constraints valid: a widget
  // required to be 1000 px wide under a cap of 760 gets 760 for both.
  Ctx c = ctx;
  c.cs.max.w = std::min(c.cs.max.w, ctx.Dp(max_dp));
  c.cs.min.w = std::min(c.cs.min.w, c.cs.max.w);
  return w(c);
}

// The widget across the whole available width.
Dims fullWidth(Ctx& ctx, const Widget& w) {
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

Dims iconBox(Ctx& ctx, const Icon& icon, float dp, Color c) {
  const int side = ctx.Dp(dp);
  Ctx x = ctx.With(Constraints::Exact({side, side}));
  DrawIcon(x, icon, side, c);
  return Dims{{side, side}};
}

LabelStyle oneLine(Ctx& ctx, std::string_view s, Color c, float sp) {
  LabelStyle l = label(ctx, s, c, sp);
  l.maxLines = 1;
  return l;
}

// A toggle's click area, reported as a button expanded or collapsed.
Dims toggleArea(Ctx& ctx, Clickable& click, bool open, const Widget& content) {
  return semantic(ctx, &click, {.role = Role::kButton, .states = uint16_t(open ? kStateExpanded : kStateCollapsed)},
                  [&](Ctx& c) { return clickable(c, click, content); });
}

// The header and body of the fallback card.
Dims fallbackCard(App& app, Ctx& ctx, const chatRow& row, const std::string& id) {
  // The open flag lives in ChatView under the item's id, so it survives from frame to frame. The
  // click is applied before the flag is read, and the card opens in the same frame.
  ChatView& v = chatView(app);
  Clickable& toggle = v.toolToggles[id];
  if (toggle.Clicked(ctx)) v.toolOpen[id] = !v.toolOpen[id];
  const bool open = v.toolOpen[id];
  // Tells the text builder whether this item has images, since toolCard draws them below the card.
  const bool hasImages = v.hooks.toolImages && !v.hooks.toolImages(*row.item).empty();
  const toolCardText t = fallbackToolText(*row.item, hasImages);
  const Palette& p = ctx.kit->p;
  return Inset(ctx, Edges{0, 0, kToolIndent, 0}, [&](Ctx& c) {
    return capped(c, kContentMax, [&](Ctx& w) {
      return fullWidth(w, [&](Ctx& f) {
        return toggleArea(f, toggle, open, [&](Ctx& x) {
          return surface(x, p.Panel, 8, Edges{8, 8, 10, 10}, [&](Ctx& y) {
            std::vector<Widget> parts;
            parts.push_back([&](Ctx& z) {
              std::vector<FlexChild> head = {
                  Rigid([&](Ctx& q) { return iconBox(q, t.icon, 14, p.Muted); }),
                  Rigid([&](Ctx& q) { return Spacer(q, 8, 0); }),
                  Flexed(1, [&](Ctx& q) { return oneLine(q, t.title, p.Muted, 12).Layout(q); })};
              // The chevron appears only when there is a body or an output to unfold.
              if (!t.body.empty() || !t.output.empty()) {
                head.push_back(
                    Rigid([&](Ctx& q) { return iconBox(q, open ? iconChevronDown : iconChevronRight, 14, p.Muted); }));
              }
              return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(z, head);
            });
            if (open && !t.body.empty()) {
              parts.push_back([&](Ctx& z) {
                return Inset(z, Edges{4, 0, 0, 0}, [&](Ctx& q) { return mono(q, t.body, p.Fg).Layout(q); });
              });
            }
            // Declared outside the condition because the widget below refers to it and runs later,
            // when column lays the parts out.
            std::string tail;
            if (open && !t.output.empty()) tail = tailLines(t.output, kOutputTail);
            if (!tail.empty()) {
              parts.push_back([&](Ctx& z) {
                return Inset(z, Edges{6, 0, 0, 0}, [&](Ctx& q) { return mono(q, tail, p.Muted).Layout(q); });
              });
            }
            return column(y, 0, parts);
          });
        });
      });
    });
  });
}

std::string itemID(const chatRow& row) { return row.item ? StrAt(*row.item, "id") : std::string(); }

}  // namespace

// Picks the card by item type. File changes and subagent items have cards of their own; the rest
// go to the work item card when describeCached can describe them, and to the generic card
// otherwise.
Dims toolCardBody(App& app, Ctx& ctx, const chatRow& row) {
  if (row.item == nullptr) return Dims{};
  ChatView& v = chatView(app);
  const std::string type = StrAt(*row.item, "type");
  if (type == "fileChange") return fileChangeCard(app, ctx, row);
  if (type == "subAgentActivity" || type == "collabAgentToolCall") return subagentCard(app, ctx, row);
  const std::string id = itemID(row);
  workItemView desc;
  // Fills desc on success. The cache is given the live flag along with the item, so a running row
  // can be told apart from a finished one.
  if (describeCached(v.workItems, *row.item, row.live, desc)) {
    Clickable& toggle = v.toolToggles[id];
    if (toggle.Clicked(ctx)) v.toolOpen[id] = !v.toolOpen[id];
    return workItemCard(app, ctx, id, toggle, v.toolOpen[id], desc);
  }
  return fallbackCard(app, ctx, row, id);
}

// Adds what surrounds the card: an item with an info label becomes a divider and nothing else, and
// an item with images gets the image column and a caption under its card.
Dims toolCard(App& app, Ctx& ctx, const chatRow& row) {
  if (row.item == nullptr) return Dims{};
  ChatView& v = chatView(app);
  const Palette& p = ctx.kit->p;
  if (const std::string info = infoItemLabel(*row.item); !info.empty()) {
    return Inset(ctx, Edges{0, 0, kToolIndent, 0},
                 [&](Ctx& c) { return capped(c, kContentMax, [&](Ctx& w) { return infoDivider(w, info); }); });
  }
  std::vector<std::string> images;
  if (v.hooks.toolImages) images = v.hooks.toolImages(*row.item);
  if (images.empty()) return toolCardBody(app, ctx, row);
  // The caption is made from the first image alone, even when the column shows several.
  const std::string caption = imageCaption(images.front());
  std::vector<Widget> parts;
  parts.push_back([&](Ctx& c) { return toolCardBody(app, c, row); });
  if (v.hooks.imageColumn) {
    parts.push_back([&](Ctx& c) {
      return Inset(c, Edges{6, 0, kToolIndent, 0}, [&](Ctx& x) { return v.hooks.imageColumn(x, images); });
    });
  }
  if (!caption.empty()) {
    parts.push_back([&](Ctx& c) {
      return Inset(c, Edges{4, 0, kToolIndent, 0}, [&](Ctx& x) { return oneLine(x, caption, p.Muted, 12).Layout(x); });
    });
  }
  return column(ctx, 0, parts);
}

Dims selectableMessage(App& app, Ctx& ctx, const std::string& key, const std::string& text, Color c, float sp) {
  return selectableMessageText(ctx, app.menus, key, text, c, sp);
}

// Blank text gets no button. The lambda may refer to text because the overload it calls uses it
// only during that call.
Dims copyMessageButton(App& app, Ctx& ctx, const std::string& key, const std::string& text) {
  if (TrimSpace(text).empty()) return Dims{};
  return copyMessageButton(app, ctx, key, [&text] { return text; });
}

// The text comes as a function so that it is built only on a click. errorNotice relies on this to
// copy the whole error without assembling it in each frame.
Dims copyMessageButton(App& app, Ctx& ctx, const std::string& key, const std::function<std::string()>& text) {
  ChatView& v = chatView(app);
  // The button is held by pointer, so its address stays the same however the map stores its slots;
  // its click state and copied mark carry over between frames under the message key.
  std::unique_ptr<messageCopyButton>& slot = v.messageCopyButtons[key];
  if (slot == nullptr) slot = std::make_unique<messageCopyButton>();
  messageCopyButton& b = *slot;
  if (b.click.Clicked(ctx)) {
    // Copied as it stands, white space included.
    if (!ctx.disabled) CurrentClipboard().Write(kTypeText, text());
    b.copiedUntil = ctx.now + kCopiedFor;
  }
  const bool copied = ctx.now < b.copiedUntil;
  // Asks for a frame at the moment the mark expires; without it the check icon would stay until
  // something else caused a redraw.
  if (copied) ctx.RedrawAt(b.copiedUntil);
  const Palette& p = ctx.kit->p;
  const char* tip = copied ? "Скопировано" : "Скопировать сообщение";
  return b.tip.Layout(ctx, desktopTip(tip), [&](Ctx& sc) { return semantic(sc, &b.click, {.role = Role::kButton, .name = tip}, [&](Ctx& c) {
    return clickable(c, b.click, [&](Ctx& x) {
      const int side = x.Dp(28);
      if (b.click.Hovered(x)) {
        // One part of the text colour to seven parts of the card colour. With channels 240 and 40
        // this gives (240 + 280) / 8 = 65, a slight shift towards the text that suits light and
        // dark palettes alike.
        const Color hover{uint8_t((p.Fg.r + 7 * p.Card2.r) / 8), uint8_t((p.Fg.g + 7 * p.Card2.g) / 8),
                          uint8_t((p.Fg.b + 7 * p.Card2.b) / 8), p.Card2.a};
        x.ops->FillRect(Rect::Of({0, 0}, {side, side}), hover, x.metric.DpF(7));
      }
      const int inset = x.Dp(6);
      x.ops->PushOffset({float(inset), float(inset)});
      iconBox(x, copied ? iconCheckMark : iconTwoSheets, 16, copied ? p.Link : p.Muted);
      x.ops->PopOffset();
      return Dims{{side, side}};
    });
  }); });
}

// Lays the bubble out in a recording first, because its width must be known before it can be
// placed against the right edge. The row still reports the full width.
Dims userBubble(App& app, Ctx& ctx, const chatRow& row) {
  ChatView& v = chatView(app);
  const std::string key = messageKey(app, "|user|", row.item);
  const Palette& p = ctx.kit->p;
  // An empty object for rows without an item, since the files hook takes a reference. It is static
  // and so outlives the frame.
  static const Json kNoItem = Json::object();
  const Json& item = row.item ? *row.item : kNoItem;
  const std::string sent =
      v.hooks.timeLabel && row.turn ? v.hooks.timeLabel(userMessageTime(row.item, *row.turn), ctx.now) : std::string();
  // One message: its author, its time and its text, its controls inside.
  return messageItem(ctx, row.item, "Вы", sent, row.text,
                     [&](Ctx& mc) { return app.menus.messageWithMenu(mc, key, row.text, [&](Ctx& c) {
    const int avail = c.cs.max.w;
    Ctx b = c;
    b.cs.min = {0, 0};
    // The bubble may take 70 percent of the row. With 1000 px available the limit is 700, and a
    // bubble that needs only 300 is placed at x = 700.
    b.cs.max.w = avail * 7 / 10;
    Widget bubble = [&](Ctx& x) {
      return surface(x, p.Card2, 14, Edges{10, 8, 14, 14}, [&](Ctx& y) {
        std::vector<FlexChild> parts;
        if (v.hooks.userAttachments) {
          parts.push_back(Rigid([&](Ctx& z) { return v.hooks.userAttachments(z, row); }));
        }
        if (!row.text.empty()) {
          parts.push_back(Rigid([&](Ctx& z) { return selectableMessage(app, z, key, row.text, p.Fg, 14); }));
        }
        std::vector<std::string> files;
        // The line widgets keep references to these strings, which is sound because the column is
        // laid out before this function returns.
        if (v.hooks.userFiles) files = v.hooks.userFiles(item);
        if (!files.empty()) {
          parts.push_back(Rigid([&](Ctx& z) {
            return Inset(z, Edges{6, 0, 0, 0}, [&](Ctx& q) {
              std::vector<Widget> lines;
              for (const std::string& f : files) {
                lines.push_back([&p, &f](Ctx& r) {
                  return ui::row(r, 6, {[&](Ctx& s) { return iconBox(s, iconPaperclip, 16, p.Muted); },
                                    [&](Ctx& s) { return label(s, f, p.Fg, 13).Layout(s); }});
                });
              }
              return column(q, 4, lines);
            });
          }));
        }
        if (v.hooks.userImages) {
          parts.push_back(Rigid([&](Ctx& z) { return v.hooks.userImages(z, row); }));
        }
        const std::string& time = sent;
        parts.push_back(Rigid([&](Ctx& z) {
          return Inset(z, Edges{4, 0, 0, 0}, [&](Ctx& q) {
            return ui::row(q, 10, {[&](Ctx& s) { return copyMessageButton(app, s, key, row.text); },
                               [&](Ctx& s) { return label(s, time, p.Muted, 11).Layout(s); }});
          });
        }));
        return Flex{Axis::kVertical, Align::kEnd}.Layout(y, parts);
      });
    };
    const Recording r = Record(b, [&](Ctx& x) {
      return ownMessageBubble(app, x, row, bubble);
    });
    Place(c, r, {float(avail - r.dims.size.w), 0});
    return Dims{{avail, r.dims.size.h}};
  }); });
}

namespace {

// The agent text of a message key, read again only when it may have changed.
agentText& agentTextOf(App& app, const std::string& key, const Json* item) {
  // Works in stages, from cheap to costly: return at once when the text is the same, otherwise cut
  // and split it, and give out a new revision only when the shown parts differ. The returned
  // reference is for the current row; a call for another key may evict the entry.
  ChatView& v = chatView(app);
  // Static because t.whole may keep pointing at it after this call, when the item has no text.
  static const std::string kNone;
  const Json* field = item != nullptr ? Member(*item, "text") : nullptr;
  const std::string& whole = field != nullptr && field->is_string() ? field->get_ref<const std::string&>() : kNone;
  const std::string_view raw = whole;
  // The address and length of the text cannot reveal an edit of equal length in the same buffer.
  // The core's revision covers that, at the price of a new comparison after unrelated core
  // changes.
  const uint64_t rev = app.core.Rev.load(std::memory_order_relaxed);  // counted under Mu, which the frame holds
  auto it = v.agentTexts.find(key);
  if (it == v.agentTexts.end()) {
    // Keeps the cache at its cap by dropping the map's first entry, which need not be the oldest.
    // A dropped message is simply read again and gets a new revision.
    if (v.agentTexts.size() >= kAgentTextCap) v.agentTexts.erase(v.agentTexts.begin());
    it = v.agentTexts.emplace(key, agentText{}).first;
  }
  agentText& t = it->second;
  // The item's own text, while the frame holds the core's lock: read as it
  // stands rather than copied, it costs nothing when nothing changed.
  t.whole = &whole;
  // Revision 0 marks an entry that was never filled, so a new entry cannot pass as unchanged even
  // when the text is empty.
  if (t.revision != 0 && t.data == raw.data() && t.size == raw.size() && t.rev == rev) return t;
  t.data = raw.data();
  t.size = raw.size();
  t.rev = rev;
  // True when the text holds no opening marker of a visualization. Then t.whole is displayed
  // directly and no rewritten copy is kept.
  t.plain = raw.find(kVisualizationOpen) == std::string_view::npos;
  // Past the bound: its start and its end, each up to a line break near the
  // cut (else a space, else a character's start), with a mark between them.
  std::string_view head = raw, tail;
  if (raw.size() > kShownAnswerBytes) {
    // Takes half of the allowance for the start. The break is sought only in the last
    // kShownCutSlack bytes, so tidying the cut costs at most that much text.
    head = CutBytes(raw, kShownAnswerBytes / 2);
    const std::string_view near = head.substr(head.size() - std::min(head.size(), kShownCutSlack));
    const size_t nl = near.rfind('\n'), sp = near.rfind(' ');
    // A line break wins even over a later space. If the last eight bytes are "ab", a line break
    // and "cd ef", the break is at 2 and the head ends after "ab".
    if (const size_t at = nl != std::string_view::npos ? nl : sp; at != std::string_view::npos) {
      head = head.substr(0, head.size() - near.size() + at);
    }
    // Rounds the start of the tail up to a multiple of kShownTailStep, so a growing answer moves
    // it only now and then and not with each new byte. For a step of 100, a start of 250 becomes
    // 300, and so does any from 201 to 299.
    size_t from = (raw.size() - kShownAnswerBytes / 2 + kShownTailStep - 1) / kShownTailStep * kShownTailStep;
    while (from < raw.size() && (static_cast<unsigned char>(raw[from]) & 0xC0) == 0x80) ++from;
    const std::string_view ahead = raw.substr(from, kShownCutSlack);
    const size_t nl2 = ahead.find('\n'), sp2 = ahead.find(' ');
    // Skips past the break itself. The size test refuses a break that is the last byte, which
    // would leave the tail empty.
    if (const size_t at = nl2 != std::string_view::npos ? nl2 : sp2; at != std::string_view::npos && from + at + 1 < raw.size()) {
      from += at + 1;
    }
    tail = raw.substr(from);
    // An end that starts inside a fenced code block shows as code, after
    // the block's opening line. The text is read for fences on from where
    // the last cut left it, while it went on from there.
    if (t.fenceRead > from || raw.substr(t.fenceAt, t.fence.size()) != t.fence) {
      t.fenceRead = t.fenceFrom = t.fenceAt = 0;
      t.fence.clear();
    }
    // While the cut stays put, the fence state found for it is still right and the scan is
    // skipped.
    if (t.fenceFrom != from) {
      size_t read = 0;
      const std::string_view fence =
          markdownOpenFence(raw.substr(t.fenceRead, from - t.fenceRead), raw.substr(t.fenceAt, t.fence.size()), read);
      t.fenceRead += read;
      t.fenceFrom = from;
      t.fenceAt = fence.empty() ? 0 : size_t(fence.data() - raw.data());
      t.fence = fence;
    }
  }
  std::vector<VisualizationPart> parts = VisualizationParts(head);
  // Zero means the whole answer is shown. Otherwise it is the number of source bytes in the two
  // ends, without the mark or a repeated fence line.
  const size_t shown = head.size() < raw.size() ? head.size() + tail.size() : 0;
  if (shown > 0) {
    parts.push_back(VisualizationPart{.Text = "…"});
    std::vector<VisualizationPart> end = VisualizationParts(tail);
    // The opening line goes into the first tail part only when that part is text; a reference has
    // no text to carry it.
    if (!t.fence.empty() && !end.empty() && !end.front().Reference) end.front().Text.insert(0, t.fence);
    for (VisualizationPart& part : end) parts.push_back(std::move(part));
  }
  // A text without references is shown as it stands; of one with them, the
  // text past what is shown may have changed: the copy is made again.
  if (t.plain) {
    t.display.clear();
  } else if (shown > 0) {
    t.display = VisualizationText(raw);
  }
  // The text as written, of an answer shown in part the part.
  const auto said = [&t] {
    const std::string& display = t.plain ? *t.whole : t.display;
    // Reads t.shown, so that field must be up to date before the call. For a partly shown answer
    // it takes just the beginning of the display text, up to kShownAnswerBytes, and not the two
    // ends seen on screen.
    t.said = SharedText(t.shown > 0 ? CutBytes(display, kShownAnswerBytes) : std::string_view(display));
  };
  // Same parts and same shown size keep the old revision, so the renderer receiving it sees no
  // change. The spoken text is still refreshed, as the hidden middle or the buffer may differ.
  if (t.revision != 0 && parts == t.parts && t.shown == shown) {
    said();
    return t;
  }
  // Reached only when the parts changed, which is enough for an answer shown whole. A partly shown
  // one had its display text rebuilt above, where the hidden part is taken into account.
  if (shown == 0 && !t.plain) t.display = VisualizationText(raw);
  t.parts = std::move(parts);
  t.shown = shown;
  // The counter is shared by the messages of the view, so a revision number is not reused by
  // another message or by an entry made again after eviction.
  t.revision = ++v.agentRevisions;
  said();
  return t;
}

// The note under an answer shown in part: how much of it is shown.
std::string answerCutNote(size_t shown, size_t size) {
  const auto amount = [](size_t bytes) {
    // Below 1 MiB the size is whole kilobytes, rounded down but at least 1: 500 bytes read as 1
    // КБ.
    if (bytes < (1u << 20)) return std::to_string(std::max<size_t>(bytes >> 10, 1)) + " КБ";
    // Rounds to the nearest tenth in integers, by adding half of the divisor. 1,536,000 bytes give
    // 15,884,288 >> 20 = 15, shown as 1,5 МБ.
    const size_t tenths = (bytes * 10 + (1u << 19)) >> 20;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " МБ";
  };
  return "Показаны начало и конец ответа: " + amount(shown) + " из " + amount(size) +
         ". Весь текст копируется кнопкой «Скопировать сообщение».";
}

// An error row: its text in at most a few lines, and its copy button.
Dims errorNotice(App& app, Ctx& ctx, const chatRow& row) {
  // The turn's id keeps the copied mark of one error apart from another's in the same dialogue.
  // Rows without a turn share one key per dialogue.
  const std::string key = app.selected + "|error|" + (row.turn ? StrAt(*row.turn, "id") : std::string());
  return Flex{Axis::kHorizontal, Align::kStart}.Layout(
      ctx, {Flexed(1,
                   [&](Ctx& x) {
                     LabelStyle l = label(x, row.text, x.kit->p.Red, 13);
                     l.maxLines = kNoticeLines;
                     return l.Layout(x);
                   }),
            Rigid([](Ctx& x) { return Spacer(x, 6, 0); }),
            Rigid([&](Ctx& x) {
              // The notice is cut; the copy takes the turn's whole error.
              return copyMessageButton(app, x, key, [&row] { return row.turn ? turnNotice(*row.turn, true) : row.text; });
            })});
}

}  // namespace

Dims agentMessage(App& app, Ctx& ctx, const chatRow& row) {
  const std::string key = messageKey(app, "|agent|", row.item);
  const agentText& text = agentTextOf(app, key, row.item);
  // Menu, copy and speech use this full text, also when only the two ends of the answer are drawn.
  const std::string& display = text.plain ? *text.whole : text.display;
  const Palette& p = ctx.kit->p;
  // Zero when there is no item, and then neither the footer nor the message's description carries
  // a time.
  const int64_t at = row.item ? app.core.IncomingMessageTime(app.selected, *row.item) : 0;
  std::string when;
  if (at > 0) {
    const std::time_t tt = static_cast<std::time_t>(at);
    const std::tm tm = platform::LocalTime(tt);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    when = buf;
  }
  // The text as written; its paragraphs and headings, its children, read it
  // rendered.
  return messageItem(ctx, row.item, std::string(runtimeLabel(kCodexRuntime)), when, text.said,
                     [&](Ctx& mc) { return app.menus.messageWithMenu(mc, key, display, [&](Ctx& c) {
    return Flex{Axis::kHorizontal, Align::kStart}.Layout(
        c, {Rigid([&](Ctx& x) {
              return Inset(x, Edges{3, 0, 0, 0}, [&](Ctx& y) { return iconBox(y, iconChatBubble, 16, p.Link); });
            }),
            Rigid([&](Ctx& x) { return Spacer(x, 10, 0); }),
            Flexed(1, [&](Ctx& x) {
              return capped(x, kContentMax, [&](Ctx& w) {
                std::vector<Widget> parts;
                parts.push_back([&](Ctx& y) {
                  // Looked up with find, so drawing a message does not add an entry to the mode
                  // map. In selection mode one selectable plain text replaces the rendered parts.
                  auto mode = app.menus.messageSelectMode.find(key);
                  if (mode != app.menus.messageSelectMode.end() && mode->second) {
                    const std::string plain = app.md ? app.md->selectionText(display) : display;
                    return selectableMessage(app, y, key, plain, p.Fg, 14);
                  }
                  return visualizationMessage(app, y, key, text.parts, text.revision);
                });
                if (text.shown > 0) {
                  parts.push_back([&](Ctx& y) {
                    return label(y, answerCutNote(text.shown, text.size), p.Muted, 12).Layout(y);
                  });
                }
                if (!TrimSpace(display).empty()) {
                  parts.push_back([&](Ctx& y) {
                    return Inset(y, Edges{6, 0, 0, 0}, [&](Ctx& z) {
                      std::vector<Widget> foot;
                      foot.push_back([&](Ctx& q) { return copyMessageButton(app, q, key, display); });
                      foot.push_back([&](Ctx& q) { return forkTaskButton(app, q, row); });
                      if (!when.empty()) foot.push_back([&](Ctx& q) { return label(q, when, p.Muted, 11).Layout(q); });
                      if (row.answer) {
                        // Captured by value below: the string is local to this block, while the
                        // footer's widgets run only in the row call after it.
                        const std::string speakKey = app.selected + "|" + (row.item ? StrAt(*row.item, "id") : "");
                        foot.push_back([&, speakKey](Ctx& q) { return speakButton(app, q, speakKey, display); });
                      }
                      return ui::row(z, 9, foot);
                    });
                  });
                }
                return column(w, 0, parts);
              });
            })});
  }); });
}

Dims chatRowView(App& app, Ctx& ctx, const chatRow& row) {
  ChatView& v = chatView(app);
  // Images drawn inside the row belong to its place in the gallery.
  struct scopeGuard {
    // Restores the previous image scope when the row is done, whichever branch returns. The scope
    // lives in the shared markdown cache, and a leftover one would tie images drawn later to this
    // row.
    mdCache* md;
    std::string saved;
    ~scopeGuard() {
      if (md) md->imageScope = std::move(saved);
    }
  } guard{app.md.get(), app.md ? app.md->imageScope : std::string()};
  // Set before the layout below, since the images are drawn during it. Without the gallery hook
  // the scope is empty.
  if (guard.md) guard.md->imageScope = v.hooks.galleryItemID ? v.hooks.galleryItemID(row.turn, row.item) : std::string();
  const Palette& p = ctx.kit->p;
  auto hook = [&](const rowView& h, Ctx& x) { return h ? h(x, row) : nothing(x); };
  return Inset(ctx, Edges{6, 6, 0, 8}, [&](Ctx& x) -> Dims {
    const std::string& k = row.kind;
    if (k == "gui") return hook(v.hooks.guiSessionCard, x);
    if (k == "user") return userBubble(app, x, row);
    if (k == "work") return workFolded(app, x, row);
    if (k == "info") return infoDivider(x, row.text);
    if (k == "tool") {
      Widget own = [&](Ctx& y) {
        if (row.inStage) return stageTool(app, y, row);
        return toolCard(app, y, row);
      };
      // The first tool row of a piece of work also carries the work's header, so the header needs
      // no row of its own.
      if (row.first && row.work) {
        return column(x, 10,
                      {[&](Ctx& y) { return workHeader(app, y, row); },
                       own});
      }
      return own(x);
    }
    if (k == "agent") return agentMessage(app, x, row);
    if (k == "error") return errorNotice(app, x, row);
    if (k == "stage") return stageRow(app, x, row);
    if (k == "loading") {
      return Inset(x, Edges{24, 0, 0, 0}, [&](Ctx& y) {
        return centerColumn(y, 24, [&](Ctx& z) { return app.spinner(z, 24); });
      });
    }
    if (k == "request") {
      // A wired hook replaces the built-in request card entirely. Without it, a row that has no
      // request draws nothing.
      if (v.hooks.requestCard) return v.hooks.requestCard(x, row);
      return row.req ? requestCard(app, x, *row.req, false) : nothing(x);
    }
    if (k == "executor") return hook(v.hooks.executorApprovalCard, x);
    if (k == "handoffHistory") {
      return column(x, 6, {[&](Ctx& y) { return medium(y, row.handoffRole, p.Muted, 12).Layout(y); },
                           [&](Ctx& y) { return label(y, row.text, p.Fg, 14).Layout(y); }});
    }
    // An unknown kind draws no content, but it still takes the vertical padding of the surrounding
    // Inset.
    return nothing(x);
  });
}

}  // namespace nolt::ui
