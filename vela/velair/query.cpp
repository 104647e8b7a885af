// Lookup of fields and edges by a key written as Vela text.
#include <cstdio>

#include "base/format/format.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velair/internal.h"
#include "vela/velair/node_path.h"
#include "vela/velair/pattern.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {

namespace query_detail {

// A quoted "_" is an ordinary name, not a step up.
bool IsUnderscore(const velaast::NodePtr& n) {
  return n != nullptr && velaast::IsUnquoted(*n) && velaast::ScalarStringView(*n) == "_";
}

// The fields a key path reaches from `m`, without creating any; a path
// that cannot stand where it is written is the error a statement with it
// would get.
// `above(k)` is the k-th map above `m` (1 for the nearest), or null.
template <typename Above>
base::Result<std::vector<Field*>> LookupPath(Map* m, const velaast::KeyPath& kp,
                                             const Above& above) {
  auto fail = [](const velaast::Error& e) { return base::Error::New(e.message); };
  std::vector<Map*> level{m};
  std::vector<Field*> found;
  size_t i = 0;
  // Each leading underscore asks for a map counted from the start map, not from the last answer:
  // `_._.x` calls above(1), then above(2), and looks for x in the second.
  while (i < kp.path.size() && IsUnderscore(kp.path[i].Unbox())) {
    level[0] = above(i + 1);
    if (level[0] == nullptr) {
      return fail(velaparser::Errorf(*kp.path[i].Unbox(), "invalid underscore: no parent"));
    }
    ++i;
  }
  if (i == kp.path.size() && i > 0) {
    return fail(velaparser::Errorf(*kp.path.back().Unbox(),
                                   "field key must contain more than underscores"));
  }
  for (; i < kp.path.size(); ++i) {
    const velaast::NodePtr& part = kp.path[i].Unbox();
    if (part == nullptr) return found;
    bool last = i + 1 == kp.path.size();
    std::vector<Map*> next;
    for (Map* cur : level) {
      std::vector<Field*> hits;
      if (velaast::IsGlobElement(kp.path[i])) {
        const auto& pattern = static_cast<const velaast::UnquotedString&>(*part).pattern;
        for (Field* f : cur->fields) {
          // A star does not reach placeholders, which have no name, nor reserved keywords.
          if (f->name != nullptr && f->NameKeyword().empty() &&
              MatchPattern(velaast::ScalarStringView(*f->name), pattern)) {
            hits.push_back(f);
          }
        }
      } else {
        // The check runs for each map reached. When an earlier part matched nothing there is no
        // map left, so a later part raises no error and the result is just empty.
        if (auto err =
                internal::KeyPartError(cur, *part, internal::ReadKeyPart(cur, *part), last)) {
          return fail(*err);
        }
        if (Field* f = cur->GetField({part})) hits.push_back(f);
      }
      for (Field* f : hits) {
        if (last) {
          found.push_back(f);
        } else if (f->map() != nullptr) {
          next.push_back(f->map());
        }
      }
    }
    level.swap(next);
  }
  return found;
}

// What Map::QueryAll answers from `from`, whose maps above are `above`.
template <typename Above>
base::Result<std::vector<Node*>> QueryFrom(Map* from, std::string_view text, const Above& above) {
  auto parsed = velaparser::ParseMapKey(text);
  if (!parsed.ok()) return parsed.error();
  const velaast::Key& key = **parsed;
  std::vector<Node*> out;
  Map* m = from;
  if (key.key != nullptr && !key.key->path.empty()) {
    std::vector<Field*> fields = TRY(LookupPath(from, *key.key, above));
    if (fields.empty()) return out;
    if (key.edges.empty()) {
      out.push_back(fields.front());
      return out;
    }
    m = fields.back()->map();
    // A field that holds no map has no edges to search, which is an empty answer and not an error.
    if (m == nullptr) return out;
  }
  for (const auto& e : key.edges) {
    if (e == nullptr || e->src == nullptr || e->dst == nullptr) continue;
    // The query's own nodes, kept only while it runs.
    Arena scratch;
    std::vector<velaast::NodePtr> src;
    std::vector<velaast::NodePtr> dst;
    for (const auto& b : e->src->path) src.push_back(b.Unbox());
    for (const auto& b : e->dst->path) dst.push_back(b.Unbox());
    EdgeID id;
    // The id's paths are kept in `scratch`, which is declared ahead of it and lives until this
    // edge's lookups are done.
    id.src_path = scratch.KeepPath(src);
    id.dst_path = scratch.KeepPath(dst);
    id.src_arrow = e->src_arrow == "<";
    id.dst_arrow = e->dst_arrow == ">";
    if (key.edge_index != nullptr) {
      if (key.edge_index->integer != nullptr) id.index = *key.edge_index->integer;
      id.glob = key.edge_index->glob;
    }
    for (Edge* found : m->GetEdges(id)) {
      // Without a key after the edge the answer is the edge itself; with one it is that field
      // inside the edge's map, and edges lacking the map or the field are passed over.
      if (key.edge_key == nullptr) {
        out.push_back(found);
        continue;
      }
      if (found->map == nullptr) continue;
      std::vector<velaast::NodePtr> path;
      for (const auto& b : key.edge_key->path) path.push_back(b.Unbox());
      if (Field* f = found->map->GetField(path)) out.push_back(f);
    }
  }
  return out;
}

// Declared ahead for the two Query functions below, which come before its body.
base::Result<Node*> OneOf(base::Result<std::vector<Node*>> all);

}  // namespace query_detail

base::Result<std::vector<Node*>> Map::QueryAll(std::string_view text) {
  // Here the maps above come from parent links, so for a subtree shared with a base board they are
  // the base's. The walk stops at null when the links run out.
  return query_detail::QueryFrom(this, text, [this](size_t k) {
    Map* m = this;
    for (size_t i = 0; i < k && m != nullptr; ++i) m = ParentMap(m);
    return m;
  });
}

base::Result<std::vector<Node*>> QueryAll(const NodePath& path, std::string_view text) {
  if (path.Back()->kind != NodeKind::kMap) {
    return base::Error::New("a query starts from a map");
  }
  return query_detail::QueryFrom(static_cast<Map*>(path.Back()), text, [&path](size_t k) {
    Map* m = nullptr;
    // The first j tried is size() - 2, the node just above Back(). For a path of map, field, map
    // and k of 1, the field is skipped and the first map brings k to 0.
    for (size_t j = path.size() - 1; j-- > 0 && k > 0;) {
      if (path[j]->kind != NodeKind::kMap) continue;
      m = static_cast<Map*>(path[j]);
      --k;
    }
    // A k still above 0 means the path ran out of maps; `m` may then hold a nearer map, which is
    // not the one asked for.
    return k == 0 ? m : nullptr;
  });
}

base::Result<Node*> Map::Query(std::string_view text) {
  return query_detail::OneOf(QueryAll(text));
}

base::Result<Node*> Query(const NodePath& path, std::string_view text) {
  return query_detail::OneOf(QueryAll(path, text));
}

namespace query_detail {

base::Result<Node*> OneOf(base::Result<std::vector<Node*>> all) {
  if (!all.ok()) return all.error();
  // No match is a null node in a successful result, so a caller must check for both an error and
  // null.
  if (all->empty()) return static_cast<Node*>(nullptr);
  if (all->size() == 1) return all->front();
  std::string listed = "[]velair.Node{";
  for (size_t i = 0; i < all->size(); ++i) {
    const Node* n = (*all)[i];
    // Indexed by the number of the node's kind, so the names must keep the order of NodeKind's
    // values.
    static const char* kTypes[] = {"Map", "Field", "Edge", "Array", "Scalar"};
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(n));
    if (i > 0) listed += ", ";
    listed += std::string("(*velair.") + kTypes[static_cast<int>(n->kind)] + ")(" + addr + ")";
  }
  listed += "}";
  return base::Error::New("expected only one query result but got: " + listed);
}

}  // namespace query_detail

}  // namespace vela::velair
