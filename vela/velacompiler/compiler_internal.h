#pragma once
// The state of one graph compile, shared by every board of the document,
// and the passes' entry points. Not part of the public API.
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format/format.h"
#include "vela/velaast/keywords.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velagraph/copies.h"
#include "vela/velagraph/edge_copy.h"
#include "vela/velagraph/source_order.h"
#include "vela/velagraph/urls.h"
#include "vela/velair/node_path.h"
#include "vela/velaparser/parser.h"

namespace vela::velacompiler::internal {

using velagraph::Attributes;
using velagraph::Graph;
using velagraph::Object;
using velair::NodePath;

// What a compile copied from earlier boards instead of compiling again.
struct CopyCounts {
  size_t fields = 0;   // top fields, each with its subtree
  size_t objects = 0;  // objects of those
  size_t edges = 0;    // top edges
};

// A run of records of a board's objects or edges, as places in its list,
// with the first and last record, to see that the list still holds them
// there.
struct RecordRun {
  size_t first = 0;
  size_t count = 0;
  const void* first_record = nullptr;
  const void* last_record = nullptr;
};

class Compiler {
 public:
  // `ir`: the arena of the IR compiled, kept by boards that build their
  // content's syntax from it later (Graph::ast_source).
  explicit Compiler(const base::Context& ctx, std::shared_ptr<velair::Arena> ir = nullptr)
      : ctx_(ctx), can_be_done_(ctx.CanBeDone()), ir_(std::move(ir)) {}

  // Whether the compile has stopped: a budget ran out or the context ended
  // (noticed here, and kept). Asked before every field and object, so the
  // usual answer takes no call.
  bool Stopped() { return stop_err_ || (can_be_done_ && ContextEnded()); }
  // Records a message at `node` unless the same range and text is there.
  template <typename... Args>
  void Errorf(const velaast::Node& node, std::string_view tmpl, const Args&... args) {
    Record(velaparser::Errorf(node, tmpl, args...));
  }
  void Record(velaast::Error e);

  const std::shared_ptr<velaparser::ParseError>& errors() const { return errors_; }
  const base::Error& stop_err() const { return stop_err_; }

  // Boards.
  void CompileBoard(Graph& graph, velair::Map* map);
  // The boards of `kind` that `group` (the board's field of that name, or
  // null) holds.
  void CompileBoardsField(Graph& graph, NodePath& path, std::string_view kind,
                          velair::Field* group);
  void ValidateBoardLinks(Graph& graph);
  // Whether CompileReserved gave any record a link: without one, no board
  // holds a link for ValidateBoardLinks to check.
  bool gave_links() const { return gave_links_; }
  // Puts the board's objects and edges in source order (Graph::SortObjectsByAST).
  void SortBySource(Graph& graph);

  // Maps, fields and edges of one board, walked through `path` (its last
  // node is the map or field compiled).
  void CompileMap(Object& object, NodePath& path);
  void CompileField(Object& object, NodePath& path);
  // `labelled` is the object whose label it is, marked as set by the
  // source; null for an edge's or an arrowhead's.
  void CompileLabel(Attributes& attributes, const velair::Scalar* primary,
                    const velaast::Node* primary_key, const Object* labelled);
  void CompileEdge(Object& object, velair::Edge* edge, NodePath& path);
  void CompileEdgeMap(velagraph::Edge& edge, NodePath& path);
  void CompileEdgeField(velagraph::Edge& edge, velair::Field* field);
  void CompileArrowheads(velagraph::Edge& edge, velair::Field* field);

  // Reserved keywords and styles. `field`'s keyword is a simple reserved
  // keyword; "vars" and "elk-layer-constraint" reach it only for edges and
  // arrowheads.
  void CompileReserved(Attributes& attributes, velair::Field* field, const Object* labelled);
  void CompilePosition(Attributes& attributes, velair::Field* field);
  void CompileStyle(velagraph::Style& style, velair::Map* map);
  void CompileStyleField(velagraph::Style& style, velair::Field* field);
  // Checks of a compiled board `map` was compiled into, once its objects
  // have their default shapes; they report and change nothing. The
  // objects are walked once and the edges once, and the messages come in
  // the order of the checks: grid sizes, keys (while the document has no
  // message), labels, near keys, edges entering their own special
  // container, label and icon positions.
  void ValidateBoard(Graph& graph, velair::Map* map);
  // The keys of `map`'s fields, compiled into `object`; `copied` are
  // fields of `map` copied whole into this board (CopyField), in the order
  // of its fields, passed over unread unless `object` is an image.
  void ValidateKeys(Object& object, velair::Map* map,
                    std::span<const velair::Field* const> copied = {});
  void ValidateKey(Object& object, velair::Field* field);
  // The document's root board checks the keys of a top field that names an
  // object as soon as the field is compiled, while what the checks read is
  // in the cache, and keeps the messages for ValidateBoard, which gives
  // them in the order of the fields, or drops them. They stand for the
  // checks run then while the board's compile changes nothing they read:
  // its root has no shape of its own and no top field names an object that
  // another made before it (KeepEarlyKeys); else ValidateBoard checks every
  // key itself.
  void CheckTopFieldKeys(Object& root, velair::Field* field);
  bool KeepEarlyKeys(const velair::Map* map) const {
    return early_keys_map_ == map && early_keys_hold_;
  }
  void ValidateTopKeys(Object& root, velair::Map* map);

  // Objects without a shape get the one their content implies: every
  // object of `graph` but the copies (SetDefaultShapes), or one object
  // whose parent and content are as they stay (SetDefaultShape).
  void SetDefaultShapes(Graph& graph);
  void SetDefaultShape(Object& o);
  // The shape SetDefaultShape gives `o` when it has none.
  static const char* DefaultShape(const Object& o);
  // Reports a Markdown text that does not render, or renders to HTML that
  // is not well formed, at `at`.
  void CheckMarkdown(std::string_view markdown, const velaast::Node* at);
  // The statement `node` is, when it is one, as the document's records
  // hold it (Graph::KeepSyntax).
  velagraph::SyntaxHandle<velaast::Key> KeyOf(const velaast::Node* node);
  // `node` as the document's records hold it.
  template <typename T>
  velagraph::SyntaxHandle<T> Kept(T* node) {
    if (document_ == nullptr) return velagraph::SyntaxHandle<T>(velaast::ShareNode(node));
    return document_->KeepSyntax(node);
  }

  // Classes: the field under "classes" that defines `name` for the board
  // that `path` walks, when it has a map.
  velair::Field* ClassField(const NodePath& path, std::string_view name);
  bool BeginClass(const velair::Field* class_field, std::string_view name, velair::Map* map);
  void EndClass(velair::Map* map) { active_classes_.erase(map); }
  // Applies the classes a "class" field names to `object` (or, with
  // `edge`, to the edge); false when the compile stopped.
  bool ApplyClasses(Object* object, velagraph::Edge* edge, NodePath& path);

  // Rows of "class" and "sql_table" shapes; the children become rows and
  // leave the board.
  void CompileClass(Object& object);
  void CompileSQLTable(Object& object);
  // The board's legend from vars.vela-legend of the map `path` ends at.
  void CompileLegend(Graph& graph, NodePath& path);

  // Boards that share a subtree unchanged with a board compiled before
  // (board_reuse.cpp). BeginBoardReuse starts a board: whether what it
  // compiles is kept for later boards, and no copies made yet. At the top
  // of a board's map, a field that names an object (the path's last node)
  // and an edge are compiled, or copied from what an earlier board
  // compiled of the very same IR nodes when nothing the compile reads
  // differs; the copies equal what compiling would give.
  void BeginBoardReuse(Graph& graph, const velair::Map& map);
  void CompileTopField(Object& root, NodePath& path);
  void CompileTopEdge(Object& root, velair::Edge* edge, NodePath& path);
  void set_copy_counts(CopyCounts* counts) { copy_counts_ = counts; }

  // Objects whose label the source set (CompileLabel), as opposed to the id
  // standing in. Marked by object: attributes shared between boards move
  // when one of them is written.
  void MarkExplicitLabel(const Object* object) { explicit_labels_.push_back(object); }
  bool HasExplicitLabel(const Object* object);

 private:
  base::Context ctx_;
  bool can_be_done_;  // false: ctx_ never ends, so Stopped() need not ask it
  // ctx_ has ended; its error is kept as stop_err_.
  bool ContextEnded();
  std::shared_ptr<velair::Arena> ir_;
  // The first board compiled: every board of the document shares its
  // store, which keeps the syntax its records point at (Kept).
  Graph* document_ = nullptr;
  std::shared_ptr<velaparser::ParseError> errors_ = std::make_shared<velaparser::ParseError>();
  std::unordered_set<const velair::Map*> active_classes_;
  // Per board map (the map a path starts from): folded class name to the
  // class's map, built once.
  std::unordered_map<const velair::Map*, std::map<std::string, velair::Field*>> class_index_;
  // The marks in the order made, and a sorted copy of the first
  // `explicit_sorted_.size()` made, brought up to date when next asked:
  // marks are many, questions come only from class and table rows.
  std::vector<const Object*> explicit_labels_;
  std::vector<const Object*> explicit_sorted_;
  // Attributes borrowed from kept records, as SetDefaultShapes gave them a
  // shape in the first board that copied them: the boards copying the same
  // record share that result when they give it the same shape. Keyed by
  // the kept record's attributes, which live as long as the compile and
  // are never written.
  struct DefaultedShape {
    const char* shape = nullptr;
    base::CopyOnWrite<Attributes> attributes;
  };
  boost::unordered_flat_map<const Attributes*, DefaultedShape> defaulted_shapes_;
  size_t class_lookups_ = 0;  // ClassField calls

  // A top field's objects and edges as its compile left them, kept in a
  // graph of the compiler's own (copies of the board's records). The
  // fields are kept in the order compiled, and what copying one reads lies
  // in lists that hold every field's one after the other: boards built on
  // their base copy them in that order, reading each list in turn.
  struct SharedField {
    const velair::Field* field = nullptr;  // the field compiled
    // What SameField reads first of it, so that a field that shares its
    // name and statements is known without reading its record: the name,
    // whether it has a primary, and the list of its statements.
    const velaast::Node* name = nullptr;
    bool has_primary = false;
    const velair::FieldReference* references = nullptr;
    std::string root_shape;  // of the board's root when it was
    std::string id;          // the object's id, lower-cased
    // Its objects are kept_objects_[first, first + count), in the order
    // made; the top first. Its edges are kept_field_edges_[edges_at,
    // edges_at + edge_count).
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t edges_at = 0;
    uint32_t edge_count = 0;
    // Places among its objects, from kept_places_[places_at]: of those
    // whose label the source set, then of those without a shape, which
    // copies default.
    uint32_t places_at = 0;
    uint32_t labelled = 0;
    uint32_t unshaped = 0;
    velagraph::CopyLinks links;  // among objects and edges, in kept_links_
    // No board check can report on a copy of its objects or edges
    // (ObjectChecksQuiet, EdgeChecksQuiet of each).
    bool quiet = false;
    bool linkless = false;  // none of its objects has a link
    // The source positions of its objects and of its edges, which their
    // copies share; empty unless every one has a reference (a copy without
    // one may yet be given its position). In kept_positions_ and
    // kept_edge_positions_.
    std::span<const velagraph::SourcePositions::Known> positions;
    std::span<const velagraph::SourcePositions::Known> edge_positions;
  };
  // A top edge as compiled, between objects of kept fields.
  struct SharedEdge {
    const velair::Edge* ir = nullptr;  // the edge compiled
    velagraph::Edge* edge = nullptr;   // kept, as the fields' objects
    uint32_t src = 0;                  // its ends' places in kept_objects_
    uint32_t dst = 0;
    std::string root_shape;
    bool quiet = false;  // EdgeChecksQuiet
    // Its copies are numbered by ends_counts_[ends] (Graph::
    // AppendLentCopyEdge): no kept field's own edge joins its ends alike,
    // so a board's only edges joining their copies alike, while it counts
    // them apart, are copies of kept top edges of the same ends.
    bool counted_apart = false;
    uint32_t ends = 0;  // kept top edges joining the same kept objects alike share it
    std::optional<velagraph::SourcePositions::Known> position;
  };
  // The ends of the kept top edges (kept objects), numbered; the ends that
  // kept fields' own edges join; and how many copies of kept top edges of
  // each ends this board holds.
  boost::unordered_flat_map<velagraph::EdgeEnds, uint32_t, velagraph::EdgeEndsHash> kept_top_ends_;
  boost::unordered_flat_set<velagraph::EdgeEnds, velagraph::EdgeEndsHash> kept_field_ends_;
  std::vector<int> ends_counts_;
  // The positions the sorts of every board read, shared by copies.
  velagraph::SourcePositions source_positions_;
  CopyCounts* copy_counts_ = nullptr;
  bool keep_shared_ = false;
  std::shared_ptr<Graph> kept_;  // holds the kept copies
  // The kept fields in the order kept, the place of each by its map, and
  // the lists their places in them name.
  velagraph::CopyLinksPool kept_links_;
  velagraph::ListPool<velagraph::SourcePositions::Known> kept_positions_;
  velagraph::ListPool<velagraph::SourcePositions::Known> kept_edge_positions_;
  std::vector<velagraph::SourcePositions::Known> positions_found_;  // scratch of RecordField
  std::vector<velagraph::Edge*> kept_field_edges_;
  std::vector<uint32_t> kept_places_;
  std::vector<SharedField> shared_field_list_;
  boost::unordered_flat_map<const velair::Map*, uint32_t> shared_fields_;
  static_assert(std::is_nothrow_move_constructible_v<SharedField>);
  // Kept edges in the order kept, and the place of each by its IR edge.
  // Boards built on a base mostly hold its edges in its order: the one
  // after the last found is tried first (next_shared_edge_), so that a
  // board's edges are looked up one after the other, not in a table.
  std::vector<SharedEdge> shared_edges_;
  boost::unordered_flat_map<const velair::Edge*, uint32_t> shared_edge_at_;
  size_t next_shared_edge_ = 0;
  // Every kept object, fields' objects in the order kept: a kept object is
  // named by its place here.
  std::vector<Object*> kept_objects_;
  // A board's object to the place of its kept copy.
  boost::unordered_flat_map<const Object*, uint32_t> kept_of_;
  // This board's copy of each kept object, by place; null (or past the
  // end) for one not copied here. Filled as fields are copied, so an edge
  // between copies finds its ends without a search.
  std::vector<Object*> copy_of_;
  std::vector<Object*> copies_;  // scratch: the copies of one field's kept objects
  // The tops of the fields copied into this board. Their keys are not
  // checked again: the board they were kept from checked the same objects
  // (key checks run only while no message was made, so it checked them and
  // found nothing).
  boost::unordered_flat_set<const Object*> copied_tops_;
  // Their fields, in the order copied: the order of the board's fields.
  std::vector<const velair::Field*> copied_fields_;
  // Runs of this board's objects and edges that are copies no board check
  // can report on, in the order of the lists: ValidateBoard passes them
  // over.
  std::vector<RecordRun> quiet_objects_;
  std::vector<RecordRun> quiet_edges_;
  std::vector<Object*> checked_objects_;  // scratch: the objects ValidateBoard checks
  std::vector<velagraph::Edge*> checked_edges_;
  // Runs of this board's objects that are copies: SetDefaultShapes passes
  // them over (copies without a shape are given one as they are copied,
  // while their records are in the cache; the others have the shape their
  // kept record has).
  std::vector<RecordRun> copied_objects_;
  // Runs of copies without a link, this board's and then, once it is
  // checked, every board's: ValidateBoardLinks passes them over.
  std::vector<RecordRun> linkless_objects_;
  boost::unordered_flat_map<const Graph*, std::vector<RecordRun>> linkless_runs_;
  // Whether this compile gave any record a link (CompileReserved): every
  // record with one got it there or is a copy of one that did.
  bool gave_links_ = false;
  std::vector<Object*> run_copies_;  // scratch of SortBySource
  // The source positions of this board's kept records and copies, by
  // their places in its lists, for its sort.
  velagraph::KnownPositions<Object> object_positions_;
  velagraph::KnownPositions<velagraph::Edge> edge_positions_;
  bool RecordField(Object& root, const velair::Field& field, size_t objects_before,
                   size_t edges_before, size_t labels_before);
  bool CopyField(Object& root, const velair::Field& field);
  const SharedEdge* FindSharedEdge(const velair::Edge* edge);
  base::Error stop_err_;
  // The board whose charge for a copy waits until its fields are compiled:
  // each top field's content is counted for it as soon as it is compiled.
  velair::Map* counted_board_ = nullptr;
  // The early key checks of the board whose map this is (CheckTopFieldKeys):
  // whether they still stand, the messages found, and for each field
  // checked, in order, the end of its messages.
  const velair::Map* early_keys_map_ = nullptr;
  bool early_keys_hold_ = false;
  bool shapes_pending_ = false;  // checking keys before SetDefaultShapes
  std::shared_ptr<velaparser::ParseError> early_key_errors_;
  std::vector<std::pair<const velair::Field*, size_t>> early_keys_;
  // The last statement map found to stand at the top of its board (its
  // place in the board is empty): a reference made there is scoped to the
  // board's root, whichever board reads it. The IR does not change while
  // boards compile, so the answer holds for the whole compile.
  const velair::Map* top_scope_map_ = nullptr;
};

// The walks over a board's objects read each record once, far from the one
// read before: they ask for the record this many places ahead, and for the
// lines they read of its attributes half as far ahead, once it is in.
inline constexpr size_t kReadAhead = 8;
// Asks for the lines of `o` that hold its links and its attributes' handle.
inline void PrefetchObject(const Object* o) {
  __builtin_prefetch(o);
  __builtin_prefetch(reinterpret_cast<const char*>(o) + 64);
}

// Message positions of an IR field or edge.
const velaast::Node* ReferenceNode(const velair::Field& field);       // last reference
const velaast::Node* FirstReferenceNode(const velair::Field& field);  // first reference
const velaast::Node* PrimaryKey(const velair::Field& field);
const velaast::Node* PrimaryKey(const velair::Edge& edge);
const velaast::Node* FieldErrorNode(const velair::Field& field);

// A field name's text and keyword ("" for none, and for a quoted name);
// the keyword is a view of the keyword table, which lives as long as the
// program.
std::string NameOf(const velair::Field& field);
std::string_view KeywordOf(const velair::Field& field);
// Whether the field's name is a style keyword, a simple reserved one or a
// board's, read from the keyword's place in the table that the field keeps.
inline bool IsStyleKeyword(const velair::Field& field) {
  return velaast::KeywordIs(field.NameKeywordIndex(), velaast::kStyleKeyword);
}
inline bool IsSimpleKeyword(const velair::Field& field) {
  return velaast::KeywordIs(field.NameKeywordIndex(), velaast::kSimpleKeyword);
}
inline bool IsBoardKeyword(const velair::Field& field) {
  return velaast::KeywordIs(field.NameKeywordIndex(), velaast::kBoardKeyword);
}
// map.GetFieldByName(keyword) for a lower-case ASCII reserved keyword: the
// first field named by it unquoted, found without making a name node.
velair::Field* KeywordField(const velair::Map& map, std::string_view keyword);
// KeywordField(map, keywords[i]) into found[i] for each keyword, from one
// walk over the fields.
void KeywordFields(const velair::Map& map, std::span<const std::string_view> keywords,
                   std::span<velair::Field*> found);

// The root board's vars.vela-config as the diagram's settings; none when
// the document has no such map. Only theme overrides can fail.
base::Result<std::optional<v2irizoz::Config>> CompileConfig(const velair::Map& root);
// Theme colour overrides, checked; none for an absent or empty map. Fails
// with a ParseError of every bad code and colour.
base::Result<std::optional<v2irizoz::ThemeOverrides>> CompileThemeOverrides(const velair::Map* map);

// Whether the map has a layers, scenarios or steps field.
bool HasBoardFields(const velair::Map& map);

// Whether no check of ValidateBoard can report on an object with such
// attributes, whatever its shape, its place and its board; and on the edge,
// whose ends' places in their tree are all it depends on (so it holds for
// copies of the edge joining copies of its ends).
bool ObjectChecksQuiet(const Attributes& a);
bool EdgeChecksQuiet(const velagraph::Edge& e);

// The records of `all` outside `runs` (in list order, apart), in `out`;
// false, leaving `out` alone, when a run no longer holds the records it
// held.
template <typename T>
bool OutsideRuns(const std::vector<T*>& all, const std::vector<RecordRun>& runs,
                 std::vector<T*>& out) {
  for (const RecordRun& run : runs) {
    if (run.count == 0 || run.first + run.count > all.size() ||
        all[run.first] != run.first_record || all[run.first + run.count - 1] != run.last_record) {
      return false;
    }
  }
  out.clear();
  size_t at = 0;
  for (const RecordRun& run : runs) {
    out.insert(out.end(), all.begin() + static_cast<ptrdiff_t>(at),
               all.begin() + static_cast<ptrdiff_t>(run.first));
    at = run.first + run.count;
  }
  out.insert(out.end(), all.begin() + static_cast<ptrdiff_t>(at), all.end());
  return true;
}

using velagraph::IsAbsoluteURLWithHost;
using velagraph::ParseURL;

// The full language name of a block string's tag ("md" -> "markdown");
// other tags as written.
std::string LanguageOfTag(std::string_view tag);

// Class names compared without case.
std::string FoldClassName(std::string_view name);

// A search of boards' syntax maps by their names in one base map, for the
// boards of a group found one after another: the statements of the base
// that name the first name are read once, as far as a search has gone,
// and their maps kept. Answers what a search from the base's first
// statement would, statements made given a map included. Holds the base
// by address: used while the base is kept, for one base at a time.
class BoardSearch {
 public:
  velaast::Ptr<velaast::Map> Find(const velaast::Ptr<velaast::Map>& base,
                                  std::span<const std::string> names);

 private:
  const velaast::Map* base_ = nullptr;
  std::string name_;
  size_t next_ = 0;                               // the base's statements before it are passed
  std::vector<velaast::Ptr<velaast::Map>> maps_;  // of those naming name_
};

// The syntax map of a nested board as written in `base`, found by the
// names from the board field up through its groups; the search gives a
// board written without a map an empty one.
velaast::Ptr<velaast::Map> FindFieldAST(const velaast::Ptr<velaast::Map>& base,
                                        const velair::Field* board_field, BoardSearch& search);

// Whether `graph` holds the board the key elements name.
bool HasBoard(const Graph& graph, std::span<const velaast::NodePtr> elements);

// Compile over an IR whose boards copy their bases whole
// (velair::internal::CompileWithoutSharing): what Compile must give.
GraphCompileResult CompileWithoutSharing(std::string_view input_path, std::string_view text,
                                         const GraphCompileOptions& options);
// Compile, counting what was copied from earlier boards.
GraphCompileResult CompileCountingCopies(std::string_view input_path, std::string_view text,
                                         const GraphCompileOptions& options, CopyCounts& copies);

}  // namespace vela::velacompiler::internal
