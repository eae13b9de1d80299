#include "ui/kit/kit_a11y.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "base/text/utf8.h"
#include "imgui.h"

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

const AccessNode* AccessTree::Find(const void* tag) const {
  if (tag == nullptr) return nullptr;
  for (const AccessNode& n : nodes) {
    if (n.tag == tag) return &n;
  }
  return nullptr;
}

namespace {

// Icon glyphs live in the private use areas; they say nothing when read out.
bool privateUse(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

// Appends the run without its icon glyphs and outer spaces, after a space.
void appendWords(std::string& out, std::string_view run) {
  std::string words;
  while (!run.empty()) {
    const DecodedRune r = DecodeRune(run);
    if (!privateUse(r.rune)) words.append(run.substr(0, r.size));
    run.remove_prefix(r.size);
  }
  const size_t from = words.find_first_not_of(' ');
  if (from == std::string::npos) return;
  const size_t to = words.find_last_not_of(' ');
  if (!out.empty()) out += ' ';
  out.append(words, from, to - from + 1);
}

// The text drawn inside r, runs joined by spaces, for a button without a name.
std::string textInside(const std::vector<PlacedRun>& runs, Rect r) {
  std::string out;
  for (const PlacedRun& run : runs) {
    if (r.Contains(run.at)) appendWords(out, run.text);
  }
  return out;
}

// Whether the node says the text drawn over it itself (a control, a
// paragraph, a heading, an item, a card): lists, menus and unnamed groups
// only hold.
bool speaks(const AccessNode& n) {
  if (n.actionable) return true;
  switch (n.sem.role) {
    case Role::kList:
    case Role::kMenu: return false;
    case Role::kNone:
    case Role::kLabel: return !n.sem.name.empty() || !n.sem.text.view().empty();
    default: return true;
  }
}

float widthOf(const PlacedRun& run) {
  if (run.font == nullptr) return 0;
  const auto* font = static_cast<const ImFont*>(run.font);
  return font->CalcTextSizeA(run.size, FLT_MAX, 0, run.text.data(), run.text.data() + run.text.size()).x;
}

// The runs drawn outside every node that speaks, as labels: a run goes on
// the label before it when drawn right after it in the same group, on its
// line or on the next line under its start.
struct Label {
  AccessNode node;
  int before = 0;  // the placed nodes before it
  int group = -1;  // placed index
  Point first, last;
  float end = 0;   // where the last run ends
  float size = 0;  // the size of its first run
};

// The run without its icon glyphs; whether it had space at either end.
std::string wordsOf(std::string_view run, bool& space_before, bool& space_after) {
  std::string words;
  appendWords(words, run);
  space_before = !run.empty() && run.front() == ' ';
  space_after = !run.empty() && run.back() == ' ';
  return words;
}

std::vector<Label> labelsOf(const std::vector<AccessNode>& nodes, const std::vector<PlacedRun>& runs,
                            const std::vector<Rect>& muted) {
  std::vector<Label> out;
  std::vector<const AccessNode*> speaking;
  for (const AccessNode& n : nodes) {
    if (speaks(n)) speaking.push_back(&n);
  }
  size_t joined = SIZE_MAX;  // the run the last label ends with
  bool open_space = false;   // that run ended in a space
  // The node the last run lay in: the runs of a paragraph or a button come
  // one after another, so it is asked first.
  size_t last_inside = 0;
  const auto inside = [&](Point at) {
    if (last_inside < speaking.size() && speaking[last_inside]->rect.Contains(at)) return true;
    for (size_t k = 0; k < speaking.size(); ++k) {
      if (speaking[k]->rect.Contains(at)) {
        last_inside = k;
        return true;
      }
    }
    return std::any_of(muted.begin(), muted.end(), [&](const Rect& r) { return r.Contains(at); });
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    const PlacedRun& run = runs[i];
    if (inside(run.at)) continue;
    bool space_before = false, space_after = false;
    std::string words = wordsOf(run.text, space_before, space_after);
    if (words.empty()) continue;
    const float width = widthOf(run);
    const Rect r{run.at.x, run.at.y, run.at.x + width, run.at.y + run.size};
    if (!out.empty() && joined + 1 == i && out.back().group == run.group) {
      Label& l = out.back();
      // Words of one line (a gap of at most a letter or so), or the next
      // line of a wrapped text: the same size, right under its start.
      const float line = std::max(run.size, 1.f);
      const bool same_line = std::abs(run.at.y - l.last.y) < line / 2 && run.at.x >= l.last.x &&
                             run.at.x - l.end <= line;
      const bool next_line = run.size == l.size && run.at.y > l.last.y && run.at.y - l.last.y <= line * 1.45f &&
                             std::abs(run.at.x - l.first.x) < line;
      if (same_line || next_line) {
        // Glyphs drawn one by one join into words; a gap is a space.
        if (next_line || open_space || space_before || run.at.x - l.end > line * 0.15f) l.node.sem.name += ' ';
        l.node.sem.name += words;
        l.node.rect = Rect{std::min(l.node.rect.x0, r.x0), std::min(l.node.rect.y0, r.y0),
                           std::max(l.node.rect.x1, r.x1), std::max(l.node.rect.y1, r.y1)};
        l.last = run.at;
        l.end = r.x1;
        joined = i;
        open_space = space_after;
        continue;
      }
    }
    Label& l = out.emplace_back();
    l.node.rect = r;
    l.node.sem.role = Role::kLabel;
    l.node.sem.name = std::move(words);
    l.before = run.before;
    l.group = run.group;
    l.first = l.last = run.at;
    l.end = r.x1;
    l.size = run.size;
    joined = i;
    open_space = space_after;
  }
  return out;
}

bool within(Rect inner, Rect outer) {
  return inner.x0 >= outer.x0 - 1 && inner.y0 >= outer.y0 - 1 && inner.x1 <= outer.x1 + 1 && inner.y1 <= outer.y1 + 1;
}

}  // namespace

AccessTree BuildTree(const std::vector<PlacedNode>& placed, const std::vector<PlacedRun>& runs, Size window,
                     const void* focus) {
  AccessTree tree;
  tree.window = window;
  tree.nodes.reserve(placed.size());
  std::unordered_map<const void*, size_t> by_tag;
  by_tag.reserve(placed.size());
  std::vector<bool> owned;  // the node carries its owner's semantics
  owned.reserve(placed.size());
  std::vector<int> slot;  // each placed node's place in the tree (-1: a tip)
  slot.reserve(placed.size());
  std::vector<int> created;  // each tree node's placed index
  created.reserve(placed.size());
  std::vector<std::pair<size_t, std::string_view>> tips;  // tree index, text
  std::vector<Rect> muted;  // text read elsewhere: no label
  for (const PlacedNode& p : placed) {
    size_t at = tree.nodes.size();
    if (p.tip) {
      slot.push_back(-1);
      if (p.sem->description.empty()) {
        muted.push_back(p.rect);
        continue;
      }
      // The control under the tip was laid out just before it.
      for (size_t k = tree.nodes.size(), seen = 0; k-- > 0 && seen < 8; ++seen) {
        const AccessNode& n = tree.nodes[k];
        if (n.tag != nullptr && n.actionable && within(n.rect, p.rect)) {
          tips.emplace_back(k, p.sem->description);
          break;
        }
      }
      continue;
    }
    if (p.tag != nullptr) {
      const auto [it, fresh] = by_tag.try_emplace(p.tag, at);
      at = it->second;
      slot.push_back(int(at));
      if (!fresh) {
        AccessNode& n = tree.nodes[at];
        if (p.implicit) {
          if (!n.actionable) n.rect = p.rect;
          n.actionable = true;
        } else if (!owned[at]) {
          n.sem = *p.sem;
          owned[at] = true;
        }
        if (p.disabled) n.sem.states |= kStateDisabled;
        if (!p.offscreen) n.sem.states &= uint16_t(~kStateOffscreen);
        continue;
      }
    }
    if (p.tag == nullptr) slot.push_back(int(at));
    AccessNode& n = tree.nodes.emplace_back();
    created.push_back(int(slot.size()) - 1);
    n.tag = p.tag;
    n.rect = p.rect;
    n.sem = *p.sem;
    n.actionable = p.implicit;
    if (p.disabled) n.sem.states |= kStateDisabled;
    if (p.offscreen) n.sem.states |= kStateOffscreen;
    // The group was placed before its content, so it stands before it; a
    // group that merged into this very node holds nothing.
    if (p.parent >= 0 && size_t(p.parent) < slot.size() && slot[size_t(p.parent)] >= 0 &&
        slot[size_t(p.parent)] < int(at)) {
      n.parent = slot[size_t(p.parent)];
    }
    owned.push_back(!p.implicit);
  }
  for (AccessNode& n : tree.nodes) {
    if (n.sem.role == Role::kNone) n.sem.role = n.actionable ? Role::kButton : Role::kLabel;
    // The buttons of a menu are its items.
    if (n.sem.role == Role::kButton && n.parent >= 0 && tree.nodes[size_t(n.parent)].sem.role == Role::kMenu) {
      n.sem.role = Role::kMenuItem;
    }
    n.focusable = n.tag != nullptr && (n.actionable || n.sem.editor) && (n.sem.states & kStateDisabled) == 0;
    if (n.sem.name.empty() && n.actionable) n.sem.name = textInside(runs, n.rect);
    if (n.tag != nullptr && n.tag == focus) n.sem.states |= kStateFocused;
  }
  for (const auto& [k, text] : tips) {
    Semantics& sem = tree.nodes[k].sem;
    if (sem.name.empty()) {
      sem.name = text;
    } else if (sem.description.empty() && sem.name != text) {
      sem.description = text;
    }
  }
  std::vector<Label> labels = labelsOf(tree.nodes, runs, muted);
  if (labels.empty()) return tree;
  // The labels go in among the nodes in the order they were drawn.
  std::vector<AccessNode> nodes;
  nodes.reserve(tree.nodes.size() + labels.size());
  std::vector<int> moved(tree.nodes.size());
  size_t li = 0;
  auto put_label = [&](Label& l) {
    const int g = l.group >= 0 && size_t(l.group) < slot.size() ? slot[size_t(l.group)] : -1;
    l.node.parent = g >= 0 ? moved[size_t(g)] : -1;
    nodes.push_back(std::move(l.node));
  };
  for (size_t k = 0; k < tree.nodes.size(); ++k) {
    while (li < labels.size() && labels[li].before <= created[k]) put_label(labels[li++]);
    moved[k] = int(nodes.size());
    AccessNode& n = nodes.emplace_back(std::move(tree.nodes[k]));
    if (n.parent >= 0) n.parent = moved[size_t(n.parent)];
  }
  while (li < labels.size()) put_label(labels[li++]);
  tree.nodes = std::move(nodes);
  return tree;
}

const void* NextFocus(const AccessTree& tree, const void* current, bool backwards) {
  const int count = int(tree.nodes.size());
  int from = -1;
  for (int i = 0; i < count; ++i) {
    if (tree.nodes[i].tag == current && current != nullptr) from = i;
  }
  for (int step = 1; step <= count; ++step) {
    int i;
    if (from < 0) {
      i = backwards ? count - step : step - 1;
    } else {
      i = ((from + (backwards ? -step : step)) % count + count) % count;
    }
    if (tree.nodes[i].focusable) return tree.nodes[i].tag;
  }
  return nullptr;
}

const void* NextInColumn(const AccessTree& tree, const void* current, bool backwards) {
  const int count = int(tree.nodes.size());
  int from = -1;
  for (int i = 0; i < count; ++i) {
    if (current != nullptr && tree.nodes[i].tag == current) from = i;
  }
  if (from < 0) return current;
  const Rect& at = tree.nodes[from].rect;
  for (int i = from + (backwards ? -1 : 1); i >= 0 && i < count; i += backwards ? -1 : 1) {
    const AccessNode& n = tree.nodes[i];
    if (!n.focusable || n.sem.editor) continue;
    const float overlap = std::min(at.x1, n.rect.x1) - std::max(at.x0, n.rect.x0);
    const float narrower = std::min(at.x1 - at.x0, n.rect.x1 - n.rect.x0);
    if (narrower > 0 && overlap * 2 >= narrower) return n.tag;
  }
  return current;
}

void describe(Ctx& ctx, const void* tag, Size size, Semantics sem) {
  if (ctx.ops == nullptr) return;
  ctx.ops->AddNode(Rect::Of({0, 0}, size), tag, std::move(sem), false, ctx.disabled);
}

void describeHeading(Ctx& ctx, Size size, std::string_view text, int level) {
  describe(ctx, nullptr, size, {.role = Role::kHeading, .name = std::string(text), .level = level});
}

void describeTip(Ctx& ctx, Size size, std::string_view text) {
  if (ctx.ops == nullptr || text.empty()) return;
  ctx.ops->AddTip(Rect::Of({0, 0}, size), std::string(text));
}

void describeReadElsewhere(Ctx& ctx, Size size) {
  if (ctx.ops != nullptr) ctx.ops->AddTip(Rect::Of({0, 0}, size), "");
}

Dims group(Ctx& ctx, const void* tag, Semantics sem, const std::function<Dims(Ctx&)>& content) {
  if (ctx.ops == nullptr) return content(ctx);
  const int32_t at = ctx.ops->BeginGroup(tag, std::move(sem), ctx.disabled);
  const Dims d = content(ctx);
  ctx.ops->EndGroup(at, Rect::Of({0, 0}, d.size));
  return d;
}

}  // namespace nolt::ui
