// The font collection of the interface on one ImGui font atlas: Inter in four
// weights (each backed by the built-in sans-serif face for glyphs it lacks),
// the monospaced face and the icon font, each baked at the pixel sizes that
// frames ask for. Sizes and glyphs that a frame lacks are noted and added by
// a rebuild after the frame: in place, or on a thread of its own into a
// second atlas that then takes the first one's place between two frames.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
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

  // The atlas; its contents only after Settle. The pointer stays the same
  // but for TakeBuilt.
  ImFontAtlas* atlas() const { return live_.atlas.get(); }

  // The font of a face at em size px: the baked one, or until the next
  // rebuild the nearest baked size of the face, scaled.
  FontRef Get(Face face, int px);
  // Notes the characters of text that the atlas lacks for the face.
  void Require(Face face, std::string_view text);
  // Whether text in the face at px is drawn with a baked size of its own and
  // baked glyphs: then a later build leaves its measures as they are.
  bool Exact(Face face, int px, std::string_view text);
  // Whether a rebuild would add sizes or glyphs.
  bool Dirty() {
    Settle();
    return !pending_sizes_.empty() || pending_glyphs_;
  }
  // Rebuilds the atlas with every size and glyph asked for. Only between
  // frames: it invalidates the fonts handed out before.
  void Rebuild();
  // The same rebuild into a new atlas on a thread of its own, unless one
  // runs or waits to be taken; done is called on that thread when it ends.
  // Until TakeBuilt the fonts stay as they are.
  void RebuildInBackground(std::function<void()> done);
  // Puts the atlas built in the background, once it is done, in the place of
  // the current one (atlas() changes): only between frames, like Rebuild.
  bool TakeBuilt();
  // Waits for a build in the background to end; TakeBuilt then has it.
  void WaitBuild();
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
    return live_.fonts.size();
  }

 private:
  struct Source {
    std::string_view data;
    float em_ratio = 1;  // (ascender - descender) / units per em
    bool ok = false;
  };
  // One atlas and its fonts.
  struct Bake {
    std::unique_ptr<ImFontAtlas> atlas;
    std::map<std::pair<Face, int>, ImFont*> fonts;
    std::vector<uint16_t> text_ranges, icon_ranges;  // kept alive for the atlas
    std::bitset<65536> glyphs;                       // those of text_ranges
  };
  static Source Probe(std::string_view data);
  void Build();
  // Bakes the sizes with the glyphs of text_ranges into b's atlas, cleared
  // first. Reads nothing but the faces, which never change.
  void BuildInto(Bake& b, const std::set<std::pair<Face, int>>& sizes, std::vector<uint16_t> text_ranges) const;
  void LendFontData(ImFontAtlas& atlas) const;
  // Drops b, its atlas freeing none of the faces it reads in place.
  void Drop(Bake& b) const;
  std::vector<uint16_t> TextRanges() const;

  Bake live_;
  std::array<Source, 4> inter_;
  std::array<bool, 4> inter_ok_{};
  Source sans_, mono_, icons_;
  std::set<std::pair<Face, int>> sizes_;          // baked, or being baked in the background
  std::set<std::pair<Face, int>> pending_sizes_;  // asked for since the last build
  std::bitset<65536> covered_;                    // in the ranges, or asked for before
  std::set<uint16_t> extra_;                      // codepoints beyond the base ranges
  bool pending_glyphs_ = false;
  uint64_t generation_ = 0;
  std::thread builder_;  // a reset in the background; it alone touches the fields above meanwhile
  // A rebuild in the background: its thread alone touches next_ until built_.
  Bake next_;
  std::thread rebuilder_;
  std::atomic<bool> built_{false};
};

}  // namespace nolt::ui
