// Glob filters: `&` and `!&` statements tested against a glob's targets, with
// filter variables read from the file's declarations.
#include <limits>

#include "base/text/quote.h"
#include "vela/velaast/key_ops.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/pattern.h"

namespace vela::velair::internal {

// Decides whether a glob's target passes the filter statements in the glob's map. FiltersPass
// hands each statement to FilterOne, which resolves the operand, walks the key's path from the
// target's map and compares what it finds, falling back on defaults and computed properties when
// nothing is set. Substitutions, in the operand or in the target's own values, go through
// FilterOperand, which puts the DeclaredVars of the glob's scope ahead of the surrounding scopes.
// A failed resolution sets the pending flag, which travels back up to FiltersPass. While
// filter_imports_ is not empty, filter errors are held on its last entry with the target's path
// instead of going to errors_.
template <typename... Args>
void Compiler::FilterError(const Node* target, const velaast::Node& at, std::string_view tmpl,
                           const Args&... args) {
  velaast::Error err = velaparser::Errorf(at, tmpl, args...);
  if (filter_imports_.empty()) {
    errors_->errors.push_back(std::move(err));
    return;
  }
  filter_imports_.back().errors.push_back({ImportFilterPath(target), std::move(err)});
}

// A null or quoted part gives an empty view, so a quoted "level" or "src" is not taken for the
// special name, though it can still be looked up as a field.
std::string_view GlobState::FilterKey(const velaast::Node* n) {
  if (n == nullptr || !velaast::IsUnquoted(*n)) return {};
  std::string_view kw = KeywordOf(*n);
  return kw.empty() ? velaast::ScalarStringView(*n) : kw;
}

// An absent value matches nothing, not even a pattern that would accept any text.
bool GlobState::MatchesFilterValue(const std::optional<std::string>& actual, const NodePtr& value) {
  return actual.has_value() && MatchesFilterValue(std::string_view(*actual), value);
}

bool GlobState::MatchesFilterValue(std::string_view actual, const NodePtr& value) {
  if (value == nullptr) return false;
  // Only an unquoted operand can be a pattern; a quoted "a*" is compared letter for letter.
  if (value->kind() == velaast::Kind::kUnquotedString) {
    const auto& pattern = static_cast<const velaast::UnquotedString&>(*value).pattern;
    if (!pattern.empty()) return MatchPattern(actual, pattern);
  }
  return actual == velaast::ScalarStringView(*value);
}

// All filters must hold, and the first that fails ends the test; a map without filters passes.
// False also comes back when compilation has stopped, so a caller has to check Stopped() before it
// treats false as a rejection.
bool Compiler::FiltersPass(Node* target, const velaast::Map& vm, GlobContext* g) {
  for (const auto& box : vm.nodes) {
    auto key = velaast::NodeAs<velaast::Key>(box.Unbox());
    if (key == nullptr || !(key->ampersand || key->not_ampersand)) continue;
    if (Stopped()) return false;
    bool pending = false;
    bool ok = FilterOne(target, *key, g, pending);
    // An operand that could not be resolved makes FilterOne return false with pending set.
    // Negating that would let `!&shape: ${x}` pass on each target just because x is unknown, so
    // the result is left alone.
    if (key->not_ampersand && !pending) ok = !ok;
    if (!ok) return false;
  }
  return true;
}

// Text of a scalar on the target's side. A substitution in it is resolved from the map the scalar
// sits in, not from the glob's scope, and an unresolved one counts as no value.
std::optional<std::string> Compiler::ScalarText(Scalar* s, GlobContext* g, bool& pending) {
  if (s == nullptr || s->value == nullptr) return std::nullopt;
  if (!s->ValueHasSubstitution()) return velaast::ScalarString(*s->value);
  NodePtr v = FilterOperand(s->value, g, pending, ParentMap(s));
  if (v == nullptr) return std::nullopt;
  return velaast::ScalarString(*v);
}

bool Compiler::FilterOne(Node* target, const velaast::Key& key, GlobContext* g, bool& pending) {
  if (!key.edges.empty()) return true;
  if (key.key == nullptr || key.key->path.empty() || !CompletePath(key.key)) return false;
  NodePtr value = key.value.Unbox();
  if (value == nullptr) value = key.primary.Unbox();
  if (value == nullptr || !velaast::IsScalarKind(value->kind()) || key.value.As<velaast::Map>()) {
    FilterError(target, key, "glob filters cannot be composites");
    return false;
  }
  // The operand belongs to the glob's text, so its substitutions are looked up from the glob's
  // scope whatever the target is.
  if (internal::HasSubstitution(*value)) {
    value = FilterOperand(value, g, pending, g->scope);
    if (value == nullptr) return false;
  }
  Node* node = target;
  // A target is taken to be either a field or an edge; any other kind would be cast wrongly here.
  Map* tmap = target->kind == NodeKind::kField ? static_cast<Field*>(target)->map()
                                               : static_cast<Edge*>(target)->map;
  // The key holds the path's names.
  boost::container::small_vector<const velaast::Node*, 4> path;
  for (const auto& part : key.key->path) path.push_back(part.Unbox().get());
  bool endpoint = false;
  // `&src.shape: circle` on an edge tests the field at its source end: src is dropped from the
  // path, node and tmap move to that field, and the rest is looked up as if the field were the
  // target. A bare `&src: a` has one part and is handled near the end.
  if (path.size() >= 2 && (FilterKey(path[0]) == "src" || FilterKey(path[0]) == "dst")) {
    if (target->kind != NodeKind::kEdge) return false;
    auto* e = static_cast<Edge*>(target);
    Map* pm = ParentMap(e);
    UnshareFieldsOf(pm);
    Field* ef =
        pm == nullptr
            ? nullptr
            : pm->GetField(
                  (FilterKey(path[0]) == "src" ? e->id.src_path : e->id.dst_path).Counted());
    if (ef == nullptr) return false;
    path.erase(path.begin());
    node = ef;
    tmap = ef->map();
    endpoint = true;
    std::string_view pk = FilterKey(path[0]);
    // On an endpoint these names are answered at once from the field's place and references. On a
    // field target they get there only after the lookup below has found no field of that name.
    if (path.size() == 1 && (pk == "connected" || pk == "leaf" || pk == "level")) {
      return PropertyFilter(pk, value, ef, key);
    }
  }
  // A filter's path is short and meets few fields: its lists stay on the stack.
  boost::container::small_vector<Field*, 4> found;
  if (tmap != nullptr) {
    boost::container::small_vector<Map*, 4> level{tmap};
    // Walks the path one part at a time, with level holding the maps reached so far. For
    // `&*.shape: circle` on a target with children a and b, the first round collects the maps of a
    // and b and the second finds shape in each.
    for (size_t i = 0; i < path.size() && !level.empty(); ++i) {
      boost::container::small_vector<Map*, 4> next;
      bool last = i + 1 == path.size();
      for (Map* m : level) {
        UnshareFieldsOf(m);
        boost::container::small_vector<Field*, 4> hits;
        const velaast::Node* pnode = path[i];
        if (pnode->kind() == velaast::Kind::kUnquotedString &&
            !static_cast<const velaast::UnquotedString&>(*pnode).pattern.empty()) {
          // Keyword fields are passed over, so a `*` part reaches named children but not style or
          // shape.
          for (Field* c : m->fields) {
            if (c->name != nullptr && !IsKeywordName(c) &&
                MatchPattern(velaast::ScalarStringView(*c->name),
                             static_cast<const velaast::UnquotedString&>(*pnode).pattern)) {
              hits.push_back(c);
            }
          }
        } else if (Field* c = Lookup(m, *pnode)) {
          hits.push_back(c);
        }
        for (Field* c : hits) {
          if (last) {
            found.push_back(c);
          } else if (c->map() != nullptr) {
            next.push_back(c->map());
          }
        }
      }
      level.swap(next);
    }
  }
  std::string_view last = FilterKey(path.back());
  // A label field that is absent or has no primary value leaves the target's own label to be
  // compared.
  if (path.size() == 1 && last == "label" && (found.empty() || found[0]->primary == nullptr)) {
    return LabelMatches(node, value, g, pending);
  }
  if (!found.empty()) {
    // With several fields found, a target needs all of them to match but an endpoint needs only
    // one. If child a is a circle and b a square, `&*.shape: circle` fails on their parent, while
    // `&src.*.shape: circle` passes on an edge starting there.
    for (Field* f : found) {
      bool m = FieldMatches(f, value, g, pending);
      if (endpoint && m) return true;
      if (!endpoint && !m) return false;
    }
    return !endpoint;
  }
  // For an endpoint, an unset deeper path fails, except under style: `&src.style.opacity: 1` goes
  // on to the defaults and matches the default 1.
  if (endpoint && path.size() >= 2 && !(path.size() == 2 && FilterKey(path[0]) == "style")) {
    return false;
  }
  // As an operand, `*` asks for a value that is really set, so it must fail before a default such
  // as "rectangle" could satisfy it.
  if (velaast::ScalarStringView(*value) == "*") return false;
  // What a filter on a style or shape key compares when the target sets none.
  static constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"shape", "rectangle"}, {"3d", "false"},       {"filled", "false"},   {"shadow", "false"},
      {"animated", "false"},  {"multiple", "false"}, {"icon", ""},          {"link", ""},
      {"tooltip", ""},        {"opacity", "1"},      {"stroke-width", "2"}, {"stroke-dash", "0"},
      {"border-radius", "0"},
  };
  for (const auto& [name, default_value] : kDefaults) {
    if (name == last) return MatchesFilterValue(default_value, value);
  }
  if (last == "label") return LabelMatches(node, value, g, pending);
  // The edge's end is compared as a dotted path from the root. If RelIDA gives the root's name and
  // x, and the source path is a.b, the text is "x.a.b".
  if (last == "src" || last == "dst") {
    if (node->kind != NodeKind::kEdge) return false;
    auto* e = static_cast<Edge*>(node);
    std::vector<NodePtr> names = RelIDA(nullptr, ParentMap(e));
    const auto& end = last == "src" ? e->id.src_path : e->id.dst_path;
    std::string text;
    size_t from = names.empty() ? 0 : 1;  // the root field's own name is not part of it
    for (size_t i = from; i < names.size(); ++i) text += velaast::ScalarString(*names[i]) + ".";
    for (size_t i = 0; i < end.size(); ++i) {
      if (i > 0) text += ".";
      text += velaast::ScalarString(*end[i]);
    }
    return text == velaast::ScalarString(*value);
  }
  if (node->kind == NodeKind::kField) {
    return PropertyFilter(last, value, static_cast<Field*>(node), key);
  }
  return false;
}

// A field without a primary value is labelled by its own name, so `&label: a` matches a plain
// field a. An edge without one has no label and fails.
bool Compiler::LabelMatches(Node* node, const NodePtr& value, GlobContext* g, bool& pending) {
  Scalar* primary = node->kind == NodeKind::kField  ? static_cast<Field*>(node)->primary
                    : node->kind == NodeKind::kEdge ? static_cast<Edge*>(node)->primary
                                                    : nullptr;
  if (primary != nullptr) return MatchesFilterValue(ScalarText(primary, g, pending), value);
  if (node->kind != NodeKind::kField) return false;
  auto* f = static_cast<Field*>(node);
  if (f->name == nullptr) return false;
  return MatchesFilterValue(velaast::ScalarStringView(*f->name), value);
}

// Matches on the primary value or on any scalar in an array, so `&class: y` accepts a field whose
// array holds x and y. Nested non-scalar elements are skipped, and a map value does not match.
bool Compiler::FieldMatches(Field* f, const NodePtr& value, GlobContext* g, bool& pending) {
  if (f->primary != nullptr && MatchesFilterValue(ScalarText(f->primary, g, pending), value)) {
    return true;
  }
  if (f->composite == nullptr || f->composite->kind != NodeKind::kArray) return false;
  for (Node* v : static_cast<Array*>(f->composite)->values) {
    if (Stopped()) return false;
    if (v->kind != NodeKind::kScalar) continue;
    if (MatchesFilterValue(ScalarText(static_cast<Scalar*>(v), g, pending), value)) return true;
  }
  return false;
}

bool Compiler::PropertyFilter(std::string_view prop, const NodePtr& value, Field* f,
                              const velaast::Key& key) {
  std::string text = velaast::ScalarString(*value);
  if (prop == "level") {
    // One leading sign is allowed, so "+2" is read as 2 and "-0" as 0, while a lone sign has no
    // digits and is an error.
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool digits = i < text.size();
    for (size_t j = i; j < text.size(); ++j) digits = digits && text[j] >= '0' && text[j] <= '9';
    int64_t n = 0;
    bool overflow = false;
    if (digits) {
      for (size_t j = i; j < text.size(); ++j) {
        // Tests before multiplying, since signed overflow is undefined. With n at
        // 922337203685477580 a next digit 7 still fits, but 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (n > (std::numeric_limits<int64_t>::max() - (text[j] - '0')) / 10) {
          overflow = true;
          break;
        }
        n = n * 10 + (text[j] - '0');
      }
    }
    if (!digits || overflow) {
      FilterError(f, key, "&level must be a non-negative integer, got %s", base::Quote(text));
      return false;
    }
    if (text[0] == '-' && n != 0) {
      FilterError(f, key, "&level must be a non-negative integer, got %d", -n);
      return false;
    }
    int64_t level = 0;
    // Counts the fields between f and its board: directly on the board the level is 0, and c in
    // a.b.c has level 2.
    for (Field* p = ParentField(f); p != nullptr && !IsBoard(p); p = ParentField(p)) {
      ++level;
    }
    return level == n;
  }
  if (prop == "connected" || prop == "leaf") {
    auto b = ParseBoolFilter(text);
    if (!b.has_value()) {
      FilterError(f, key, "&%s must be \"true\" or \"false\", got %s", std::string(prop),
                  base::Quote(text));
      return false;
    }
    if (prop == "leaf") return !IsContainerField(f) == *b;
    bool connected = false;
    // A field counts as connected once any of its references was made in the context of an edge.
    for (const FieldReference& r : f->references) {
      connected = connected || (r.context != nullptr && r.context->edge != nullptr);
    }
    return connected == *b;
  }
  return false;
}

NodePtr Compiler::FilterOperand(const NodePtr& value, GlobContext* g, bool& pending, Map* where) {
  std::vector<Map*> scopes;
  if (Map* declared = DeclaredVars(g->ref->scope_ast)) scopes.push_back(declared);
  if (Stopped()) return nullptr;
  for (Map* m : ScopesOf(where != nullptr ? where : g->scope)) scopes.push_back(m);
  // The value is resolved in a temporary field that has a parent but is not added to that parent's
  // fields, so the tree gains no field from the test.
  auto* tmp = arena_.New<Field>();
  tmp->parent = where != nullptr ? where : g->scope;
  tmp->primary = arena_.New<Scalar>();
  tmp->primary->parent = tmp;
  tmp->primary->SetValue(arena_.Keep(value));
  // Growth of the error list is how a failed resolution is noticed, so nothing else may report
  // between here and the check below.
  size_t before = errors_->errors.size();
  ResolveScalar(scopes, tmp, tmp->primary);
  if (Stopped()) return nullptr;
  if (errors_->errors.size() > before) {
    pending = true;
    return nullptr;
  }
  NodePtr out = tmp->primary == nullptr ? nullptr : NodePtr(tmp->primary->value);
  // A substitution may bring in a map or array, or leave no scalar at all; none of these can be
  // compared as text.
  if (tmp->composite != nullptr || out == nullptr || tmp->primary->ValueHasSubstitution()) {
    Add(*value, "glob filters cannot be composites");
    pending = true;
    return nullptr;
  }
  return out;
}

// Compiles just the `vars` statements of a scope's syntax tree, once for each tree. The result,
// null included, is kept in declared_ under the tree's address.
Map* Compiler::DeclaredVars(const velaast::Ptr<velaast::Map>& ast) {
  if (ast == nullptr) return nullptr;
  auto it = declared_.find(ast.get());
  if (it != declared_.end()) return it->second;
  declared_[ast.get()] = nullptr;  // a declaration that reads itself finds nothing
  auto reduced = velaast::MakeNode<velaast::Map>();
  reduced->range = ast->range;
  for (const auto& box : ast->nodes) {
    auto k = velaast::NodeAs<velaast::Key>(box.Unbox());
    // Only a plain key starting with the keyword vars is kept; edges, filters and keys with globs
    // are left out, so no glob statement of the scope is run again from here.
    if (k == nullptr || k->key == nullptr || k->key->path.empty() || !k->edges.empty() ||
        k->ampersand || k->not_ampersand || velaast::HasGlob(*k) ||
        k->key->path[0].Unbox() == nullptr || KeywordOf(*k->key->path[0].Unbox()) != "vars") {
      continue;
    }
    reduced->nodes.push_back(box);
  }
  if (reduced->nodes.empty()) return nullptr;
  Compiler child(arena_, ctx_, shared_);
  child.import_stack_ = import_stack_;
  child.may_tween_ = may_tween_;
  child.imports_out_ = nullptr;
  child.depth_ = depth_;
  Map* root = child.NewRoot(reduced);
  child.CompileMap(root, *reduced, reduced, reduced);
  if (!child.halted()) child.CompileSubstitutions(root);
  // A halt in the child must halt this compiler too, with the same halt error. The child's last
  // reported error is passed on only in this case, and the null stored above stays as the answer
  // for this tree.
  if (child.halted()) {
    halted_ = true;
    halt_err_ = child.halt_err_;
    halt_err_stands_ = child.halt_err_stands_;
    if (!child.errors_->errors.empty()) errors_->errors.push_back(child.errors_->errors.back());
    return nullptr;
  }
  Map* vars = nullptr;
  for (Field* f : root->fields) {
    if (f->name != nullptr && f->NameKeyword() == "vars") vars = f->map();
  }
  declared_[ast.get()] = vars;
  return vars;
}

}  // namespace vela::velair::internal
