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
// ranges), then folded into h. A step of a lane is a bijection of the lane
// for each word and of the word for each lane, so texts that differ in one
// word never meet; the fold mixes the lanes' high bits down.
uint64_t mixWide(uint64_t h, const void* p, size_t n) {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  const auto* b = static_cast<const unsigned char*>(p);
  uint64_t l0 = h, l1 = h ^ 0xC2B2AE3D27D4EB4Full, l2 = h ^ 0x165667B19E3779F9ull, l3 = h ^ 0x27D4EB2F165667C5ull;
  for (; n >= 32; n -= 32, b += 32) {
    uint64_t w[4];
    std::memcpy(w, b, 32);
    l0 = (l0 ^ w[0]) * k;
    l1 = (l1 ^ w[1]) * k;
    l2 = (l2 ^ w[2]) * k;
    l3 = (l3 ^ w[3]) * k;
  }
  const uint64_t rest[3] = {l1, l2, l3};
  return mixBytes(mixBytes(l0, rest, sizeof rest), b, n);
}

// One step of the mix: a word into h.
uint64_t step(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// A vertex's position, texture coordinates and colour.
uint64_t vertexHash(const ImDrawVert& v) {
  uint64_t pos, uv;
  std::memcpy(&pos, &v.pos, sizeof pos);
  std::memcpy(&uv, &v.uv, sizeof uv);
  // Three products side by side, then one step that mixes them.
  return step((pos * 0x9E3779B97F4A7C15ull) ^ (uv * 0xC2B2AE3D27D4EB4Full) ^ (uint64_t(v.col) * 0x165667B19E3779F9ull),
              0x84222325CBF29CE4ull);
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

// Commands [from, to) of a frame's, their triangles read as one sequence.
template <typename Cmds>
struct Seq {
  const Cmds& cmds;
  size_t from, to, size = 0;
  Seq(const Cmds& c, size_t f, size_t t) : cmds(c), from(f), to(t) {
    for (size_t i = f; i < t; ++i) size += c[i].tris.size();
  }
  // Calls fn with each of triangles [skip, skip + n) in order; stops when it returns false.
  template <typename Fn>
  void each(size_t skip, size_t n, Fn fn) const {
    for (size_t i = from; i < to && n > 0; ++i) {
      const auto& t = cmds[i].tris;
      if (skip >= t.size()) {
        skip -= t.size();
        continue;
      }
      for (size_t k = skip; k < t.size() && n > 0; ++k, --n) {
        if (!fn(t[k])) return;
      }
      skip = 0;
    }
  }
  // The same from the end backwards: triangles [size - skip - n, size - skip), last first.
  template <typename Fn>
  void back(size_t skip, size_t n, Fn fn) const {
    for (size_t i = to; i > from && n > 0; --i) {
      const auto& t = cmds[i - 1].tris;
      if (skip >= t.size()) {
        skip -= t.size();
        continue;
      }
      for (size_t k = t.size() - skip; k > 0 && n > 0; --k, --n) {
        if (!fn(t[k - 1])) return;
      }
      skip = 0;
    }
  }
};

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
  // A command's key: its clip, texture, indices and the vertices they reach
  // (each vertex reduced to a hash once, which its triangles share). Equal
  // keys mean equal triangles, whose signatures are then carried over from
  // the last frame instead of made again.
  refs_.clear();
  vertexHashes_.clear();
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
      Ref ref{&list, &cmd, 0, vertexHashes_.size(), 0};
      if (cmd.ElemCount > 0) {
        ImDrawIdx lo = idx[0], hi = idx[0];
        for (unsigned i = 1; i < cmd.ElemCount; ++i) {
          lo = std::min(lo, idx[i]);
          hi = std::max(hi, idx[i]);
        }
        // The indices from the lowest, so that a command keeps its key when
        // an earlier one grows and moves it in the buffers.
        const ImDrawIdx from = lo;
        ref.from = from;
        ImDrawIdx part[1024];
        for (unsigned i = 0; i < cmd.ElemCount; i += 1024) {
          const unsigned k = std::min(1024u, cmd.ElemCount - i);
          for (unsigned j = 0; j < k; ++j) part[j] = ImDrawIdx(idx[i + j] - from);
          key = mixWide(key, part, k * sizeof(ImDrawIdx));
        }
        const size_t at = vertexHashes_.size();
        vertexHashes_.resize(at + size_t(hi) - from + 1);
        for (size_t v = from; v <= hi; ++v) vertexHashes_[at + v - from] = vertexHash(vtx[v]);
        key = mixWide(key, vertexHashes_.data() + at, (vertexHashes_.size() - at) * sizeof(uint64_t));
      }
      ref.key = key;
      refs_.push_back(ref);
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
      triangles(refs_[i], c.tris);
    }
  }
  DamageRect out;
  if (whole) {
    out = display;
  } else {
    // Within the commands that differ, only the triangles that differ.
    const Seq<std::vector<Cmd>> was(last_, head, last_.size() - tail), is(now_, head, now_.size() - tail);
    const size_t m = std::min(was.size, is.size);
    // The first and the last difference: the two sequences walked side by
    // side, a stretch at a time.
    constexpr size_t kStretch = 1024;
    size_t first = 0;
    while (first < m) {
      const size_t len = std::min(kStretch, m - first);
      sigs_.clear();
      was.each(first, len, [this](const Tri& t) {
        sigs_.push_back(t.sig);
        return true;
      });
      size_t k = 0;
      is.each(first, len, [&](const Tri& t) { return t.sig == sigs_[k] ? (++k, true) : false; });
      first += k;
      if (k < len) break;
    }
    size_t after = 0;
    while (after < m - first) {
      const size_t len = std::min(kStretch, m - first - after);
      sigs_.clear();
      was.back(after, len, [this](const Tri& t) {
        sigs_.push_back(t.sig);
        return true;
      });
      size_t k = 0;
      is.back(after, len, [&](const Tri& t) { return t.sig == sigs_[k] ? (++k, true) : false; });
      after += k;
      if (k < len) break;
    }
    auto add = [&out](const Tri& t) {
      out = unite(out, t.bounds);
      return true;
    };
    was.each(first, was.size - after - first, add);
    is.each(first, is.size - after - first, add);
  }
  std::swap(last_, now_);
  valid_ = true;
  return out;
}

void FrameDamage::triangles(const Ref& ref, std::vector<Tri>& out) const {
  out.clear();
  const ImDrawCmd& cmd = *ref.cmd;
  const DamageRect clip = intersect(outward(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w), display_);
  uint64_t base = mixBytes(0xCBF29CE484222325ull, &cmd.ClipRect, sizeof cmd.ClipRect);
  const ImTextureID tex = cmd.TextureId;
  base = mixBytes(base, &tex, sizeof tex);
  const ImDrawIdx* idx = ref.list->IdxBuffer.Data + cmd.IdxOffset;
  const ImDrawVert* vtx = ref.list->VtxBuffer.Data + cmd.VtxOffset;
  const uint64_t* vh = vertexHashes_.data() + ref.hashes;  // of vertex ref.from on
  out.reserve(cmd.ElemCount / 3);
  for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
    const ImDrawIdx ia = idx[i], ib = idx[i + 1], ic = idx[i + 2];
    const ImDrawVert &a = vtx[ia], &b = vtx[ib], &c = vtx[ic];
    const uint64_t h = step(step(step(base, vh[ia - ref.from]), vh[ib - ref.from]), vh[ic - ref.from]);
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
