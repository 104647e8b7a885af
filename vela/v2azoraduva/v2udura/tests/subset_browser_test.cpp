// Headless Chromium draws labels in the embedded subsets as wide as the
// ruler measures them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/v2udura/font.h"

namespace vela::v2udura {
namespace {

// Enough for text between tags only: quotes pass through, so the result does not suit an attribute
// value.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds one page with a span for each pair of face and label, lets Chromium write the measured
// widths into an attribute of the body, and reads them back from the dumped DOM to compare with
// the ruler.
TEST(BrowserFontSubsets, ChromiumDrawsLabelsWithinOnePixelOfTheRuler) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium missing";
  const std::vector<std::string> labels{"Hello world", "Wörld é € 12:45", "The quick brown fox",
                                        "{code} = [x, y];"};
  // One corpus of all labels means each face's subset covers each label; a character left out
  // could be drawn in a fallback font of another width.
  std::string corpus;
  for (const std::string& label : labels) corpus += label;
  struct Face {
    Font font;
    std::string css_family;
  };
  std::vector<Face> faces;
  for (const FontFamily& family : BuiltinFontFamilies()) {
    for (const FontStyle& style : AllFontStyles()) {
      // Each face gets its own CSS family, f0 to f11, so the browser cannot swap or synthesise
      // styles within a shared family name.
      faces.push_back({MakeFont(family, 0, style), "f" + std::to_string(faces.size())});
    }
  }
  constexpr int kPixels = 16;
  std::string html = "<!doctype html><html><head><style>";
  for (const Face& face : faces) {
    html += "@font-face{font-family:" + face.css_family + ";src:url(" +
            face.font.GetEncodedSubset(corpus) + ")}";
  }
  // Without white-space:pre the browser could collapse spaces that the ruler counts.
  html += "span{white-space:pre;font-size:" + std::to_string(kPixels) + "px}</style></head><body>";
  for (const Face& face : faces) {
    for (const std::string& label : labels) {
      html += "<span style=\"font-family:" + face.css_family + "\">" + EscapeHtml(label) +
              "</span><br>";
    }
  }
  // The widths are read only once the fonts are ready; before that a span may still be laid out in
  // a fallback font.
  html +=
      "<script>document.fonts.ready.then(()=>{document.body.setAttribute('data-widths',"
      "[...document.querySelectorAll('span')].map(s=>s.getBoundingClientRect().width).join(' '))"
      "});</script></body></html>";
  base::TempDir dir("subset_browser");
  std::filesystem::path page = dir.path() / "labels.html";
  std::ofstream(page) << html;
  std::string dom =
      base::RunProgram({"timeout", "120", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                        "--virtual-time-budget=5000", "--dump-dom", "file://" + page.string()},
                       {.stderr_to = base::StderrTo::kNull})
          .out;
  std::smatch match;
  // A printed size of 0 means that the browser gave no output at all, and a larger one that the
  // script's attribute is absent.
  ASSERT_TRUE(std::regex_search(dom, match, std::regex("data-widths=\"([^\"]*)\""))) << dom.size();
  std::istringstream widths(match[1].str());
  auto ruler = textmeasure::Ruler::New();
  ASSERT_TRUE(ruler.ok()) << ruler.error().Message();
  // The widths carry no labels, so these loops must run in the same order as those that wrote the
  // spans.
  for (const Face& face : faces) {
    for (const std::string& label : labels) {
      double browser = 0;
      ASSERT_TRUE(widths >> browser);
      // The ruler needs the real pixel size, while the subset above came from the size-0 key.
      Font sized = MakeFont(face.font.family, kPixels, face.font.style);
      std::optional<double> advance = (*ruler)->MeasureFontAdvance(sized, label);
      ASSERT_TRUE(advance) << face.font.family << "/" << face.font.style << " " << label;
      EXPECT_NEAR(browser, *advance, 1.0)
          << face.font.family << "/" << face.font.style << " \"" << label << "\"";
    }
  }
}

}  // namespace
}  // namespace vela::v2udura
