// A corpus of small boards, from source to SVG, checked by outside
// programs: every shape, effect, arrowhead and label kind, links and
// tooltips, a legend and a dark theme. Each document is the same text
// twice and on eight threads, xmllint reads it, it defines each marker
// once and carries nothing script-like, each embedded WOFF passes the
// sanitizer and maps exactly the characters its face draws, rsvg-convert
// and Chromium differ only on edges, and Chromium draws the pruned and the
// full theme sheet alike in both colour schemes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"
#include "vela/v2azoraduva/velasvg/tests/browser_peer.h"
#include "vela/velalib/compile.h"
#include "vela/velalib/resolver.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace svg_corpus_test {

namespace peer = velasvg::testing;

struct Board {
  std::string name;
  std::string source;
  // A board whose first line is "# refused: TEXT" must not compile, with
  // TEXT in the message.
  std::string refused;
  std::string compile_error;
  v2irizoz::DiagramRef diagram;
  velasvg::RenderOpts render;
};

std::vector<Board> LoadBoards() {
  std::string dir = base::SourceFileDir(__FILE__, "vela") + "/testdata/svg_corpus";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".vela") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Board> boards;
  for (const std::filesystem::path& path : paths) {
    Board board;
    board.name = path.stem().string();
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    board.source = text.str();
    constexpr std::string_view kRefused = "# refused: ";
    if (board.source.starts_with(kRefused)) {
      board.refused =
          board.source.substr(kRefused.size(), board.source.find('\n') - kRefused.size());
    }
    DiagramCompileOptions options = test_support::RowOptions();
    options.layout_resolver = DefaultLayoutResolver;
    CompileOutput compiled =
        CompileInput(test_support::Quiet(), board.source, &options, &board.render);
    if (compiled.err) board.compile_error = compiled.err.Message();
    EXPECT_EQ(!board.compile_error.empty(), !board.refused.empty())
        << board.name << ": " << board.compile_error;
    board.diagram = compiled.diagram;
    boards.push_back(std::move(board));
  }
  return boards;
}

const std::vector<Board>& Boards() {
  static const std::vector<Board> boards = LoadBoards();
  return boards;
}

base::Result<std::string> Draw(const Board& board) {
  if (!board.diagram) return base::Errorf("%s did not compile", board.name);
  return velasvg::Render(board.diagram.get(), &board.render);
}

std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// The names of event attributes (" onclick=") inside tags. Scanned by
// hand: a regular expression over a tag as long as an embedded font
// recurses once per character and runs out of stack.
std::vector<std::string> EventAttributes(const std::string& text) {
  std::vector<std::string> out;
  bool in_tag = false;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '<' || c == '>') {
      in_tag = c == '<';
      continue;
    }
    if (!in_tag || !std::isspace(static_cast<unsigned char>(c))) continue;
    if (text.compare(at + 1, 2, "on") != 0) continue;
    size_t end = at + 3;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    size_t eq = end;
    while (eq < text.size() && std::isspace(static_cast<unsigned char>(text[eq]))) ++eq;
    if (end > at + 3 && eq < text.size() && text[eq] == '=') {
      out.push_back(text.substr(at + 1, end - at - 1));
    }
  }
  return out;
}

TEST(SvgCorpus, EventAttributesAreFoundInTagsOnly) {
  EXPECT_EQ(EventAttributes("<g onclick=\"x\" on=\"y\"><rect\n\tonLoad = \"z\"/></g> onclick="),
            (std::vector<std::string>{"onclick", "onLoad"}));
  EXPECT_TRUE(EventAttributes(R"(<text> onclick=1</text><g data-onclick="1"/>)").empty());
}

TEST(SvgCorpus, CoversTheBoardKinds) {
  const std::vector<Board>& boards = Boards();
  EXPECT_GE(boards.size(), 30u);
  std::string all;
  for (const Board& board : boards) {
    base::Result<std::string> svg = Draw(board);
    if (svg.ok()) all += *svg;
  }
  for (std::string_view part : {"<marker",
                                "<mask",
                                "<linearGradient",
                                "<radialGradient",
                                "filter=\"url(#shadow",
                                "dots-overlay",
                                "lines-overlay",
                                "grain-overlay",
                                "paper-overlay",
                                "animated-connection",
                                "class=\"md",
                                "text-mono",
                                "text-bold",
                                "text-italic",
                                "text-underline",
                                "<image",
                                "appendix-icon",
                                "prefers-color-scheme:dark",
                                "<a href=",
                                "class=\"class_header",
                                "class=\"shape\""}) {
    EXPECT_NE(all.find(part), std::string::npos) << part;
  }
}

TEST(SvgCorpus, DocumentsAreStableWellFormedAndSafe) {
  base::TempDir dir("svg-corpus");
  for (const Board& board : Boards()) {
    SCOPED_TRACE(board.name);
    if (!board.refused.empty()) {
      EXPECT_NE(board.compile_error.find(board.refused), std::string::npos) << board.compile_error;
      continue;
    }
    base::Result<std::string> svg = Draw(board);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    base::Result<std::string> again = Draw(board);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *svg);

    std::string path = (dir.path() / (board.name + ".svg")).string();
    std::ofstream(path) << *svg;
    base::ProgramResult lint =
        base::RunProgram({"xmllint", "--noout", path}, {.stderr_to = base::StderrTo::kCapture});
    EXPECT_EQ(lint.status, 0) << lint.err;

    std::vector<std::string> markers = Matches(*svg, "<marker id=\"([^\"]+)\"");
    EXPECT_EQ(std::set<std::string>(markers.begin(), markers.end()).size(), markers.size());
    EXPECT_EQ(svg->find("<script"), std::string::npos);
    EXPECT_EQ(svg->find("javascript:"), std::string::npos);
    EXPECT_TRUE(EventAttributes(*svg).empty());
  }
}

// Removes every element of that name, with what it holds (the same name
// nests).
void EraseElements(std::string& doc, std::string_view name) {
  std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
  auto opens_at = [&](size_t at) {
    return doc.compare(at, open.size(), open) == 0 &&
           (doc[at + open.size()] == ' ' || doc[at + open.size()] == '>');
  };
  for (size_t start = doc.find(open); start != std::string::npos; start = doc.find(open, start)) {
    if (!opens_at(start)) {
      ++start;
      continue;
    }
    int depth = 0;
    size_t at = start;
    while (at < doc.size()) {
      if (opens_at(at)) {
        ++depth;
        at += open.size();
      } else if (doc.compare(at, close.size(), close) == 0) {
        at += close.size();
        if (--depth == 0) break;
      } else {
        ++at;
      }
    }
    doc.erase(start, at - start);
  }
}

// The characters of drawn text; code is drawn with no-break spaces for its
// blanks.
std::set<std::string> Drawn(std::string text) {
  std::erase(text, '\n');
  for (size_t at = text.find("\u00a0"); at != std::string::npos; at = text.find("\u00a0")) {
    text.replace(at, 2, " ");
  }
  return peer::Characters(text);
}

TEST(SvgCorpus, SubsetsPassTheSanitizerAndHoldTheirFacesCharacters) {
  base::TempDir dir("svg-corpus-fonts");
  size_t checked = 0;
  for (const Board& board : Boards()) {
    SCOPED_TRACE(board.name);
    if (!board.refused.empty()) continue;
    base::Result<std::string> svg = Draw(board);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    // The characters each face draws, as an XML reading of the document
    // without its style sheets and definitions finds them.
    std::string drawing = *svg;
    drawing.erase(0, drawing.find("?>") + 2);
    for (std::string_view element : {"style", "defs"}) EraseElements(drawing, element);
    std::optional<velasvg::ScanResult> scan = velasvg::CollectFontCorporaAndClasses(drawing, true);
    ASSERT_TRUE(scan.has_value());
    // Tooltip and link texts and their appendix numbers are not drawn but
    // do join the subsets: the upper bound also takes the source's
    // characters and the digits.
    std::set<std::string> any_text = Drawn(board.source + " 0123456789");
    for (const auto& [face, text] : scan->corpora) any_text.merge(Drawn(text));
    for (const auto& [face, bytes] : peer::EmbeddedFonts(*svg)) {
      SCOPED_TRACE(face);
      peer::SubsetCheck check = peer::CheckSubset(bytes, dir.path(), board.name + "-" + face);
      EXPECT_EQ(check.sanitize_status, 0) << check.sanitize_output;
      ASSERT_EQ(check.cmap_status, 0) << check.cmap;
      // At least the characters the face draws, at most those any text of
      // the document draws or its source holds.
      std::string face_class = face == "font-regular" ? "text" : "text" + face.substr(4);
      auto drawn = scan->corpora.find(face_class);
      ASSERT_NE(drawn, scan->corpora.end());
      std::set<std::string> mapped = peer::Characters(check.cmap);
      std::set<std::string> face_characters = Drawn(drawn->second);
      EXPECT_TRUE(std::includes(mapped.begin(), mapped.end(), face_characters.begin(),
                                face_characters.end()))
          << check.cmap << " lacks some of " << drawn->second;
      EXPECT_TRUE(std::includes(any_text.begin(), any_text.end(), mapped.begin(), mapped.end()))
          << check.cmap << " has more than the document draws";
      ++checked;
    }
  }
  EXPECT_GE(checked, 30u);
}

TEST(SvgCorpus, EightThreadsWriteTheSameDocuments) {
  const std::vector<Board>& boards = Boards();
  std::vector<std::string> want;
  for (const Board& board : boards) {
    base::Result<std::string> svg = Draw(board);
    want.push_back(svg.ok() ? *svg : svg.error().Message());
  }
  std::vector<std::vector<std::string>> got(8);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
      got[t].resize(boards.size());
      threads.emplace_back([&, t] {
        // Each thread starts at another board.
        for (size_t i = 0; i < boards.size(); ++i) {
          size_t at = (i + t) % boards.size();
          base::Result<std::string> svg = Draw(boards[at]);
          got[t][at] = svg.ok() ? *svg : svg.error().Message();
        }
      });
    }
  }
  for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], want) << "thread " << t;
}

TEST(SvgCorpusBrowser, RsvgAndChromiumDifferOnlyOnEdges) {
  base::TempDir dir("svg-corpus-browser");
  std::string fontconfig = peer::WriteFontConfig(dir.path() / "fonts");
  nlohmann::json pairs = nlohmann::json::array();
  std::vector<std::string> names;
  for (const Board& board : Boards()) {
    if (!board.refused.empty()) continue;
    base::Result<std::string> svg = Draw(board);
    ASSERT_TRUE(svg.ok()) << board.name << ": " << svg.error().Message();
    // Offline, neither program loads the remote pictures, and each shows
    // the failure in its own way.
    if (svg->find("<image") != std::string::npos) continue;
    std::string path = (dir.path() / (board.name + ".svg")).string();
    std::ofstream(path) << *svg;
    pairs.push_back({{"a", path},
                     {"b", path},
                     {"scheme", "light"},
                     {"rsvg", true},
                     {"fontconfig", fontconfig}});
    names.push_back(board.name);
  }
  nlohmann::json got = peer::ComparePairs(pairs, dir);
  ASSERT_TRUE(got.is_array()) << got.dump();
  ASSERT_EQ(got.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_LT(got[i]["over"].get<double>(), 0.03) << names[i] << ": " << got[i].dump();
  }
}

TEST(SvgCorpusBrowser, PrunedAndFullSheetsDrawAlike) {
  base::TempDir dir("svg-corpus-browser");
  nlohmann::json pairs = nlohmann::json::array();
  std::vector<std::string> names;
  for (const Board& board : Boards()) {
    if (!board.refused.empty() || !board.diagram) continue;
    // Every board gets a dark theme, so that both schemes have rules to
    // prune.
    velasvg::RenderOpts opts = board.render;
    if (!opts.dark_theme_id) opts.dark_theme_id = 200;
    base::Result<std::string> svg = velasvg::Render(board.diagram.get(), &opts);
    ASSERT_TRUE(svg.ok()) << board.name << ": " << svg.error().Message();
    std::string full = peer::Unpruned(*svg, opts);
    EXPECT_LT(svg->size(), full.size()) << board.name;
    std::string pruned_path = (dir.path() / (board.name + ".svg")).string();
    std::string full_path = (dir.path() / (board.name + "-full.svg")).string();
    std::ofstream(pruned_path) << *svg;
    std::ofstream(full_path) << full;
    for (std::string scheme : {"light", "dark"}) {
      pairs.push_back({{"a", pruned_path}, {"b", full_path}, {"scheme", scheme}});
      names.push_back(board.name + " " + scheme);
    }
  }
  nlohmann::json got = peer::ComparePairs(pairs, dir);
  ASSERT_TRUE(got.is_array()) << got.dump();
  ASSERT_EQ(got.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(got[i]["max"], 0) << names[i] << ": " << got[i].dump();
  }
}

}  // namespace svg_corpus_test
}  // namespace vela::velalib
