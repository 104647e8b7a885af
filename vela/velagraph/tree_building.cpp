// Building a board's object tree from key paths, recording references,
// connecting edges and finding the edges of indexed statements, and the
// board's lists put in source order.
#include <algorithm>
#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cassert>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/copies.h"
#include "vela/velagraph/edge_copy.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/source_order.h"
#include "vela/velaparser/parser.h"

namespace vela::velagraph {

namespace tree_building_detail {

// Parts of each end's path whose keywords Connect keeps on the stack; a
// longer path's are kept on the heap.
constexpr size_t kConnectKeywordsKept = 8;

bool IsUnderscore(const velaast::Node& part) {
  return velaast::IsUnquoted(part) && velaast::ScalarStringView(part) == "_";
}

// Most parts name no keyword: the table is searched only for one that does.
bool IsBoardKeyword(std::string_view keyword) {
  return !keyword.empty() && velaast::kBoardKeywords.count(keyword) != 0;
}

// Inside a sequence diagram a name that the diagram's own children carry
// means that child: the diagram to search from, or null.
Object* SequenceScopeFor(const Object* from, std::string_view first_id) {
  Object* seq = from->OuterSequenceDiagram();
  if (seq == nullptr) return nullptr;
  for (const Object* child : seq->children_array()) {
    if (child->id() == first_id) return seq;
  }
  return nullptr;
}

// The first of `parts` walked from `at` as EnsureChild walks it, dropped
// from `parts`: the object it names, and in `down` whether that is `at`'s
// child of that name (the walk went one level down from `at`). `keyword`
// is the part's (velaast::KeywordView), known to the caller.
Object* EnsureChildPart(Object* at, std::span<const velaast::NodePtr>& parts,
                        std::string_view keyword, bool& down);

// Walks the parts one at a time, stopping at a class or a table: a part
// after one names a row, and the edge attaches to the shape itself. The
// object the last part reaches ends the walk either way, and its shape is
// not read: in a large board it is mostly an object made long before. In
// `below`, whether each part went one level down from the object before
// it, so that the end lies as far below `from` as there are parts.
// `keywords` holds each part's keyword.
Object* EnsureChildEdge(Object* from, std::span<const velaast::NodePtr> parts,
                        std::span<const std::string_view> keywords, bool& below) {
  Object* at = from;
  below = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Each part on its own, as a key of one part.
    std::span<const velaast::NodePtr> part = parts.subspan(i, 1);
    bool down = false;
    at = EnsureChildPart(at, part, keywords[i], down);
    below = below && down;
    if (i + 1 == parts.size()) break;
    const std::string& shape = at->attributes().shape.value;
    if (shape == "class" || shape == "sql_table") {
      below = false;
      break;
    }
  }
  return at;
}

// The index of the first column named `name`, when `parts` reach below
// the table `end` (from `from`).
std::optional<int> TableColumnIndex(const Object* from, const Object* end,
                                    std::span<const velaast::NodePtr> parts) {
  if (end->attributes().shape.value != "sql_table" || !end->sql_table().has_value() ||
      !end->sql_table()->columns.has_value() || parts.empty()) {
    return std::nullopt;
  }
  if (end->AbsIDArray().size() >= parts.size() + from->AbsIDArray().size()) return std::nullopt;
  std::string name = velaast::ScalarString(*parts.back());
  const auto& columns = *end->sql_table()->columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name.label == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

// The absolute id an edge statement's end names from `scope`.
std::optional<std::string> EndID(const velaast::KeyPath& key, Object* scope) {
  auto resolved = ResolveUnderscoreKey(GraphKey(key, false), scope);
  if (!resolved.ok()) return std::nullopt;
  auto& [object, rest] = *resolved;
  std::string id = object->parent() == nullptr ? "" : object->AbsID();
  for (const std::string& part : rest) {
    if (!id.empty()) id += '.';
    id += part;
  }
  return id;
}

bool SameID(std::string_view a, std::string_view b) {
  return a == b || velair::FoldString(a) == velair::FoldString(b);
}

// Orders `items` by merging its runs in order, the first two, then that and
// the next, ...; false (and `items` untouched) when they are more than
// kMaxRuns, which a sort does better. `before` is a strict weak order.
template <typename Item, typename Before>
bool MergeRuns(std::vector<Item>& items, Before before) {
  constexpr size_t kMaxRuns = 8;
  size_t ends[kMaxRuns];
  size_t runs = 0;
  for (size_t i = 1; i <= items.size(); ++i) {
    if (i < items.size() && !before(items[i], items[i - 1])) continue;
    if (runs == kMaxRuns) return false;
    ends[runs++] = i;
  }
  for (size_t r = 1; r < runs; ++r) {
    std::inplace_merge(items.begin(), items.begin() + static_cast<ptrdiff_t>(ends[r - 1]),
                       items.begin() + static_cast<ptrdiff_t>(ends[r]), before);
  }
  return true;
}

// One entry of a list being put in source order: the record and its
// source position when it has one. Its place in the list is its place
// among the entries, which the merges and the stable sort keep for equal
// positions; 24 bytes, as the sort moves entries about.
template <typename T>
struct SourceItem {
  T* item = nullptr;
  bool positioned = false;
  velaast::Position start;
};
static_assert(sizeof(SourceItem<Object>) == 24, "a sort entry holds no more than it needs");

// Source order of two positions: byte offset when both are known and
// differ, else line, else column. Where every offset is known this is
// (byte, line, column) in turn; where some are unknown, (line, column,
// byte), which orders any two positions of one text alike. Either is a
// strict weak order, as a sort needs, which the rule mixing the two is not.
// The second differs from the byte rule for two positions with known
// offsets in different texts, whose lines and offsets may disagree: the
// parser gives every position its offset, so only positions made by hand
// lack one.
bool StartsBefore(const velaast::Position& a, const velaast::Position& b) {
  if (a.byte != b.byte) return a.byte < b.byte;
  if (a.line != b.line) return a.line < b.line;
  return a.column < b.column;
}
template <typename T>
bool ByteFirst(const SourceItem<T>& a, const SourceItem<T>& b) {
  return StartsBefore(a.start, b.start);
}
template <typename T>
bool LineFirst(const SourceItem<T>& a, const SourceItem<T>& b) {
  if (a.start.line != b.start.line) return a.start.line < b.start.line;
  if (a.start.column != b.start.column) return a.start.column < b.start.column;
  return a.start.byte < b.start.byte;
}

// Puts `list` in the order of `items` (one for each entry, in list order):
// entries without a position keep their places in the list, and those
// with one fill the other places in source order, equal positions in list
// order. Comparing an entry without a position to any other by list place
// and two positioned ones by position orders a list exactly so whenever
// some order agrees with every such comparison; when none does (an
// unpositioned entry between two positioned ones in reverse source order)
// the positioned ones still come out in source order.
template <typename T>
void SortBySource(std::vector<T*>& list, std::vector<SourceItem<T>>& items) {
  size_t positioned = 0;
  bool bytes_known = true;  // every positioned item has its byte offset
  for (const SourceItem<T>& item : items) {
    if (!item.positioned) continue;
    ++positioned;
    bytes_known = bytes_known && item.start.byte != -1;
  }
  std::vector<SourceItem<T>> moving;
  std::vector<SourceItem<T>>* sorted = &items;
  if (positioned != items.size()) {
    moving.reserve(positioned);
    for (const SourceItem<T>& item : items) {
      if (item.positioned) moving.push_back(item);
    }
    sorted = &moving;
  }
  // Boards are mostly built in source order already, or of a few runs in
  // order (a container's inner edges are made as its map is read, ahead of
  // the edges around it): merging the runs in turn, each stably, orders
  // them as the sort would.
  if (!bytes_known) {
    std::stable_sort(sorted->begin(), sorted->end(), LineFirst<T>);
  } else if (!MergeRuns(*sorted, ByteFirst<T>)) {
    std::stable_sort(sorted->begin(), sorted->end(), ByteFirst<T>);
  }
  size_t next = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    list[i] = items[i].positioned ? (*sorted)[next++].item : items[i].item;
  }
}

// The entries of `list`, unpositioned as yet.
template <typename T>
std::vector<SourceItem<T>> SourceItems(const std::vector<T*>& list) {
  std::vector<SourceItem<T>> items(list.size());
  for (size_t i = 0; i < list.size(); ++i) items[i].item = list[i];
  return items;
}

bool IsNull(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string_view null_text = "null";
  return std::equal(text.begin(), text.end(), null_text.begin(), null_text.end(),
                    [&](char a, char b) { return lower(a) == b; });
}

bool HasUpperAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An id of letters, digits and underscores only: read as a key, it is one
// unquoted part of the same text.
bool PlainId(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace tree_building_detail

Object* Object::NewObject(std::string new_id) {
  Object* o = graph()->MakeObject();
  o->SetId(std::move(new_id));
  if (tree_building_detail::PlainId(o->id())) {
    o->SetIdVal(o->id());  // what reading it as a key would give
  } else {
    auto key = velaparser::ParseKey(o->id());
    o->SetIdVal(key.ok() && !(*key)->path.empty() ? velaast::ScalarString(*(*key)->path[0].Unbox())
                                                  : o->id());
  }
  o->MutableAttributes().label.value = o->id_val();
  o->SetParent(this);
  MutableChildren()[velaast::ToLower(o->id())] = o;
  MutableChildrenArray().push_back(o);
  graph()->objects.push_back(o);
  return o;
}

namespace tree_building_detail {

Object* EnsureChildPart(Object* at, std::span<const velaast::NodePtr>& parts,
                        std::string_view keyword, bool& down) {
  down = false;
  const velaast::NodePtr& part = parts.front();
  const velaast::Node& first = *part;
  parts = parts.subspan(1);
  std::string_view text = velaast::ScalarStringView(first);
  bool moved = false;
  if (Object* seq = SequenceScopeFor(at, text); seq != nullptr && at->id() != text) {
    at = seq;
    moved = true;
  }
  bool board_keyword = IsBoardKeyword(keyword) && at->parent() != nullptr;
  if (parts.empty() && !keyword.empty() && !board_keyword && keyword != "style") return at;
  if (IsUnderscore(first)) {
    // At the root there is no parent: the rest is looked up from there.
    return at->parent() != nullptr ? at->parent() : at;
  }
  // An unquoted plain id (a keyword among them) is its own lower-cased
  // key, most often the text itself; "null" is written quoted.
  std::string lowered;
  std::string_view key;
  bool plain = !board_keyword && velaast::IsUnquoted(first) && PlainId(text) && !IsNull(text);
  std::string child_id;
  if (plain) {
    key = HasUpperAscii(text) ? (lowered = LowerAscii(text)) : text;
  } else {
    child_id = board_keyword ? std::string(text) : ObjectID(part);
    key = lowered = velaast::ToLower(child_id);
  }
  down = !moved;
  auto it = at->children().find(key);
  if (it != at->children().end()) return it->second;
  // A plain id prints as it is, a keyword in lower case (ObjectID).
  return at->NewObject(plain ? std::string(keyword.empty() ? text : keyword) : std::move(child_id));
}

}  // namespace tree_building_detail

Object* Object::EnsureChild(std::span<const velaast::NodePtr> parts) {
  Object* at = this;
  bool down = false;
  while (!parts.empty()) {
    std::string_view keyword = velaast::KeywordView(*parts.front());
    at = tree_building_detail::EnsureChildPart(at, parts, keyword, down);
  }
  return at;
}

base::Result<std::pair<Object*, std::vector<std::string>>> ResolveUnderscoreKey(
    const std::vector<std::string>& ids, Object* scope) {
  if (!ids.empty() && scope != nullptr && !scope->IsSequenceDiagram()) {
    if (Object* seq = tree_building_detail::SequenceScopeFor(scope, ids.front())) scope = seq;
  }
  Object* at = scope;
  size_t i = 0;
  for (; i < ids.size() && ids[i] == "_"; ++i) {
    if (at == nullptr || at->parent() == nullptr) {
      return base::Error::New("parent \"_\" cannot be used in the root scope");
    }
    if (i + 1 == ids.size()) return base::Error::New("invalid use of parent \"_\"");
    at = at->parent();
  }
  for (size_t j = i; j < ids.size(); ++j) {
    if (ids[j] == "_") {
      return base::Error::New(
          "parent \"_\" can only be used in the beginning of paths, e.g. \"_.x\"");
    }
  }
  return std::make_pair(
      at, std::vector<std::string>(ids.begin() + static_cast<ptrdiff_t>(i), ids.end()));
}

void Object::AppendReferences(const std::vector<std::string>& ids, const Reference& reference,
                              Object* scope) {
  size_t from = 0;
  for (size_t j = 0; j < ids.size(); ++j) {
    if (ids[j] == "_") {
      ++from;
      continue;
    }
    auto [found, ok] = HasChild(std::vector<std::string>(
        ids.begin() + static_cast<ptrdiff_t>(from), ids.begin() + static_cast<ptrdiff_t>(j) + 1));
    if (!ok) return;
    Reference copy = reference;
    copy.key_path_index = static_cast<int>(j);
    found->AddReference(std::move(copy), scope);
  }
}

base::Result<Edge*> Object::Connect(std::span<const velaast::NodePtr> src_parts,
                                    std::span<const velaast::NodePtr> dst_parts, bool src_arrow,
                                    bool dst_arrow, std::string label) {
  // Every check before anything is made: a refused edge leaves no objects.
  // The parts' keywords are kept for the walks (an end's path is short;
  // a longer one is read again).
  std::array<std::string_view, 2 * tree_building_detail::kConnectKeywordsKept> kept_keywords;
  std::vector<std::string_view> long_keywords;
  std::span<std::string_view> keywords(kept_keywords);
  if (src_parts.size() > tree_building_detail::kConnectKeywordsKept ||
      dst_parts.size() > tree_building_detail::kConnectKeywordsKept) {
    long_keywords.resize(src_parts.size() + dst_parts.size());
    keywords = long_keywords;
  }
  std::span<std::string_view> src_keywords = keywords.first(src_parts.size());
  std::span<std::string_view> dst_keywords = keywords.subspan(src_parts.size(), dst_parts.size());
  for (auto [parts, kept] :
       {std::pair(src_parts, src_keywords), std::pair(dst_parts, dst_keywords)}) {
    const Object* at = this;
    size_t k = 0;
    for (; k < parts.size() && tree_building_detail::IsUnderscore(*parts[k]); ++k) {
      if (at->parent() == nullptr) return base::Error::New("invalid underscore: no parent");
      at = at->parent();
      kept[k] = velaast::KeywordView(*parts[k]);
    }
    for (size_t i = k; i < parts.size(); ++i) {
      std::string_view keyword = velaast::KeywordView(*parts[i]);
      kept[i] = keyword;
      if (keyword.empty()) continue;
      bool board = tree_building_detail::IsBoardKeyword(keyword);
      if (!board || (i == k && at->parent() == nullptr)) {
        return base::Error::New("cannot connect to reserved keyword");
      }
    }
  }
  bool src_below = false;
  bool dst_below = false;
  Object* src = tree_building_detail::EnsureChildEdge(this, src_parts, src_keywords, src_below);
  Object* dst = tree_building_detail::EnsureChildEdge(this, dst_parts, dst_keywords, dst_below);
  Edge* e = graph()->MakeEdge();
  e->MutableAttributes().label.value = std::move(label);
  e->SetSrc(src);
  e->src_arrow = src_arrow;
  e->SetDst(dst);
  e->dst_arrow = dst_arrow;
  // An end as far below this object as its parts are long names no column:
  // its shape is not read.
  assert(!src_below || src->AbsIDArray().size() == AbsIDArray().size() + src_parts.size());
  assert(!dst_below || dst->AbsIDArray().size() == AbsIDArray().size() + dst_parts.size());
  if (!src_below) {
    e->src_table_column_index = tree_building_detail::TableColumnIndex(this, src, src_parts);
  }
  if (!dst_below) {
    e->dst_table_column_index = tree_building_detail::TableColumnIndex(this, dst, dst_parts);
  }
  graph()->AppendNumberedEdge(e);
  return e;
}

struct Graph::EdgeCounts {
  size_t covered = 0;          // the first `covered` edges are counted
  const Edge* last = nullptr;  // edges[covered - 1] when they were
  size_t expected = 0;         // edges the board is expected to hold (ExpectEdges)
  // Edges joining two lent copies are left out (CountLentCopiesApart).
  bool lent_apart = false;
  boost::unordered_flat_map<EdgeEnds, int, EdgeEndsHash> by_ends;
};

namespace tree_building_detail {

bool JoinsLentCopies(const Edge& e) {
  return e.src() != nullptr && e.dst() != nullptr && e.src()->IsLentCopy() && e.dst()->IsLentCopy();
}

// Counts made afresh from the board's edges when next asked for, every
// edge counted.
void CountAfresh(Graph::EdgeCounts& counts) {
  size_t expected = counts.expected;
  counts = Graph::EdgeCounts{};
  counts.expected = expected;
}

}  // namespace tree_building_detail

void Graph::ExpectEdges(size_t count) {
  if (edge_counts == nullptr) edge_counts = std::make_shared<EdgeCounts>();
  edge_counts->expected = std::max(edge_counts->expected, count);
}

void Graph::CountLentCopiesApart() {
  if (edge_counts == nullptr) edge_counts = std::make_shared<EdgeCounts>();
  if (edges.empty()) {
    // Nothing to take out; the table is made when first needed.
    tree_building_detail::CountAfresh(*edge_counts);
    edge_counts->lent_apart = true;
    return;
  }
  EdgeCounts& counts = CountedEdges();
  if (counts.lent_apart) return;
  // The edges already counted that join two lent copies leave the table.
  for (size_t i = 0; i < counts.covered; ++i) {
    const Edge* e = edges[i];
    if (!tree_building_detail::JoinsLentCopies(*e)) continue;
    auto it = counts.by_ends.find(EdgeEnds(e->src(), e->src_arrow, e->dst(), e->dst_arrow));
    if (--it->second == 0) counts.by_ends.erase(it);
  }
  counts.lent_apart = true;
}

void Graph::AppendLentCopyEdge(Edge* edge, int& count) {
  // Not read from the ends here: the caller copying them has not.
  assert(tree_building_detail::JoinsLentCopies(*edge));
  EdgeCounts* counts = edge_counts.get();
  if (counts == nullptr || !counts->lent_apart || counts->covered > edges.size() ||
      (counts->covered > 0 && edges[counts->covered - 1] != counts->last)) {
    AppendNumberedEdge(edge);
    return;
  }
  bool current = counts->covered == edges.size();
  edge->index = count++;
  edges.push_back(edge);
  // Edges appended behind the counts' back are caught up when next asked
  // for; this one is left out then too.
  if (current) {
    counts->covered = edges.size();
    counts->last = edge;
  }
}

void Graph::CountedLentCopyEdges(size_t first) {
  EdgeCounts* counts = edge_counts.get();
  if (counts == nullptr || !counts->lent_apart || counts->covered != first ||
      (first > 0 && edges[first - 1] != counts->last)) {
    return;
  }
  assert(std::all_of(edges.begin() + static_cast<ptrdiff_t>(first), edges.end(),
                     [](const Edge* e) { return tree_building_detail::JoinsLentCopies(*e); }));
  counts->covered = edges.size();
  counts->last = edges.back();
}

Graph::EdgeCounts& Graph::CountedEdges() {
  if (edge_counts == nullptr) edge_counts = std::make_shared<EdgeCounts>();
  EdgeCounts& counts = *edge_counts;
  if (counts.covered > edges.size() ||
      (counts.covered > 0 && edges[counts.covered - 1] != counts.last)) {
    tree_building_detail::CountAfresh(counts);
  }
  // Reserved while empty only: a smaller reservation would shrink the table.
  if (counts.by_ends.empty()) counts.by_ends.reserve(std::max(edges.size() + 1, counts.expected));
  for (; counts.covered < edges.size(); ++counts.covered) {
    const Edge* e = edges[counts.covered];
    if (!counts.lent_apart || !tree_building_detail::JoinsLentCopies(*e))
      ++counts.by_ends[EdgeEnds(e->src(), e->src_arrow, e->dst(), e->dst_arrow)];
    counts.last = e;
  }
  return counts;
}

int Graph::EquivalentEdgeCount(const Object* src, bool src_arrow, const Object* dst,
                               bool dst_arrow) {
  if (edge_counts != nullptr && edge_counts->lent_apart && src != nullptr && dst != nullptr &&
      src->IsLentCopy() && dst->IsLentCopy()) {
    tree_building_detail::CountAfresh(*edge_counts);
  }
  EdgeCounts& counts = CountedEdges();
  auto it = counts.by_ends.find(EdgeEnds(src, src_arrow, dst, dst_arrow));
  return it == counts.by_ends.end() ? 0 : it->second;
}

void Graph::AppendNumberedEdge(Edge* edge) {
  // Counts that cover every edge, as they do while edges are only appended
  // (a board copied from its base appends thousands in a row), are used
  // without the checks that would bring them up to date.
  EdgeCounts* current = edge_counts.get();
  if (current != nullptr && current->lent_apart && tree_building_detail::JoinsLentCopies(*edge))
    tree_building_detail::CountAfresh(*current);
  if (current == nullptr || current->covered != edges.size() || current->by_ends.empty() ||
      (current->covered > 0 && edges.back() != current->last)) {
    current = &CountedEdges();
  }
  EdgeCounts& counts = *current;
  // The count of the equivalent edges before it, which then counts it too.
  int& count = counts.by_ends[EdgeEnds(edge->src(), edge->src_arrow, edge->dst(), edge->dst_arrow)];
  edge->index = count++;
  edges.push_back(edge);
  counts.covered = edges.size();
  counts.last = edge;
}

bool Edge::IsEquivalent(const Object* src_object, bool src_arrowhead, const Object* dst_object,
                        bool dst_arrowhead) const {
  return (src_object == src() && src_arrowhead == src_arrow && dst_object == dst() &&
          dst_arrowhead == dst_arrow) ||
         (dst_object == src() && dst_arrowhead == src_arrow && src_object == dst() &&
          src_arrowhead == dst_arrow);
}

std::pair<std::vector<Edge*>, bool> Object::FindEdges(const velaast::Key& statement) const {
  if (statement.edges.size() != 1 || statement.edge_index == nullptr ||
      statement.edge_index->integer == nullptr) {
    return {{}, false};
  }
  const velaast::Edge& syntax = *statement.edges[0];
  if (syntax.src == nullptr || syntax.dst == nullptr) return {{}, false};
  auto* scope = const_cast<Object*>(this);
  std::optional<std::string> src_id = tree_building_detail::EndID(*syntax.src, scope);
  std::optional<std::string> dst_id = tree_building_detail::EndID(*syntax.dst, scope);
  if (!src_id || !dst_id) return {{}, false};
  bool src_arrow = syntax.src_arrow == "<";
  bool dst_arrow = syntax.dst_arrow == ">";
  std::vector<Edge*> found;
  for (Edge* e : graph()->edges) {
    using tree_building_detail::SameID;
    bool forward = SameID(*src_id, e->src()->AbsID()) && src_arrow == e->src_arrow &&
                   SameID(*dst_id, e->dst()->AbsID()) && dst_arrow == e->dst_arrow;
    bool backward = SameID(*src_id, e->dst()->AbsID()) && src_arrow == e->dst_arrow &&
                    SameID(*dst_id, e->src()->AbsID()) && dst_arrow == e->src_arrow;
    if (forward || backward) found.push_back(e);
  }
  return {std::move(found), true};
}

std::pair<Edge*, bool> Object::HasEdge(const velaast::Key& statement) const {
  auto [edges, ok] = FindEdges(statement);
  if (!ok) return {nullptr, false};
  int64_t want = *statement.edge_index->integer;
  for (Edge* e : edges) {
    if (e->index == want) return {e, true};
  }
  return {nullptr, false};
}

namespace tree_building_detail {

// A record's position lies several dependent reads away (its references,
// the first of them, its key, the key part, its range). They are made one
// step at a time over a run of records, so that the reads of one step do
// not wait for each other: a large board's records lie far apart in
// memory, and a record's chain of reads would wait for each in turn. The
// runs are short enough for what one step leaves to stay in the cache.
constexpr size_t kPositionRun = 64;

// Whether the runs of `hints` give every place of `list` its position,
// and the positioned places stand in source order already, their byte
// offsets all known: the sort would leave the list as it is. A board made
// of copies and kept records, in the order of its fields, is mostly so,
// and is then known to be without building the sort's entries.
template <typename T>
bool HintsKeepOrder(const std::vector<T*>& list, const KnownPositions<T>& hints) {
  size_t done = 0;
  const velaast::Position* last = nullptr;
  for (const auto& hint : hints.runs()) {
    if (hint.first != done || hint.count == 0 || hint.count > list.size() - done ||
        list[hint.first] != hint.first_record ||
        list[hint.first + hint.count - 1] != hint.last_record) {
      return false;
    }
    const SourcePositions::Known* positions = hints.PositionsOf(hint);
    for (size_t i = 0; i < hint.count; ++i) {
      if (!positions[i].positioned) continue;
      const velaast::Position& start = positions[i].start;
      if (start.byte == -1 || (last != nullptr && StartsBefore(start, *last))) return false;
      last = &start;
    }
    done += hint.count;
  }
  return done == list.size();
}

// Sorts `list` by source position: `read(items, first, n)` sets the
// positions of n items, given each one's first reference. An item without
// references has none; one in a run of `hints` (when given) takes its
// position from there, and one whose references `known` holds (when given)
// from the table; neither is read again: the address of a record's
// references is its key, found without reading them.
template <typename T, typename Read>
void SortByFirstReferences(std::vector<T*>& list, SourcePositions* known,
                           const KnownPositions<T>* hints, Read read) {
  using Ref = std::remove_cvref_t<decltype(list.front()->references().front())>;
  if (hints != nullptr && HintsKeepOrder(list, *hints)) return;
  auto items = SourceItems(list);
  SourceItem<T>* unread[kPositionRun];
  const Ref* first[kPositionRun];
  const void* keys[kPositionRun];
  auto read_places = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; at += kPositionRun) {
      size_t n = std::min(kPositionRun, to - at);
      SourceItem<T>* run = items.data() + at;
      size_t m = 0;
      for (size_t i = 0; i < n; ++i) {
        const T* record = run[i].item;
        if (record->ReferenceCount() == 0) continue;  // unpositioned
        const void* key = &record->references();
        if (known != nullptr) {
          if (const SourcePositions::Known* k = known->Find(key)) {
            run[i].positioned = k->positioned;
            run[i].start = k->start;
            continue;
          }
        }
        keys[m] = key;
        unread[m++] = &run[i];
      }
      for (size_t j = 0; j < m; ++j) first[j] = unread[j]->item->references().data();
      read(unread, first, m);
      if (known == nullptr) continue;
      for (size_t j = 0; j < m; ++j) known->Add(keys[j], {unread[j]->positioned, unread[j]->start});
    }
  };
  size_t done = 0;  // places before it have their positions
  if (hints != nullptr) {
    for (const auto& hint : hints->runs()) {
      if (hint.first < done || hint.first + hint.count > list.size() ||
          list[hint.first] != hint.first_record ||
          list[hint.first + hint.count - 1] != hint.last_record) {
        continue;
      }
      read_places(done, hint.first);
      const SourcePositions::Known* positions = hints->PositionsOf(hint);
      for (size_t i = 0; i < hint.count; ++i) {
        items[hint.first + i].positioned = positions[i].positioned;
        items[hint.first + i].start = positions[i].start;
      }
      done = hint.first + hint.count;
    }
  }
  read_places(done, items.size());
  SortBySource(list, items);
}

// The positions of n objects from their first references.
void ReadObjectPositions(SourceItem<Object>* const* items, const Reference* const* first,
                         size_t n) {
  const velaast::KeyPath* key[kPositionRun];
  size_t part_index[kPositionRun];
  for (size_t i = 0; i < n; ++i) {
    const Reference* r = first[i];
    items[i]->positioned = !r->is_var && r->key != nullptr;
    key[i] = items[i]->positioned ? r->key.get() : nullptr;
    part_index[i] = items[i]->positioned ? static_cast<size_t>(r->key_path_index) : 0;
  }
  const velaast::Node* part[kPositionRun];
  for (size_t i = 0; i < n; ++i) {
    part[i] = key[i] == nullptr ? nullptr : key[i]->path[part_index[i]].Unbox().get();
  }
  for (size_t i = 0; i < n; ++i) {
    if (part[i] != nullptr) items[i]->start = part[i]->range.Start();
  }
}

// The positions of n edges from their first references.
void ReadEdgePositions(SourceItem<Edge>* const* items, const EdgeReference* const* first,
                       size_t n) {
  const velaast::Edge* syntax[kPositionRun];
  for (size_t i = 0; i < n; ++i) syntax[i] = first[i]->edge.get();
  for (size_t i = 0; i < n; ++i) {
    items[i]->positioned = syntax[i] != nullptr;
    if (syntax[i] != nullptr) items[i]->start = syntax[i]->range.Start();
  }
}

void SortObjects(std::vector<Object*>& objects, SourcePositions* known,
                 const KnownPositions<Object>* hints) {
  SortByFirstReferences(objects, known, hints, ReadObjectPositions);
}

void SortEdges(std::vector<Edge*>& edges, SourcePositions* known,
               const KnownPositions<Edge>* hints) {
  SortByFirstReferences(edges, known, hints, ReadEdgePositions);
}

// SourcePositionOf of either kind of record.
template <typename T, typename Read>
std::optional<SourcePositions::Known> PositionOf(const T& record, Read read) {
  if (record.ReferenceCount() == 0) return std::nullopt;
  SourceItem<T> item;
  SourceItem<T>* items[1] = {&item};
  const auto* first = record.references().data();
  read(items, &first, 1);
  return SourcePositions::Known{item.positioned, item.start};
}

}  // namespace tree_building_detail

struct SourcePositions::Table {
  boost::unordered_flat_map<const void*, Known> known;
};

SourcePositions::SourcePositions() : table_(std::make_unique<Table>()) {}
SourcePositions::~SourcePositions() = default;

const SourcePositions::Known* SourcePositions::Find(const void* references) const {
  auto it = table_->known.find(references);
  return it == table_->known.end() ? nullptr : &it->second;
}

void SourcePositions::Add(const void* references, Known known) {
  table_->known.emplace(references, known);
}

void Graph::SortObjectsByAST() { tree_building_detail::SortObjects(objects, nullptr, nullptr); }
void Graph::SortEdgesByAST() { tree_building_detail::SortEdges(edges, nullptr, nullptr); }
void SortObjectsByAST(Graph& graph, SourcePositions& known, const KnownPositions<Object>* hints) {
  tree_building_detail::SortObjects(graph.objects, &known, hints);
}
void SortEdgesByAST(Graph& graph, SourcePositions& known, const KnownPositions<Edge>* hints) {
  tree_building_detail::SortEdges(graph.edges, &known, hints);
}

std::optional<SourcePositions::Known> SourcePositionOf(const Object& record) {
  return tree_building_detail::PositionOf(record, tree_building_detail::ReadObjectPositions);
}
std::optional<SourcePositions::Known> SourcePositionOf(const Edge& record) {
  return tree_building_detail::PositionOf(record, tree_building_detail::ReadEdgePositions);
}

}  // namespace vela::velagraph
