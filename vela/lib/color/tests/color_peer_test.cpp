// ParseRGBA against an independent CSS colour parser (culori under node) on
// colour texts of every syntax and on texts that are no colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "vela/lib/color/color.h"

namespace vela::color {
namespace {

// Takes the first root under which culori is installed, the environment variable's before the
// working directory and its parent. An empty path tells the test to skip.
std::filesystem::path PeerDir() {
  std::vector<std::filesystem::path> roots;
  if (const char* source = std::getenv("LARIMO_SOURCE_DIR")) roots.emplace_back(source);
  roots.emplace_back(".");
  roots.emplace_back("..");
  for (const auto& root : roots) {
    auto dir = root / "vela/lib/color/tests/js";
    if (std::filesystem::exists(dir / "node_modules/culori")) return dir;
  }
  return {};
}

// Builds the texts in a fixed order: names, random hexadecimal forms, random functions, then
// hand-picked edge cases and texts that are no colour. The test pairs output lines with texts by
// position, so the order must not change between writing and comparing.
std::vector<std::string> Corpus() {
  std::vector<std::string> texts;
  for (const std::string& name : NamedColorList()) {
    // Left out here because "currentcolor" has no channels of its own; it returns below among the
    // texts that are no colour.
    if (name != "currentcolor") texts.push_back(name);
  }
  // The fixed seed repeats the same texts on every run of one build, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  // Writes fixed notation with the given number of decimals; 0 decimals gives whole channels such
  // as "128".
  auto num = [&](double low, double high, int decimals = 2) {
    double v = std::uniform_real_distribution<double>(low, high)(random);
    std::ostringstream out;
    out.precision(decimals);
    out << std::fixed << v;
    return out.str();
  };
  const char* hex = "0123456789abcdefABCDEF";
  // The four valid lengths, six texts each; the 22 digits include both cases of a to f. Wrong
  // lengths are in the list at the end.
  for (int digits : {3, 4, 6, 8}) {
    for (int i = 0; i < 6; ++i) {
      std::string text = "#";
      for (int k = 0; k < digits; ++k) text += hex[random() % 22];
      texts.push_back(text);
    }
  }
  // Twelve rounds of twelve forms, 144 texts, mixing comma and space syntax, percentages, and
  // alpha after a comma or a slash.
  for (int i = 0; i < 12; ++i) {
    texts.push_back("rgb(" + num(0, 255, 0) + ", " + num(0, 255, 0) + ", " + num(0, 255, 0) + ")");
    texts.push_back("rgba(" + num(0, 255, 0) + "," + num(0, 255, 0) + "," + num(0, 255, 0) + "," +
                    num(0, 1) + ")");
    texts.push_back("rgb(" + num(0, 100) + "% " + num(0, 100) + "% " + num(0, 100) + "% / " +
                    num(0, 100) + "%)");
    // Hues below 0 and above 360 check that both parsers wrap them alike: -90 and 270 are the same
    // hue.
    texts.push_back("hsl(" + num(-360, 720) + ", " + num(0, 100) + "%, " + num(0, 100) + "%)");
    texts.push_back("hsla(" + num(0, 360) + "deg " + num(0, 100) + "% " + num(0, 100) + "% / " +
                    num(0, 1) + ")");
    texts.push_back("hwb(" + num(0, 360) + " " + num(0, 60) + "% " + num(0, 60) + "%)");
    // Many of these lie outside the sRGB gamut, so the clamping of channels is compared too.
    texts.push_back("lab(" + num(0, 100) + "% " + num(-100, 100) + " " + num(-100, 100) + ")");
    texts.push_back("lch(" + num(0, 100) + " " + num(0, 120) + " " + num(0, 360) + ")");
    texts.push_back("oklab(" + num(0, 1, 3) + " " + num(-0.3, 0.3, 3) + " " + num(-0.3, 0.3, 3) +
                    ")");
    texts.push_back("oklch(" + num(0, 100) + "% " + num(0, 0.3, 3) + " " + num(0, 360) + ")");
    texts.push_back("color(srgb " + num(0, 1) + " " + num(0, 1) + " " + num(0, 1) + ")");
    texts.push_back("color(display-p3 " + num(0, 1) + " " + num(0, 1) + " " + num(0, 1) + " / " +
                    num(0, 1) + ")");
  }
  for (const char* text :
       {"RED", " blue ", "transparent", "#ABCDEF", "hsl(120 100% 50%)", "rgb(255 0 0 / 0.5)",
        "hsl(0.5turn 100% 50%)", "hsl(3.14rad 50% 50%)", "hsl(200grad 50% 50%)", "rgb(none 255 0)",
        "color(srgb-linear 0.5 0.5 0.5)", "color(a98-rgb 0.2 0.4 0.6)",
        "color(prophoto-rgb 0.2 0.4 0.6)", "color(rec2020 0.2 0.4 0.6)", "color(xyz 0.2 0.3 0.4)",
        "color(xyz-d50 0.2 0.3 0.4)", "color(xyz-d65 0.2 0.3 0.4)", "rgb(300, -20, 128)",
        "rgba(0 0 0 / 50%)", "hwb(90 0% 100%)", "lab(50 200 -200)", "oklch(0.7 0.5 120)",
        "RGB(1 2 3)", "rgb(1 2 3 / none)", "hsl(120 100 50)", "rgb(+5 0 0)", "rgb(1e2, 0, 0)",
        "rgb( 1 , 2 , 3 )", "rgba(1 2 3)",
        // not colours
        "", "N1", "#ab", "#abcde", "#ggg", "rgb(1, 2)", "rgb(1 2 3 4)", "nosuch", "rgb(1 2 3",
        "hsl(1, 2, 3, 4, 5)", "color(nosuch 1 1 1)", "rgb(1px 2 3)", "red blue", "#",
        "linear-gradient(red, blue)", "url(#x)", "12", "rgb()", "hsl(red)", "none", "currentcolor",
        "rgb(1,2,3,)", "hwb(120, 10%, 10%)"}) {
    texts.emplace_back(text);
  }
  return texts;
}

// Texts on which the two parsers differ by design: surrounding blanks are
// trimmed here and function names compared ignoring case, as CSS does
// (culori refuses both); a missing closing parenthesis is refused here
// (culori recovers it, as a style sheet would); an alpha of "none" is 0
// here, as CSS renders missing components (culori makes it opaque).
const std::set<std::string, std::less<>> kKnownDifferences = {" blue ", "rgb(1 2 3", "RGB(1 2 3)",
                                                              "rgb(1 2 3 / none)"};

// Writes the corpus to a file, lets node parse it with culori, and compares the answers line by
// line with ParseRGBA. Acceptance must be equal, and channels may differ by 1.
TEST(ColorPeer, CuloriAgreesOnAcceptanceAndChannels) {
  std::filesystem::path dir = PeerDir();
  if (dir.empty()) GTEST_SKIP() << "culori is not installed (scripts/deps)";
  std::vector<std::string> texts = Corpus();
  // Guards against a corpus that shrinks unnoticed, for example through an empty name list.
  ASSERT_GE(texts.size(), 200u);
  // The process id keeps test runs at the same time from sharing a file.
  auto input =
      std::filesystem::temp_directory_path() / ("color-peer-" + std::to_string(getpid()) + ".txt");
  {
    // The inner scope closes the stream, so the text is flushed before node reads it. JSON puts
    // each text on one line and keeps empty texts and outer blanks visible.
    std::ofstream out(input);
    for (const std::string& text : texts) out << *base::EncodeJson(text) << "\n";
  }
  base::ProgramResult run =
      base::RunProgram({"node", (dir / "culori_peer.mjs").string(), input.string()});
  ASSERT_EQ(run.status, 0) << run.error << run.out;
  const std::string& output = run.out;
  std::filesystem::remove(input);

  std::istringstream lines(output);
  std::string line;
  size_t index = 0;
  int off_by_one = 0;
  // Ends at the shorter of the two sequences; the check of index after the loop catches output
  // that stopped early.
  while (std::getline(lines, line) && index < texts.size()) {
    const std::string& text = texts[index++];
    auto [ours, ok] = ParseRGBA(text);
    bool theirs_ok = line.rfind("ok", 0) == 0;
    // Skipped before any expectation, but printed, so the accepted differences stay visible in the
    // log.
    if (kKnownDifferences.count(text)) {
      std::printf("known difference: %s (culori %s, ours %s %d)\n", text.c_str(), line.c_str(),
                  ok ? "ok" : "no", ok ? int(ours.a) : 0);
      continue;
    }
    // An EXPECT, so one disagreement does not hide those in later texts.
    EXPECT_EQ(ok, theirs_ok) << "text " << text << ": culori says " << line;
    // Channels can be compared only where both sides found a colour.
    if (!ok || !theirs_ok) continue;
    int r, g, b, a;
    ASSERT_EQ(std::sscanf(line.c_str(), "ok %d %d %d %d", &r, &g, &b, &a), 4) << line;
    int worst = std::max(
        {std::abs(r - ours.r), std::abs(g - ours.g), std::abs(b - ours.b), std::abs(a - ours.a)});
    // One step is allowed because the two may round a borderline value apart: 127.5 can become 127
    // or 128. Each such case is counted and printed below.
    EXPECT_LE(worst, 1) << "text " << text << ": culori " << line << ", ours " << int(ours.r) << " "
                        << int(ours.g) << " " << int(ours.b) << " " << int(ours.a);
    if (worst == 1) {
      ++off_by_one;
      std::printf("off by one: %s (culori %s)\n", text.c_str(), line.c_str());
    }
  }
  EXPECT_EQ(index, texts.size());
  std::printf("%zu colour texts compared, %d off by one\n", texts.size(), off_by_one);
}

}  // namespace
}  // namespace vela::color
