// File-change cards and their diff rows.
#include "ui/content/content_file_changes.h"

#include <algorithm>

#include "base/text/strings.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/chat_work_items.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// Both are in dp. The cap is turned into pixels with Dp before it meets the constraints.
constexpr float kCardMaxDp = 760;
constexpr float kCardIndentDp = 26;

// The exact constraints fix the icon to a square, and the returned size is that square whatever
// DrawIcon does inside it.
Dims iconBox(Ctx& ctx, const Icon& icon, float dp, Color c) {
  const int side = ctx.Dp(dp);
  Ctx x = ctx.With(Constraints::Exact({side, side}));
  DrawIcon(x, icon, side, c);
  return Dims{{side, side}};
}

// Raises the minimum width to the maximum, so a clickable wrapped in it takes clicks across the
// whole row and not just over its text.
Dims fullWidth(Ctx& ctx, const Widget& w) {
  Ctx c = ctx;
  c.cs.min.w = c.cs.max.w;
  return w(c);
}

// Gives an empty string for a null or non-object obj, a missing key and a value that is not a
// string, so callers pass row.turn and row.item without checking them.
std::string strOf(const Json* obj, std::string_view key) {
  if (obj == nullptr || !obj->is_object()) return {};
  const Json* v = Member(*obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

// The open flag and the buttons live in ChatView under fileKey, so they outlast the frame. The
// widgets in parts capture locals by reference, which holds because column runs them before this
// function returns.
Dims fileDiffRow(App& a, Ctx& ctx, const std::string& fileKey, const Json& change) {
  ChatView& v = chatView(a);
  Clickable& line = v.fileDiffBtns[fileKey];
  // Taken before anything is laid out, so the arrow and the diff below already show the new state
  // in the frame of the click.
  if (line.Clicked(ctx)) v.fileDiffOpen[fileKey] = !v.fileDiffOpen[fileKey];
  const bool open = v.fileDiffOpen[fileKey];
  const Palette& p = ctx.kit->p;
  std::string name(TrimSpace(strOf(&change, "path")));
  if (name.empty()) name = "Файл";
  const std::string diff = strOf(&change, "diff");
  std::vector<Widget> parts;
  parts.push_back([&](Ctx& c) {
    return fullWidth(c, [&](Ctx& w) {
      return clickable(w, line, [&](Ctx& x) {
        return surface(x, p.Card, 6, Edges{7, 7, 10, 10}, [&](Ctx& y) {
          return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
              y, {Flexed(1, [&](Ctx& z) {
                    LabelStyle l = mono(z, name, p.Fg);
                    l.size = 12;
                    return l.Layout(z);
                  }),
                  Rigid([&](Ctx& z) { return iconBox(z, open ? iconChevronDown : iconChevronRight, 14, p.Muted); })});
        });
      });
    });
  });
  if (open && !diff.empty()) {
    Clickable& copy = v.fileDiffCopyBtns[fileKey];
    if (copy.Clicked(ctx) && !ctx.disabled) CurrentClipboard().Write(kTypeText, diff);
    parts.push_back([&](Ctx& c) {
      return clickable(c, copy, [&](Ctx& x) {
        return Inset(x, Edges{5, 5, 10, 0}, [&](Ctx& y) { return label(y, "Скопировать diff", p.Link, 12).Layout(y); });
      });
    });
    parts.push_back([&](Ctx& c) {
      return Inset(c, Edges{0, 8, 10, 10}, [&](Ctx& y) {
        LabelStyle l = mono(y, diff, p.Muted);
        l.size = 12;
        return l.Layout(y);
      });
    });
  } else if (open) {
    // Reached for a missing diff and for one that is not text alike, since strOf gives an empty
    // string for both.
    parts.push_back([&](Ctx& c) { return label(c, "Дифф для этого файла недоступен", p.Muted, 12).Layout(c); });
  }
  return column(ctx, 2, parts);
}

Dims fileChangeCard(App& a, Ctx& ctx, const chatRow& row) {
  ChatView& v = chatView(a);
  // The selected thread, turn and item together name the card, and each file row adds its index:
  // the second file of a card is the key followed by "|1".
  const std::string key = a.selected + "|" + strOf(row.turn, "id") + "|" + strOf(row.item, "id");
  // Points into row.item's JSON and is used within this call alone. Entries that are not objects
  // are left out, so the title's count matches the rows: an object, a string and an object give 2,
  // with indexes 0 and 1.
  std::vector<const Json*> changes;
  if (row.item != nullptr) {
    if (const Json* list = ArrAt(*row.item, "changes")) {
      for (const Json& c : *list) {
        if (c.is_object()) changes.push_back(&c);
      }
    }
  }
  Clickable& toggle = v.toolToggles[key];
  if (toggle.Clicked(ctx)) v.toolOpen[key] = !v.toolOpen[key];
  const bool open = v.toolOpen[key];
  const Palette& p = ctx.kit->p;
  std::vector<Widget> parts;
  parts.push_back([&](Ctx& c) {
    return fullWidth(c, [&](Ctx& w) {
      return clickable(w, toggle, [&](Ctx& x) {
        return Inset(x, Edges{8, 8, 10, 10}, [&](Ctx& y) {
          return ui::row(y, 8,
                         {[&](Ctx& z) { return iconBox(z, iconPage, 14, p.Muted); },
                          [&](Ctx& z) {
                            std::string title = "Изменения файлов · " + std::to_string(changes.size());
                            // A change the user declined or that failed says so, as a command does.
                            const std::string status = strOf(row.item, "status");
                            // A null item has an empty status, so it is dereferenced here only
                            // when it exists.
                            if (status == "declined" || status == "failed") title += " · " + statusWord(*row.item);
                            return label(z, title, status == "failed" ? p.Red : p.Muted, 12).Layout(z);
                          }});
        });
      });
    });
  });
  if (open) {
    for (size_t i = 0; i < changes.size(); ++i) {
      // The index is captured by value because the loop is over by the time column runs the
      // widget.
      parts.push_back([&, i](Ctx& c) { return fileDiffRow(a, c, key + "|" + std::to_string(i), *changes[i]); });
    }
  }
  return Inset(ctx, Edges{0, 0, kCardIndentDp, 0}, [&](Ctx& c) {
    Ctx w = c;
    // The minimum is lowered after the maximum so that it cannot exceed it. At 2 pixels per dp the
    // cap is 1520: constraints of 2000 to 2000 become 1520 to 1520.
    w.cs.max.w = std::min(w.cs.max.w, c.Dp(kCardMaxDp));
    w.cs.min.w = std::min(w.cs.min.w, w.cs.max.w);
    return surface(w, p.Panel, 8, Edges::All(4), [&](Ctx& x) { return column(x, 3, parts); });
  });
}

}  // namespace nolt::ui
