// The compiler: statements into fields and edges, boards over their bases,
// then the substitution pass, under the budgets of one compilation.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/format/format.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/velair.h"

namespace vela::velair {

namespace {

using velaast::NodePtr;

int64_t SatAddCompile(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
    return std::numeric_limits<int64_t>::max();
  return a + b;
}

bool IsUnderscoreCompile(const NodePtr& n) {
  return n != nullptr && velaast::IsUnquoted(*n) && velaast::ScalarStringView(*n) == "_";
}

// The index key of a name: folded text, plus the quoting when the text is a
// reserved word (a quoted keyword is an ordinary name).
std::string NameKeyCompile(const velaast::Node& name) {
  std::string folded = FoldString(velaast::ScalarStringView(name));
  if (velaast::kReservedKeywords.count(velaast::ToLower(velaast::ScalarString(name))) != 0) {
    return (velaast::IsUnquoted(name) ? "k:" : "q:") + folded;
  }
  return "n:" + folded;
}

bool HasSubstitutionCompile(const velaast::Node& n) {
  if (n.kind() == velaast::Kind::kUnquotedString) {
    for (const auto& b : static_cast<const velaast::UnquotedString&>(n).value) {
      if (b.substitution != nullptr) return true;
    }
  } else if (n.kind() == velaast::Kind::kDoubleQuotedString) {
    for (const auto& b : static_cast<const velaast::DoubleQuotedString&>(n).value) {
      if (b.substitution != nullptr) return true;
    }
  }
  return false;
}

std::string DottedNameCompile(const velaast::Substitution& s) {
  std::string out;
  for (size_t i = 0; i < s.path.size(); ++i) {
    if (i > 0) out += ".";
    if (s.path[i].Unbox() != nullptr) out += velaast::ScalarString(s.path[i]);
  }
  return out;
}

// The nearest ancestor that is a board (its map, or the root field).
Node* ParentBoardCompile(const Node* node) {
  for (Node* p = node->parent; p != nullptr; p = p->parent) {
    if (!NodeBoardKind(p).empty()) return p;
  }
  return nullptr;
}

Map* BoardMapCompile(Node* board) {
  if (board == nullptr) return nullptr;
  if (board->kind == NodeKind::kMap) return static_cast<Map*>(board);
  return board->kind == NodeKind::kField ? static_cast<Field*>(board)->map() : nullptr;
}

bool InVariableDataCompile(const Map* m) {
  const Field* child = nullptr;
  for (const Field* cur = ParentField(m); cur != nullptr; cur = ParentField(cur)) {
    if (cur->name != nullptr && velaast::Keyword(*cur->name) == "vars") {
      if (child == nullptr || child->name == nullptr) return true;
      std::string t = velaast::ToLower(velaast::ScalarString(*child->name));
      return t != "vela-config" && t != "vela-legend";
    }
    if (!NodeBoardKind(cur).empty()) return false;
    child = cur;
  }
  return false;
}

// Units of work a copy of `node` costs: one per node plus its references
// and the bytes of its texts. Stops counting once `cap` is passed.
int64_t CopyUnitsCompile(const Node* root, int64_t cap) {
  int64_t units = 0;
  std::vector<const Node*> stack{root};
  while (!stack.empty() && units <= cap) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    switch (n->kind) {
      case NodeKind::kScalar: {
        const auto* s = static_cast<const Scalar*>(n);
        units = SatAddCompile(units, 1);
        if (s->value != nullptr) {
          units = SatAddCompile(units,
                                static_cast<int64_t>(velaast::ScalarStringView(*s->value).size()));
        }
        break;
      }
      case NodeKind::kField: {
        const auto* f = static_cast<const Field*>(n);
        units = SatAddCompile(units, 1 + static_cast<int64_t>(f->references.size()));
        stack.push_back(f->composite);
        stack.push_back(f->primary);
        break;
      }
      case NodeKind::kEdge: {
        const auto* e = static_cast<const Edge*>(n);
        units = SatAddCompile(
            units, 1 + static_cast<int64_t>(e->references.size() + e->id.src_path.size() +
                                            e->id.dst_path.size()));
        stack.push_back(e->map);
        stack.push_back(e->primary);
        break;
      }
      case NodeKind::kMap: {
        const auto* m = static_cast<const Map*>(n);
        units = SatAddCompile(units, 1 + static_cast<int64_t>(m->fields.size() + m->edges.size()));
        for (size_t i = m->edges.size(); i-- > 0;) stack.push_back(m->edges[i]);
        for (size_t i = m->fields.size(); i-- > 0;) stack.push_back(m->fields[i]);
        break;
      }
      case NodeKind::kArray: {
        const auto* a = static_cast<const Array*>(n);
        units = SatAddCompile(units, 1 + static_cast<int64_t>(a->values.size()));
        for (size_t i = a->values.size(); i-- > 0;) stack.push_back(a->values[i]);
        break;
      }
    }
  }
  return units;
}

struct ResolvedEdgeID {
  EdgeID id;
  Map* map = nullptr;
  std::vector<NodePtr> common;
  std::string err;
};

// The index key of an edge: its source end then its destination end, each
// as the folded texts of its parts (length-prefixed) and its arrowhead.
std::string EdgeKeyCompile(const EdgeID& id) {
  std::string key;
  for (const auto* end : {&id.src_path, &id.dst_path}) {
    key += std::to_string(end->size());
    key += ':';
    for (const NodePtr& part : *end) {
      std::string folded = FoldString(velaast::ScalarStringView(*part));
      key += std::to_string(folded.size());
      key += ':';
      key += folded;
    }
    key += (end == &id.src_path ? id.src_arrow : id.dst_arrow) ? '*' : '-';
  }
  return key;
}

size_t CountUnderscoresCompile(const std::vector<NodePtr>& path) {
  size_t n = 0;
  while (n < path.size() && IsUnderscoreCompile(path[n])) ++n;
  return n == path.size() ? 0 : n;
}

ResolvedEdgeID ResolveEdgeCompile(const EdgeID& in, Map* map) {
  ResolvedEdgeID r;
  r.id = in;
  r.map = map;
  size_t n = std::max(CountUnderscoresCompile(in.src_path), CountUnderscoresCompile(in.dst_path));
  for (size_t k = 0; k < n; ++k) {
    if (r.id.src_path.empty() || r.id.dst_path.empty()) {
      r.err = "field key must contain more than underscores";
      return r;
    }
    Field* owner = ParentField(r.map);
    for (auto* path : {&r.id.src_path, &r.id.dst_path}) {
      if (IsUnderscoreCompile(path->front())) {
        path->erase(path->begin());
      } else {
        path->insert(path->begin(),
                     owner == nullptr ? velaast::RawString("root", true) : owner->name);
      }
    }
    r.map = ParentMap(r.map);
    if (r.map == nullptr) {
      r.err = "invalid underscore";
      return r;
    }
  }
  while (r.id.src_path.size() > 1 && r.id.dst_path.size() > 1 &&
         FoldString(velaast::ScalarStringView(*r.id.src_path[0])) ==
             FoldString(velaast::ScalarStringView(*r.id.dst_path[0])) &&
         velaast::ScalarStringView(*r.id.src_path[0]).find('*') == std::string_view::npos) {
    r.common.push_back(r.id.src_path.front());
    r.id.src_path.erase(r.id.src_path.begin());
    r.id.dst_path.erase(r.id.dst_path.begin());
  }
  return r;
}

bool CompletePathCompile(const std::shared_ptr<velaast::KeyPath>& kp) {
  if (kp == nullptr || kp->path.empty()) return false;
  for (const auto& b : kp->path) {
    if (b.Unbox() == nullptr) return false;
  }
  return true;
}

std::vector<NodePtr> PathNodesCompile(const velaast::KeyPath& kp) {
  std::vector<NodePtr> out;
  for (const auto& b : kp.path) out.push_back(b.Unbox());
  return out;
}

bool IsNullBoxCompile(const velaast::ScalarBox& p, const velaast::ValueBox& v) {
  return p.As<velaast::Null>() != nullptr || v.As<velaast::Null>() != nullptr;
}

std::shared_ptr<velaast::Suspension> SuspensionOfCompile(const velaast::Key& k) {
  if (auto s = k.primary.As<velaast::Suspension>()) return s;
  return k.value.As<velaast::Suspension>();
}

class Compiler {
 public:
  Compiler(Arena& arena, const CompileOptions& options, int64_t max_var, int64_t max_edge,
           int64_t max_edge_work)
      : arena_(arena),
        ctx_(options.ctx),
        var_limit_(max_var),
        edge_limit_(max_edge),
        edge_work_limit_(max_edge_work) {
    errors_ = std::make_shared<velaparser::ParseError>();
  }

  std::shared_ptr<velaparser::ParseError> errors_;
  base::Error halt_err_;
  std::shared_ptr<VariableExpansionBudget> budget_;

  bool Stopped() {
    if (halted_) return true;
    if (base::Error e = ctx_.Err()) {
      halt_err_ = e;
      halted_ = true;
    }
    return halted_;
  }

  template <typename... Args>
  void Add(const velaast::Node& at, std::string_view tmpl, const Args&... args) {
    errors_->errors.push_back(velaparser::Errorf(at, tmpl, args...));
  }

  // Reserves variable-expansion work; a refusal records once and halts.
  bool Reserve(const velaast::Node* at, int64_t units) {
    if (Stopped()) return false;
    if (units >= 0 && units <= budget_->limit - budget_->used) {
      budget_->used += units;
      return true;
    }
    std::string msg = base::Sprintf(
        "variable substitution expansion exceeds limit of %d work units", budget_->limit);
    halt_err_ = base::Error::New(msg);
    if (at != nullptr) Add(*at, "%s", msg);
    halted_ = true;
    return false;
  }

  bool ReserveCopy(const velaast::Node* at, const Node* node) {
    if (Stopped()) return false;
    return Reserve(at, CopyUnitsCompile(node, budget_->limit - budget_->used));
  }

  FieldOrder NextOrder() { return FieldOrder{++order_counter_, nullptr}; }

  // ---- map and field upkeep ----

  static void Bump(Map* m) {
    for (Map* p = m; p != nullptr; p = ParentMap(p)) ++p->structure_version;
  }

  // The per-map name index: the first field of each name. Appends extend it;
  // any other change to a map's lists drops it (Dirty).
  Field* Lookup(Map* m, const velaast::Node& name) {
    if (m->field_index_size > m->fields.size()) Dirty(m);
    for (; m->field_index_size < m->fields.size(); ++m->field_index_size) {
      Field* f = m->fields[m->field_index_size];
      if (f->name != nullptr) m->field_index.emplace(NameKeyCompile(*f->name), f);
    }
    auto it = m->field_index.find(NameKeyCompile(name));
    return it == m->field_index.end() ? nullptr : it->second;
  }

  // Edges of `m` between the same two ends with the same arrowheads as `id`.
  const std::vector<Edge*>& EdgesBetween(Map* m, const EdgeID& id) {
    if (m->edge_index_size > m->edges.size()) Dirty(m);
    for (; m->edge_index_size < m->edges.size(); ++m->edge_index_size) {
      Edge* e = m->edges[m->edge_index_size];
      m->edge_index[EdgeKeyCompile(e->id)].push_back(e);
    }
    static const std::vector<Edge*> kNone;
    auto it = m->edge_index.find(EdgeKeyCompile(id));
    return it == m->edge_index.end() ? kNone : it->second;
  }

  static void Dirty(Map* m) {
    m->field_index.clear();
    m->field_index_size = 0;
    m->edge_index.clear();
    m->edge_index_size = 0;
  }

  void AppendField(Map* m, Field* f) {
    f->parent = m;
    m->fields.push_back(f);
    Bump(m);
  }

  void RemoveField(Map* m, Field* f) {
    auto it = std::find(m->fields.begin(), m->fields.end(), f);
    if (it == m->fields.end()) return;
    m->fields.erase(it);
    Dirty(m);
    Bump(m);
  }

  void AppendEdge(Map* m, Edge* e) {
    e->parent = m;
    m->edges.push_back(e);
    Bump(m);
  }

  // Removes the edges declared by the statements of `refs`, in the map and
  // its ancestors up to the board.
  void DeleteEdgesForReferences(Map* m, const std::vector<FieldReference>& refs) {
    if (ParentEdge(m) != nullptr) return;
    for (const FieldReference& r : refs) {
      if (r.context == nullptr || r.context->edge == nullptr) continue;
      for (Map* cur = m; cur != nullptr; cur = ParentMap(cur)) {
        for (size_t i = cur->edges.size(); i-- > 0;) {
          Edge* e = cur->edges[i];
          bool hit = false;
          for (const EdgeReference& er : e->references) hit = hit || er.context == r.context;
          if (hit) {
            cur->edges.erase(cur->edges.begin() + static_cast<ptrdiff_t>(i));
            Dirty(cur);
            Bump(cur);
          }
        }
        if (!NodeBoardKind(cur).empty()) break;
      }
    }
  }

  bool IsBoardRoot(const Map* m) { return !NodeBoardKind(m).empty(); }

  // ---- boards ----

  Map* BoardBase(Field* f) {
    std::string kind = NodeBoardKind(f);
    if (kind == "step") {
      Map* steps = ParentMap(f);
      auto it = std::find(steps->fields.begin(), steps->fields.end(), f);
      if (it == steps->fields.end()) return nullptr;
      for (size_t i = static_cast<size_t>(it - steps->fields.begin()); i-- > 0;) {
        if (steps->fields[i]->map() != nullptr) return steps->fields[i]->map();
      }
    }
    if (kind == "step" || kind == "scenario") {
      return BoardMapCompile(ParentBoardCompile(f));
    }
    return nullptr;
  }

  void Overlay(Map* base, Field* f) {
    const velaast::Node* at = nullptr;
    if (!f->references.empty() && f->references.back().string != nullptr) {
      at = f->references.back().string.get();
    } else if (f->name != nullptr) {
      at = f->name.get();
    }
    if (!ReserveCopy(at, base)) return;
    auto* copy = arena_.New<Map>();
    copy->parent = f;
    bool seen[3] = {false, false, false};
    static const char* kGroups[3] = {"layers", "scenarios", "steps"};
    for (Field* bf : base->fields) {
      bool skip = false;
      if (bf->name != nullptr) {
        for (int g = 0; g < 3 && !skip; ++g) {
          if (!seen[g] && velaast::EqualFold(velaast::ScalarStringView(*bf->name), kGroups[g])) {
            seen[g] = skip = true;
          }
        }
      }
      if (skip) continue;
      if (bf->name != nullptr && velaast::EqualFold(velaast::ScalarStringView(*bf->name), "label"))
        continue;
      auto* c = static_cast<Field*>(bf->Copy(arena_, copy));
      if (c->name == nullptr) copy->pending_spreads.push_back(c);
      copy->fields.push_back(c);
    }
    for (Edge* e : base->edges) copy->edges.push_back(static_cast<Edge*>(e->Copy(arena_, copy)));
    if (Map* own = f->map(); own != nullptr) {
      if (!ReserveCopy(at, own)) return;
      MergeMap(copy, own, nullptr);
    }
    f->composite = copy;
    Bump(copy);
  }

  void OpenFieldMap(Field* f) {
    auto* m = arena_.New<Map>();
    m->parent = f;
    f->composite = m;
    std::string kind = NodeBoardKind(f);
    if (!kind.empty()) {
      if (Map* base = BoardBase(f)) Overlay(base, f);
    }
  }

  // ---- merging ----

  // Lays `src` onto `dst`. With a spread order, what `dst` declared after it
  // is kept; everything else is replaced by the spread's content.
  void MergeMap(Map* dst, const Map* src, const FieldOrder* site, size_t insert_at = SIZE_MAX) {
    for (size_t i = 0; i < src->fields.size(); ++i) {
      if (Stopped()) return;
      const Field* sf = src->fields[i];
      Field* df = sf->name == nullptr ? nullptr : Lookup(dst, *sf->name);
      if (df == nullptr) {
        auto* c = static_cast<Field*>(sf->Copy(arena_, dst));
        if (insert_at <= dst->fields.size()) {
          Dirty(dst);
          dst->fields.insert(dst->fields.begin() + static_cast<ptrdiff_t>(insert_at), c);
          ++insert_at;
        } else {
          dst->fields.push_back(c);
        }
        if (c->name == nullptr) dst->pending_spreads.push_back(c);
        Bump(dst);
        continue;
      }
      auto newer = [&](const FieldOrder& o) {
        return site != nullptr && o.sequence > site->sequence;
      };
      if (sf->primary != nullptr && (df->primary == nullptr || !newer(df->primary->order))) {
        df->primary = static_cast<Scalar*>(sf->primary->Copy(arena_, df));
      }
      if (sf->composite != nullptr) {
        if (sf->composite->kind == NodeKind::kMap && df->map() != nullptr) {
          MergeMap(df->map(), static_cast<const Map*>(sf->composite), site);
        } else if (df->composite == nullptr || !newer(df->composite_order)) {
          df->composite = sf->composite->Copy(arena_, df);
          Bump(dst);
        }
      }
      df->references.insert(df->references.end(), sf->references.begin(), sf->references.end());
    }
    for (size_t i = 0; i < src->edges.size(); ++i) {
      if (Stopped()) return;
      const Edge* se = src->edges[i];
      Edge* de = nullptr;
      for (Edge* e : dst->edges) {
        if (e->id.index == se->id.index && e->id.Match(se->id)) de = e;
      }
      if (de == nullptr) {
        AppendEdge(dst, static_cast<Edge*>(se->Copy(arena_, dst)));
        continue;
      }
      if (se->primary != nullptr) de->primary = static_cast<Scalar*>(se->primary->Copy(arena_, de));
      if (se->map != nullptr) {
        if (de->map == nullptr) {
          de->map = static_cast<Map*>(se->map->Copy(arena_, de));
        } else {
          MergeMap(de->map, se->map, site);
        }
      }
      de->references.insert(de->references.end(), se->references.begin(), se->references.end());
    }
  }

  // ---- statements ----

  void CompileMap(Map* m, const velaast::Map& ast, const std::shared_ptr<velaast::Map>& scope,
                  const std::shared_ptr<velaast::Map>& scope_ast) {
    if (++depth_ > kMaxCompileNesting) {
      Add(ast, "maps nest more than %d levels deep", kMaxCompileNesting);
      halt_err_ = base::Error::New("maps nest too deeply");
      halted_ = true;
    }
    for (size_t i = 0; i < ast.nodes.size() && !Stopped(); ++i) {
      const NodePtr& n = ast.nodes[i].Unbox();
      if (n == nullptr) continue;
      switch (n->kind()) {
        case velaast::Kind::kKey:
          CompileKey(m, std::static_pointer_cast<velaast::Key>(n), scope, scope_ast);
          break;
        case velaast::Kind::kSubstitution: {
          auto sub = std::static_pointer_cast<velaast::Substitution>(n);
          auto* f = arena_.New<Field>();
          f->declaration = NextOrder();
          auto str = std::make_shared<velaast::UnquotedString>();
          str->range = sub->range;
          velaast::InterpolationBox box;
          box.substitution = sub;
          str->value.push_back(box);
          f->primary = arena_.New<Scalar>();
          f->primary->parent = f;
          f->primary->order = f->declaration;
          f->primary->value = str;
          AppendField(m, f);
          m->pending_spreads.push_back(f);
          break;
        }
        case velaast::Kind::kImport:
          Add(*n, "imports are not supported yet");
          break;
        default:
          break;
      }
    }
    --depth_;
  }

  void CompileKey(Map* m, const std::shared_ptr<velaast::Key>& key,
                  const std::shared_ptr<velaast::Map>& scope,
                  const std::shared_ptr<velaast::Map>& scope_ast) {
    if (key->ampersand || key->not_ampersand) {
      Add(*key, "glob filters are not supported yet");
      return;
    }
    if (velaast::HasGlob(*key)) {
      Add(*key, "globs are not supported yet");
      return;
    }
    if (auto imp = key->value.As<velaast::Import>()) {
      Add(*imp, "imports are not supported yet");
      return;
    }
    auto ctx = std::make_shared<RefContext>();
    ctx->order = NextOrder();
    ctx->key = key;
    ctx->scope = scope;
    ctx->scope_map = m;
    ctx->scope_ast = scope_ast;
    if (!key->edges.empty()) {
      CompileEdges(m, ctx);
    } else if (CompletePathCompile(key->key)) {
      std::vector<Field*> fields;
      if (auto err = EnsureField(m, key->key, ctx, true, fields)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* f : fields) {
        if (Stopped()) return;
        CompileFieldValue(f, ctx, *key);
      }
    }
  }

  std::optional<velaast::Error> EnsureField(Map* m, const std::shared_ptr<velaast::KeyPath>& kp,
                                            const std::shared_ptr<RefContext>& ctx, bool create,
                                            std::vector<Field*>& out) {
    const auto& parts = kp->path;
    size_t i = 0;
    while (i < parts.size() && IsUnderscoreCompile(parts[i].Unbox())) {
      m = ParentMap(m);
      if (m == nullptr)
        return velaparser::Errorf(*parts[i].Unbox(), "invalid underscore: no parent");
      ++i;
    }
    if (i == parts.size()) {
      if (parts.empty()) return std::nullopt;
      return velaparser::Errorf(*parts.back().Unbox(),
                                "field key must contain more than underscores");
    }
    for (; i < parts.size(); ++i) {
      if (Stopped()) return std::nullopt;
      const NodePtr& part = parts[i].Unbox();
      bool last = i + 1 == parts.size();
      std::string kw = velaast::Keyword(*part);
      if (!kw.empty() && kw != "vars" && InVariableDataCompile(m)) kw.clear();
      if (!kw.empty() && kw != "vars" && velaast::kCompositeReservedKeywords.count(kw) == 0 &&
          !last) {
        return velaparser::Errorf(*part, "\"%s\" must be the last part of the key", kw);
      }
      if (IsUnderscoreCompile(part)) {
        return velaparser::Errorf(
            *part, "parent \"_\" can only be used in the beginning of paths, e.g. \"_.x\"");
      }
      if ((kw == "classes" || velaast::kBoardKeywords.count(kw) != 0) && !IsBoardRoot(m)) {
        return velaparser::Errorf(*part, "%s must be declared at a board root scope", kw);
      }
      if (velaast::kBoardKeywords.count(kw) != 0 && last && ctx != nullptr &&
          ctx->edge != nullptr && (kp == ctx->edge->src || kp == ctx->edge->dst)) {
        return velaparser::Errorf(*part, "edge with board keyword alone doesn't make sense");
      }
      Field* f = Lookup(m, *part);
      if (f == nullptr) {
        if (!create) return std::nullopt;
        f = arena_.New<Field>();
        f->name = part;
        f->declaration = NextOrder();
        AppendField(m, f);
      }
      if (ctx != nullptr) {
        FieldReference ref;
        ref.order = ctx->order;
        ref.string = part;
        ref.key_path = kp;
        ref.context = ctx;
        f->references.push_back(std::move(ref));
      }
      if (last) {
        out.push_back(f);
        return std::nullopt;
      }
      if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
        return velaparser::Errorf(*part, "cannot index into array");
      }
      if (f->map() == nullptr) OpenFieldMap(f);
      if (Stopped()) return std::nullopt;
      m = f->map();
    }
    return std::nullopt;
  }

  void SetPrimary(Field* f, const NodePtr& value) {
    auto* s = arena_.New<Scalar>();
    s->order = NextOrder();
    s->parent = f;
    s->value = value;
    f->primary = s;
  }

  void CompileFieldValue(Field* f, const std::shared_ptr<RefContext>& ctx, const velaast::Key& k) {
    if (Stopped()) return;
    if ((k.edges.empty() || k.edge_key != nullptr) && IsNullBoxCompile(k.primary, k.value) &&
        !IsVar(ParentMap(f))) {
      Map* parent = ParentMap(f);
      if (parent != nullptr) {
        DeleteEdgesForReferences(parent, f->references);
        RemoveField(parent, f);
      }
      return;
    }
    if (k.edges.empty()) {
      if (auto s = SuspensionOfCompile(k)) {
        f->suspended = s->value;
        return;
      }
    }
    if (auto p = k.primary.Unbox(); p != nullptr) SetPrimary(f, p);
    const NodePtr& v = k.value.Unbox();
    if (v == nullptr) return;
    if (v->kind() == velaast::Kind::kArray) {
      auto* a = arena_.New<Array>();
      a->parent = f;
      CompileArray(a, static_cast<const velaast::Array&>(*v), ctx);
      f->composite = a;
      f->composite_order = NextOrder();
      Bump(ParentMap(f));
    } else if (v->kind() == velaast::Kind::kMap) {
      f->composite_order = NextOrder();
      auto vm = std::static_pointer_cast<velaast::Map>(v);
      std::shared_ptr<velaast::Map> scope_ast = ctx->scope_ast;
      if (f->map() == nullptr) {
        OpenFieldMap(f);
        if (Stopped()) return;
        if (!NodeBoardKind(f).empty()) scope_ast = vm;
      }
      CompileMap(f->map(), *vm, vm, scope_ast);
    } else if (velaast::IsScalarKind(v->kind())) {
      SetPrimary(f, v);
    }
  }

  void CompileArray(Array* a, const velaast::Array& ast, const std::shared_ptr<RefContext>& ctx) {
    if (++depth_ > kMaxCompileNesting) {
      Add(ast, "arrays nest more than %d levels deep", kMaxCompileNesting);
      halt_err_ = base::Error::New("arrays nest too deeply");
      halted_ = true;
    }
    for (size_t i = 0; i < ast.nodes.size() && !Stopped(); ++i) {
      const NodePtr& n = ast.nodes[i].Unbox();
      if (n == nullptr) continue;
      switch (n->kind()) {
        case velaast::Kind::kComment:
        case velaast::Kind::kBlockComment:
          break;
        case velaast::Kind::kArray: {
          auto* c = arena_.New<Array>();
          c->parent = a;
          CompileArray(c, static_cast<const velaast::Array&>(*n), ctx);
          a->values.push_back(c);
          break;
        }
        case velaast::Kind::kMap: {
          auto* c = arena_.New<Map>();
          c->parent = a;
          auto vm = std::static_pointer_cast<velaast::Map>(n);
          CompileMap(c, *vm, vm, ctx->scope_ast);
          a->values.push_back(c);
          break;
        }
        case velaast::Kind::kSubstitution: {
          auto str = std::make_shared<velaast::UnquotedString>();
          str->range = n->range;
          velaast::InterpolationBox box;
          box.substitution = std::static_pointer_cast<velaast::Substitution>(n);
          str->value.push_back(box);
          auto* s = arena_.New<Scalar>();
          s->parent = a;
          s->value = str;
          a->values.push_back(s);
          break;
        }
        case velaast::Kind::kImport:
          Add(*n, "imports are not supported yet");
          break;
        default: {
          auto* s = arena_.New<Scalar>();
          s->parent = a;
          s->value = n;
          a->values.push_back(s);
          break;
        }
      }
    }
    --depth_;
  }

  // ---- edges ----

  static std::vector<EdgeID> NewEdgeIDs(const velaast::Key& k) {
    std::vector<EdgeID> out;
    for (const auto& e : k.edges) {
      EdgeID id;
      id.src_path = PathNodesCompile(*e->src);
      id.src_arrow = e->src_arrow == "<";
      id.dst_path = PathNodesCompile(*e->dst);
      id.dst_arrow = e->dst_arrow == ">";
      if (k.edge_index != nullptr) {
        if (k.edge_index->integer != nullptr) id.index = *k.edge_index->integer;
        id.glob = k.edge_index->glob;
      }
      out.push_back(std::move(id));
    }
    return out;
  }

  void CompileEdges(Map* m, const std::shared_ptr<RefContext>& ctx) {
    const velaast::Key& k = *ctx->key;
    // A statement the parser could not read whole (an end left out) has
    // been reported there; it makes no edge.
    for (const auto& e : k.edges) {
      if (e == nullptr || !CompletePathCompile(e->src) || !CompletePathCompile(e->dst)) return;
    }
    if ((k.key != nullptr && !CompletePathCompile(k.key)) ||
        (k.edge_key != nullptr && !CompletePathCompile(k.edge_key))) {
      return;
    }
    std::vector<Map*> targets;
    if (k.key != nullptr && !k.key->path.empty()) {
      std::vector<Field*> prefix;
      if (auto err = EnsureField(m, k.key, ctx, true, prefix)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* p : prefix) {
        if (p->composite != nullptr && p->composite->kind == NodeKind::kArray) {
          Add(*k.key, "cannot index into array");
          return;
        }
        if (p->map() == nullptr) OpenFieldMap(p);
        if (Stopped()) return;
        targets.push_back(p->map());
      }
    } else {
      targets.push_back(m);
    }
    bool is_null = IsNullBoxCompile(k.primary, k.value);
    std::vector<EdgeID> ids = NewEdgeIDs(k);
    for (Map* sm : targets) {
      for (size_t j = 0; j < ids.size() && !Stopped(); ++j) {
        auto ctx2 = std::make_shared<RefContext>(*ctx);
        ctx2->edge = k.edges[j];
        ctx2->scope_map = sm;
        const EdgeID& id = ids[j];
        if (id.index.has_value() || id.glob || is_null) {
          std::vector<Edge*> found = FindEdges(sm, id, ctx2);
          if (found.empty()) {
            if (!is_null) Add(*k.edges[j], "indexed edge does not exist");
            continue;
          }
          for (Edge* e : found) {
            if (Stopped()) return;
            if (is_null && k.edge_key == nullptr) {
              Map* parent = ParentMap(e);
              auto it = std::find(parent->edges.begin(), parent->edges.end(), e);
              if (it != parent->edges.end()) {
                Dirty(parent);
                parent->edges.erase(it);
                Bump(parent);
              }
              continue;
            }
            EdgeReference ref;
            ref.order = ctx2->order;
            ref.context = ctx2;
            e->references.push_back(ref);
            if (k.edge_key == nullptr) {
              if (auto s = SuspensionOfCompile(k)) {
                e->suspended = s->value;
                if (!s->value) ResumeEndpoints(e);
                continue;
              }
            }
            ApplyEdgeValue(e, ctx2, k);
          }
          continue;
        }
        std::vector<Edge*> created;
        if (auto err = CreateEdge(sm, id, ctx2, created)) {
          errors_->errors.push_back(*err);
          continue;
        }
        for (Edge* e : created) ApplyEdgeValue(e, ctx2, k);
      }
    }
  }

  // An edge brought back brings back its ends, and the fields above them up
  // to the board.
  void ResumeEndpoints(Edge* e) {
    Map* m = ParentMap(e);
    for (const auto* path : {&e->id.src_path, &e->id.dst_path}) {
      std::vector<NodePtr> p = *path;
      for (Field* f = m->GetField(p); f != nullptr && NodeBoardKind(f).empty();
           f = ParentField(f)) {
        f->suspended = false;
      }
    }
  }

  void ApplyEdgeValue(Edge* e, const std::shared_ptr<RefContext>& ctx, const velaast::Key& k) {
    if (Stopped()) return;
    if (k.edge_key != nullptr) {
      if (e->map == nullptr) {
        e->map = arena_.New<Map>();
        e->map->parent = e;
      }
      std::vector<Field*> fields;
      if (auto err = EnsureField(e->map, k.edge_key, ctx, true, fields)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* f : fields) CompileFieldValue(f, ctx, k);
      return;
    }
    if (auto p = k.primary.Unbox(); p != nullptr && p->kind() != velaast::Kind::kSuspension) {
      SetEdgePrimary(e, p);
    }
    const NodePtr& v = k.value.Unbox();
    if (v == nullptr) return;
    if (v->kind() == velaast::Kind::kArray) {
      Add(*v, "edges cannot be assigned arrays");
    } else if (v->kind() == velaast::Kind::kMap) {
      if (e->map == nullptr) {
        e->map = arena_.New<Map>();
        e->map->parent = e;
      }
      auto vm = std::static_pointer_cast<velaast::Map>(v);
      CompileMap(e->map, *vm, vm, ctx->scope_ast);
    } else if (velaast::IsScalarKind(v->kind()) && v->kind() != velaast::Kind::kSuspension) {
      SetEdgePrimary(e, v);
    }
  }

  void SetEdgePrimary(Edge* e, const NodePtr& value) {
    auto* s = arena_.New<Scalar>();
    s->order = NextOrder();
    s->parent = e;
    s->value = value;
    e->primary = s;
  }

  std::vector<Edge*> FindEdges(Map* m, const EdgeID& id, const std::shared_ptr<RefContext>& ctx) {
    std::vector<Edge*> out;
    ResolvedEdgeID r = ResolveEdgeCompile(id, m);
    if (!r.err.empty()) return out;
    Map* at = r.map;
    if (!r.common.empty()) {
      Field* f = at->GetField(r.common);
      if (f == nullptr || f->map() == nullptr) return out;
      at = f->map();
    }
    for (Edge* e : at->edges) {
      if (e->id.Match(r.id)) out.push_back(e);
    }
    (void)ctx;
    return out;
  }

  std::optional<velaast::Error> CheckEdgeKeyword(const velaast::KeyPath& kp,
                                                 const std::vector<NodePtr>& path) {
    for (size_t i = 0; i < path.size(); ++i) {
      std::string kw = velaast::Keyword(*path[i]);
      if (velaast::kSimpleReservedKeywords.count(kw) != 0 || kw == "style") {
        int64_t pos = static_cast<int64_t>(i) + static_cast<int64_t>(kp.path.size()) -
                      static_cast<int64_t>(path.size());
        if (pos < 0) return velaparser::Errorf(kp, "reserved keywords are prohibited in edges");
        return velaparser::Errorf(*kp.path[static_cast<size_t>(pos)].Unbox(),
                                  "reserved keywords are prohibited in edges");
      }
    }
    return std::nullopt;
  }

  std::optional<velaast::Error> CreateEdge(Map* m, const EdgeID& id,
                                           const std::shared_ptr<RefContext>& ctx,
                                           std::vector<Edge*>& out) {
    const velaast::Edge& se = *ctx->edge;
    if (ParentEdge(m) != nullptr) return velaparser::Errorf(se, "cannot create edge inside edge");
    ResolvedEdgeID r = ResolveEdgeCompile(id, m);
    if (!r.err.empty()) return velaparser::Errorf(se, "%s", r.err);
    if (!r.common.empty()) {
      auto kp = std::make_shared<velaast::KeyPath>();
      for (const NodePtr& c : r.common) kp->path.push_back(velaast::StringBox(c));
      std::vector<Field*> scope_fields;
      if (auto err = EnsureField(r.map, kp, nullptr, true, scope_fields)) return err;
      for (Field* f : scope_fields) {
        if (Stopped()) return std::nullopt;
        if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
          return velaparser::Errorf(*se.src, "cannot index into array");
        }
        if (f->map() == nullptr) OpenFieldMap(f);
        if (Stopped()) return std::nullopt;
        if (auto err = CreateEdge(f->map(), r.id, ctx, out)) return err;
      }
      return std::nullopt;
    }
    if (auto err = CheckEdgeKeyword(*se.src, r.id.src_path)) return err;
    if (auto err = CheckEdgeKeyword(*se.dst, r.id.dst_path)) return err;
    std::vector<Field*> srcs;
    std::vector<Field*> dsts;
    if (auto err = EnsureField(ctx->scope_map, se.src, ctx, true, srcs)) return err;
    if (auto err = EnsureField(ctx->scope_map, se.dst, ctx, true, dsts)) return err;
    for (Field* sf : srcs) {
      for (Field* df : dsts) {
        if (Stopped()) return std::nullopt;
        if (!NodeBoardKind(sf).empty())
          return velaparser::Errorf(*se.src, "cannot create edges between boards");
        if (!NodeBoardKind(df).empty())
          return velaparser::Errorf(*se.dst, "cannot create edges between boards");
        if (ParentBoardCompile(sf) != ParentBoardCompile(df)) {
          return velaparser::Errorf(se, "cannot create edges between boards");
        }
        EdgeID nid = r.id;
        nid.src_path = RelIDA(r.map, sf);
        nid.dst_path = RelIDA(r.map, df);
        nid.index.reset();
        nid.glob = false;
        int64_t count = 0;
        for (Edge* e : EdgesBetween(r.map, nid)) count += e->id.Match(nid) ? 1 : 0;
        EdgeID reversed = nid;
        std::swap(reversed.src_path, reversed.dst_path);
        std::swap(reversed.src_arrow, reversed.dst_arrow);
        if (EdgeKeyCompile(reversed) != EdgeKeyCompile(nid)) {
          for (Edge* e : EdgesBetween(r.map, reversed)) count += e->id.Match(nid) ? 1 : 0;
        }
        nid.index = count;
        auto* e = arena_.New<Edge>();
        e->id = std::move(nid);
        EdgeReference ref;
        ref.order = ctx->order;
        ref.context = ctx;
        e->references.push_back(ref);
        AppendEdge(r.map, e);
        out.push_back(e);
      }
    }
    return std::nullopt;
  }

  // ---- substitutions ----

  std::vector<Map*> ScopesOf(const Node* n) {
    std::vector<Map*> scopes;
    for (const Map* m = n->kind == NodeKind::kMap ? static_cast<const Map*>(n) : ParentMap(n);
         m != nullptr; m = ParentMap(m)) {
      for (Field* f : m->fields) {
        if (f->name != nullptr && velaast::Keyword(*f->name) == "vars" && f->map() != nullptr) {
          scopes.push_back(f->map());
        }
      }
    }
    return scopes;
  }

  void CompileSubstitutions(Map* root) {
    resolution_.reserve(arena_.NodeCount());
    walked_.reserve(arena_.NodeCount());
    Walk(root, ScopesOf(root));
  }

  void Walk(Map* m, std::vector<Map*> scopes) {
    if (Stopped()) return;
    walking_.insert(m);
    WalkBody(m, std::move(scopes));
    walking_.erase(m);
    walked_.insert(m);
  }

  static bool HasPlaceholders(const Map* m) {
    for (const Field* f : m->fields) {
      if (f->name == nullptr) return true;
    }
    return false;
  }

  // A variable's map that still holds spreads has them expanded before it is
  // copied; one that cannot be expanded is not copied.
  bool PrepareComposite(Field* v, const velaast::Substitution& sub) {
    Map* vm = v->map();
    if (vm == nullptr || !HasPlaceholders(vm)) return true;
    std::string name = DottedNameCompile(sub);
    if (walking_.count(vm) != 0) {
      Add(sub, "cyclic composite variable reference \"%s\"", name);
      cycle_seen_ = true;
      return false;
    }
    bool cycle_before = cycle_seen_;
    cycle_seen_ = false;
    if (walked_.count(vm) == 0) Walk(vm, ScopesOf(vm));
    bool cycle = cycle_seen_;
    cycle_seen_ = cycle_before || cycle;
    if (Stopped() || !HasPlaceholders(vm)) return !Stopped();
    if (cycle) {
      Add(sub, "cyclic composite variable reference \"%s\"", name);
    } else {
      Add(sub,
          "cannot spread composite variable \"%s\" before its spread substitutions are resolved",
          name);
    }
    return false;
  }

  void WalkBody(Map* m, std::vector<Map*> scopes) {
    if (++depth_ > kMaxCompileNesting) {
      std::string msg = base::Sprintf("maps nest more than %d levels deep", kMaxCompileNesting);
      Field* owner = ParentField(m);
      if (owner != nullptr && !owner->references.empty() &&
          owner->references.back().string != nullptr) {
        Add(*owner->references.back().string, "%s", msg);
      }
      halt_err_ = base::Error::New(msg);
      halted_ = true;
      --depth_;
      return;
    }
    std::vector<Map*> own;
    for (Field* f : m->fields) {
      if (f->name != nullptr && velaast::Keyword(*f->name) == "vars" && f->map() != nullptr) {
        own.push_back(f->map());
      }
    }
    if (!own.empty()) scopes.insert(scopes.begin(), own.rbegin(), own.rend());
    for (size_t i = 0; i < m->fields.size();) {
      if (Stopped()) break;
      Field* f = m->fields[i];
      if (f->primary != nullptr && Resolve(scopes, f)) continue;
      if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
        ResolveArray(scopes, static_cast<Array*>(f->composite));
      } else if (f->map() != nullptr) {
        Walk(f->map(), scopes);
      }
      ++i;
    }
    size_t edge_count = m->edges.size();
    for (size_t i = 0; i < edge_count && i < m->edges.size(); ++i) {
      if (Stopped()) break;
      Edge* e = m->edges[i];
      if (e->primary != nullptr) Resolve(scopes, e);
      if (e->map != nullptr) Walk(e->map, scopes);
    }
    --depth_;
  }

  void ResolveArray(const std::vector<Map*>& scopes, Array* a) {
    for (size_t i = 0; i < a->values.size() && !Stopped();) {
      size_t before = a->values.size();
      Node* v = a->values[i];
      if (v->kind == NodeKind::kScalar) {
        Resolve(scopes, v);
      } else if (v->kind == NodeKind::kArray) {
        ResolveArray(scopes, static_cast<Array*>(v));
      } else if (v->kind == NodeKind::kMap) {
        Walk(static_cast<Map*>(v), scopes);
      }
      i += 1 + a->values.size() - std::min(before, a->values.size());
      if (a->values.size() < before) i -= 1;
    }
  }

  Scalar* PrimaryOf(Node* n) {
    if (n->kind == NodeKind::kField) return static_cast<Field*>(n)->primary;
    if (n->kind == NodeKind::kEdge) return static_cast<Edge*>(n)->primary;
    if (n->kind == NodeKind::kScalar) return static_cast<Scalar*>(n);
    return nullptr;
  }

  const velaast::Node* ReportAt(Node* n, const velaast::Node& fallback) {
    if (n->kind == NodeKind::kField) {
      auto* f = static_cast<Field*>(n);
      if (!f->references.empty() && f->references.back().string != nullptr)
        return f->references.back().string.get();
    }
    if (n->kind == NodeKind::kEdge) {
      auto* e = static_cast<Edge*>(n);
      if (!e->references.empty() && e->references.back().context->edge != nullptr) {
        return e->references.back().context->edge.get();
      }
    }
    return &fallback;
  }

  // Finds the variable a substitution names. `ok` false: abandoned.
  Field* FindVariable(const std::vector<Map*>& scopes, Node* node, const velaast::Substitution& sub,
                      bool& ok) {
    ok = true;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t si = 0; si < scopes.size(); ++si) {
        Map* m = scopes[si];
        for (size_t k = 0; k < sub.path.size() && m != nullptr; ++k) {
          if (Stopped()) {
            ok = false;
            return nullptr;
          }
          if (sub.path[k].Unbox() == nullptr) break;
          const velaast::Node& part = *sub.path[k].Unbox();
          Field* f = nullptr;
          if (pass == 0) {
            std::string_view want = velaast::ScalarStringView(part);
            for (Field* c : m->fields) {
              if (c->name != nullptr && velaast::ScalarStringView(*c->name) == want) {
                f = c;
                break;
              }
            }
          } else {
            f = Lookup(m, *velaast::RawString(velaast::ScalarString(part), true));
          }
          if (f == nullptr) break;
          bool last = k + 1 == sub.path.size();
          if (last && si == 0 && f == node) break;
          if (f != node && !ResolveVariable(f, sub)) {
            ok = false;
            return nullptr;
          }
          if (last) return f;
          m = f->map();
        }
      }
    }
    return nullptr;
  }

  bool ResolveVariable(Field* f, const velaast::Substitution& sub) {
    if (f->primary == nullptr || f->primary->value == nullptr ||
        !HasSubstitutionCompile(*f->primary->value)) {
      return true;
    }
    uint8_t state = resolution_[f->primary];
    if (state == 1) {
      if (f->map() != nullptr) return true;  // passed through to its members
      Add(sub, "cyclic variable reference \"%s\"", DottedNameCompile(sub));
      resolution_[f->primary] = 3;
      return false;
    }
    if (state == 0) {
      if (!Reserve(&sub, 1)) return false;
      if (++depth_ > kMaxCompileNesting) {
        Add(sub, "variable references nest more than %d levels deep", kMaxCompileNesting);
        --depth_;
        resolution_[f->primary] = 3;
        return false;
      }
      Resolve(ScopesOf(f), f);
      --depth_;
      state = resolution_[f->primary];
    }
    return state != 3;
  }

  static bool IsAncestor(const Node* maybe, const Node* n) {
    for (const Node* p = n; p != nullptr; p = p->parent) {
      if (p == maybe) return true;
    }
    return false;
  }

  // Resolves the substitutions of a node's primary value. True when the node
  // was a spread placeholder that has been removed from its map.
  bool Resolve(const std::vector<Map*>& scopes, Node* node) {
    Scalar* s = PrimaryOf(node);
    if (s == nullptr || s->value == nullptr || Stopped() || !HasSubstitutionCompile(*s->value))
      return false;
    if (resolution_[s] != 0) return false;
    resolution_[s] = 1;
    size_t errors_before = errors_->errors.size();
    bool removed = ResolveScalar(scopes, node, s);
    auto it = resolution_.find(s);
    if (it != resolution_.end()) {
      it->second = (errors_->errors.size() > errors_before || it->second == 3) ? 3 : 2;
    }
    return removed;
  }

  bool ResolveScalar(const std::vector<Map*>& scopes, Node* node, Scalar* s) {
    const velaast::Node& at = *ReportAt(node, *s->value);
    if (s->value->kind() == velaast::Kind::kDoubleQuotedString) {
      auto str =
          std::static_pointer_cast<velaast::DoubleQuotedString>(velaast::CopyString(*s->value));
      int64_t units = 0;
      for (auto& box : str->value) {
        if (box.substitution == nullptr || box.string.has_value()) continue;
        bool ok = true;
        Field* v = FindVariable(scopes, node, *box.substitution, ok);
        if (!ok) return false;
        std::string name = DottedNameCompile(*box.substitution);
        if (v == nullptr) {
          Add(at, "could not resolve variable \"%s\"", name);
          return false;
        }
        if (v->primary == nullptr) {
          if (v->composite != nullptr) {
            Add(at, "cannot substitute map variable \"%s\" in quotes", name);
          } else {
            Add(at, "cannot substitute variable without value: \"%s\"", name);
          }
          return false;
        }
        std::string text =
            v->primary->value->kind() == velaast::Kind::kNull ? "" : v->primary->String();
        units = SatAddCompile(units, static_cast<int64_t>(text.size()));
        box.string = std::move(text);
      }
      if (!Reserve(&at, units)) return false;
      JoinBoxes(str->value);
      s->value = str;
      return false;
    }
    if (s->value->kind() != velaast::Kind::kUnquotedString) return false;
    auto str = std::static_pointer_cast<velaast::UnquotedString>(velaast::CopyString(*s->value));
    int64_t units = 0;
    bool changed = false;
    for (size_t bi = 0; bi < str->value.size(); ++bi) {
      auto& box = str->value[bi];
      if (box.substitution == nullptr || box.string.has_value()) continue;
      const velaast::Substitution& sub = *box.substitution;
      std::string name = DottedNameCompile(sub);
      bool ok = true;
      Field* v = FindVariable(scopes, node, sub, ok);
      if (!ok) return false;
      if (v != nullptr && v->primary != nullptr &&
          v->primary->value->kind() == velaast::Kind::kNull && v->composite == nullptr) {
        v = nullptr;
      }
      if (v == nullptr) {
        Add(at, "could not resolve variable \"%s\"", name);
        return false;
      }
      if (sub.spread) return Spread(node, v, sub);
      bool whole = str->value.size() == 1;
      if (v->composite != nullptr) {
        if (!whole) {
          Add(at, "cannot substitute composite variable \"%s\" as part of a string", name);
          return false;
        }
        if (IsAncestor(v, node)) {
          Add(sub, "cyclic composite variable reference \"%s\"", name);
          return false;
        }
        if (!SubstituteComposite(node, v, sub)) return false;
        if (v->primary == nullptr || v->primary->value->kind() == velaast::Kind::kNull) {
          if (node->kind == NodeKind::kField) static_cast<Field*>(node)->primary = nullptr;
          if (node->kind == NodeKind::kEdge) static_cast<Edge*>(node)->primary = nullptr;
          return false;
        }
      }
      if (v->primary == nullptr) {
        Add(at, "cannot substitute variable without value: \"%s\"", name);
        return false;
      }
      if (whole) {
        std::string text = v->primary->String();
        if (!Reserve(&sub, static_cast<int64_t>(text.size()))) return false;
        const NodePtr& val = v->primary->value;
        s->value = velaast::IsStringKind(val->kind()) ? velaast::CopyString(*val) : val;
        return false;
      }
      std::string text = v->primary->String();
      units = SatAddCompile(units, static_cast<int64_t>(text.size()));
      box.string = std::move(text);
      changed = true;
    }
    if (changed) {
      if (!Reserve(&at, units)) return false;
      JoinBoxes(str->value);
      s->value = str;
    }
    return false;
  }

  static void JoinBoxes(velaast::List<velaast::InterpolationBox>& boxes) {
    std::string joined;
    for (const auto& b : boxes) {
      if (!b.string.has_value()) break;
      joined += *b.string;
    }
    boxes.clear();
    velaast::InterpolationBox one;
    one.string = std::move(joined);
    boxes.push_back(std::move(one));
  }

  bool SubstituteComposite(Node* node, Field* v, const velaast::Substitution& sub) {
    if (node->kind == NodeKind::kScalar) {
      Add(sub, "cannot spread non-composite");
      return false;
    }
    if (!PrepareComposite(v, sub) || !ReserveCopy(&sub, v->composite)) return false;
    if (node->kind == NodeKind::kEdge) {
      auto* e = static_cast<Edge*>(node);
      if (v->composite->kind == NodeKind::kArray) {
        Add(sub, "cannot substitute array variable \"%s\" to an edge", DottedNameCompile(sub));
        return false;
      }
      if (e->map == nullptr) {
        e->map = static_cast<Map*>(v->composite->Copy(arena_, e));
      } else {
        MergeMap(e->map, static_cast<Map*>(v->composite), nullptr);
      }
      return true;
    }
    auto* f = static_cast<Field*>(node);
    if (v->composite->kind == NodeKind::kMap && f->map() != nullptr) {
      MergeMap(f->map(), static_cast<Map*>(v->composite), nullptr);
    } else {
      f->composite = v->composite->Copy(arena_, f);
      Bump(ParentMap(f));
    }
    return true;
  }

  bool Spread(Node* node, Field* v, const velaast::Substitution& sub) {
    std::string name = DottedNameCompile(sub);
    if (node->kind == NodeKind::kScalar && node->parent != nullptr &&
        node->parent->kind == NodeKind::kArray) {
      auto* a = static_cast<Array*>(node->parent);
      if (v->composite == nullptr || v->composite->kind != NodeKind::kArray) {
        Add(sub, "cannot spread non-array into array");
        return false;
      }
      if (IsAncestor(v, node)) {
        Add(sub, "cyclic composite variable reference \"%s\"", name);
        cycle_seen_ = true;
        return false;
      }
      if (!ReserveCopy(&sub, v->composite)) return false;
      auto* src = static_cast<Array*>(v->composite);
      auto pos = std::find(a->values.begin(), a->values.end(), node);
      if (pos == a->values.end()) return false;
      size_t at = static_cast<size_t>(pos - a->values.begin());
      a->values.erase(pos);
      for (size_t i = 0; i < src->values.size(); ++i) {
        a->values.insert(a->values.begin() + static_cast<ptrdiff_t>(at + i),
                         src->values[i]->Copy(arena_, a));
      }
      return false;
    }
    if (node->kind != NodeKind::kField || static_cast<Field*>(node)->name != nullptr) {
      Add(sub, "cannot spread non-composite");
      return false;
    }
    auto* p = static_cast<Field*>(node);
    Map* m = ParentMap(p);
    if (v->composite == nullptr || v->composite->kind != NodeKind::kMap) {
      Add(sub, "cannot spread non-composite");
      return false;
    }
    if (IsAncestor(v, node)) {
      Add(sub, "cyclic composite variable reference \"%s\"", name);
      cycle_seen_ = true;
      return false;
    }
    if (!PrepareComposite(v, sub) || !ReserveCopy(&sub, v->composite)) return false;
    auto pos = std::find(m->fields.begin(), m->fields.end(), p);
    if (pos == m->fields.end()) return false;
    size_t at = static_cast<size_t>(pos - m->fields.begin());
    m->fields.erase(pos);
    Dirty(m);
    auto ps = std::find(m->pending_spreads.begin(), m->pending_spreads.end(), p);
    if (ps != m->pending_spreads.end()) m->pending_spreads.erase(ps);
    Bump(m);
    MergeMap(m, static_cast<Map*>(v->composite), &p->declaration, at);
    return true;
  }

  // ---- clean-up ----

  void RemoveSuspended(Map* m) {
    if (m == nullptr) return;
    for (size_t i = 0; i < m->fields.size();) {
      Field* f = m->fields[i];
      if (f->suspended) {
        DeleteEdgesForReferences(m, f->references);
        Dirty(m);
        m->fields.erase(m->fields.begin() + static_cast<ptrdiff_t>(i));
        Bump(m);
        continue;
      }
      if (f->map() != nullptr) RemoveSuspended(f->map());
      ++i;
    }
    for (size_t i = 0; i < m->edges.size();) {
      Edge* e = m->edges[i];
      if (e->suspended) {
        Dirty(m);
        m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
      if (e->map != nullptr) RemoveSuspended(e->map);
      ++i;
    }
  }

  void RemovePlaceholders(Map* m) {
    if (m == nullptr) return;
    Dirty(m);
    std::erase_if(m->fields, [](Field* f) { return f->name == nullptr; });
    m->pending_spreads.clear();
    for (Field* f : m->fields) RemovePlaceholders(f->map());
    for (Edge* e : m->edges) RemovePlaceholders(e->map);
  }

  bool halted() const { return halted_; }

 private:
  Arena& arena_;
  base::Context ctx_;
  int64_t var_limit_;
  int64_t edge_limit_;
  int64_t edge_work_limit_;
  bool halted_ = false;
  uint64_t order_counter_ = 0;
  int depth_ = 0;
  std::unordered_map<const Scalar*, uint8_t> resolution_;
  std::unordered_set<const Map*> walking_;
  std::unordered_set<const Map*> walked_;
  bool cycle_seen_ = false;
};

}  // namespace

base::Error ReserveVariableExpansionCopy(const base::Context& ctx, Map* map) {
  if (map == nullptr)
    return base::Error::New("cannot reserve variable expansion copy for a nil IR map");
  if (base::Error e = ctx.Err()) return e;
  Map* root = RootMap(map);
  if (root->variable_expansion == nullptr)
    root->variable_expansion = std::make_shared<VariableExpansionBudget>();
  VariableExpansionBudget& budget = *root->variable_expansion;
  int64_t units = CopyUnitsCompile(map, budget.limit - budget.used);
  if (units > budget.limit - budget.used) {
    return base::Error::New(base::Sprintf(
        "variable substitution expansion exceeds limit of %d work units", budget.limit));
  }
  budget.used += units;
  return base::Error();
}

namespace {

base::Result<int64_t> LimitCompile(int64_t value, int64_t def, const char* name) {
  if (value < 0) return base::Error::New(std::string(name) + " must not be negative");
  return value == 0 ? def : value;
}

}  // namespace

CompileResult Compile(const std::shared_ptr<velaast::Map>& ast, const CompileOptions& options) {
  CompileResult out;
  if (options.animate_duration.has_value() && static_cast<uint64_t>(*options.animate_duration) >
                                                  static_cast<uint64_t>(kMaxAnimateDurationMS)) {
    out.err = base::Error::New("animate-duration must be between 0 and 600000 milliseconds");
    return out;
  }
  if (base::Error e = options.ctx.Err()) {
    out.err = e;
    return out;
  }
  auto var = LimitCompile(options.max_variable_expansion, kDefaultMaxVariableExpansion,
                          "MaxVariableExpansion");
  if (!var.ok()) {
    out.err = var.error();
    return out;
  }
  auto glob =
      LimitCompile(options.max_glob_expansion, kDefaultMaxGlobExpansion, "MaxGlobExpansion");
  if (!glob.ok()) {
    out.err = glob.error();
    return out;
  }
  auto edge =
      LimitCompile(options.max_edge_expansion, kDefaultMaxEdgeExpansion, "MaxEdgeExpansion");
  if (!edge.ok()) {
    out.err = edge.error();
    return out;
  }
  auto work = LimitCompile(options.max_edge_expansion_work, kDefaultMaxEdgeExpansionWork,
                           "MaxEdgeExpansionWork");
  if (!work.ok()) {
    out.err = work.error();
    return out;
  }
  out.arena = std::make_shared<Arena>();
  Compiler c(*out.arena, options, *var, *edge, *work);
  c.budget_ = std::make_shared<VariableExpansionBudget>();
  c.budget_->limit = *var;
  out.errors = c.errors_;

  auto* root = out.arena->New<Map>();
  auto* root_field = out.arena->New<Field>();
  root_field->name = velaast::RawString("root", true);
  auto ctx = std::make_shared<RefContext>();
  ctx->scope_map = root;
  ctx->scope = ast;
  ctx->scope_ast = ast;
  FieldReference ref;
  ref.context = ctx;
  root_field->references.push_back(ref);
  root->parent = root_field;
  root->variable_expansion = c.budget_;

  if (ast != nullptr) c.CompileMap(root, *ast, ast, ast);
  if (!c.halted()) c.CompileSubstitutions(root);
  if (!c.halted()) {
    c.RemoveSuspended(root);
    c.RemovePlaceholders(root);
  }
  if (c.halted()) {
    out.err = c.halt_err_;
    return out;
  }
  if (!c.errors_->errors.empty()) {
    auto collector = c.errors_;
    out.err = base::Error::WithPayload(collector->Error(), collector, {velaparser::ErrParse});
    if (!options.return_ir_on_errors) return out;
  }
  out.root = root;
  return out;
}

}  // namespace vela::velair
