/*
 * Builds tagged values and reads them back by switching on their kind. Each factory sets the kind
 * together with the one payload it needs; lists and maps also add up a weight and put their
 * contents behind a shared pointer to const. Nodes and relationships are kept as raw pointers, so
 * they must outlive the values that refer to them. Compare answers only for pairs that have a
 * meaningful order, and OrderCompare builds on it, using ranks before it and key text after it to
 * order the rest.
 */
#include "morvex/pkg/graph/gql/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/format/format.h"
#include "base/text/quote.h"

namespace morvex::graph::gql {
namespace value_detail {  // this file's helpers; a unity batch keeps them apart

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact as a double

// Gives 0 if either side is NaN, since both tests then fail, so callers must deal with NaN first.
int Sign(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// Exact order of two numbers; NaN is one place above every other number.
int CompareNumbers(const Value& a, const Value& b) {
  if (a.kind == vInt && b.kind == vInt) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  if (a.kind == vFloat && b.kind == vFloat) {
    bool a_nan = std::isnan(a.f), b_nan = std::isnan(b.f);
    // Needed before Sign: two NaNs tie, and a single one is the greater.
    if (a_nan || b_nan) return a_nan == b_nan ? 0 : a_nan ? 1 : -1;
    return Sign(a.f, b.f);
  }
  // One integer, one float.
  bool flipped = a.kind == vFloat;
  // Both mixed cases are reduced to integer against float; the sign is turned back at the end if
  // the float came first.
  int64_t i = flipped ? b.i : a.i;
  double f = flipped ? a.f : b.f;
  int order;  // of i against f
  // NaN has to be caught before the cast below, which is undefined for it.
  if (std::isnan(f)) {
    order = -1;
  } else if (f >= kTwo63) {
    // 2^63 is one more than INT64_MAX, so any integer is smaller. Positive infinity ends here too.
    order = -1;
  } else if (f < -kTwo63) {
    // The test is strict because -2^63 is INT64_MIN itself and can still be cast.
    order = 1;
  } else {
    double whole = std::trunc(f);  // in range, so the cast is exact
    auto t = static_cast<int64_t>(whole);
    if (i != t) {
      order = i < t ? -1 : 1;
    } else {
      // Truncation goes towards zero, so a negative fraction lies below the whole part: for -2
      // against -2.5 both whole parts are -2, and Sign(-2, -2.5) gives 1. With -3 the whole parts
      // already differ and -3 < -2 gives -1.
      order = Sign(whole, f);  // the fraction decides
    }
  }
  return flipped ? -order : order;
}

// Integers and floats share a rank so that they sort among each other by value. Null falls to the
// default and comes last.
int Rank(VKind kind) {
  switch (kind) {
    case vInt:
    case vFloat:
      return 0;
    case vString:
      return 1;
    case vBool:
      return 2;
    case vList:
      return 3;
    case vMap:
      return 4;
    case vNode:
      return 5;
    case vRel:
      return 6;
    default:
      return 9;
  }
}

// Writes the digits from the end of the buffer backwards, without leading zeros. Sixteen digits
// and the terminator fill the 17 bytes exactly.
void AppendHex(std::string& out, uint64_t bits) {
  char buffer[17];
  int at = 16;
  buffer[at] = '\0';
  // The body runs at least once, so zero yields "0" and not an empty text.
  do {
    buffer[--at] = "0123456789abcdef"[bits & 15];
    bits >>= 4;
  } while (bits != 0);
  out.append(buffer + at);
}

template <typename Map>
base::Any PlainOfMap(const Map& props) {
  PlainMap out;
  for (const auto& [key, value] : props) out.emplace(key, value.ToAny());
  return out;
}

}  // namespace value_detail

Value Value::Bool(bool b) {
  Value v;
  v.kind = vBool;
  v.b = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind = vInt;
  v.i = i;
  return v;
}

Value Value::Float(double f) {
  Value v;
  v.kind = vFloat;
  v.f = f;
  return v;
}

Value Value::Str(std::string s) {
  Value v;
  v.kind = vString;
  v.s = std::move(s);
  return v;
}

namespace value_detail {

// Weights are summed without overflow: past INT64_MAX they stay there.
int64_t AddWeight(int64_t weight, uint64_t more) {
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  // Both terms are at most INT64_MAX, given a weight that is not negative, so the unsigned sum
  // can't wrap before it is capped.
  uint64_t sum = static_cast<uint64_t>(weight) + std::min(more, kMax);
  return static_cast<int64_t>(std::min(sum, kMax));
}

}  // namespace value_detail

Value Value::List(ValueList list) {
  Value v;
  v.kind = vList;
  // The container itself counts as 1, so an empty list still has a weight.
  v.i = 1;
  for (const Value& item : list) v.i = value_detail::AddWeight(v.i, item.Weight());
  // Has to follow the loop above, as the move takes the items away. The contents are const because
  // copies of the value can share them.
  v.list = std::make_shared<const ValueList>(std::move(list));
  return v;
}

Value Value::Map(ValueMap map) {
  Value v;
  v.kind = vMap;
  v.i = 1;
  for (const auto& [key, item] : map) v.i = value_detail::AddWeight(v.i, item.Weight());
  v.mp = std::make_shared<const ValueMap>(std::move(map));
  return v;
}

// Stores the pointer without owning the node. String, ToAny and AppendKey follow it unchecked, so
// it must not be null when they run.
Value Value::OfNode(const Node* node) {
  Value v;
  v.kind = vNode;
  v.node = node;
  return v;
}

Value Value::OfRel(const Rel* rel) {
  Value v;
  v.kind = vRel;
  v.rel = rel;
  return v;
}

// Integers beyond 2^53 may be rounded here. For other kinds the result is false and out is set to
// 0, not left as it was.
bool Value::Float64(double& out) const {
  if (kind == vInt) {
    out = static_cast<double>(i);
    return true;
  }
  if (kind == vFloat) {
    out = f;
    return true;
  }
  out = 0;
  return false;
}

std::string Value::String() const {
  switch (kind) {
    case vNull:
      return "null";
    case vBool:
      return b ? "true" : "false";
    case vInt:
      return std::to_string(i);
    case vFloat:
      return base::FormatFloat(f);
    case vString:
      return base::Quote(s);
    case vList: {
      std::string out = "[";
      for (size_t k = 0; k < list->size(); ++k) {
        if (k > 0) out += ", ";
        out += (*list)[k].String();
      }
      return out + "]";
    }
    case vMap: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, value] : *mp) {
        if (!first) out += ", ";
        first = false;
        // Map keys are written bare, while string values inside the map are quoted by their own
        // String call.
        out += key;
        out += ": ";
        out += value.String();
      }
      return out + "}";
    }
    case vNode:
      return "node(" + std::string(node->id) + ")";
    case vRel:
      return "rel(" + std::string(rel->typ) + ")";
  }
  return "null";
}

// Makes a deep copy: nested values are converted recursively, and the result no longer depends on
// the node or relationship.
base::Any Value::ToAny() const {
  switch (kind) {
    case vNull:
      return base::Any();
    case vBool:
      return b;
    case vInt:
      return i;
    case vFloat:
      return f;
    case vString:
      return s;
    case vList: {
      PlainList out;
      out.reserve(list->size());
      for (const Value& element : *list) out.push_back(element.ToAny());
      return out;
    }
    case vMap:
      return value_detail::PlainOfMap(*mp);
    case vNode: {
      PlainMap out;
      for (const auto& [key, value] : node->props) out.emplace(key, value.ToAny());
      // Assigned after the properties and with [], so that it overwrites a property called
      // "label"; emplace would keep the property.
      out["label"] = std::string(node->label);
      return out;
    }
    case vRel: {
      PlainMap out;
      for (const auto& [key, value] : *rel->props) out.emplace(key, value.ToAny());
      out["type"] = std::string(rel->typ);
      out["start"] = std::string(rel->from_id);
      out["end"] = std::string(rel->to_id);
      return out;
    }
  }
  return base::Any();
}

std::string Value::Key() const {
  std::string out;
  AppendKey(out);
  return out;
}

// The prefix keeps kinds apart: the string "1" gives s:1, the number 1 gives d:3ff0000000000000.
// Nested values append to the same buffer, which spares a temporary string for each element.
void Value::AppendKey(std::string& out) const {
  switch (kind) {
    case vNull:
      out += 'z';
      return;
    case vBool:
      out += b ? "b:true" : "b:false";
      return;
    case vInt: {
      // An integer that a double holds exactly keys as that double, so that
      // 1 and 1.0 group together; any other integer keys by its digits, so
      // that neighbouring large ticks stay apart.
      auto d = static_cast<double>(i);
      // The first test guards the cast: INT64_MAX becomes 2^63 as a double, which does not fit
      // back into int64_t. The second finds rounding: 2^53 + 1 comes back as 2^53 and so goes to
      // the digits.
      if (d < value_detail::kTwo63 && static_cast<int64_t>(d) == i) {
        out += "d:";
        value_detail::AppendHex(out, std::bit_cast<uint64_t>(d));
      } else {
        out += "i:";
        out += std::to_string(i);
      }
      return;
    }
    case vFloat:
      out += "d:";
      value_detail::AppendHex(out, std::bit_cast<uint64_t>(f));
      return;
    case vString:
      out += "s:";
      out += s;
      return;
    case vList:
      out += "l:[";
      for (size_t k = 0; k < list->size(); ++k) {
        if (k > 0) out += ',';
        (*list)[k].AppendKey(out);
      }
      out += ']';
      return;
    case vMap:
      out += "m:{";
      for (const auto& [key, value] : *mp) {
        out += key;
        out += ':';
        value.AppendKey(out);
        out += ',';
      }
      out += '}';
      return;
    case vNode:
      out += "n:";
      out += node->id;
      return;
    case vRel:
      out += "r:";
      out += std::to_string(rel->idx);
      return;
  }
}

Comparison Compare(const Value& a, const Value& b) {
  // Null can't be compared with anything, not even with another null.
  if (a.IsNull() || b.IsNull()) return {};
  // Must come before the test for equal kinds, or 1 and 1.0 would count as incomparable.
  if (a.IsNum() && b.IsNum()) return {value_detail::CompareNumbers(a, b), true};
  if (a.kind != b.kind) return {};
  switch (a.kind) {
    case vBool:
      return {a.b == b.b ? 0 : (a.b ? 1 : -1), true};
    case vString: {
      int c = a.s.compare(b.s);
      // string::compare promises only a sign, so the result is brought to -1, 0 or 1.
      return {c < 0 ? -1 : c > 0 ? 1 : 0, true};
    }
    case vNode: {
      int c = a.node->id.compare(b.node->id);
      return {c < 0 ? -1 : c > 0 ? 1 : 0, true};
    }
    case vRel:
      return {a.rel->idx < b.rel->idx ? -1 : a.rel->idx > b.rel->idx ? 1 : 0, true};
    default:
      return {};  // lists and maps are never comparable
  }
}

int OrderCompare(const Value& a, const Value& b) {
  int ra = value_detail::Rank(a.kind), rb = value_detail::Rank(b.kind);
  if (ra != rb) return ra < rb ? -1 : 1;
  Comparison c = Compare(a, b);
  if (c.comparable) return c.order;
  // Reached by two nulls, two lists or two maps. Nulls share the key "z" and tie. For lists the
  // order is consistent but textual: [-1] holds bff0000000000000 and sorts after [1] with
  // 3ff0000000000000.
  int k = a.Key().compare(b.Key());
  return k < 0 ? -1 : k > 0 ? 1 : 0;
}

}  // namespace morvex::graph::gql
