// The embedded font subsets checked by outside tools: OpenType Sanitizer
// accepts each WOFF, and fontTools finds in each exactly the characters its
// face draws.
#include <gtest/gtest.h>

#include <map>

#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2azoraduva/velasvg/tests/browser_peer.h"

namespace vela::velasvg {
namespace fonts_peer_test {

using testing::EmbeddedFonts;

// Builds a shape by hand, with label size and position filled in because Render is called directly
// with no layout step before it. The bold flag is what sends the label to the other face.
v2irizoz::Shape Labelled(std::string id, int64_t x, std::string label, bool bold) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.pos = {x, 0};
  s.width = 100;
  s.height = 50;
  s.opacity = 1;
  s.fill = "B6";
  s.label = std::move(label);
  s.bold = bold;
  s.font_size = 16;
  s.label_width = 40;
  s.label_height = 21;
  s.label_position = "INSIDE_MIDDLE_CENTER";
  return s;
}

TEST(SvgFonts, SubsetsPassTheSanitizerAndHoldTheirFacesCharacters) {
  v2irizoz::Diagram board;
  board.shapes = std::vector<v2irizoz::Shape>{Labelled("a", 0, "Hello", false),
                                              Labelled("b", 200, "Bold", true)};
  // Creates an empty list, as opposed to leaving the optional unset.
  board.connections.emplace();
  board.root.opacity = 1;
  base::Result<std::string> svg = Render(&board, nullptr);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  std::map<std::string, std::string> fonts = EmbeddedFonts(*svg);
  // Two distinct faces, each of which must be a key of want, together prove that neither face is
  // missing and no third one was embedded.
  ASSERT_EQ(fonts.size(), 2u);
  std::map<std::string, std::string> want = {{"font-regular", "Hello"}, {"font-bold", "Bold"}};
  base::TempDir dir("svg_fonts");
  for (const auto& [face, bytes] : fonts) {
    SCOPED_TRACE(face);
    // Checked before the lookup below, because operator[] on a map would insert an empty string
    // for an unknown face.
    ASSERT_TRUE(want.contains(face));
    testing::SubsetCheck check = testing::CheckSubset(bytes, dir.path(), face);
    EXPECT_EQ(check.sanitize_status, 0) << check.sanitize_output;
    // Stops here on failure, since the character list is worth comparing only after the font's
    // table was read successfully.
    ASSERT_EQ(check.cmap_status, 0) << check.cmap;
    EXPECT_EQ(check.cmap, testing::SortedCharacters(want[face]));
  }
}

}  // namespace fonts_peer_test
}  // namespace vela::velasvg
