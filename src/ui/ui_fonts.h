// The font collection of the interface on one ImGui font atlas: Inter in four
// weights (each backed by the built-in sans-serif face for glyphs it lacks),
// the monospaced face and the icon font, each baked at the pixel sizes that
// frames ask for. Sizes and glyphs that a frame lacks are noted and added by
// the rebuild that follows the frame.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ui/ui_assets.h"

struct ImFont;
struct ImFontAtlas;

namespace nolt::ui {

// Typeface and weight of a run of text.
enum class Face : uint8_t { kRegular, kMedium, kSemiBold, kBold, kMono, kIcons };
inline constexpr size_t kFaceCount = 6;

// A font to draw with: the ImGui font and the size to pass to it so that one
// em is the requested number of pixels.
struct FontRef {
  ImFont* font = nullptr;
  float size = 0;     // ImGui's size (line height)
  float ascent = 0;   // pixels from the top of a line to its baseline
};

class FontSet {
 public:
  FontSet(const Assets& assets, const BuiltinFonts& builtin);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // The atlas; its contents only after Settle (the pointer stays the same).
  ImFontAtlas* atlas() const { return atlas_.get(); }

  // The font of a face at em size px: the baked one, or until the next
  // rebuild the nearest baked size of the face, scaled.
  FontRef Get(Face face, int px);
  // Notes the characters of text that the atlas lacks for the face.
  void Require(Face face, std::string_view text);
  // Whether a rebuild would add sizes or glyphs.
  bool Dirty() {
    Settle();
    return !pending_sizes_.empty() || pending_glyphs_;
  }
  // Rebuilds the atlas with every size and glyph asked for. Only between
  // frames: it invalidates the fonts handed out before.
  void Rebuild();
  // Forgets every size (after a change of scale) and bakes these.
  void Reset(std::initializer_list<std::pair<Face, int>> sizes);
  // Reset on a thread of its own, so that the window can open meanwhile.
  // Every other call waits for it to end; so does Settle.
  void ResetInBackground(std::initializer_list<std::pair<Face, int>> sizes);
  void Settle();

  // Whether the Inter face of a weight (0 regular .. 3 bold) parsed.
  bool HasInter(int weight) const { return inter_ok_[weight]; }
  // Moves with every build: fonts and measures handed out before are stale.
  uint64_t Generation() {
    Settle();
    return generation_;
  }
  // How many sizes are baked.
  size_t BakedCount() {
    Settle();
    return fonts_.size();
  }

 private:
  struct Source {
    std::string_view data;
    float em_ratio = 1;  // (ascender - descender) / units per em
    bool ok = false;
  };
  static Source Probe(std::string_view data);
  void Build();
  void LendFontData();
  std::vector<uint16_t> TextRanges() const;

  std::unique_ptr<ImFontAtlas> atlas_;
  std::array<Source, 4> inter_;
  std::array<bool, 4> inter_ok_{};
  Source sans_, mono_, icons_;
  std::map<std::pair<Face, int>, ImFont*> fonts_;
  std::set<std::pair<Face, int>> sizes_;          // baked
  std::set<std::pair<Face, int>> pending_sizes_;  // asked for since the last build
  std::bitset<65536> covered_;                    // in the ranges, or asked for before
  std::set<uint16_t> extra_;                      // codepoints beyond the base ranges
  bool pending_glyphs_ = false;
  uint64_t generation_ = 0;
  std::vector<uint16_t> text_ranges_, icon_ranges_;  // kept alive for the atlas
  std::thread builder_;  // a build in the background; it alone touches the fields above meanwhile
};

}  // namespace nolt::ui
