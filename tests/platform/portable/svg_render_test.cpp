#include "platform/svg_render.h"

#include <gtest/gtest.h>

#include <string>

namespace nolt::platform::svg {
namespace {

constexpr std::string_view kRedBox =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="4" height="2" fill="#ff0000"/></svg>)";

// Where a decoder exists, a document opens with its size and draws its
// pixels; where none does, it is refused with the reason a caller shows.
TEST(SvgRender, DrawsADocumentOrRefusesItWithTheReason) {
  Result<std::unique_ptr<Document>> doc = Open(kRedBox);
  if (!Supported()) {
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().Message().find("SVG не поддерживается"), std::string::npos) << doc.error().Message();
    return;
  }
  ASSERT_TRUE(doc) << doc.error().Message();
  std::optional<Size> size = (*doc)->PixelSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 4);
  EXPECT_EQ(size->height, 2);
  Result<std::vector<uint8_t>> rgba = (*doc)->Render(4, 2, Viewport{0, 0, 4, 2});
  ASSERT_TRUE(rgba) << rgba.error().Message();
  ASSERT_EQ(rgba->size(), 4u * 2u * 4u);
  for (size_t i = 0; i < rgba->size(); i += 4) {
    EXPECT_EQ((*rgba)[i + 0], 255) << i;
    EXPECT_EQ((*rgba)[i + 1], 0) << i;
    EXPECT_EQ((*rgba)[i + 2], 0) << i;
    EXPECT_EQ((*rgba)[i + 3], 255) << i;
  }
  // Drawn into the right half of a wider canvas, the left half stays clear.
  Result<std::vector<uint8_t>> half = (*doc)->Render(8, 2, Viewport{4, 0, 4, 2});
  ASSERT_TRUE(half) << half.error().Message();
  EXPECT_EQ((*half)[3], 0);
  EXPECT_EQ((*half)[(8 * 1 + 7) * 4 + 3], 255);
}

TEST(SvgRender, RefusesWhatIsNoDocument) {
  for (std::string_view bytes : {std::string_view(""), std::string_view("<svg"), std::string_view("\x89PNG\r\n")}) {
    EXPECT_FALSE(Open(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace nolt::platform::svg
