/*
 * Compares, tests, copies and edits syntax tree nodes in memory, and turns import nodes into clean
 * paths. The two key equalities share the structure and map-value steps and differ in the checks
 * around them; map values are compared by recursing into their keys. Glob questions about a key
 * fan out to its key path, its edge key and both ends of its edges, and end at the pattern pieces
 * of single unquoted elements. Insertion finds its place by node identity, and import paths pass
 * through one lexical cleaner. The functions keep no state between calls.
 */
#include "vela/velaast/key_ops.h"

#include <algorithm>
#include <initializer_list>

namespace vela::velaast {

// Elements are compared only through ScalarString; the node kind is not looked at. The size test
// comes first because the loop indexes both vectors with one counter.
bool Equals(const KeyPath& a, const KeyPath& b) {
  if (a.path.size() != b.path.size()) return false;
  for (size_t i = 0; i < a.path.size(); ++i) {
    if (ScalarString(a.path[i]) != ScalarString(b.path[i])) return false;
  }
  return true;
}

std::vector<NodePtr> IDA(const KeyPath& path) {
  std::vector<NodePtr> out;
  out.reserve(path.path.size());
  for (const StringBox& element : path.path) out.push_back(element.Unbox());
  return out;
}

std::vector<std::string> StringIDA(const KeyPath& path) {
  std::vector<std::string> out;
  out.reserve(path.path.size());
  for (const StringBox& element : path.path) out.push_back(ScalarString(element));
  return out;
}

Ptr<KeyPath> Copy(const KeyPath& path) { return MakeNode<KeyPath>(path); }

// The reference points into the path's own vector, so it dangles once that vector grows or the
// path is destroyed.
const StringBox& Last(const KeyPath& path) { return path.path.back(); }

namespace {

// The element as an unquoted string, or null; read in place, without
// taking a handle (these tests run for every key the compiler meets).
const UnquotedString* UnquotedOf(const StringBox& element) {
  const NodePtr& node = element.Unbox();
  // The kind test has to come before the static_cast, which checks nothing itself. The result is a
  // borrowed pointer, good only while the box keeps its node.
  if (node == nullptr || node->kind() != Kind::kUnquotedString) return nullptr;
  return static_cast<const UnquotedString*>(node.get());
}

}  // namespace

bool IsGlobElement(const StringBox& element) {
  const UnquotedString* unquoted = UnquotedOf(element);
  return unquoted != nullptr && !unquoted->pattern.empty();
}

namespace {

bool PatternIs(const StringBox& element, std::initializer_list<std::string_view> want) {
  const UnquotedString* unquoted = UnquotedOf(element);
  // The four-iterator form of std::equal also compares lengths, so the five pieces of a triple
  // glob do not pass as a double one.
  return unquoted != nullptr &&
         std::equal(unquoted->pattern.begin(), unquoted->pattern.end(), want.begin(), want.end());
}

bool IsDoubleGlob(const StringBox& element) { return PatternIs(element, {"*", "", "*"}); }
bool IsTripleGlob(const StringBox& element) { return PatternIs(element, {"*", "", "*", "", "*"}); }

}  // namespace

bool HasGlob(const Ptr<KeyPath>& path) { return FirstGlob(path) >= 0; }

// A null path gives -1 like a path without globs, so callers can pass an optional key or edge key
// directly. HasGlob relies on this.
int FirstGlob(const Ptr<KeyPath>& path) {
  if (path == nullptr) return -1;
  for (size_t i = 0; i < path->path.size(); ++i) {
    if (IsGlobElement(path->path[i])) return static_cast<int>(i);
  }
  return -1;
}

bool HasTripleGlob(const Ptr<KeyPath>& path) {
  if (path == nullptr) return false;
  return std::any_of(path->path.begin(), path->path.end(), IsTripleGlob);
}

bool IsMultiGlobElement(const StringBox& element) {
  return IsDoubleGlob(element) || IsTripleGlob(element);
}

bool HasMultiGlob(const Ptr<KeyPath>& path) {
  if (path == nullptr) return false;
  return std::any_of(path->path.begin(), path->path.end(), IsMultiGlobElement);
}

bool Equals(const Edge& a, const Edge& b) {
  // Arrow flags are compared by side: a -> b and b <- a differ, since neither the ends nor the
  // flags are swapped.
  return Equals(*a.src, *b.src) && a.src_arrow == b.src_arrow && Equals(*a.dst, *b.dst) &&
         a.dst_arrow == b.dst_arrow;
}

bool Equals(const EdgeIndex& a, const EdgeIndex& b) {
  return a.glob == b.glob && a.integer == b.integer;
}

namespace {

Ptr<Map> MapValue(const Key& key) { return key.value.As<Map>(); }

// Steps shared by both key equalities, up to the map values; `strict_index`
// adds the edge-index content test.
bool StructureEquals(const Key& a, const Key& b, bool strict_index) {
  // Besides comparing flags, this establishes that optional parts are present in both keys or in
  // neither, and that the edge lists have the same length. Later steps test only the first key's
  // pointer, or loop over its edges, and then dereference the second key's, so they must run after
  // this one.
  if (a.ampersand != b.ampersand || a.not_ampersand != b.not_ampersand) return false;
  if ((a.key == nullptr) != (b.key == nullptr)) return false;
  if ((a.edge_index == nullptr) != (b.edge_index == nullptr)) return false;
  if (strict_index && a.edge_index != nullptr && !Equals(*a.edge_index, *b.edge_index)) {
    return false;
  }
  if ((a.edge_key == nullptr) != (b.edge_key == nullptr)) return false;
  if (a.edges.size() != b.edges.size()) return false;
  return true;
}

bool MapValuesEquals(const Key& a, const Key& b) {
  Ptr<Map> map_a = MapValue(a);
  Ptr<Map> map_b = MapValue(b);
  // Either both values are maps or neither is; then both must be present or both absent. Differing
  // scalars still pass here and are left to ValueScalarsEqual.
  if ((map_a == nullptr) == (map_b == nullptr)) {
    if (a.value.Empty() != b.value.Empty()) return false;
  } else {
    // Just one value is a map. It may be empty, so a key with {} can match a key with no value,
    // but a map with any node in it cannot.
    const Ptr<Map>& only = map_a != nullptr ? map_a : map_b;
    if (!only->nodes.empty()) return false;
  }
  if (a.key != nullptr && !Equals(*a.key, *b.key)) return false;
  if (a.edge_key != nullptr && !Equals(*a.edge_key, *b.edge_key)) return false;
  // Nodes are compared pairwise by position, so the same keys in another order are unequal. The
  // nested comparison is the strict Equals, also when VelaOracleEquals started it.
  if (map_a != nullptr && !map_a->nodes.empty()) {
    if (map_b == nullptr || map_a->nodes.size() != map_b->nodes.size()) return false;
    for (size_t i = 0; i < map_a->nodes.size(); ++i) {
      if (!Equals(map_a->nodes[i].As<Key>(), map_b->nodes[i].As<Key>())) return false;
    }
  }
  return true;
}

// Step 7: the scalars inside the two values.
bool ValueScalarsEqual(const Key& a, const Key& b) {
  ScalarBox scalar_a = ScalarBoxOf(a.value);
  ScalarBox scalar_b = ScalarBoxOf(b.value);
  // Two values without a scalar count as equal here; one scalar against none does not.
  if (scalar_a.Empty() != scalar_b.Empty()) return false;
  return scalar_a.Empty() || ScalarString(scalar_a) == ScalarString(scalar_b);
}

}  // namespace

bool Equals(const Ptr<Key>& a, const Ptr<Key>& b) {
  // Two null keys are equal, and a null key never equals a present one.
  if (a == nullptr || b == nullptr) return a == b;
  if (!StructureEquals(*a, *b, /*strict_index=*/true)) return false;
  for (size_t i = 0; i < a->edges.size(); ++i) {
    if (!Equals(*a->edges[i], *b->edges[i])) return false;
  }
  if (!MapValuesEquals(*a, *b)) return false;
  if (a->value && !ValueScalarsEqual(*a, *b)) return false;
  // Primaries are compared only when the first key has one (not symmetric).
  if (a->primary) {
    return b->primary && ScalarString(a->primary) == ScalarString(b->primary);
  }
  return true;
}

// Looser than Equals at this level: edges are compared only by number, the edge index only by
// presence, and primaries not at all.
bool VelaOracleEquals(const Ptr<Key>& a, const Ptr<Key>& b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (!StructureEquals(*a, *b, /*strict_index=*/false)) return false;
  if (!MapValuesEquals(*a, *b)) return false;
  if (!a->value) return true;
  return ValueScalarsEqual(*a, *b);
}

void SetScalar(Key& key, const ScalarBox& scalar) {
  // A value that is not a scalar, such as a map, stays in place and the scalar becomes the primary
  // beside it. A missing or scalar value is replaced, and the primary is then left as it was.
  if (key.value && !IsScalarKind(key.value.Unbox()->kind())) {
    key.primary = scalar;
    return;
  }
  key.value = ValueBox(scalar.Unbox());
}

Ptr<Key> Copy(const Key& key) { return MakeNode<Key>(key); }

namespace {

template <typename PathTest>
bool AnyPath(const Key& key, PathTest test) {
  // The test receives null for an absent key or edge key, so it must accept null paths. The edges
  // themselves must be present.
  if (test(key.key) || test(key.edge_key)) return true;
  for (const auto& edge : key.edges) {
    if (test(edge->src) || test(edge->dst)) return true;
  }
  return false;
}

}  // namespace

bool HasGlob(const Key& key) {
  // The lambda picks the KeyPath overload; the bare name HasGlob is overloaded and could not be
  // deduced as a template argument.
  if (AnyPath(key, [](const Ptr<KeyPath>& p) { return HasGlob(p); })) return true;
  return key.edge_index != nullptr && key.edge_index->glob;
}

bool HasTripleGlob(const Key& key) {
  return AnyPath(key, [](const Ptr<KeyPath>& p) { return HasTripleGlob(p); });
}

bool HasMultiGlob(const Key& key) {
  return AnyPath(key, [](const Ptr<KeyPath>& p) { return HasMultiGlob(p); });
}

// With edges present, a glob in the common key path is not enough: the edge index must be a glob
// with no edge key after it, or the edge key must contain a glob itself.
bool SupportsGlobFilters(const Key& key) {
  if (HasGlob(key.key) && key.edges.empty()) return true;
  if (key.edge_index != nullptr && key.edge_index->glob && key.edge_key == nullptr) return true;
  return HasGlob(key.edge_key);
}

namespace {

// The position of the last element that is `existing` itself, else -1.
ptrdiff_t FindElement(const Map& map, const NodePtr& existing) {
  // The signed index lets the countdown stop below zero, and an empty map starts at -1 and skips
  // the loop. A null `existing` matches nothing, so inserting next to null appends.
  for (ptrdiff_t i = static_cast<ptrdiff_t>(map.nodes.size()) - 1; i >= 0; --i) {
    if (existing != nullptr && map.nodes[i].Unbox() == existing) return i;
  }
  return -1;
}

}  // namespace

void InsertAfter(Map& map, const NodePtr& existing, const NodePtr& added) {
  ptrdiff_t at = FindElement(map, existing);
  // With `existing` at position 1 of three nodes, the new node goes to position 2; InsertBefore
  // would put it at position 1.
  size_t insert_at = at < 0 ? map.nodes.size() : static_cast<size_t>(at) + 1;
  map.nodes.insert(map.nodes.begin() + static_cast<ptrdiff_t>(insert_at), MapNodeBox(added));
}

void InsertBefore(Map& map, const NodePtr& existing, const NodePtr& added) {
  ptrdiff_t at = FindElement(map, existing);
  size_t insert_at = at < 0 ? map.nodes.size() : static_cast<size_t>(at);
  map.nodes.insert(map.nodes.begin() + static_cast<ptrdiff_t>(insert_at), MapNodeBox(added));
}

bool IsFileMap(const Map& map) {
  return map.range.Start().line == 0 && map.range.Start().column == 0;
}

bool HasFilter(const Map& map) {
  for (const MapNodeBox& box : map.nodes) {
    auto key = box.As<Key>();
    if (key != nullptr && (key->ampersand || key->not_ampersand)) return true;
  }
  return false;
}

std::vector<std::string> IDA(const Substitution& substitution) {
  std::vector<std::string> out;
  for (const StringBox& element : substitution.path) out.push_back(ScalarString(element));
  return out;
}

std::vector<NodePtr> IDA(const Import& import) {
  std::vector<NodePtr> out;
  // Starts at 1 because the first element is the import's file path, which PathWithPre reads.
  for (size_t i = 1; i < import.path.size(); ++i) out.push_back(import.path[i].Unbox());
  return out;
}

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t from = 0;
  // The bound is inclusive so that an empty last part is visited too; `from` then becomes size +
  // 1, which ends the loop. The parts are views into `path`, so nothing is copied until the join.
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the part before it unless that is itself a kept "..". So "a/../../x"
      // becomes "../x", while "/../x" becomes "/x" because nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Reached with an empty result for "" and for "a/..", but not for a rooted path, which has at
  // least "/".
  if (out.empty()) return ".";
  return out;
}

std::string PathWithPre(const Import& import) {
  if (import.path.empty()) return "";
  std::string first = ScalarString(import.path[0]);
  if (import.pre.empty()) return CleanPath(first);
  // A `pre` that already ends in a slash does no harm: "../" and "x" join to "..//x", which is
  // cleaned to "../x".
  return CleanPath(import.pre + "/" + first);
}

std::string Dir(const Import& import) {
  std::string path = PathWithPre(import);
  size_t slash = path.rfind('/');
  // No slash gives ".", which also covers the empty text of an import without a path. A slash at
  // position 0 is the root and must be kept: "/x" gives "/", and "a/b/x" gives "a/b".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return CleanPath(path.substr(0, slash));
}

}  // namespace vela::velaast
