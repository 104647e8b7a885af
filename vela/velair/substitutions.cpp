// Variables and substitutions: the substitution pass walks every map with its
// scopes and resolves `${...}` in scalars, composites and arrays.
#include <algorithm>
#include <cassert>

#include "base/format/format.h"
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

std::string DottedName(const velaast::Substitution& s) {
  std::string out;
  for (size_t i = 0; i < s.path.size(); ++i) {
    if (i > 0) out += ".";
    if (s.path[i].Unbox() != nullptr) out += velaast::ScalarString(s.path[i]);
  }
  return out;
}

std::vector<Map*> Compiler::ScopesOf(const Node* n) {
  std::vector<Map*> scopes;
  for (const Map* m = n->kind == NodeKind::kMap ? static_cast<const Map*>(n) : ParentMap(n);
       m != nullptr; m = ParentMap(m)) {
    for (Field* f : m->fields) {
      if (f->name == nullptr || f->NameKeyword() != "vars") continue;
      // Variables resolved before the substitution pass (by a filter)
      // change in place: a shell gets its own first, and shells sharing
      // the field get theirs as it stands.
      if (!substituting_ && (live_shells_ != 0 || !sharers_.empty())) Unshare(f);
      if (f->map() != nullptr) scopes.push_back(f->map());
    }
  }
  return scopes;
}

void Compiler::CompileSubstitutions(Map* root) {
  if (unreferenced_fields_) {
    // Shared fields lose their unreferenced fields without giving up their
    // shells, which keep them.
    MakeSnapshots();
    RemoveFieldsWithoutReferences(root);
  }
  // Boards opened from here on count what they share at once.
  defer_content_counts_ = false;
  if (live_shells_ != 0) PrepareSharedWalk(root);
  // Without a record of its changes the pass cannot read a content as it
  // stood: pending counts are taken before it changes any.
  if (!recording_) CountPendingContents();
  substituting_ = true;
  // No outer scopes: the walk puts each map's own `vars` in front itself.
  Walk(root, {});
  // Shells still sharing a field (a walk that stopped early) get it as it
  // stood before the pass.
  MakeSnapshots();
  recording_ = false;
  pass_record_held_ = std::max(pass_record_held_, undo_.held());
  undo_.Clear();
  substituting_ = false;
  // Every shell has its content by now; this only matters for a walk
  // that stopped early.
  FillAllShells();
  if (Stopped()) return;
  for (const ArrayAccessCheck& c : array_checks_) {
    if (!c.reopened && c.at != nullptr) Add(*c.at, "cannot index into array");
  }
  array_checks_.clear();
}

namespace substitutions_detail {  // this file's helpers; a unity batch keeps them apart

// The pass meets a large document's fields and edges long after they were
// made, out of the caches: the walk of a map asks for the field two ahead,
// and for the value of the next one, whose record has arrived by then.
// Edges are asked for further ahead, and only their records: most of a
// board's edges are its base's, and are not read past their parent.
constexpr size_t kFieldsAhead = 2;
constexpr size_t kEdgesAhead = 4;

void PrefetchFieldsAhead(const ArenaVector<Field*>& fields, size_t i) {
  if (i + kFieldsAhead < fields.size()) __builtin_prefetch(fields[i + kFieldsAhead]);
  if (i + 1 < fields.size()) __builtin_prefetch(fields[i + 1]->primary);
}

void PrefetchEdgesAhead(const ArenaVector<Edge*>& edges, size_t i) {
  if (i + kEdgesAhead < edges.size()) __builtin_prefetch(edges[i + kEdgesAhead]);
}

}  // namespace substitutions_detail

void Compiler::WalkBody(Map* m, const std::vector<Map*>& outer_scopes) {
  if (++depth_ > kMaxCompileNesting) {
    std::string msg = base::Sprintf("maps nest more than %d levels deep", kMaxCompileNesting);
    Field* owner = ParentField(m);
    if (owner != nullptr && !owner->references.empty() &&
        owner->references.back().key_path != nullptr) {
      Add(*owner->references.back().string(), "%s", msg);
    }
    halt_err_ = base::Error::New(msg);
    halted_ = true;
    --depth_;
    return;
  }
  // The board's shells, met in the order they were made.
  ShellCursor cursor;
  if (live_shells_ != 0) {
    if (auto it = board_shells_.find(m); it != board_shells_.end()) {
      cursor = {it->second.records, it->second.count};
    }
  }
  bool shells = cursor.records != nullptr;
  // Whether the scopes around the board are walked whole (see TakeShell).
  bool outer_settled = memo_enabled_ && AllWalked(outer_scopes, m);
  // Whether fields of this map may be shared (only a board's are).
  bool origins = outer_settled && !sharers_.empty() && IsBoard(m);
  ShellCursor first_sharer = origins ? FirstSharerOf(m) : ShellCursor{};
  Field* filled_vars = nullptr;
  Field* filled_from = nullptr;
  if (shells) {
    // The board's `vars` first: its other fields resolve in its scopes.
    // It is resolved again rather than taken: a variable naming itself
    // is looked up in the scopes around its own, which differ between
    // the boards even where their other lookups agree. Once walked, it
    // stands for the field it was filled from if it resolved the same.
    for (size_t i = 0; i < m->fields.size(); ++i) {
      Field* f = m->fields[i];
      if (f->name == nullptr || f->NameKeyword() != "vars") continue;
      const ShellRecord* shell = LiveShell(f);
      if (shell == nullptr) continue;
      filled_from = shell->origin;
      filled_vars = f;
      FillShell(f);
    }
  }
  std::vector<Map*> own;
  for (Field* f : m->fields) {
    if (f->name != nullptr && f->NameKeyword() == "vars" && f->map() != nullptr) {
      own.push_back(f->map());
    }
  }
  std::vector<Map*> with_own;
  if (!own.empty()) {
    with_own.reserve(own.size() + outer_scopes.size());
    with_own.assign(own.rbegin(), own.rend());
    with_own.insert(with_own.end(), outer_scopes.begin(), outer_scopes.end());
  }
  const std::vector<Map*>& scopes = own.empty() ? outer_scopes : with_own;
  for (size_t i = 0; i < m->fields.size();) {
    if (Stopped()) break;
    Field* f = m->fields[i];
    substitutions_detail::PrefetchFieldsAhead(m->fields, i);
    if ((f->kind_bits & kCountPending) != 0) CountPendingAt(f, id_);
    // A field resolves in walked scopes once the board's own `vars` is
    // walked too.
    bool settled = outer_settled && !IsVarsField(f) && AllWalked(own);
    if (shells && TakeShell(f, m, settled, cursor)) {
      ++i;
      continue;
    }
    bool remember = settled && origins && HasLiveShellsAt(first_sharer, f);
    size_t errors_before = errors_->errors.size();
    int64_t used_before = budget_->used;
    WalkEffectMarks effects_before = WalkEffects();
    if (f->primary != nullptr && Resolve(scopes, f)) continue;
    if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
      ResolveArray(scopes, static_cast<Array*>(f->composite));
    } else if (f->map() != nullptr) {
      Walk(f->map(), scopes);
      // Settings are checked once their own substitutions are resolved.
      if (IsVarsField(f)) ValidateConfigs(ConfigOf(f->map()));
    }
    if (remember) {
      WalkEffectMarks effects = WalkEffects();
      ResolveMemo& memo = memos_[f];
      memo.ok = !halted_ && errors_->errors.size() == errors_before &&
                effects.SameBesidesMarkdown(effects_before);
      memo.markdown = effects.markdown != effects_before.markdown;
      memo.units = budget_->used - used_before;
      if (memo.ok) {
        // A spread whose variable failed earlier is left in place without
        // a new error: such a result still needs the final sweep.
        memo.placeholders = HoldsPlaceholders(f->composite);
        // A result the shells share is the field itself, which nothing
        // changes after this walk; otherwise each shell gets a copy.
        memo.resolved =
            ShareResolved(memo.placeholders) ? f : static_cast<Field*>(f->Copy(arena_, nullptr));
      }
    }
    if (f == filled_vars && filled_from != nullptr) VerifyFilledVars(f, filled_from);
    ++i;
  }
  size_t edge_count = m->edges.size();
  const RunEdges run = RunEdgesOf(m);
  // Most boards still hold the whole run from the start: those edges are
  // passed by at once.
  size_t first = 0;
  if (run.count != 0) {
    size_t n = std::min(run.count, edge_count);
    first = static_cast<size_t>(std::mismatch(run.edges, run.edges + n, m->edges.begin()).first -
                                run.edges);
    run_edges_passed_ += first;
#ifndef NDEBUG
    for (size_t i = 0; i < first; ++i) assert(m->edges[i]->parent != m);
#endif
  }
  for (size_t i = first; i < edge_count && i < m->edges.size(); ++i) {
    if (Stopped()) break;
    Edge* e = m->edges[i];
    if (i < run.count && run.edges[i] == e) {
      assert(e->parent != m);
      ++run_edges_passed_;
      continue;
    }
    substitutions_detail::PrefetchEdgesAhead(m->edges, i);
    // An edge the board shares with its base (whose map is its parent)
    // holds nothing to resolve (ShareableEdge): it is not read.
    if (e->parent != m) continue;
    if (e->primary != nullptr) Resolve(scopes, e);
    if (e->map != nullptr) Walk(e->map, scopes);
  }
  --depth_;
}

void Compiler::ResolveArray(const std::vector<Map*>& scopes, Array* a) {
  SetMark(a, kWalking);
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
  SetMark(a, kWalked);
}

const velaast::Node* Compiler::ReportAt(Node* n, const velaast::Node& fallback) {
  if (n->kind == NodeKind::kField) {
    auto* f = static_cast<Field*>(n);
    if (!f->references.empty() && f->references.back().key_path != nullptr)
      return f->references.back().string().get();
  }
  if (n->kind == NodeKind::kEdge) {
    auto* e = static_cast<Edge*>(n);
    if (!e->references.empty() && e->references.back().context->edge != nullptr) {
      return e->references.back().context->edge.get();
    }
  }
  return &fallback;
}

Field* Compiler::FindVariable(const std::vector<Map*>& scopes, Node* node,
                              const velaast::Substitution& sub, bool& ok) {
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

bool Compiler::ResolveVariable(Field* f, const velaast::Substitution& sub) {
  if (f->primary == nullptr || f->primary->value == nullptr ||
      !f->primary->ValueHasSubstitution()) {
    return true;
  }
  // Resolving may take the value away (a whole map variable without one):
  // the outcome is marked on the value that was resolved.
  Scalar* value = f->primary;
  uint8_t state = Mark(value);
  if (state == kResolving) {
    if (f->map() != nullptr) return true;  // passed through to its members
    Add(sub, "cyclic variable reference \"%s\"", DottedName(sub));
    SetMark(value, kResolveFailed);
    return false;
  }
  if (state == 0) {
    // Resolved before the substitution pass: the walk no longer meets
    // every variable unresolved, so resolved results are not reused.
    if (!substituting_ && import_stack_.size() == 1) early_resolution_ = true;
    if (!Reserve(&sub, 1)) return false;
    if (++depth_ > kMaxCompileNesting) {
      Add(sub, "variable references nest more than %d levels deep", kMaxCompileNesting);
      --depth_;
      SetMark(value, kResolveFailed);
      return false;
    }
    Resolve(ScopesOf(f), f);
    --depth_;
    state = Mark(value);
  }
  return state != kResolveFailed;
}

bool Compiler::Resolve(const std::vector<Map*>& scopes, Node* node) {
  Scalar* s = PrimaryOf(node);
  if (s == nullptr || s->value == nullptr || Stopped() || !s->ValueHasSubstitution()) return false;
  if (Mark(s) != 0) return false;
  SetMark(s, kResolving);
  bool block = s->value->kind() == velaast::Kind::kBlockString;
  int tween_scope = -1;
  NodePtr frozen_from;
  if ((retain_bindings_ || retain_import_bindings_) && s->tween_source() == nullptr &&
      InStepScope(scopes, node)) {
    Touch(s);
    s->Extra(arena_).tween_source = s->value;
    // Inside an import, variables found outside the step are fixed now:
    // the frames are computed again in the importing file's scopes.
    if (import_stack_.size() > 1) {
      int outer = StepScopeCount(scopes, node);
      if (block) {
        tween_scope = outer;
      } else if (outer >= 0) {
        frozen_from = s->value;
        Touch(s);
        s->Extra(arena_).tween_source =
            arena_.Keep(FreezeOuterParts(scopes, node, s->value, static_cast<size_t>(outer)));
      }
    }
  }
  size_t errors_before = errors_->errors.size();
  bool removed = ResolveScalar(scopes, node, s, tween_scope);
  // A string the import could not resolve is resolved by the importing
  // file, all of it: so are its frames.
  if (frozen_from != nullptr && s->value != nullptr && s->ValueHasSubstitution()) {
    Touch(s);
    s->Extra(arena_).tween_source = arena_.Keep(frozen_from);
  }
  SetMark(s, (errors_->errors.size() > errors_before || Mark(s) == kResolveFailed) ? kResolveFailed
                                                                                   : kResolved);
  return removed;
}

NodePtr Compiler::FreezeOuterParts(const std::vector<Map*>& scopes, Node* node,
                                   const NodePtr& value, size_t first_outer) {
  velaast::Kind kind = value->kind();
  if (kind != velaast::Kind::kDoubleQuotedString && kind != velaast::Kind::kUnquotedString) {
    return value;
  }
  NodePtr copy = velaast::CopyString(*value);
  auto& boxes = kind == velaast::Kind::kDoubleQuotedString
                    ? static_cast<velaast::DoubleQuotedString&>(*copy).value
                    : static_cast<velaast::UnquotedString&>(*copy).value;
  bool changed = false;
  for (size_t bi = 0; bi < boxes.size() && !Stopped(); ++bi) {
    velaast::InterpolationBox& box = boxes[bi];
    if (box.substitution == nullptr || box.string.has_value() || box.substitution->spread) {
      continue;
    }
    bool ok = true;
    Field* v = FindVariable(scopes, node, *box.substitution, ok);
    if (!ok || v == nullptr || v->composite != nullptr || v->primary == nullptr ||
        v->primary->value == nullptr || v->primary->ValueHasSubstitution()) {
      continue;
    }
    size_t found = scopes.size();
    for (size_t i = 0; i < scopes.size() && found == scopes.size(); ++i) {
      if (IsAncestor(scopes[i], v)) found = i;
    }
    if (found < first_outer || found == scopes.size()) continue;
    box.string = v->primary->String();
    changed = true;
  }
  return changed ? copy : value;
}

bool Compiler::ResolveScalar(const std::vector<Map*>& scopes, Node* node, Scalar* s,
                             int tween_scope) {
  // Where its errors are reported: found only for one, as it reads the
  // holder's references, which nothing else here needs.
  const velaast::Node* value = s->value.get();
  auto at = [&]() -> const velaast::Node& { return *ReportAt(node, *value); };
  if (s->value->kind() == velaast::Kind::kBlockString) {
    const auto& block = static_cast<const velaast::BlockString&>(*s->value);
    std::string resolved = ResolveMarkdown(scopes, node, block.value, at(), tween_scope);
    if (resolved != block.value) {
      auto copy = velaast::MakeNode<velaast::BlockString>(block);
      copy->value = std::move(resolved);
      Touch(s);
      s->SetValue(arena_.Keep(copy));
    }
    return false;
  }
  if (s->value->kind() == velaast::Kind::kDoubleQuotedString) {
    auto str = velaast::PtrCast<velaast::DoubleQuotedString>(velaast::CopyString(*s->value));
    int64_t units = 0;
    for (auto& box : str->value) {
      if (box.substitution == nullptr || box.string.has_value()) continue;
      bool ok = true;
      Field* v = FindVariable(scopes, node, *box.substitution, ok);
      if (!ok) return false;
      if (v == nullptr) {
        Add(at(), "could not resolve variable \"%s\"", DottedName(*box.substitution));
        return false;
      }
      if (v->primary == nullptr) {
        if (v->composite != nullptr) {
          Add(at(), "cannot substitute map variable \"%s\" in quotes",
              DottedName(*box.substitution));
        } else {
          Add(at(), "cannot substitute variable without value: \"%s\"",
              DottedName(*box.substitution));
        }
        return false;
      }
      std::string text =
          v->primary->value->kind() == velaast::Kind::kNull ? "" : v->primary->String();
      units = SatAdd(units, static_cast<int64_t>(text.size()));
      box.string = std::move(text);
    }
    if (!Reserve(&at(), units)) return false;
    JoinBoxes(str->value);
    Touch(s);
    s->SetValue(arena_.Keep(str));
    return false;
  }
  // The variable a substitution of the value names (a null value without a
  // composite names none); null when there is none, reported unless the
  // look-up failed on its own.
  auto variable = [&](const velaast::Substitution& sub) -> Field* {
    bool ok = true;
    Field* v = FindVariable(scopes, node, sub, ok);
    if (!ok) return nullptr;
    if (v != nullptr && v->primary != nullptr &&
        v->primary->value->kind() == velaast::Kind::kNull && v->composite == nullptr) {
      v = nullptr;
    }
    if (v == nullptr) Add(at(), "could not resolve variable \"%s\"", DottedName(sub));
    return v;
  };
  if (s->value->kind() == velaast::Kind::kSubstitution) {
    // A map's spread placeholder, which holds the spread itself.
    const auto& sub = static_cast<const velaast::Substitution&>(*s->value);
    Field* v = variable(sub);
    return v != nullptr && Spread(node, v, sub);
  }
  if (s->value->kind() != velaast::Kind::kUnquotedString) return false;
  // The string is copied once a part of it gets a text; a spread or a
  // whole substitution replaces the value without one. The arena keeps
  // `original` alive when the value is replaced.
  const auto& original = static_cast<const velaast::UnquotedString&>(*s->value);
  velaast::Ptr<velaast::UnquotedString> str;
  int64_t units = 0;
  const size_t box_count = original.value.size();
  for (size_t bi = 0; bi < box_count; ++bi) {
    const velaast::InterpolationBox& box = original.value[bi];
    if (box.substitution == nullptr || box.string.has_value()) continue;
    const velaast::Substitution& sub = *box.substitution;
    Field* v = variable(sub);
    if (v == nullptr) return false;
    if (sub.spread) return Spread(node, v, sub);
    bool whole = box_count == 1;
    if (v->composite != nullptr) {
      if (!whole) {
        Add(at(), "cannot substitute composite variable \"%s\" as part of a string",
            DottedName(sub));
        return false;
      }
      if (IsAncestor(v, node)) {
        Add(sub, "cyclic composite variable reference \"%s\"", DottedName(sub));
        return false;
      }
      if (!SubstituteComposite(node, v, sub)) return false;
      if (v->primary == nullptr || v->primary->value->kind() == velaast::Kind::kNull) {
        Touch(node);
        if (node->kind == NodeKind::kField) static_cast<Field*>(node)->primary = nullptr;
        if (node->kind == NodeKind::kEdge) static_cast<Edge*>(node)->primary = nullptr;
        return false;
      }
    }
    if (v->primary == nullptr) {
      Add(at(), "cannot substitute variable without value: \"%s\"", DottedName(sub));
      return false;
    }
    if (whole) {
      std::string text = v->primary->String();
      if (!Reserve(&sub, static_cast<int64_t>(text.size()))) return false;
      // The variable's value node itself: the compiler changes only
      // syntax nodes it has just made, so sharing it is safe.
      Touch(s);
      s->SetValue(KeepCached(velaast::NodePtr(v->primary->value)));
      if (s->markdown() != v->primary->markdown()) {
        Touch(s);
        s->Extra(arena_).markdown = v->primary->markdown();
      }
      // The scalar holds the variable's value itself, reached once more
      // from here (a block string value is a text of the scalar's own).
      if (s->value->kind() != velaast::Kind::kBlockString) {
        if (!ReserveAliasUnits(AliasUnits(s, AliasKind::kValue))) return false;
        NoteAlias(s);
      }
      return false;
    }
    std::string text = v->primary->String();
    units = SatAdd(units, static_cast<int64_t>(text.size()));
    if (str == nullptr) {
      str = velaast::PtrCast<velaast::UnquotedString>(velaast::CopyString(original));
    }
    str->value[bi].string = std::move(text);
  }
  if (str != nullptr) {
    if (!Reserve(&at(), units)) return false;
    JoinBoxes(str->value);
    Touch(s);
    s->SetValue(arena_.Keep(str));
  }
  return false;
}

void Compiler::JoinBoxes(velaast::List<velaast::InterpolationBox>& boxes) {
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

}  // namespace vela::velair::internal
