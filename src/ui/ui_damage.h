// The part of the window a frame changes: each triangle of a frame's draw
// data is reduced to a signature (its clip rectangle, texture and vertices)
// and the sequence is compared with the last frame's, a draw command at a
// time first (a command whose key is the last frame's keeps its
// triangles' signatures without making them again). Triangles before the
// first and after the last difference are drawn alike in both frames, so a
// pixel that no differing triangle of either frame covers comes out the
// same; only the bounds of the differing ones need drawing again. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImDrawCmd;
struct ImDrawData;
struct ImDrawList;

namespace nolt::ui {

// A rectangle of the draw data's coordinates, whole pixels; empty when x0 >= x1 or y0 >= y1.
struct DamageRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const DamageRect&, const DamageRect&) = default;
};

// Notes that a texture's pixels changed, or that a texture name was let go
// (it may come back for another image): the next frame of every window is
// drawn whole. UI thread.
void NoteTexturesChanged();

class FrameDamage {
 public:
  // The area whose pixels this frame changes against the last one given,
  // within the display; the whole display for the first frame, after
  // Reset or a texture change, or where a draw callback stands in the lists. Keeps this
  // frame's signatures for the next.
  DamageRect Next(const ImDrawData& data);
  // The next frame is drawn whole (the target lost its pixels, a texture
  // changed under the same name).
  void Reset() { valid_ = false; }

 private:
  struct Tri {
    uint64_t sig;
    DamageRect bounds;
  };
  // One draw command: its key and its triangles.
  struct Cmd {
    uint64_t key = 0;
    std::vector<Tri> tris;
  };
  // A command of this frame: its key, and where the hashes of the vertices
  // it reaches from its lowest index (from) stand in vertexHashes_.
  struct Ref {
    const ImDrawList* list;
    const ImDrawCmd* cmd;
    uint64_t key;
    size_t hashes;
    size_t from;
  };
  // The triangles of a command, each with its signature and its bounds within the display.
  void triangles(const Ref& ref, std::vector<Tri>& out) const;
  std::vector<Cmd> last_, now_;
  std::vector<Ref> refs_;
  std::vector<uint64_t> vertexHashes_;
  std::vector<uint64_t> sigs_;  // of the last frame's triangles being compared
  DamageRect display_;
  uint64_t textures_ = 0;
  bool valid_ = false;
};

// Narrows the clip rectangles of data to area, so that drawing it touches
// only the pixels there (a command left with nothing to draw is skipped by
// the renderer).
void ClipDrawData(ImDrawData& data, const DamageRect& area);

}  // namespace nolt::ui
