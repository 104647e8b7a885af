#pragma once
// What the renderer's tests share when they compare frames with another
// renderer's: pixel access, the difference of two pixels, and edge pixels
// (where two anti-aliasers may differ), and the fonts rsvg-convert needs to
// draw a scene's text with the scene's faces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur::frame_testing {

// The RGBA bytes of a pixel.
inline const uint8_t* PixelBytes(const Frame& f, int x, int y) {
  return f.pixels.pix.data() + static_cast<size_t>(y) * f.pixels.stride + 4 * x;
}

// The largest difference of one channel of two RGBA pixels.
inline int PixelDiff(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int c = 0; c < 4; c++) d = std::max(d, std::abs(a[c] - b[c]));
  return d;
}

// A pixel on an edge of `f`: some pixel of its 3x3 neighbourhood differs.
inline bool OnEdge(const Frame& f, int x, int y) {
  for (int dy = -1; dy <= 1; dy++) {
    for (int dx = -1; dx <= 1; dx++) {
      int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= f.Width() || ny >= f.Height()) continue;
      if (PixelDiff(PixelBytes(f, x, y), PixelBytes(f, nx, ny)) != 0) return true;
    }
  }
  return false;
}

// rsvg-convert draws no web fonts: it takes the families the SVG names from
// fontconfig. A configuration of its own holding the faces the scene embeds
// (Source Sans Pro as the default sans-serif) lets both draw the same faces.
// The environment entries to run rsvg-convert with.
inline std::vector<std::string> PeerFontEnvironment(const std::filesystem::path& dir,
                                                    const velaodara::Document& doc) {
  std::filesystem::create_directories(dir / "fonts");
  for (const auto& [id, asset] : doc.assets) {
    const auto* font = std::get_if<velaodara::FontAsset>(&asset);
    if (font == nullptr) continue;
    std::string name = id.str();
    for (char& ch : name) ch = ch == ':' ? '-' : ch;
    std::ofstream(dir / "fonts" / (name + ".ttf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(font->data.data()),
               static_cast<std::streamsize>(font->data.size()));
  }
  std::ofstream(dir / "fonts.conf")
      << "<?xml version=\"1.0\"?><fontconfig><dir>" << (dir / "fonts").string()
      << "</dir><cachedir>" << (dir / "cache").string()
      << "</cachedir><alias><family>sans-serif</family><prefer><family>Source Sans "
         "Pro</family></prefer></alias><alias><family>monospace</family><prefer><family>Source "
         "Code Pro</family></prefer></alias></fontconfig>\n";
  return {"FONTCONFIG_FILE=" + (dir / "fonts.conf").string()};
}

}  // namespace vela::r2avovur::frame_testing
