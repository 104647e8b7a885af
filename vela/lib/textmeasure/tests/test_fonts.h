/*
 * Finds font files on disk and puts their bytes in the registry used for text measurement.
 * EnsureBuiltinFonts goes through the table from TestFontFiles, whose package paths start at
 * SourceDir, and has to run before a test measures with these faces.
 */
#pragma once
// Fills v2udura::FontBytes() with the built-in faces read from the installed
// font packages, for tests that run without the program's start-up.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vela/v2azoraduva/v2udura/font.h"

namespace vela::textmeasure::testing {

inline std::string SourceDir() {
  const char* dir = std::getenv("LARIMO_SOURCE_DIR");
  // A set variable wins over the path worked out below.
  if (dir != nullptr) return dir;
  // This header's own path ends in the folder below the source tree.
  std::string file = __FILE__;
  // A relative path says nothing about where the tree is, so the working directory is taken as its
  // root.
  if (file.empty() || file[0] != '/') return ".";
  // "/src/vela/lib/textmeasure/tests/test_fonts.h" gives "/src".
  return file.substr(0, file.rfind("/vela/lib/textmeasure/"));
}

struct TestFontFile {
  const char* family;
  const char* style;
  std::string path;
};

// The HandDrawn family has two files for four styles: semibold shares the bold file and italic the
// regular one.
inline std::vector<TestFontFile> TestFontFiles() {
  std::string npm = SourceDir() + "/vela/v2azoraduva/v2udura/ttf/node_modules/";
  std::string sans = npm + "source-sans-pro/TTF/SourceSansPro-";
  std::string code = npm + "source-code-pro/TTF/SourceCodePro-";
  std::string sketch = "/usr/share/fonts/truetype/cabinsketch/CabinSketch-";
  return {
      {"SourceSansPro", "regular", sans + "Regular.ttf"},
      {"SourceSansPro", "bold", sans + "Bold.ttf"},
      {"SourceSansPro", "semibold", sans + "Semibold.ttf"},
      {"SourceSansPro", "italic", sans + "It.ttf"},
      {"SourceCodePro", "regular", code + "Regular.ttf"},
      {"SourceCodePro", "bold", code + "Bold.ttf"},
      {"SourceCodePro", "semibold", code + "Semibold.ttf"},
      {"SourceCodePro", "italic", code + "It.ttf"},
      {"HandDrawn", "regular", sketch + "Regular.ttf"},
      {"HandDrawn", "bold", sketch + "Bold.ttf"},
      {"HandDrawn", "semibold", sketch + "Bold.ttf"},
      {"HandDrawn", "italic", sketch + "Regular.ttf"},
  };
}

// Registers every face that the registry lacks; idempotent.
inline void EnsureBuiltinFonts() {
  for (const TestFontFile& file : TestFontFiles()) {
    auto key = v2udura::MakeFont(file.family, 0, file.style);
    // Leaves registered faces untouched, so a repeated call reads no file for them.
    if (v2udura::FontBytes().Lookup(key).second) continue;
    std::ifstream in(file.path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>());
    // A missing file reads as empty and is skipped without an error; the face stays unregistered
    // and the next call tries it again.
    if (!bytes->empty()) v2udura::FontBytes().Set(key, bytes);
  }
}

}  // namespace vela::textmeasure::testing
