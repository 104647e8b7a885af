// The embedded font subsets checked by outside tools: OpenType Sanitizer
// accepts each WOFF, and fontTools finds in each exactly the characters its
// face draws.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "base/text/base64.h"
#include "vela/v2azoraduva/velasvg/render.h"

namespace vela::velasvg {
namespace fonts_peer_test {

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

// Face suffix ("font-regular") to the bytes of its WOFF.
std::map<std::string, std::string> EmbeddedFonts(const std::string& svg) {
  std::map<std::string, std::string> fonts;
  const std::string family = "font-family: ";
  const std::string source = "src: url(\"data:application/font-woff;base64,";
  for (size_t at = svg.find("@font-face {"); at != std::string::npos;
       at = svg.find("@font-face {", at + 1)) {
    size_t name = svg.find(family, at) + family.size();
    std::string face = svg.substr(name, svg.find(';', name) - name);
    face = face.substr(face.find("-font-") + 1);
    size_t data = svg.find(source, at) + source.size();
    base::Result<std::string> bytes =
        base::DecodeBase64(svg.substr(data, svg.find('"', data) - data));
    EXPECT_TRUE(bytes.ok());
    if (bytes.ok()) fonts[face] = *bytes;
  }
  return fonts;
}

TEST(SvgFonts, SubsetsPassTheSanitizerAndHoldTheirFacesCharacters) {
  v2irizoz::Diagram board;
  board.shapes = std::vector<v2irizoz::Shape>{Labelled("a", 0, "Hello", false),
                                              Labelled("b", 200, "Bold", true)};
  board.connections.emplace();
  board.root.opacity = 1;
  base::Result<std::string> svg = Render(&board, nullptr);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  std::map<std::string, std::string> fonts = EmbeddedFonts(*svg);
  ASSERT_EQ(fonts.size(), 2u);
  std::map<std::string, std::string> want = {{"font-regular", "Hello"}, {"font-bold", "Bold"}};
  base::TempDir dir("svg_fonts");
  for (const auto& [face, bytes] : fonts) {
    SCOPED_TRACE(face);
    ASSERT_TRUE(want.contains(face));
    std::string path = (dir.path() / (face + ".woff")).string();
    std::ofstream(path, std::ios::binary) << bytes;
    base::ProgramOptions quiet;
    quiet.stderr_to = base::StderrTo::kCapture;
    base::ProgramResult sanitized =
        base::RunProgram({"ots-sanitize", path, (dir.path() / (face + ".out")).string()}, quiet);
    EXPECT_EQ(sanitized.status, 0) << sanitized.out << sanitized.err;
    base::ProgramResult cmap = base::RunProgram(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom fontTools.ttLib import TTFont\n"
         "print(''.join(sorted(chr(c) for c in TTFont(sys.argv[1]).getBestCmap())), end='')",
         path},
        quiet);
    ASSERT_EQ(cmap.status, 0) << cmap.err;
    std::set<char> characters(want[face].begin(), want[face].end());
    EXPECT_EQ(cmap.out, std::string(characters.begin(), characters.end()));
  }
}

}  // namespace fonts_peer_test
}  // namespace vela::velasvg
