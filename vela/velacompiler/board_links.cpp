// Links between boards: checked when a link is set, and links that name
// no board, or the board that holds them, removed once every board is
// compiled.
#include "base/text/utf8.h"
#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"

namespace vela::velacompiler {

namespace board_links_detail {

struct LinkURL {
  bool has_scheme = false;
  std::string path;
};

// The link read as a URL after its character references are decoded; none
// when it is not one.
std::optional<LinkURL> ParseLinkURL(std::string_view link) {
  auto parsed = internal::ParseURL(htmlentity::Unescape(std::string(link)));
  if (!parsed.ok()) return std::nullopt;
  return LinkURL{!parsed->scheme.empty(), parsed->opaque.empty() ? parsed->path : parsed->opaque};
}

bool HasUnicodeSpace(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    if (velaast::IsSpace(r.rune)) return true;
    i += r.width;
  }
  return false;
}

std::vector<velaast::NodePtr> Elements(const velaast::KeyPath& key) {
  std::vector<velaast::NodePtr> out;
  for (const auto& box : key.path) out.push_back(box.Unbox());
  return out;
}

// The board's path with the kind of every board on the way: what a link
// that names the board spells ("root", "scenarios", "sc", "steps", "s1").
std::vector<std::string> FullBoardPath(const velagraph::Graph& graph) {
  const velagraph::Graph* g = &graph;
  // A tween frame stands for its step.
  if (g->parent != nullptr) {
    const auto& frames = g->parent->tween_frames;
    if (std::find(frames.begin(), frames.end(), g) != frames.end()) g = g->parent;
  }
  std::vector<std::string> reversed;
  for (; g->parent != nullptr; g = g->parent) {
    reversed.push_back(g->name);
    const velagraph::Graph& p = *g->parent;
    auto holds = [&](const std::vector<velagraph::Graph*>& list) {
      return std::find(list.begin(), list.end(), g) != list.end();
    };
    reversed.push_back(holds(p.layers) ? "layers" : holds(p.scenarios) ? "scenarios" : "steps");
  }
  reversed.push_back("root");
  return {reversed.rbegin(), reversed.rend()};
}

// Whether the link stays on `object` of `graph`.
bool LinkStays(const velagraph::Graph& graph, std::string_view link) {
  auto key = velaparser::ParseKey(link);
  if (!key.ok()) return true;
  if (auto url = ParseLinkURL(link); url && (url->has_scheme || url->path.starts_with("/"))) {
    return true;
  }
  std::vector<velaast::NodePtr> elements = Elements(**key);
  if (elements.empty()) return true;
  std::string first = velaast::ScalarString(*elements.front());
  if (first != "root") {
    // Only what reads as a board path goes: a relative page link
    // ("docs/a.html") names no board and stays.
    std::string keyword = velaast::Keyword(*elements.front());
    return velaast::kBoardKeywords.count(keyword) == 0 && first != "_";
  }
  if (!internal::HasBoard(*graph.RootBoard(), elements)) return false;
  return velaast::StringIDA(**key) != FullBoardPath(graph);
}

}  // namespace board_links_detail

base::Error BoardLinkSyntax(std::string_view link) {
  size_t dot = link.find('.');
  if (dot == std::string_view::npos) return base::Error();
  std::string head(velaast::TrimSpace(link.substr(0, dot)));
  std::string lower = velaast::ToLower(head);
  if (lower != "layers" && lower != "scenarios" && lower != "steps" && head != "root" &&
      head != "_") {
    return base::Error();
  }
  auto key = velaparser::ParseKey(link);
  if (key.ok()) return base::Error();
  if (!board_links_detail::HasUnicodeSpace(link)) {
    auto url = board_links_detail::ParseLinkURL(link);
    if (url && (url->has_scheme || link.find_first_of("/?#") != std::string_view::npos)) {
      return base::Error();
    }
  }
  return key.error();
}

namespace internal {

bool HasBoard(const Graph& graph, std::span<const velaast::NodePtr> elements) {
  if (elements.empty()) return true;
  const velaast::Node& first = *elements.front();
  if (velaast::IsUnquoted(first) && velaast::ScalarString(first) == "root") {
    return HasBoard(graph, elements.subspan(1));
  }
  if (elements.size() == 1) return velaast::ScalarString(first) == graph.name;
  std::string keyword = velaast::Keyword(first);
  const std::vector<Graph*>* list = keyword == "layers"      ? &graph.layers
                                    : keyword == "scenarios" ? &graph.scenarios
                                    : keyword == "steps"     ? &graph.steps
                                                             : nullptr;
  if (list == nullptr) return false;
  std::string name = velaast::ScalarString(*elements[1]);
  for (const Graph* board : *list) {
    if (board->name == name) return HasBoard(*board, elements.subspan(2));
  }
  return false;
}

void Compiler::ValidateBoardLinks(Graph& graph) {
  // Copies of fields without links are passed over.
  auto runs = linkless_runs_.find(&graph);
  bool skip =
      runs != linkless_runs_.end() && OutsideRuns(graph.objects, runs->second, checked_objects_);
  const std::vector<Object*>& objects = skip ? checked_objects_ : graph.objects;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (Stopped()) return;
    if (i + kReadAhead < objects.size()) PrefetchObject(objects[i + kReadAhead]);
    if (i + kReadAhead / 2 < objects.size()) {
      __builtin_prefetch(&objects[i + kReadAhead / 2]->attributes().link);
    }
    Object* o = objects[i];
    const velagraph::OptionalScalar& link = o->attributes().link;
    if (!link.has_value()) continue;
    if (!board_links_detail::LinkStays(graph, link->value)) o->MutableAttributes().link.reset();
  }
  for (const auto* list : {&graph.layers, &graph.scenarios, &graph.steps, &graph.tween_frames}) {
    for (Graph* board : *list) {
      if (Stopped()) return;
      ValidateBoardLinks(*board);
    }
  }
}

}  // namespace internal
}  // namespace vela::velacompiler
