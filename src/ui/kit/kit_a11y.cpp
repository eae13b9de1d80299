#include "ui/kit/kit_a11y.h"

#include <algorithm>

#include <unordered_map>

#include "base/text/utf8.h"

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
  std::vector<int> slot;  // each placed node's place in the tree
  slot.reserve(placed.size());
  for (const PlacedNode& p : placed) {
    size_t at = tree.nodes.size();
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
    n.tag = p.tag;
    n.rect = p.rect;
    n.sem = *p.sem;
    n.actionable = p.implicit;
    if (p.disabled) n.sem.states |= kStateDisabled;
    if (p.offscreen) n.sem.states |= kStateOffscreen;
    // The group was placed before its content, so it stands before it; a
    // group that merged into this very node holds nothing.
    if (p.parent >= 0 && size_t(p.parent) < slot.size() && slot[size_t(p.parent)] < int(at)) {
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

Dims group(Ctx& ctx, const void* tag, Semantics sem, const std::function<Dims(Ctx&)>& content) {
  if (ctx.ops == nullptr) return content(ctx);
  const int32_t at = ctx.ops->BeginGroup(tag, std::move(sem), ctx.disabled);
  const Dims d = content(ctx);
  ctx.ops->EndGroup(at, Rect::Of({0, 0}, d.size));
  return d;
}

}  // namespace nolt::ui
