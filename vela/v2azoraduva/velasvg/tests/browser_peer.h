#pragma once
// Test helpers for documents checked by outside programs: the Chromium and
// rsvg-convert peer (chromium_peer.py), the document with its full theme
// sheet, the embedded WOFF subsets, and a private fontconfig file that
// gives rsvg-convert the built-in faces under the families the documents
// name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "base/text/base64.h"
#include "vela/v2azoraduva/v2udura/embedded_fonts.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"

namespace vela::velasvg::testing {

// The document with its theme rules back in full.
inline std::string Unpruned(std::string svg, const RenderOpts& opts) {
  std::string hash = svg.substr(svg.find("class=\"vela-") + 7);
  hash = hash.substr(0, hash.find(' '));
  std::string full = *ThemeCSS(hash, opts.theme_id, opts.dark_theme_id, nullptr, nullptr);
  size_t start = svg.find(DefaultStylesheet()) + DefaultStylesheet().size();
  size_t end = svg.find("]]></style>", start);
  return svg.replace(start, end - start, full);
}

// Runs chromium_peer.py over the pairs ([{"a", "b", "scheme", "rsvg",
// "fontconfig"}]); its JSON answer, one object per pair.
inline nlohmann::json ComparePairs(const nlohmann::json& pairs, const base::TempDir& dir) {
  std::string list = (dir.path() / "pairs.json").string();
  std::ofstream(list) << pairs.dump();
  base::ProgramOptions options;
  options.stderr_to = base::StderrTo::kCapture;
  std::string script = base::SourceFileDir(__FILE__, "vela") + "/chromium_peer.py";
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script, list}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

// Face suffix ("font-regular") to the bytes of its WOFF.
inline std::map<std::string, std::string> EmbeddedFonts(const std::string& svg) {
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

// One WOFF subset as the outside tools read it: OpenType Sanitizer's
// verdict and the characters fontTools finds in its cmap, in code point
// order.
struct SubsetCheck {
  int sanitize_status = -1;
  std::string sanitize_output;
  int cmap_status = -1;
  std::string cmap;
};

inline SubsetCheck CheckSubset(const std::string& bytes, const std::filesystem::path& dir,
                               const std::string& name) {
  std::string path = (dir / (name + ".woff")).string();
  std::ofstream(path, std::ios::binary) << bytes;
  base::ProgramOptions quiet;
  quiet.stderr_to = base::StderrTo::kCapture;
  SubsetCheck out;
  base::ProgramResult sanitized =
      base::RunProgram({"ots-sanitize", path, (dir / (name + ".out")).string()}, quiet);
  out.sanitize_status = sanitized.status;
  out.sanitize_output = sanitized.out + sanitized.err;
  base::ProgramResult cmap =
      base::RunProgram({"/usr/bin/python3", "-c",
                        "import sys\nfrom fontTools.ttLib import TTFont\n"
                        "sys.stdout.buffer.write(''.join(sorted(chr(c) for c in "
                        "TTFont(sys.argv[1]).getBestCmap())).encode())",
                        path},
                       quiet);
  out.cmap_status = cmap.status;
  out.cmap = cmap.status == 0 ? cmap.out : cmap.err;
  return out;
}

// The distinct characters of UTF-8 text, in code point order (the order of
// their UTF-8 bytes).
inline std::set<std::string> Characters(std::string_view text) {
  std::set<std::string> characters;
  while (!text.empty()) {
    size_t width = 1;
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0xF0) {
      width = 4;
    } else if (lead >= 0xE0) {
      width = 3;
    } else if (lead >= 0xC0) {
      width = 2;
    }
    width = std::min(width, text.size());
    characters.emplace(text.substr(0, width));
    text.remove_prefix(width);
  }
  return characters;
}

inline std::string SortedCharacters(std::string_view text) {
  std::string out;
  for (const std::string& c : Characters(text)) out += c;
  return out;
}

// Writes the built-in TrueType files into `dir` with a fontconfig file that
// maps each face family of our documents ("vela-123-font-bold") to them;
// the file's path.
inline std::string WriteFontConfig(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "cache");
  for (const v2udura::EmbeddedFontFile& file : v2udura::EmbeddedFontFiles()) {
    std::ofstream(dir / file.name, std::ios::binary) << file.bytes;
  }
  struct Face {
    std::string_view suffix, family, weight, slant;
  };
  // The longest suffixes first: "-font-mono" is part of "-font-mono-bold".
  const Face faces[] = {
      {"-font-mono-semibold", "Source Code Pro", "semibold", "roman"},
      {"-font-mono-bold", "Source Code Pro", "bold", "roman"},
      {"-font-mono-italic", "Source Code Pro", "regular", "italic"},
      {"-font-mono", "Source Code Pro", "regular", "roman"},
      {"-font-semibold", "Source Sans Pro", "semibold", "roman"},
      {"-font-bold", "Source Sans Pro", "bold", "roman"},
      {"-font-italic", "Source Sans Pro", "regular", "italic"},
      {"-font-regular", "Source Sans Pro", "regular", "roman"},
  };
  std::string conf =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  conf +=
      "<dir>" + dir.string() + "</dir>\n<cachedir>" + (dir / "cache").string() + "</cachedir>\n";
  for (const Face& face : faces) {
    conf += "<match target=\"pattern\"><test name=\"family\" compare=\"contains\"><string>";
    conf += face.suffix;
    conf += "</string></test><edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>";
    conf += face.family;
    conf += "</string></edit><edit name=\"weight\" mode=\"assign\"><const>";
    conf += face.weight;
    conf += "</const></edit><edit name=\"slant\" mode=\"assign\"><const>";
    conf += face.slant;
    conf += "</const></edit></match>\n";
  }
  conf += "</fontconfig>\n";
  std::string path = (dir / "fonts.conf").string();
  std::ofstream(path) << conf;
  return path;
}

}  // namespace vela::velasvg::testing
