// Names of objects, edges and key paths, and looking a path of ids up.
#include <algorithm>

#include "base/text/quote.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/format.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {

namespace names_detail {

bool IsReservedKeyword(std::string_view text) {
  return velaast::kReservedKeywords.count(text) != 0;
}

// Ids compare as names do: under Unicode simple case folding.
bool SameName(std::string_view a, std::string_view b) {
  return a == b || velair::FoldString(a) == velair::FoldString(b);
}

void AppendJoined(std::string& out, const std::vector<std::string>& ids, size_t from) {
  for (size_t i = from; i < ids.size(); ++i) {
    if (i != from) out += '.';
    out += ids[i];
  }
}

}  // namespace names_detail

std::string ObjectID(const velaast::NodePtr& part) {
  std::string formatted = velaformat::FormatKeyPart(part.get());
  if (velaast::IsUnquoted(*part)) return formatted;
  std::string text = velaast::ScalarString(*part);
  // A quoted keyword keeps its case: "Label" names an object, not the label.
  if (formatted != text && names_detail::IsReservedKeyword(formatted) &&
      formatted == velaast::ToLower(text)) {
    return text;
  }
  return formatted;
}

std::vector<std::string> GraphKey(const velaast::KeyPath& key, bool quote_keywords) {
  std::vector<std::string> ids;
  ids.reserve(key.path.size());
  for (const auto& box : key.path) {
    const velaast::NodePtr& part = box.Unbox();
    std::string id = ObjectID(part);
    if (quote_keywords && !velaast::IsUnquoted(*part) && id == velaast::ScalarString(*part) &&
        names_detail::IsReservedKeyword(velaast::ToLower(id))) {
      id = base::Quote(id);
    }
    ids.push_back(std::move(id));
  }
  return ids;
}

std::string Object::AbsID() const {
  // Up to the first ancestor whose parent has an empty id (the root's
  // children, or those of a cut-out graph's root).
  std::vector<const std::string*> ids{&id_};
  for (const Object* o = this; o->parent() != nullptr && !o->parent()->id().empty();
       o = o->parent()) {
    ids.push_back(&o->parent()->id());
  }
  std::string out;
  for (size_t i = ids.size(); i-- > 0;) {
    out += *ids[i];
    if (i != 0) out += '.';
  }
  return out;
}

void AppendAbsIDArray(std::vector<std::string>& ids, const Object* object) {
  // Counted first, then filled from the end: no recursion, whatever the
  // depth of the chain.
  size_t depth = 0;
  for (const Object* o = object; o != nullptr && o->parent() != nullptr; o = o->parent()) ++depth;
  size_t start = ids.size();
  ids.resize(start + depth);
  size_t at = ids.size();
  for (const Object* o = object; o != nullptr && o->parent() != nullptr; o = o->parent()) {
    ids[--at] = o->id();
  }
}

std::vector<std::string> Object::AbsIDArray() const {
  std::vector<std::string> ids;
  AppendAbsIDArray(ids, this);
  return ids;
}

std::string_view Edge::ArrowString() const {
  if (src_arrow && dst_arrow) return "<->";
  if (src_arrow) return "<-";
  if (dst_arrow) return "->";
  return "--";
}

std::string Edge::AbsID() const {
  std::vector<std::string> s;
  std::vector<std::string> d;
  s.reserve(16);
  d.reserve(16);
  AppendAbsIDArray(s, src());
  AppendAbsIDArray(d, dst());
  // Each end keeps at least its last id.
  size_t common = 0;
  while (common + 1 < s.size() && common + 1 < d.size() &&
         names_detail::SameName(s[common], d[common])) {
    ++common;
  }
  std::string out;
  for (size_t i = 0; i < common; ++i) {
    out += s[i];
    out += '.';
  }
  out += '(';
  names_detail::AppendJoined(out, s, common);
  out += ' ';
  out += ArrowString();
  out += ' ';
  names_detail::AppendJoined(out, d, common);
  out += ")[";
  out += std::to_string(index);
  out += ']';
  return out;
}

std::pair<Object*, bool> Object::HasChild(const std::vector<std::string>& ids,
                                          KeywordIds keywords) const {
  const Object* at = this;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& first = ids[i];
    // A keyword given alone names the object itself (its label, its shape):
    // except a board keyword below the root, which with kQuoted names a
    // child held under exactly that text, and "style", a field's holder.
    if (i + 1 == ids.size() && first != "style" && names_detail::IsReservedKeyword(first)) {
      bool board = velaast::kBoardKeywords.count(first) != 0;
      if (!board || at->parent() == nullptr) return {const_cast<Object*>(at), true};
      if (keywords == KeywordIds::kQuoted && at->children().count(first) == 0) {
        return {const_cast<Object*>(at), true};
      }
    }
    auto it = at->children().find(velaast::ToLower(first));
    if (it == at->children().end() && first.size() > 1 && first[0] == '"') {
      // A double-quoted keyword id names the child held under the keyword.
      if (auto unquoted = base::Unquote(first)) {
        std::string lower = velaast::ToLower(*unquoted);
        if (names_detail::IsReservedKeyword(lower)) it = at->children().find(lower);
      }
    }
    if (it == at->children().end()) return {nullptr, false};
    at = it->second;
  }
  return {const_cast<Object*>(at), true};
}

bool Reference::MapKeyEdgeDest() const {
  const auto& edge = map_key->edges[static_cast<size_t>(map_key_edge_index)];
  return edge->dst == key;
}

bool Reference::InEdge() const { return map_key == nullptr || map_key->key != key; }

}  // namespace vela::velagraph
