#include "ui/ui_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgui.h"

namespace nolt::ui {
namespace {

// A 64-bit mix of n bytes (two frames' triangles are told apart by it; a
// collision would leave a changed triangle's pixels stale, at odds of 2^-64).
uint64_t mixBytes(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (; n >= 8; n -= 8, b += 8) {
    uint64_t w;
    std::memcpy(&w, b, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; n > 0; --n, ++b) h = (h ^ *b) * 0x100000001B3ull;
  return h;
}

DamageRect unite(const DamageRect& a, const DamageRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

DamageRect intersect(const DamageRect& a, const DamageRect& b) {
  DamageRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.Empty() ? DamageRect{} : r;
}

// Whole pixels that hold the rectangle from (x0, y0) to (x1, y1).
DamageRect outward(float x0, float y0, float x1, float y1) {
  return {int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1)), int(std::ceil(y1))};
}

uint64_t textureChanges = 0;

}  // namespace

void NoteTexturesChanged() { textureChanges += 1; }

DamageRect FrameDamage::Next(const ImDrawData& data) {
  const DamageRect display = outward(data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                                     data.DisplayPos.y + data.DisplaySize.y);
  bool whole = !valid_ || display != display_ || textures_ != textureChanges;
  textures_ = textureChanges;
  display_ = display;
  now_.clear();
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        whole = true;
        continue;
      }
      const DamageRect clip = intersect(outward(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w), display);
      uint64_t base = mixBytes(0xCBF29CE484222325ull, &cmd.ClipRect, sizeof cmd.ClipRect);
      const ImTextureID tex = cmd.TextureId;
      base = mixBytes(base, &tex, sizeof tex);
      const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert& a = vtx[idx[i]];
        const ImDrawVert& b = vtx[idx[i + 1]];
        const ImDrawVert& c = vtx[idx[i + 2]];
        uint64_t h = mixBytes(base, &a, sizeof a);
        h = mixBytes(h, &b, sizeof b);
        h = mixBytes(h, &c, sizeof c);
        const DamageRect box = outward(std::min({a.pos.x, b.pos.x, c.pos.x}), std::min({a.pos.y, b.pos.y, c.pos.y}),
                                       std::max({a.pos.x, b.pos.x, c.pos.x}), std::max({a.pos.y, b.pos.y, c.pos.y}));
        now_.push_back({h, intersect(box, clip)});
      }
    }
  }
  DamageRect out;
  if (whole) {
    out = display;
  } else {
    const size_t n = std::min(last_.size(), now_.size());
    size_t head = 0;
    while (head < n && last_[head].sig == now_[head].sig) ++head;
    size_t tail = 0;
    while (tail < n - head && last_[last_.size() - 1 - tail].sig == now_[now_.size() - 1 - tail].sig) ++tail;
    for (size_t i = head; i < last_.size() - tail; ++i) out = unite(out, last_[i].bounds);
    for (size_t i = head; i < now_.size() - tail; ++i) out = unite(out, now_[i].bounds);
  }
  std::swap(last_, now_);
  valid_ = true;
  return out;
}

void ClipDrawData(ImDrawData& data, const DamageRect& area) {
  for (int l = 0; l < data.CmdListsCount; ++l) {
    for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
      ImVec4& c = cmd.ClipRect;
      c.x = std::max(c.x, float(area.x0));
      c.y = std::max(c.y, float(area.y0));
      c.z = std::min(c.z, float(area.x1));
      c.w = std::min(c.w, float(area.y1));
    }
  }
}

}  // namespace nolt::ui
