#include "ui/ui_fonts.h"

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/task.h"
#include "base/text/utf8.h"
#include "imgui.h"
#include "imgui_freetype.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

namespace {

// The threads that bake an atlas in the background.
constexpr const char* kAtlasThreadName = "font-atlas";

// Characters every text face carries from its first build: Latin-1, the
// Cyrillic of Russian and its neighbours, the spaces, dashes, quotes and
// marks of general punctuation, and a few signs the interface writes itself.
// Any other character is baked when text first asks for it.
constexpr std::pair<uint16_t, uint16_t> kBaseRanges[] = {
    {0x0020, 0x007E}, {0x00A0, 0x00FF}, {0x0400, 0x045F}, {0x0490, 0x0491}, {0x2000, 0x2027},
    {0x2030, 0x203A}, {0x20AC, 0x20AC}, {0x20BD, 0x20BD}, {0x2116, 0x2116}, {0x2190, 0x2193},
    {0x2324, 0x2324}, {0x23CE, 0x23CE}, {0x2713, 0x2713}, {0xFFFD, 0xFFFD},
};

int WeightIndex(Face f) { return int(f); }

// Takes the replacement character out of a font's index while it stays the
// fallback glyph (drawn for every character without its own): the index is
// dense up to the highest code point, and U+FFFD would stretch each font's
// to 64k entries.
void CompactIndex(ImFont* f) {
  if (f->FallbackGlyph == nullptr || f->FallbackGlyph->Codepoint != IM_UNICODE_CODEPOINT_INVALID) return;
  int top = 0;
  for (const ImFontGlyph& g : f->Glyphs) {
    if (g.Codepoint != IM_UNICODE_CODEPOINT_INVALID) top = std::max(top, int(g.Codepoint));
  }
  const int size = top + 1;
  if (size >= f->IndexLookup.Size || size > f->IndexAdvanceX.Size) return;
  ImVector<ImWchar> lookup;
  ImVector<float> advance;
  lookup.resize(size);
  advance.resize(size);
  std::copy_n(f->IndexLookup.Data, size, lookup.Data);
  std::copy_n(f->IndexAdvanceX.Data, size, advance.Data);
  f->IndexLookup.swap(lookup);
  f->IndexAdvanceX.swap(advance);
}

std::unique_ptr<ImFontAtlas> NewAtlas() {
  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas->TexGlyphPadding = 1;
  return atlas;
}

}  // namespace

FontSet::Source FontSet::Probe(std::string_view data) {
  Source s;
  s.data = data;
  if (data.empty()) return s;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return s;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0, &face) == 0) {
    if (face->units_per_EM > 0 && face->ascender - face->descender > 0 && (face->face_flags & FT_FACE_FLAG_SCALABLE)) {
      s.em_ratio = float(face->ascender - face->descender) / float(face->units_per_EM);
      s.ok = true;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return s;
}

FontSet::FontSet(const Assets& assets, const BuiltinFonts& builtin) {
  live_.atlas = NewAtlas();
  const std::string_view inter[4] = {assets.InterRegular, assets.InterMedium, assets.InterSemiBold, assets.InterBold};
  for (int i = 0; i < 4; ++i) {
    inter_[i] = Probe(inter[i]);
    inter_ok_[i] = inter_[i].ok;
  }
  sans_ = Probe(builtin.sans);
  mono_ = Probe(builtin.mono);
  icons_ = Probe(builtin.icons);
  for (const auto& [from, to] : kBaseRanges) {
    for (uint32_t c = from; c <= to; ++c) covered_.set(c);
  }
  Reset({{Face::kRegular, 14}});
}

FontSet::~FontSet() {
  WaitBuild();
  Settle();
  Drop(next_);
  Drop(live_);
}

void FontSet::Settle() {
  if (builder_.joinable()) builder_.join();
}

void FontSet::WaitBuild() {
  if (rebuilder_.joinable()) rebuilder_.join();
}

void FontSet::LendFontData(ImFontAtlas& atlas) const {
  // The atlas reads the faces in place (see add in BuildInto); it must not
  // free them. ImGui's own face, its copy, stays the atlas's.
  for (ImFontConfig& cfg : atlas.ConfigData) {
    for (const Source* src : {&inter_[0], &inter_[1], &inter_[2], &inter_[3], &sans_, &mono_, &icons_}) {
      if (!src->data.empty() && cfg.FontData == src->data.data()) cfg.FontDataOwnedByAtlas = false;
    }
  }
}

void FontSet::Drop(Bake& b) const {
  if (b.atlas) LendFontData(*b.atlas);
  b = Bake{};
}

std::vector<uint16_t> FontSet::TextRanges() const {
  std::vector<uint16_t> out;
  std::bitset<65536> set;
  for (const auto& [from, to] : kBaseRanges) {
    for (uint32_t c = from; c <= to; ++c) set.set(c);
  }
  for (uint16_t c : extra_) set.set(c);
  for (uint32_t c = 1; c < 65536;) {
    if (!set.test(c)) {
      ++c;
      continue;
    }
    uint32_t end = c;
    while (end + 1 < 65536 && set.test(end + 1)) ++end;
    out.push_back(uint16_t(c));
    out.push_back(uint16_t(end));
    c = end + 1;
  }
  out.push_back(0);
  return out;
}

void FontSet::ResetInBackground(std::initializer_list<std::pair<Face, int>> sizes) {
  Settle();
  WaitBuild();
  Drop(next_);
  sizes_.clear();
  pending_sizes_.clear();
  for (const auto& s : sizes) sizes_.insert(s);
  builder_ = std::thread([this] {
    SetThreadName(kAtlasThreadName);
    Build();
  });
}

void FontSet::Reset(std::initializer_list<std::pair<Face, int>> sizes) {
  Settle();
  WaitBuild();
  Drop(next_);
  sizes_.clear();
  pending_sizes_.clear();
  for (const auto& s : sizes) sizes_.insert(s);
  Build();
}

void FontSet::Rebuild() {
  Settle();
  // A build in the background is overtaken: what it bakes is in sizes_ and
  // the ranges already.
  WaitBuild();
  if (next_.atlas) {
    Drop(next_);
  } else if (!Dirty()) {
    return;
  }
  sizes_.insert(pending_sizes_.begin(), pending_sizes_.end());
  pending_sizes_.clear();
  Build();
}

// The library counts its allocations in the current context, from this
// build's thread too: a figure of its debug window, read nowhere here.
void FontSet::RebuildInBackground(std::function<void()> done) {
  Settle();
  if (rebuilder_.joinable() || next_.atlas || !Dirty()) return;
  sizes_.insert(pending_sizes_.begin(), pending_sizes_.end());
  pending_sizes_.clear();
  pending_glyphs_ = false;
  built_.store(false);
  next_.atlas = NewAtlas();
  rebuilder_ = std::thread([this, sizes = sizes_, ranges = TextRanges(), done = std::move(done)]() mutable {
    SetThreadName(kAtlasThreadName);
    BuildInto(next_, sizes, std::move(ranges));
    built_.store(true, std::memory_order_release);
    if (done) done();
  });
}

bool FontSet::TakeBuilt() {
  if (!next_.atlas && !rebuilder_.joinable()) return false;
  if (!built_.load(std::memory_order_acquire)) return false;
  WaitBuild();
  Drop(live_);
  live_ = std::move(next_);
  next_ = Bake{};
  ++generation_;
  return true;
}

void FontSet::Build() {
  ++generation_;
  pending_glyphs_ = false;
  BuildInto(live_, sizes_, TextRanges());
}

void FontSet::BuildInto(Bake& b, const std::set<std::pair<Face, int>>& sizes, std::vector<uint16_t> text_ranges) const {
  ImFontAtlas& atlas = *b.atlas;
  LendFontData(atlas);
  atlas.Clear();
  b.fonts.clear();
  b.text_ranges = std::move(text_ranges);
  b.glyphs.reset();
  for (size_t i = 0; i + 1 < b.text_ranges.size(); i += 2) {
    for (uint32_t cp = b.text_ranges[i]; cp <= b.text_ranges[i + 1]; ++cp) b.glyphs.set(cp);
  }
  b.icon_ranges.clear();
  {
    std::vector<uint16_t> cps;
    for (const Icon& i : AllIcons()) {
      if (i.codepoint != 0) cps.push_back(i.codepoint);
    }
    std::sort(cps.begin(), cps.end());
    for (uint16_t c : cps) {
      b.icon_ranges.push_back(c);
      b.icon_ranges.push_back(c);
    }
    b.icon_ranges.push_back(0);
  }
  auto add = [&](const Source& src, int px, bool merge, const uint16_t* ranges) -> ImFont* {
    ImFontConfig cfg;
    // Marked as the atlas's own so that it reads the embedded face in place
    // rather than keeping a copy per size; LendFontData takes that back
    // before the atlas would free it.
    cfg.FontDataOwnedByAtlas = true;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    cfg.MergeMode = merge;
    // One em is px pixels whatever the face's ascender and descender.
    return atlas.AddFontFromMemoryTTF(const_cast<char*>(src.data.data()), int(src.data.size()), float(px) * src.em_ratio,
                                      &cfg, reinterpret_cast<const ImWchar*>(ranges));
  };
  for (const auto& key : sizes) {
    const auto [face, px] = key;
    ImFont* font = nullptr;
    if (face == Face::kIcons) {
      if (!icons_.ok) continue;
      font = add(icons_, px, false, b.icon_ranges.data());
    } else {
      const Source* primary = nullptr;
      if (face == Face::kMono) {
        if (mono_.ok) primary = &mono_;
      } else {
        // The nearest weight of Inter that parsed.
        const int w = WeightIndex(face);
        for (int d = 0; d < 4 && primary == nullptr; ++d) {
          for (int cand : {w - d, w + d}) {
            if (cand >= 0 && cand < 4 && inter_[cand].ok) {
              primary = &inter_[cand];
              break;
            }
          }
        }
      }
      if (primary == nullptr) primary = sans_.ok ? &sans_ : nullptr;
      if (primary == nullptr) continue;
      font = add(*primary, px, false, b.text_ranges.data());
      if (primary != &sans_ && sans_.ok) add(sans_, px, true, b.text_ranges.data());
    }
    if (font != nullptr) b.fonts[key] = font;
  }
  if (atlas.Fonts.empty()) {
    // Nothing parsed: ImGui's own face keeps the interface drawing.
    ImFontConfig cfg;
    cfg.SizePixels = 14;
    b.fonts[{Face::kRegular, 14}] = atlas.AddFontDefault(&cfg);
  }
  atlas.Build();
  for (ImFont* f : atlas.Fonts) CompactIndex(f);
  // The ideographic space (the choosers' labels) is in none of the embedded
  // faces: it is drawn as an em space instead of the missing-glyph mark.
  for (ImFont* f : atlas.Fonts) {
    if (f->FindGlyphNoFallback(0x3000) == nullptr && f->FindGlyphNoFallback(0x2003) != nullptr) {
      f->AddRemapChar(0x3000, 0x2003);
    }
  }
}

FontRef FontSet::Get(Face face, int px) {
  Settle();
  px = std::max(px, 1);
  const auto key = std::make_pair(face, px);
  const auto& fonts = live_.fonts;
  if (auto it = fonts.find(key); it != fonts.end()) {
    return FontRef{it->second, it->second->FontSize, it->second->Ascent};
  }
  // Asked for once: a size being baked in the background, or one no face
  // could bake, is not asked for again.
  if (!(face == Face::kIcons && !icons_.ok) && !sizes_.contains(key)) pending_sizes_.insert(key);
  // Until the rebuild: the nearest baked size of the face, scaled.
  ImFont* best = nullptr;
  int best_px = 0;
  for (const auto& [k, f] : fonts) {
    if (k.first != face) continue;
    if (best == nullptr || std::abs(k.second - px) < std::abs(best_px - px)) {
      best = f;
      best_px = k.second;
    }
  }
  if (best == nullptr) {
    if (fonts.empty()) return {};
    best = fonts.begin()->second;
    best_px = fonts.begin()->first.second;
  }
  const float scale = float(px) / float(best_px);
  return FontRef{best, best->FontSize * scale, best->Ascent * scale};
}

void FontSet::Require(Face face, std::string_view text) {
  Settle();
  if (face == Face::kIcons) return;
  while (!text.empty()) {
    const auto [rune, size] = DecodeRune(text);
    text.remove_prefix(std::max<size_t>(size, 1));
    if (rune < 0x80 || rune > 0xFFFF || covered_.test(rune)) continue;
    covered_.set(rune);
    extra_.insert(uint16_t(rune));
    pending_glyphs_ = true;
  }
}

bool FontSet::Exact(Face face, int px, std::string_view text) {
  Settle();
  if (!live_.fonts.contains({face, std::max(px, 1)})) return false;
  if (face == Face::kIcons) return true;
  while (!text.empty()) {
    const auto [rune, size] = DecodeRune(text);
    text.remove_prefix(std::max<size_t>(size, 1));
    if (rune >= 0x80 && rune <= 0xFFFF && !live_.glyphs.test(rune)) return false;
  }
  return true;
}

}  // namespace nolt::ui
