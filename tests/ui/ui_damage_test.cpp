// The part of the window a frame changes, from two frames' draw data.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imgui.h"
#include "ui/ui_damage.h"

namespace nolt::ui {
namespace {

constexpr float kW = 400, kH = 300;

struct Shape {
  ImVec2 a, b;
  ImU32 col = IM_COL32(200, 200, 200, 255);
  ImVec4 clip{0, 0, kW, kH};
  ImTextureID tex = nullptr;
};

// The draw data of a frame of shapes, in order, each under its clip and texture.
class Frame {
 public:
  // Neighbouring shapes with equal clip and texture share one draw command, and a change of either
  // starts a new one, so the tests shape their commands through these two fields. The draw list
  // takes its shared data from the current ImGui context, which has to exist by now.
  explicit Frame(const std::vector<Shape>& shapes, ImVec2 size = {kW, kH}) : list_(ImGui::GetDrawListSharedData()) {
    list_._ResetForNewFrame();
    for (const Shape& s : shapes) {
      list_.PushClipRect({s.clip.x, s.clip.y}, {s.clip.z, s.clip.w});
      list_.PushTextureID(s.tex);
      list_.AddRectFilled(s.a, s.b, s.col);
      list_.PopTextureID();
      list_.PopClipRect();
    }
    // data_ points at lists_ and list_ inside this same object, so a Frame has to stay where it
    // was built; a copy would still refer to the first one's members.
    lists_[0] = &list_;
    data_.Valid = true;
    data_.CmdLists = lists_;
    data_.CmdListsCount = 1;
    data_.TotalVtxCount = list_.VtxBuffer.Size;
    data_.TotalIdxCount = list_.IdxBuffer.Size;
    data_.DisplayPos = {0, 0};
    data_.DisplaySize = size;
    data_.FramebufferScale = {1, 1};
  }
  ImDrawData& data() { return data_; }

 private:
  ImDrawList list_;
  ImDrawList* lists_[1] = {};
  ImDrawData data_;
};

class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGui::GetIO().Fonts->Build();
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }
  ImGuiContext* ctx_ = nullptr;
};

// A sidebar, a message and a menu over both.
std::vector<Shape> base() {
  // The cases address these by index: 0 the sidebar, 1 the message, 2 the menu. With equal clips
  // and textures they share a single command.
  return {{{0, 0}, {100, 300}}, {{120, 40}, {380, 90}}, {{60, 50}, {200, 120}, IM_COL32(30, 30, 30, 255)}};
}

TEST_F(DamageTest, OnlyWhatChangedBetweenTwoFramesIsDrawnAgain) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Shape>&)> change;
    DamageRect want;
  };
  const DamageRect none{};
  // The wanted area joins old and new bounds: the moved message covers y 40 to 90 and 140 to 190,
  // so 40 to 190; the swap joins (120, 40, 380, 90) with (60, 50, 200, 120) into (60, 40, 380,
  // 120). Fractions round outwards, 10.5 to 10 and 20.2 to 21.
  const Case cases[] = {
      {"nothing changed", [](auto&) {}, none},
      {"the message's colour", [](auto& s) { s[1].col = IM_COL32(1, 2, 3, 255); }, {120, 40, 380, 90}},
      {"the message moved: old and new place", [](auto& s) { s[1].a.y += 100, s[1].b.y += 100; }, {120, 40, 380, 190}},
      {"a shape added at the end", [](auto& s) { s.push_back({{10.5f, 10.5f}, {20.2f, 30.7f}}); }, {10, 10, 21, 31}},
      {"a shape gone from the middle", [](auto& s) { s.erase(s.begin() + 1); }, {120, 40, 380, 90}},
      {"two shapes swap their order: both", [](auto& s) { std::swap(s[1], s[2]); }, {60, 40, 380, 120}},
      {"a clip narrowed: the shape within the old clip",
       [](auto& s) { s[1].clip = {0, 0, 200, kH}; }, {120, 40, 380, 90}},
      {"another texture", [](auto& s) { s[0].tex = reinterpret_cast<ImTextureID>(7); }, {0, 0, 100, 300}},
      {"a shape outside the window counts only inside it", [](auto& s) { s.push_back({{350, 250}, {900, 900}}); },
       {350, 250, 400, 300}},
  };
  for (const Case& c : cases) {
    // Next compares with the frame given before it, so a new object keeps one case's frames out of
    // the next.
    FrameDamage damage;
    Frame first(base());
    EXPECT_EQ(damage.Next(first.data()), (DamageRect{0, 0, 400, 300})) << c.name << ": the first frame is drawn whole";
    std::vector<Shape> shapes = base();
    c.change(shapes);
    Frame second(shapes);
    EXPECT_EQ(damage.Next(second.data()), c.want) << c.name;
    Frame again(shapes);
    EXPECT_TRUE(damage.Next(again.data()).Empty()) << c.name << ": the same frame once more";
    // What was kept of the unchanged frame tells the way back as exactly.
    Frame back(base());
    EXPECT_EQ(damage.Next(back.data()), c.want) << c.name << ": and back";
  }
}

TEST_F(DamageTest, TheWholeWindowAfterAResizeATextureChangeOrAReset) {
  const DamageRect whole{0, 0, 400, 300};
  FrameDamage damage;
  Frame f(base());
  (void)damage.Next(f.data());
  // Takes no FrameDamage, so the notice reaches damage through shared state. The shapes stay the
  // same, and the next result would otherwise be empty.
  NoteTexturesChanged();
  Frame a(base());
  EXPECT_EQ(damage.Next(a.data()), whole);
  damage.Reset();
  Frame b(base());
  EXPECT_EQ(damage.Next(b.data()), whole);
  Frame wider(base(), {500, 300});
  EXPECT_EQ(damage.Next(wider.data()), (DamageRect{0, 0, 500, 300}));
  Frame same(base(), {500, 300});
  EXPECT_TRUE(damage.Next(same.data()).Empty());

  // A shape that reaches past the narrower window, then goes: all of it
  // within the wider one is drawn again.
  std::vector<Shape> reach = base();
  // The shape's own clip reaches to 900, so the window alone cuts it: at x 400 in the narrow
  // frame, at 500 in the wide one. An area that stopped at 400 would leave the gone shape's strip
  // from 400 to 500 on screen.
  reach.push_back({{350, 250}, {900, 900}, IM_COL32(200, 200, 200, 255), {0, 0, 900, 900}});
  FrameDamage resized;
  Frame narrow(reach);
  (void)resized.Next(narrow.data());
  Frame wide(reach, {500, 300});
  EXPECT_EQ(resized.Next(wide.data()), (DamageRect{0, 0, 500, 300}));
  Frame gone(base(), {500, 300});
  EXPECT_EQ(resized.Next(gone.data()), (DamageRect{350, 250, 500, 300}));
}

TEST_F(DamageTest, CommandsOfTheirOwnCountOnlyWhatChangedInThem) {
  // The sidebar under its clip, the message and the menu under theirs.
  auto shapes = [](bool dot, ImU32 menu) {
    // The clips differ, so sidebar and dot form one command, message and menu another. The dot
    // adds 4 vertices and 6 indices ahead of the second command, which shifts its place in the
    // buffers but not its shapes.
    const ImVec4 side{0, 0, 110, kH}, main{110, 0, kW, kH};
    std::vector<Shape> s = {{{0, 0}, {100, 300}, IM_COL32(200, 200, 200, 255), side}};
    if (dot) s.push_back({{10, 10}, {20, 20}, IM_COL32(1, 1, 1, 255), side});
    s.push_back({{120, 40}, {380, 90}, IM_COL32(200, 200, 200, 255), main});
    s.push_back({{130, 50}, {200, 120}, menu, main});
    return s;
  };
  struct Step {
    const char* name;
    bool dot;
    ImU32 menu;
    DamageRect want;
  };
  const ImU32 grey = IM_COL32(30, 30, 30, 255), red = IM_COL32(200, 0, 0, 255);
  const Step steps[] = {
      {"the same frame", false, grey, {}},
      {"a dot added to the sidebar's command, which moves the later ones in the buffers", true, grey, {10, 10, 20, 20}},
      {"the menu's colour, after the grown command", true, red, {130, 50, 200, 120}},
      {"the same frame", true, red, {}},
      {"the dot gone and the menu back: all between them", false, grey, {10, 10, 380, 120}},
  };
  // Kept across the steps, so each want is the change from the step before. In the last step dot
  // and menu alone would join to (10, 10, 200, 120); the right edge is 380 because the unchanged
  // message is drawn between them.
  FrameDamage damage;
  Frame first(shapes(false, grey));
  (void)damage.Next(first.data());
  for (const Step& st : steps) {
    Frame f(shapes(st.dot, st.menu));
    EXPECT_EQ(damage.Next(f.data()), st.want) << st.name;
  }
}

TEST_F(DamageTest, ALongCommandNarrowsToTheTrianglesThatChanged) {
  // 3,000 small rectangles in one command: far more triangles than a stretch compared at a time.
  auto grid = [](std::vector<int> changed) {
    std::vector<Shape> s;
    for (int i = 0; i < 3000; ++i) {
      // 100 columns 4 px apart, 30 rows 9 px apart. Shape 1500 is column 0 of row 15, so (0, 135,
      // 3, 143). Shapes 10 and 2990 lie in rows 0 and 29; the full rows between them widen the
      // area to x 0 to 399, and y ends at 29 * 9 + 8 = 269.
      const float x = float(i % 100) * 4, y = float(i / 100) * 9;
      const bool other = std::find(changed.begin(), changed.end(), i) != changed.end();
      s.push_back({{x, y}, {x + 3, y + 8}, other ? IM_COL32(1, 2, 3, 255) : IM_COL32(200, 200, 200, 255)});
    }
    return s;
  };
  struct Case {
    std::vector<int> changed;
    DamageRect want;
  };
  const Case cases[] = {
      {{1500}, {0, 135, 3, 143}},
      {{10, 2990}, {0, 0, 399, 269}},  // and all between them
      {{}, {}},
  };
  for (const Case& c : cases) {
    FrameDamage damage;
    Frame first(grid({}));
    (void)damage.Next(first.data());
    Frame second(grid(c.changed));
    EXPECT_EQ(damage.Next(second.data()), c.want) << c.changed.size();
  }
}

TEST_F(DamageTest, ClippingToTheAreaLeavesCommandsOutsideItEmpty) {
  // The sidebar under a clip of its own; the message and the menu share one
  // command under the window's clip.
  std::vector<Shape> shapes = base();
  shapes[0].clip = {0, 0, 100, 300};
  Frame f(shapes);
  // The sidebar's clip ends at x 100, left of the area's 110, so nothing of it remains. The
  // window's clip contains the area, so the other command's clip becomes exactly the area.
  ClipDrawData(f.data(), {110, 30, 390, 100});
  std::vector<ImVec4> drawn;
  for (const ImDrawCmd& cmd : f.data().CmdLists[0]->CmdBuffer) {
    // Popping the last clip can leave a trailing command without indices; it draws nothing and
    // must not be counted.
    if (cmd.ElemCount == 0) continue;
    if (cmd.ClipRect.z > cmd.ClipRect.x && cmd.ClipRect.w > cmd.ClipRect.y) drawn.push_back(cmd.ClipRect);
  }
  ASSERT_EQ(drawn.size(), 1u) << "the sidebar's command is left with an empty clip";
  EXPECT_EQ(drawn[0].x, 110);
  EXPECT_EQ(drawn[0].y, 30);
  EXPECT_EQ(drawn[0].z, 390);
  EXPECT_EQ(drawn[0].w, 100);
}

}  // namespace
}  // namespace nolt::ui
