#include "ui/kit/kit_text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/text/utf8.h"
#include "imgui.h"
#include "ui/kit/kit_style.h"
#include "ui/ui_tabs.h"

namespace nolt::ui {

namespace {

constexpr std::string_view kEllipsis = "…";

// Whole characters of s in at most `bytes` bytes.
std::string_view prefixOf(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

float Width(const FontRef& f, std::string_view s) {
  if (f.font == nullptr || s.empty()) return 0;
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Greedy word wrap of one paragraph: a line takes whole words (runs between
// blanks) while they fit, and a word is broken between characters only when
// it alone is wider than the line. The blanks at a break are dropped. A word
// is measured only as far as the line has room, so each line costs what it
// shows and an unbroken word of any length wraps in one pass. Stops once
// `limit` lines are out (0: no limit).
void WrapParagraph(const FontRef& f, std::string_view para, float width, size_t limit,
                   std::vector<std::string_view>& lines) {
  const float scale = f.size / f.font->FontSize;
  const auto advance = [&](size_t at, size_t* len) {
    const DecodedRune r = DecodeRune(para.substr(at));
    *len = std::max<size_t>(r.size, 1);
    const int c = int(r.rune);
    return (c < f.font->IndexAdvanceX.Size ? f.font->IndexAdvanceX[c] : f.font->FallbackAdvanceX) * scale;
  };
  const size_t n = para.size();
  size_t i = 0;
  bool first = true;
  while (i < n && (limit == 0 || lines.size() < limit)) {
    if (!first) {
      while (i < n && IsBlank(para[i])) ++i;
      if (i >= n) break;
    }
    first = false;
    const size_t start = i;
    size_t end = start;
    float w = 0;
    bool any = false;  // a whole word is on the line
    while (i < n) {
      size_t j = i, len = 0;
      float blanks = 0, word = 0;
      while (j < n && IsBlank(para[j])) blanks += advance(j, &len), j += len;
      size_t k = j;
      while (k < n && !IsBlank(para[k]) && w + blanks + word <= width) word += advance(k, &len), k += len;
      if (w + blanks + word <= width && (k >= n || IsBlank(para[k]))) {
        w += blanks + word;
        end = i = k;
        any = true;
        continue;
      }
      if (!any) {
        // The word alone is wider than the line: the characters that fit, at least one.
        size_t c = j;
        float cw = w + blanks;
        while (c < k) {
          const float a = advance(c, &len);
          if (c > j && cw + a > width) break;
          cw += a;
          c += len;
        }
        end = i = c;
      }
      break;
    }
    std::string_view line = para.substr(start, end - start);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    lines.push_back(line);
  }
}

}  // namespace

std::vector<std::string_view> BreakLines(const FontRef& f, std::string_view s, float width, bool wrap, size_t limit) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (limit == 0 || lines.size() < limit) {
    const size_t nl = s.find('\n', start);
    std::string_view para = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!wrap || f.font == nullptr || width <= 0 || Width(f, para) <= width) {
      lines.push_back(para);
    } else {
      WrapParagraph(f, para, width, limit, lines);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string boundedText(std::string_view s) {
  if (s.size() <= kLabelTextBytes) return std::string(s);
  return std::string(prefixOf(s, kLabelTextBytes)) + std::string(kEllipsis);
}

Dims LabelStyle::Layout(Ctx& ctx) const {
  FontSet* fonts = ctx.kit ? ctx.kit->fonts : nullptr;
  if (fonts == nullptr) return Dims{ctx.cs.min};
  const FontRef f = fonts->Get(face, ctx.Sp(size));
  // A text set after label() is bounded here (tabs expanded may also grow it).
  const std::string_view shown = prefixOf(text, kLabelTextBytes + kEllipsis.size());
  fonts->Require(face, shown);
  const float max_w = float(ctx.cs.max.w);
  std::vector<std::string_view> lines = BreakLines(f, shown, max_w, wrap, maxLines > 0 ? size_t(maxLines) + 1 : 0);
  std::string cut;  // the last kept line with its ellipsis, when cut
  if (maxLines > 0 && (lines.size() > size_t(maxLines) || (!wrap && Width(f, lines.back()) > max_w))) {
    const bool more = lines.size() > size_t(maxLines);
    lines.resize(size_t(maxLines));
    std::string_view last = lines.back();
    if (more || Width(f, last) > max_w) {
      fonts->Require(face, kEllipsis);
      const float room = std::max(0.f, max_w - Width(f, kEllipsis));
      const char* stop = last.data();
      if (f.font != nullptr) {
        f.font->CalcTextSizeA(f.size, room, 0, last.data(), last.data() + last.size(), &stop);
      }
      std::string_view kept(last.data(), size_t(stop - last.data()));
      while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
      cut = std::string(kept) + std::string(kEllipsis);
      lines.back() = cut;
    }
  }
  // Nothing is drawn past the width: a line wider than it (a text that does
  // not wrap, or a width narrower than "…") keeps the characters that fit.
  for (std::string_view& l : lines) {
    if (l.empty() || Width(f, l) <= max_w + 0.5f) continue;
    const char* stop = l.data();
    if (max_w > 0 && f.font != nullptr) f.font->CalcTextSizeA(f.size, max_w, 0, l.data(), l.data() + l.size(), &stop);
    l = std::string_view(l.data(), size_t(stop - l.data()));
  }
  const int line_h = int(std::ceil(f.size));
  int w = 0;
  for (std::string_view l : lines) w = std::max(w, int(std::ceil(Width(f, l))));
  const Size sz = ctx.cs.Constrain({w, line_h * int(lines.size())});
  if (f.font != nullptr) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      float x = 0;
      if (alignment != TextAlign::kStart) {
        const float lw = Width(f, lines[i]);
        x = alignment == TextAlign::kMiddle ? std::floor((float(sz.w) - lw) / 2) : float(sz.w) - lw;
      }
      ctx.ops->Text(f.font, f.size, Point{x, float(line_h * int(i))}, color, lines[i]);
    }
  }
  return Dims{sz, RoundPx(f.ascent)};
}

int LabelStyle::LineWidth(Ctx& ctx) const {
  FontSet* fonts = ctx.kit ? ctx.kit->fonts : nullptr;
  if (fonts == nullptr) return 0;
  const FontRef f = fonts->Get(face, ctx.Sp(size));
  const std::string_view shown = prefixOf(text, kLabelTextBytes + kEllipsis.size());
  fonts->Require(face, shown);
  return int(std::ceil(Width(f, shown)));
}

LabelStyle label(Ctx& ctx, std::string_view s, Color c, float sp) {
  LabelStyle l;
  l.text = expandTabs(s.size() > kLabelTextBytes ? std::string_view(boundedText(s)) : s);
  l.face = Face::kRegular;
  l.size = sp;
  l.color = c;
  l.selection = (ctx.kit ? ctx.kit->p.Accent : kDarkPalette.Accent).WithAlpha(kSelectionAlpha);
  return l;
}

LabelStyle text(Ctx& ctx, std::string_view s) { return label(ctx, s, ctx.kit->p.Fg, 14); }

LabelStyle muted(Ctx& ctx, std::string_view s) { return label(ctx, s, ctx.kit->p.Muted, 12); }

LabelStyle mono(Ctx& ctx, std::string_view s, Color c) {
  LabelStyle l = label(ctx, s, c, 12);
  l.face = Face::kMono;
  return l;
}

LabelStyle medium(Ctx& ctx, std::string_view s, Color c, float sp) {
  LabelStyle l = label(ctx, s, c, sp);
  l.face = Face::kMedium;
  return l;
}

}  // namespace nolt::ui
