#pragma once
// `Value`: the query engine's one tagged value, with the comparisons that
// operators, patterns, grouping and sorting use.
//
//   Value a = Value::Int(1), b = Value::Float(1.0);
//   Compare(a, b);       // {0, true}: 1 = 1.0
//   a.Key() == b.Key();  // true: they group together
//   OrderCompare(Value::Null(), a);  // +1: nulls sort last
//
// Values are immutable once built; copies share their lists and maps.
// Nodes and relationships are references into the snapshot of one query,
// which outlives every value of that query.
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/any/any.h"

namespace morvex::graph::gql {

enum VKind : uint8_t {
  vNull = 0,
  vBool = 1,
  vInt = 2,
  vFloat = 3,
  vString = 4,
  vList = 5,
  vMap = 6,
  vNode = 7,
  vRel = 8,
};

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value, std::less<>>;

struct Node;
struct Rel;

// Equality of two short names without a library call: variable names and
// property keys are a few bytes, compared millions of times per query.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

struct Value {
  // The kind and the plain fields first: a copy of a number, a boolean, a
  // node or a relationship reads one cache line.
  VKind kind = vNull;
  bool b = false;
  // An integer's value; for a list or a map, its weight (Weight).
  int64_t i = 0;
  double f = 0;
  const Node* node = nullptr;
  const Rel* rel = nullptr;
  std::string s;
  std::shared_ptr<const ValueList> list;
  std::shared_ptr<const ValueMap> mp;

  Value() = default;
  // Copies and moves carry only the field the kind uses (the others are
  // empty in every value the factories make): values are copied into every
  // row and result, and most are not strings, lists or maps.
  Value(const Value& other) { CopyFrom(other); }
  Value(Value&& other) noexcept { MoveFrom(std::move(other)); }
  Value& operator=(const Value& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) MoveFrom(std::move(other));
    return *this;
  }
  ~Value() = default;

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double f);
  static Value Str(std::string s);
  static Value List(ValueList list);
  static Value Map(ValueMap map);
  static Value OfNode(const Node* node);
  static Value OfRel(const Rel* rel);

  // The values this one stands for, counted whole: 1 for a scalar, and for
  // a list or a map 1 more than its entries' weights. Lists and maps share
  // what they hold, so `[v, v]` costs two entries but weighs twice `v`:
  // printing, comparing or returning it walks every one of them.
  uint64_t Weight() const { return kind == vList || kind == vMap ? static_cast<uint64_t>(i) : 1; }

  bool IsNull() const { return kind == vNull; }
  bool IsNum() const { return kind == vInt || kind == vFloat; }
  bool IsTrue() const { return kind == vBool && b; }
  bool IsFalse() const { return kind == vBool && !b; }
  // The number as a double; false for other kinds.
  bool Float64(double& out) const;

  // The printed text: null, true, 42, 1e+06, "quoted", [1, "a"], {a: 1},
  // node(id), rel(TYPE).
  std::string String() const;
  // The plain value results carry: an empty Any, bool, int64_t, double,
  // std::string, PlainList or PlainMap.
  base::Any ToAny() const;
  // Equal keys mean the same value for grouping and DISTINCT: 1 and 1.0
  // share a key, 2^53 and 2^53 + 1 do not.
  std::string Key() const;
  void AppendKey(std::string& out) const;

 private:
  // Reads of `other` only where its kind keeps the value: a value read out
  // of a node's properties touches no more of its memory than it must.
  void CopyScalars(const Value& other) {
    kind = other.kind;
    b = kind == vBool && other.b;
    i = kind == vInt || kind == vList || kind == vMap ? other.i : 0;
    f = kind == vFloat ? other.f : 0;
    node = kind == vNode ? other.node : nullptr;
    rel = kind == vRel ? other.rel : nullptr;
  }
  void CopyFrom(const Value& other) {
    CopyScalars(other);
    if (kind == vString) {
      s = other.s;
    } else if (!s.empty()) {
      s.clear();
    }
    if (kind == vList || list) list = kind == vList ? other.list : nullptr;
    if (kind == vMap || mp) mp = kind == vMap ? other.mp : nullptr;
  }
  void MoveFrom(Value&& other) {
    CopyScalars(other);
    if (kind == vString) {
      s = std::move(other.s);
    } else if (!s.empty()) {
      s.clear();
    }
    if (kind == vList || list) list = kind == vList ? std::move(other.list) : nullptr;
    if (kind == vMap || mp) mp = kind == vMap ? std::move(other.mp) : nullptr;
  }
};

// The properties of a node or relationship: a handful, sorted by key and
// kept in one block, which a query reads far more often than it builds.
// With `Inline` above zero that many entries are kept inside the record
// itself, next to what matching reads first.
template <size_t Inline>
class BasicProps {
 public:
  // Keys are literals (the names a snapshot gives its properties), so an
  // entry keeps a view of its key.
  using Entry = std::pair<std::string_view, Value>;

  const Value* Find(std::string_view key) const {
    for (const Entry& entry : entries_) {
      if (SameName(entry.first, key)) return &entry.second;
    }
    return nullptr;
  }
  // Room for this many entries, so that a record built key by key takes
  // one block, next to the blocks of the records built before it.
  void Reserve(size_t entries) { entries_.reserve(entries); }
  // Adds an entry whose key sorts after every key present.
  template <size_t N>
  void Append(const char (&literal)[N], Value value) {
    std::string_view key(literal, N - 1);
    assert(entries_.empty() || entries_.back().first < key);
    entries_.emplace_back(key, std::move(value));
  }
  // The value under the key, added as null when missing.
  template <size_t N>
  Value& operator[](const char (&literal)[N]) {
    std::string_view key(literal, N - 1);
    auto at = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const Entry& entry, std::string_view k) { return entry.first.compare(k) < 0; });
    if (at == entries_.end() || at->first != key) at = entries_.emplace(at, key, Value());
    return at->second;
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + entries_.size(); }

 private:
  std::conditional_t<Inline == 0, std::vector<Entry>, boost::container::small_vector<Entry, Inline>>
      entries_;  // ascending by key
};

// A node's properties: states have four, tags three, machines six.
using Props = BasicProps<4>;
// A relationship's: only HAS has any (two), and a snapshot shares one set
// among every relationship with the same values.
using RelProps = BasicProps<0>;
inline const RelProps kNoRelProps;

// A node of a snapshot: exactly one label. The label and the properties
// come first, aligned to a cache line: the label, the properties' header
// and the first property's key and kind share the first line, which is all
// that matching a label and a boolean first property reads. The texts of
// `label` and `id` are kept by the snapshot (or are literals), which
// outlives its nodes.
struct alignas(64) Node {
  std::string_view label;
  Props props;
  std::string_view id;
};

// A relationship of a snapshot. What matching reads comes first. The texts
// and the properties are kept by the snapshot (or are literals).
struct Rel {
  int64_t idx = 0;  // position in the snapshot's relationship list
  int64_t from = 0;
  int64_t to = 0;
  std::string_view typ;
  const RelProps* props = &kNoRelProps;  // never null
  std::string_view from_id;
  std::string_view to_id;
};

using PlainList = std::vector<base::Any>;
using PlainMap = std::map<std::string, base::Any>;

struct Comparison {
  int order = 0;  // -1, 0 or +1; 0 and meaningless when not comparable
  bool comparable = false;
};

// The three-valued comparison behind =, <, IN, CASE and property
// constraints. Null, values of different kinds (but two numbers), lists and
// maps are not comparable. Numbers compare exactly, integers with floats
// included; NaN equals NaN and is larger than every other number.
Comparison Compare(const Value& a, const Value& b);

// The total order of sorting: numbers, strings, booleans, lists, maps,
// nodes, relationships, then nulls; ties of lists, maps and nulls by key.
int OrderCompare(const Value& a, const Value& b);

}  // namespace morvex::graph::gql
