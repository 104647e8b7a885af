// The graph compiler's entry: the document parsed and compiled to IR, then
// every board compiled into its graph, messages gathered, board links
// checked, and every board's lists put in source order.
#include <algorithm>
#include <cassert>
#include <iterator>
#include <string_view>
#include <vector>

#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velagraph/source_order.h"
#include "vela/velair/internal.h"

namespace vela::velacompiler {

namespace compile_detail {

using internal::Compiler;
using velagraph::Graph;

base::Error CollectedErrors(const std::shared_ptr<velaparser::ParseError>& errors) {
  return base::Error::WithPayload(errors->Error(), errors, {velaparser::ErrParse});
}

base::Result<std::shared_ptr<Graph>> CompileIRContext(const base::Context& ctx,
                                                      const velaast::Ptr<velaast::Map>& ast,
                                                      const velair::CompileResult& ir,
                                                      internal::CopyCounts* copies) {
  if (base::Error e = ctx.Err()) return e;
  velair::Map* root_map = ir.root;
  Compiler c(ctx, ir.arena);
  c.set_copy_counts(copies);
  std::shared_ptr<Graph> root = velagraph::NewGraph();
  root->ast = ast;
  root->base_ast = ast;
  c.CompileBoard(*root, root_map);
  auto checked = [&]() -> base::Error {
    if (c.Stopped()) return c.stop_err();
    if (!c.errors()->Empty()) return CollectedErrors(c.errors());
    return base::Error();
  };
  if (base::Error e = checked()) return e;
  // A document without links leaves its objects unread here: at 10000
  // objects each check of one is a read far from the last.
  if (c.gave_links()) c.ValidateBoardLinks(*root);
  if (base::Error e = checked()) return e;
  return root;
}

GraphCompileResult CompileWith(std::string_view input_path, std::string_view text,
                               const GraphCompileOptions& options, bool share_boards,
                               internal::CopyCounts* copies = nullptr) {
  GraphCompileResult out;
  velaparser::ParseOptions parse_options;
  parse_options.utf16_positions = options.utf16_positions;
  velaparser::ParseOutput parsed =
      velaparser::ParseContext(options.ctx, input_path, text, parse_options);
  if (parsed.err) {
    out.err = parsed.err;
    return out;
  }
  velair::CompileOptions ir_options;
  ir_options.animate_duration = options.animate_duration;
  ir_options.animate_transitions = options.animate;
  ir_options.ctx = options.ctx;
  ir_options.utf16_pos = options.utf16_positions;
  ir_options.max_variable_expansion = options.max_variable_expansion;
  ir_options.max_glob_expansion = options.max_glob_expansion;
  ir_options.max_edge_expansion = options.max_edge_expansion;
  ir_options.max_edge_expansion_work = options.max_edge_expansion_work;
  ir_options.fs = options.fs;
  velair::CompileResult ir = share_boards
                                 ? velair::Compile(parsed.map, ir_options)
                                 : velair::internal::CompileWithoutSharing(parsed.map, ir_options);
  if (ir.err) {
    out.err = ir.err;
    return out;
  }
  auto graph = CompileIRContext(options.ctx, parsed.map, ir, copies);
  if (!graph.ok()) {
    out.err = graph.error();
    return out;
  }
  if (base::Error e = options.ctx.Err()) {
    out.err = e;
    return out;
  }
  std::shared_ptr<velagraph::Graph> root = *graph;
  root->fs = options.fs;
  if (base::Error e = options.ctx.Err()) {
    out.err = e;
    return out;
  }
  auto compiled_config = internal::CompileConfig(*ir.root);
  if (!compiled_config.ok()) {
    out.err = compiled_config.error();
    return out;
  }
  std::optional<v2irizoz::Config> config = std::move(*compiled_config);
  if (options.animate_duration.has_value()) {
    if (!config.has_value()) config.emplace();
    config->animate_duration = options.animate_duration;
  }
  if (base::Error e = options.ctx.Err()) {
    out.err = e;
    return out;
  }
  out.graph = std::move(root);
  out.config = std::move(config);
  return out;
}

}  // namespace compile_detail

GraphCompileResult Compile(std::string_view input_path, std::string_view text,
                           const GraphCompileOptions& options) {
  return compile_detail::CompileWith(input_path, text, options, true);
}

namespace internal {

GraphCompileResult CompileWithoutSharing(std::string_view input_path, std::string_view text,
                                         const GraphCompileOptions& options) {
  return compile_detail::CompileWith(input_path, text, options, false);
}

GraphCompileResult CompileCountingCopies(std::string_view input_path, std::string_view text,
                                         const GraphCompileOptions& options, CopyCounts& copies) {
  return compile_detail::CompileWith(input_path, text, options, true, &copies);
}

bool Compiler::ContextEnded() {
  if (base::Error e = ctx_.Err()) {
    stop_err_ = e;
    return true;
  }
  return false;
}

void Compiler::Record(velaast::Error e) {
  if (!errors_->errors_lookup.insert(e).second) return;
  errors_->errors.push_back(std::move(e));
}

void Compiler::CompileBoard(Graph& graph, velair::Map* map) {
  if (Stopped()) return;
  if (document_ == nullptr) document_ = &graph;
  assert(document_->store == graph.store);
  // The document's root map without boards is read as it stands; any other
  // board is read as a copy of its map would be (through a path rooted at
  // it), and paid for as that copy.
  const velair::Node* up = map->parent;
  bool in_place = up != nullptr && up->kind == velair::NodeKind::kField && up->parent == nullptr &&
                  !HasBoardFields(*map);
  // The document's root board, which copies nothing from a base, is paid
  // for once its own fields and edges are compiled, before its nested
  // boards: each top field's content is counted right after it is compiled,
  // while it is in the cache, rather than read once more from memory
  // first. The charges are the same, only their order changes, and a
  // refusal still ends the compile with the budget's error, ahead of any
  // message the board's compile found.
  bool charge_after = !in_place && graph.parent == nullptr;
  if (!in_place && !charge_after) {
    if (base::Error e = velair::ReserveVariableExpansionCopy(ctx_, map)) {
      stop_err_ = e;
      return;
    }
  }
  BeginBoardReuse(graph, *map);
  // Its top edges at least: the board's edge numbering then counts them in
  // a table made once.
  graph.ExpectEdges(map->edges.size());
  // And its top fields, most of which name a child of its root.
  graph.root->MutableChildren().reserve(map->fields.size());
  NodePath path(map);
  counted_board_ = charge_after ? map : nullptr;
  // The document's root board, which copies nothing, checks its top
  // fields' keys as it compiles them.
  early_keys_map_ = graph.parent == nullptr ? map : nullptr;
  early_keys_hold_ = early_keys_map_ != nullptr;
  early_keys_.clear();
  early_key_errors_.reset();
  CompileMap(*graph.root, path);
  counted_board_ = nullptr;
  if (Stopped()) return;
  if (charge_after) {
    if (base::Error e = velair::ReserveVariableExpansionCopy(ctx_, map)) {
      stop_err_ = e;
      return;
    }
  }
  // Apart from the checks: they read other objects' default shapes.
  SetDefaultShapes(graph);
  if (Stopped()) return;
  ValidateBoard(graph, map);
  if (Stopped()) return;
  // Kept for the link checks, which run once every board is compiled.
  if (!linkless_objects_.empty()) linkless_runs_[&graph] = std::move(linkless_objects_);
  CompileLegend(graph, path);
  if (Stopped()) return;
  SortBySource(graph);
  // The board's edges are all made: its table of equivalent-edge counts is
  // dropped (one asked for later is counted afresh from the edges, as after
  // any other change to the list), so that the boards compiled next reuse
  // its memory while it is still in the cache; a large board's table takes
  // some hundreds of KB.
  graph.edge_counts.reset();
  // The three fields found in one walk over the board's fields, which a
  // large board's compile has long left.
  static constexpr std::string_view kKinds[] = {"layers", "scenarios", "steps"};
  velair::Field* groups[std::size(kKinds)];
  KeywordFields(*velair::RootMap(path), kKinds, groups);
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    CompileBoardsField(graph, path, kKinds[k], groups[k]);
    if (Stopped()) return;
  }
  if (!graph.layers.empty() || !graph.scenarios.empty() || !graph.steps.empty()) {
    if (base::Error e = velair::ReserveVariableExpansionCopy(ctx_, map)) {
      stop_err_ = e;
      return;
    }
    // The board declares nothing but nested boards: its fields without
    // them, and its edges, are none.
    bool only_boards =
        map->edges.empty() && std::all_of(map->fields.begin(), map->fields.end(),
                                          [](velair::Field* f) { return IsBoardKeyword(*f); });
    if (only_boards) graph.is_folder_only = true;
  }
  if (graph.objects.empty()) graph.is_folder_only = true;
}

// A nested board that inherits its base's objects keeps their first
// references, so an unchanged step lists them exactly as its base does. Left
// in creation order, a container's inner edges (made as its map is read)
// would come ahead of outer edges written above them, and an unchanged step
// would be laid out and exported differently from its base. Done as soon as
// the board is compiled, while its records are still in the cache: nothing
// the compile does after reads the order of its lists, but the link checks'
// runs of copies, of which only those the sort left whole are kept. The
// copies of a record in several boards share its references, so each
// position is read from the syntax once; records are never freed, and a
// compiled board's never written, while the compile lasts, so a list's
// address keeps naming the same references.
void Compiler::SortBySource(Graph& graph) {
  auto runs = linkless_runs_.find(&graph);
  // The copies of each run, to see which runs still hold them once sorted:
  // the sort may move other objects in between copies made out of source
  // order and leave the first and last copy in place.
  run_copies_.clear();
  if (runs != linkless_runs_.end()) {
    for (const RecordRun& run : runs->second) {
      if (run.first + run.count > graph.objects.size()) continue;
      auto first = graph.objects.begin() + static_cast<ptrdiff_t>(run.first);
      run_copies_.insert(run_copies_.end(), first, first + static_cast<ptrdiff_t>(run.count));
    }
  }
  velagraph::SortObjectsByAST(graph, source_positions_, &object_positions_);
  velagraph::SortEdgesByAST(graph, source_positions_, &edge_positions_);
  if (runs == linkless_runs_.end()) return;
  std::vector<RecordRun> whole;
  size_t at = 0;
  for (const RecordRun& run : runs->second) {
    if (run.first + run.count > graph.objects.size()) continue;
    auto copies = run_copies_.begin() + static_cast<ptrdiff_t>(at);
    at += run.count;
    if (std::equal(copies, copies + static_cast<ptrdiff_t>(run.count),
                   graph.objects.begin() + static_cast<ptrdiff_t>(run.first))) {
      whole.push_back(run);
    }
  }
  if (whole.empty()) {
    linkless_runs_.erase(runs);
  } else {
    runs->second = std::move(whole);
  }
}

void Compiler::CompileBoardsField(Graph& graph, NodePath& path, std::string_view kind,
                                  velair::Field* group) {
  if (Stopped()) return;
  velair::Map* board_map = velair::RootMap(path);
  if (group == nullptr || group->map() == nullptr) return;
  std::vector<Graph*> Graph::*list = kind == "layers"      ? &Graph::layers
                                     : kind == "scenarios" ? &Graph::scenarios
                                                           : &Graph::steps;
  BoardSearch search;  // the group's statements in the base, read once
  for (velair::Field* f : group->map()->fields) {
    if (Stopped()) return;
    velair::Map* m = f->map();
    if (m == nullptr) m = board_map->arena()->New<velair::Map>();
    std::string name = NameOf(*f);
    if (graph.GetBoard(name) != nullptr) {
      Errorf(*FirstReferenceNode(*f), "board name %v already used by another board", name);
      continue;
    }
    Graph* board = graph.NewGraph();
    board->parent = &graph;
    // A scenario or a step starts from its base's objects and edges, about
    // as many as this board holds, inner edges too (its top edges alone
    // undercount them): room for them is made before they are numbered,
    // and in its lists, which would otherwise grow step by step.
    if (list != &Graph::layers) {
      board->ExpectEdges(graph.edges.size());
      board->objects.reserve(graph.objects.size());
      board->edges.reserve(graph.edges.size());
    }
    // Built when asked: most boards' content is never read again.
    board->ast_source = [ir = ir_, m] { return velaast::NodeAs<velaast::Map>(m->AST()); };
    if (graph.base_ast != nullptr) board->base_ast = FindFieldAST(graph.base_ast, f, search);
    CompileBoard(*board, m);
    if (Stopped()) return;
    if (f->primary != nullptr)
      CompileLabel(board->root->MutableAttributes(), f->primary, PrimaryKey(*f), board->root);
    board->name = name;
    (graph.*list).push_back(board);
    if (kind != "steps" || f->map() == nullptr) continue;
    board->tween_duration_ms = m->tween_duration_ms().value_or(0);
    for (velair::Map* frame_map : m->tween_frames()) {
      if (Stopped()) return;
      Graph* frame = board->NewGraph();
      frame->parent = board;
      frame->name = board->name;
      frame->ast_source = board->ast_source;
      frame->base_ast = board->base_ast;
      CompileBoard(*frame, frame_map);
      if (f->primary != nullptr)
        CompileLabel(frame->root->MutableAttributes(), f->primary, PrimaryKey(*f), frame->root);
      board->tween_frames.push_back(frame);
    }
  }
}

namespace compile_detail_ast {

// A statement of one key part that names `name` as a board field would.
bool NamesBoard(const velaast::Key& key, std::string_view name) {
  if (key.key == nullptr || !key.edges.empty() || key.key->path.size() != 1) return false;
  const velaast::NodePtr& part = key.key->path[0].Unbox();
  if (part == nullptr) return false;
  std::string text = velaast::ScalarString(*part);
  if (velair::FoldString(text) != velair::FoldString(name)) return false;
  // A keyword matches only the same keyword written unquoted.
  std::string keyword = velaast::Keyword(*part);
  std::string want = velaast::kReservedKeywords.count(velaast::ToLower(name)) != 0
                         ? velaast::ToLower(name)
                         : std::string();
  return keyword == want;
}

// The map of a board statement; one written without a map is given an
// empty one (an imported one holds the import, spread), kept in the
// statement for the next search.
velaast::Ptr<velaast::Map> BoardMapOf(velaast::Key& key) {
  auto inner = key.value.As<velaast::Map>();
  if (inner != nullptr) return inner;
  inner = velaast::MakeNode<velaast::Map>();
  velaast::Range empty;
  (void)empty.UnmarshalText(",1:0:0-1:0:0");
  inner->range.Set(empty);
  if (auto import = key.value.As<velaast::Import>()) {
    auto spread = velaast::MakeNode<velaast::Import>();
    spread->range.Set(empty);
    spread->pre = import->pre;
    spread->path = import->path;
    spread->spread = true;
    inner->nodes.push_back(velaast::MapNodeBox(spread));
  }
  key.value = velaast::ValueBox(inner);
  return inner;
}

// The statement at `i` of `map` when it names `name` as a board field.
velaast::Key* BoardStatement(const velaast::Map& map, size_t i, std::string_view name) {
  // Read in place: a handle taken of every statement of a large board
  // would count each one.
  velaast::Node* node = map.nodes[i].Unbox().get();
  if (node == nullptr || node->kind() != velaast::Key::kKind) return nullptr;
  auto* key = static_cast<velaast::Key*>(node);
  return NamesBoard(*key, name) ? key : nullptr;
}

velaast::Ptr<velaast::Map> Find(const velaast::Ptr<velaast::Map>& map,
                                std::span<const std::string> names) {
  if (names.empty()) return map;
  for (size_t i = 0; i < map->nodes.size(); ++i) {
    velaast::Key* key = BoardStatement(*map, i, names.front());
    if (key == nullptr) continue;
    if (auto found = Find(BoardMapOf(*key), names.subspan(1))) return found;
  }
  return nullptr;
}

}  // namespace compile_detail_ast

velaast::Ptr<velaast::Map> BoardSearch::Find(const velaast::Ptr<velaast::Map>& base,
                                             std::span<const std::string> names) {
  if (names.empty()) return base;
  if (base.get() != base_ || names.front() != name_) {
    base_ = base.get();
    name_ = names.front();
    next_ = 0;
    maps_.clear();
  }
  // The maps of the statements passed before, in order, then the
  // statements after them: what a search from the first statement meets.
  for (const auto& map : maps_) {
    if (auto found = compile_detail_ast::Find(map, names.subspan(1))) return found;
  }
  while (next_ < base->nodes.size()) {
    velaast::Key* key = compile_detail_ast::BoardStatement(*base, next_++, name_);
    if (key == nullptr) continue;
    maps_.push_back(compile_detail_ast::BoardMapOf(*key));
    if (auto found = compile_detail_ast::Find(maps_.back(), names.subspan(1))) return found;
  }
  return nullptr;
}

velaast::Ptr<velaast::Map> FindFieldAST(const velaast::Ptr<velaast::Map>& base,
                                        const velair::Field* board_field, BoardSearch& search) {
  std::vector<std::string> names;
  for (const velair::Field* f = board_field; f != nullptr; f = velair::ParentField(f)) {
    names.insert(names.begin(), NameOf(*f));
    if (velair::NodeBoardKind(f).empty()) break;
  }
  return search.Find(base, names);
}

}  // namespace internal
}  // namespace vela::velacompiler
