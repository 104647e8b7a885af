// Readable links: long URLs shortened, board paths spelled as titles.
#include "vela/velaast/text.h"
#include "vela/velaexporter/export.h"
#include "vela/velagraph/urls.h"
#include "vela/velaparser/parser.h"

namespace vela::velaexporter {

namespace pretty_link_detail {

// The length test is strict, so the shortest path cut is 31 bytes, which becomes 10 + 3 + 10 = 23.
// Keep this at least twice kPathEndBytes, or the two kept ends would overlap.
constexpr size_t kLongPathBytes = 30;  // longer raw paths are shortened
constexpr size_t kPathEndBytes = 10;   // kept at each end

// The root's source label, else the board's name.
std::string BoardTitle(const velagraph::Graph& g) {
  const velagraph::Scalar& label = g.root->attributes().label;
  return label.map_key != nullptr ? label.value : g.name;
}

// Looks through layers, then scenarios, then steps, and the first board of that name wins. The
// result is borrowed from the graph; null means no match.
const velagraph::Graph* NestedBoard(const velagraph::Graph& g, std::string_view name) {
  for (const std::vector<velagraph::Graph*>* list : {&g.layers, &g.scenarios, &g.steps}) {
    for (const velagraph::Graph* board : *list) {
      if (board->name == name) return board;
    }
  }
  return nullptr;
}

}  // namespace pretty_link_detail

std::string ToPrettyLink(const velagraph::Graph& g, std::string_view link) {
  using namespace pretty_link_detail;
  if (std::optional<v2irizoz::URL> url = velagraph::ParseRequestURI(link)) {
    const std::string& raw = url->raw_path;
    if (!url->host.empty() && raw.size() > kLongPathBytes) {
      return url->scheme + "://" + url->host + raw.substr(0, kPathEndBytes) + "..." +
             raw.substr(raw.size() - kPathEndBytes);
    }
    return std::string(link);
  }
  auto key = velaparser::ParseKey(link);
  if (!key.ok()) return std::string(link);
  // Paths resolve from the root board, whichever board holds the link. The first element stands
  // for that root and its text is not compared with anything.
  const velagraph::Graph* board = g.RootBoard();
  std::vector<std::string> titles;
  bool first = true;
  for (const auto& part : (*key)->path) {
    std::string text = velaast::ScalarString(*part.Unbox());
    if (!first) {
      // A list keyword adds no title and leaves the board unchanged, so "root.layers.a" yields two
      // titles.
      if (text == "layers" || text == "scenarios" || text == "steps") continue;
      board = NestedBoard(*board, text);
      if (board == nullptr) return std::string(link);
    }
    first = false;
    titles.push_back(BoardTitle(*board));
  }
  if (titles.empty()) return std::string(link);
  std::string joined;
  for (const std::string& title : titles) {
    // One empty title anywhere discards the chain built so far: titles "" and "Alpha" give
    // "Alpha", not " > Alpha".
    if (title.empty()) return titles.back();
    if (!joined.empty()) joined += " > ";
    joined += title;
  }
  return joined;
}

}  // namespace vela::velaexporter
