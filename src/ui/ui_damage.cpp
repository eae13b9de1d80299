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

// The same over n bytes in four lanes (a command's whole index and vertex
// ranges), then folded into h.
uint64_t mixWide(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  uint64_t lane[4] = {h, h ^ 0x9E3779B97F4A7C15ull, h ^ 0xC2B2AE3D27D4EB4Full, h ^ 0x165667B19E3779F9ull};
  for (; n >= 32; n -= 32, b += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      std::memcpy(&w, b + 8 * k, 8);
      lane[k] = (lane[k] ^ w) * 0x9E3779B97F4A7C15ull;
      lane[k] ^= lane[k] >> 29;
    }
  }
  h = mixBytes(lane[0], lane + 1, sizeof lane - sizeof lane[0]);
  return mixBytes(h, b, n);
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
  // The triangles' bounds lie within the display they were made for.
  if (display != display_) last_.clear();
  textures_ = textureChanges;
  display_ = display;
  // A command's key: its clip, texture, indices and the vertices they reach.
  // Equal keys mean equal triangles, whose signatures are then carried over
  // from the last frame instead of made again.
  refs_.clear();
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        whole = true;
        continue;
      }
      const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
      uint64_t key = mixBytes(0xCBF29CE484222325ull, &cmd.ClipRect, sizeof cmd.ClipRect);
      const ImTextureID tex = cmd.TextureId;
      key = mixBytes(key, &tex, sizeof tex);
      const uint64_t count = cmd.ElemCount;
      key = mixBytes(key, &count, sizeof count);
      if (cmd.ElemCount > 0) {
        const auto [lo, hi] = std::minmax_element(idx, idx + cmd.ElemCount);
        // The indices from the lowest, so that a command keeps its key when
        // an earlier one grows and moves it in the buffers.
        const ImDrawIdx from = *lo;
        ImDrawIdx part[256];
        for (unsigned i = 0; i < cmd.ElemCount; i += 256) {
          const unsigned k = std::min(256u, cmd.ElemCount - i);
          for (unsigned j = 0; j < k; ++j) part[j] = ImDrawIdx(idx[i + j] - from);
          key = mixWide(key, part, k * sizeof(ImDrawIdx));
        }
        key = mixWide(key, vtx + from, (size_t(*hi) - from + 1) * sizeof(ImDrawVert));
      }
      refs_.push_back({&list, &cmd, key});
    }
  }
  now_.resize(refs_.size());
  const size_t n = std::min(last_.size(), now_.size());
  size_t head = 0;
  while (head < n && last_[head].key == refs_[head].key) ++head;
  size_t tail = 0;
  while (tail < n - head && last_[last_.size() - 1 - tail].key == refs_[refs_.size() - 1 - tail].key) ++tail;
  for (size_t i = 0; i < now_.size(); ++i) {
    Cmd& c = now_[i];
    c.key = refs_[i].key;
    if (i < head) {
      c.tris.swap(last_[i].tris);
    } else if (i >= now_.size() - tail) {
      c.tris.swap(last_[last_.size() - (now_.size() - i)].tris);
    } else {
      triangles(*refs_[i].list, *refs_[i].cmd, c.tris);
    }
  }
  DamageRect out;
  if (whole) {
    out = display;
  } else {
    // Within the commands that differ, only the triangles that differ.
    auto flatten = [](const std::vector<Cmd>& cmds, size_t from, size_t to, std::vector<Tri>& into) {
      into.clear();
      for (size_t i = from; i < to; ++i) into.insert(into.end(), cmds[i].tris.begin(), cmds[i].tris.end());
    };
    flatten(last_, head, last_.size() - tail, was_);
    flatten(now_, head, now_.size() - tail, is_);
    const size_t m = std::min(was_.size(), is_.size());
    size_t first = 0;
    while (first < m && was_[first].sig == is_[first].sig) ++first;
    size_t after = 0;
    while (after < m - first && was_[was_.size() - 1 - after].sig == is_[is_.size() - 1 - after].sig) ++after;
    for (size_t i = first; i < was_.size() - after; ++i) out = unite(out, was_[i].bounds);
    for (size_t i = first; i < is_.size() - after; ++i) out = unite(out, is_[i].bounds);
  }
  std::swap(last_, now_);
  valid_ = true;
  return out;
}

void FrameDamage::triangles(const ImDrawList& list, const ImDrawCmd& cmd, std::vector<Tri>& out) const {
  out.clear();
  const DamageRect clip = intersect(outward(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w), display_);
  uint64_t base = mixBytes(0xCBF29CE484222325ull, &cmd.ClipRect, sizeof cmd.ClipRect);
  const ImTextureID tex = cmd.TextureId;
  base = mixBytes(base, &tex, sizeof tex);
  const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
  const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
  out.reserve(cmd.ElemCount / 3);
  for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
    const ImDrawVert& a = vtx[idx[i]];
    const ImDrawVert& b = vtx[idx[i + 1]];
    const ImDrawVert& c = vtx[idx[i + 2]];
    uint64_t h = mixBytes(base, &a, sizeof a);
    h = mixBytes(h, &b, sizeof b);
    h = mixBytes(h, &c, sizeof c);
    const DamageRect box = outward(std::min({a.pos.x, b.pos.x, c.pos.x}), std::min({a.pos.y, b.pos.y, c.pos.y}),
                                   std::max({a.pos.x, b.pos.x, c.pos.x}), std::max({a.pos.y, b.pos.y, c.pos.y}));
    out.push_back({h, intersect(box, clip)});
  }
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
