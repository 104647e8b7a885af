// Tween sampling: steps that differ from their predecessor get sampled frames
// of what changes.
#include <limits>

#include "vela/velaast/text.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/config.h"

namespace vela::velair::internal {

namespace tween_sampling_detail {

// Frames of one animated step: one per 40 ms of the duration, at most this
// many, so a long duration cannot make a step cost more than this many copies.
constexpr int64_t kMaxTweenFrames = 120;

}  // namespace tween_sampling_detail

// The first field that carries the keyword decides: when it has no map the result is null, and
// later fields are not tried.
Map* TweenReading::MapField(Map* m, std::string_view keyword) {
  if (m == nullptr) return nullptr;
  for (Field* f : m->fields) {
    if (f->name != nullptr && f->NameKeyword() == keyword) return f->map();
  }
  return nullptr;
}

// Case does not matter but quoting does: `Width` is found for "width", while a quoted "width" is
// an ordinary name and is passed over.
Field* TweenReading::PlainField(Map* m, std::string_view name) {
  if (m == nullptr) return nullptr;
  for (Field* f : m->fields) {
    if (f->name != nullptr && velaast::IsUnquoted(*f->name) &&
        velaast::EqualFold(velaast::ScalarStringView(*f->name), name)) {
      return f;
    }
  }
  return nullptr;
}

Field* TweenReading::FieldByName(Map* m, const NodePtr& name) {
  if (m == nullptr || name == nullptr) return nullptr;
  for (Field* f : m->fields) {
    if (f->name != nullptr && SameNameKey(*f->name, *name)) return f;
  }
  return nullptr;
}

// Finds what a shape gets from its classes. `path` is walked inside the class's map, so {"style",
// "opacity"} reads the class's `style.opacity`. A single class name settles the result, even when
// that class lacks the property.
Field* TweenReading::InheritedProperty(Map* m, Map* classes, const std::vector<std::string>& path) {
  Field* cls = PlainField(m, "class");
  if (cls == nullptr || classes == nullptr) return nullptr;
  auto lookup = [&](const std::string& name) -> Field* {
    Field* c = FieldByName(classes, velaast::RawString(name, true));
    Map* cur = c == nullptr ? nullptr : c->map();
    Field* f = nullptr;
    for (const std::string& p : path) {
      f = PlainField(cur, p);
      cur = f == nullptr ? nullptr : f->map();
      if (f == nullptr) return nullptr;
    }
    return f;
  };
  if (cls->primary != nullptr && cls->primary->value != nullptr) {
    return lookup(velaast::ScalarString(*cls->primary->value));
  }
  if (cls->composite != nullptr && cls->composite->kind == NodeKind::kArray) {
    const auto& values = static_cast<Array*>(cls->composite)->values;
    // Later classes win: with [a; b] both setting the property, b's field is returned, and a is
    // asked only when b has none.
    for (size_t i = values.size(); i-- > 0;) {
      if (values[i]->kind != NodeKind::kScalar) continue;
      auto* s = static_cast<Scalar*>(values[i]);
      if (s->value == nullptr) continue;
      if (Field* f = lookup(velaast::ScalarString(*s->value))) return f;
    }
  }
  return nullptr;
}

// Records a change only where both sides have a value and the texts differ. The name node is kept
// as written, because SampleFrame uses it to find the field again.
void TweenReading::AppendDirectChange(std::vector<TweenChange>& out,
                                      const std::vector<TweenPathStep>& path, Field* previous,
                                      Field* step) {
  if (previous == nullptr || step == nullptr || previous->primary == nullptr ||
      step->primary == nullptr || step->name == nullptr) {
    return;
  }
  std::string a = ScalarTextOf(previous);
  std::string b = ScalarTextOf(step);
  if (a == b) return;
  auto v = TweenPropertyChange(velaast::ToLower(velaast::ScalarString(*step->name)), a, b);
  if (v) out.push_back(TweenChange{path, step->name, std::move(*v)});
}

void TweenReading::AppendStyles(std::vector<TweenChange>& out, Map* previous, Map* previous_classes,
                                Field* style, const std::vector<TweenPathStep>& path) {
  Map* ps = FieldByName(previous, style->name) == nullptr
                ? nullptr
                : FieldByName(previous, style->name)->map();
  for (Field* f : style->map()->fields) {
    if (f->primary == nullptr || f->name == nullptr || !velaast::IsUnquoted(*f->name)) continue;
    Field* pf = FieldByName(ps, f->name);
    if (pf == nullptr) {
      // The predecessor may have got this value from a class. Without this second lookup, a step
      // that overrides a class's style would have no starting value.
      pf =
          InheritedProperty(previous, previous_classes,
                            {velaast::ScalarString(*style->name), velaast::ScalarString(*f->name)});
    }
    AppendDirectChange(out, path, pf, f);
  }
}

void Compiler::AppendDimensions(std::vector<TweenChange>& out, Map* previous, Map* step,
                                Map* previous_classes, Map* step_classes,
                                const std::vector<TweenPathStep>& path) {
  Field* owner = step->parent != nullptr && step->parent->kind == NodeKind::kField
                     ? static_cast<Field*>(step->parent)
                     : nullptr;
  if (owner == nullptr || owner->name == nullptr || IsKeywordName(owner)) return;
  Field* w = PlainField(step, "width");
  Field* h = PlainField(step, "height");
  if (w == nullptr && h == nullptr) return;
  Field* pw = EffectiveProperty(previous, previous_classes, "width");
  Field* ph = EffectiveProperty(previous, previous_classes, "height");
  Field* shape = EffectiveProperty(step, step_classes, "shape");
  std::string s = velaast::ToLower(ScalarTextOf(shape));
  // Both sides of a circle or square must move together. They are interpolated when the step sets
  // both and the predecessor's were equal, say 100 by 100 going to 200 by 200. If the predecessor
  // was 100 by 60, the frames in between would have unequal sides, so the size is not
  // interpolated.
  if (shape != nullptr && shape->primary != nullptr && (s == "circle" || s == "square")) {
    Field* mw = EffectiveProperty(step, step_classes, "width");
    Field* mh = EffectiveProperty(step, step_classes, "height");
    bool equal = pw != nullptr && ph != nullptr && pw->primary != nullptr &&
                 ph->primary != nullptr && ScalarTextOf(pw) == ScalarTextOf(ph);
    if (mw != nullptr && mh != nullptr && (w == nullptr || h == nullptr || !equal)) {
      // Not interpolated: a size computed from the step's variables keeps
      // the step's value in every frame.
      for (Field* d : {mw, mh}) {
        // Only a value with a tween source needs holding: RestoreBindings puts its variable
        // expression back in each frame, whereas a plain value is copied as it is.
        if (d->primary != nullptr && d->primary->tween_source() != nullptr) {
          TweenChange held{path, d->name, {}};
          held.hold = d;
          out.push_back(std::move(held));
        }
      }
      return;
    }
  }
  AppendDirectChange(out, path, pw, w);
  AppendDirectChange(out, path, ph, h);
}

// Walks the step and its predecessor side by side and collects each change with the path that
// leads to it. A null predecessor ends the branch, since something new in the step has no value to
// start from.
void Compiler::StepChanges(std::vector<TweenChange>& out, Map* previous, Map* step, Map* pc,
                           Map* sc, Map* step_root, std::vector<TweenPathStep>& path, int depth) {
  if (previous == nullptr || step == nullptr || Stopped() || depth > kMaxCompileNesting) return;
  bool is_class = ParentMap(step) == sc && sc != nullptr;
  if (step != step_root && !is_class) AppendDimensions(out, previous, step, pc, sc, path);
  for (Field* f : step->fields) {
    if (Stopped()) return;
    if (f->name == nullptr || f->map() == nullptr) continue;
    // An edge index of -1 goes with a step through a field. Edges have a null name and their
    // position in the step's list, which stays valid in a frame because SampleFrame copies the
    // edges in order.
    path.push_back(TweenPathStep{f->name, -1});
    std::string_view kw = f->NameKeyword();
    if (kw == "style") {
      AppendStyles(out, previous, pc, f, path);
    } else if (kw == "vars") {
      std::vector<NodePtr> key;
      VariableChanges(out, TweenVarScopes(previous), f->map(), path, key, depth + 1);
    } else if (kw != "vars" && !IsBoardKeyword(kw)) {
      Field* pf = FieldByName(previous, f->name);
      StepChanges(out, pf == nullptr ? nullptr : pf->map(), f->map(), pc, sc, step_root, path,
                  depth + 1);
    }
    path.pop_back();
  }
  for (size_t i = 0; i < step->edges.size(); ++i) {
    if (Stopped()) return;
    Edge* e = step->edges[i];
    if (e->map == nullptr) continue;
    Edge* pe = nullptr;
    // The same position is tried first. Failing that, the match has to be unique: with two
    // candidates `pe` goes back to null and the edge is not interpolated, as nothing tells which
    // one it continues.
    if (i < previous->edges.size() && previous->edges[i]->id.Match(e->id)) {
      pe = previous->edges[i];
    } else {
      for (Edge* c : previous->edges) {
        if (!c->id.Match(e->id)) continue;
        if (pe != nullptr) {
          pe = nullptr;
          break;
        }
        pe = c;
      }
    }
    path.push_back(TweenPathStep{nullptr, static_cast<int64_t>(i)});
    StepChanges(out, pe == nullptr ? nullptr : pe->map, e->map, pc, sc, step_root, path, depth + 1);
    path.pop_back();
  }
}

// Counts the leading scopes that pass IsAncestor for the nearest step around `node`. With three
// scopes of which just the first passes, the result is 1. If none is left after the counted ones,
// or the list is empty, it is -1.
int TweenReading::StepScopeCount(const std::vector<Map*>& scopes, const Node* node) {
  const Node* step = nullptr;
  for (const Node* p = node; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kField && BoardKindOf(p) == BoardKind::kStep) {
      step = p;
      break;
    }
  }
  size_t count = 0;
  while (count < scopes.size() && step != nullptr && IsAncestor(step, scopes[count])) ++count;
  return count < scopes.size() ? static_cast<int>(count) : -1;
}

bool TweenReading::InStepScope(const std::vector<Map*>& scopes, const Node* node) {
  if (scopes.empty()) return false;
  const Node* step = nullptr;
  for (const Node* p = node; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kField && BoardKindOf(p) == BoardKind::kStep) {
      step = p;
      break;
    }
  }
  if (step == nullptr) return false;
  for (const Node* p = scopes[0]; p != nullptr; p = p->parent) {
    if (p == step) return true;
  }
  return false;
}

// Innermost scope first, beginning with the `vars` of `m` itself. VariableChanges relies on this
// order to let an inner variable hide an outer one.
std::vector<Map*> TweenReading::TweenVarScopes(Map* m) {
  std::vector<Map*> out;
  for (Map* cur = m; cur != nullptr; cur = ParentMap(cur)) {
    if (Map* v = MapField(cur, "vars")) out.push_back(v);
  }
  return out;
}

// `key` is the variable's name from the top of `vars`, used for the lookup in the predecessor's
// scopes, while `path` leads from the step to the map that holds the variable. That is why `path`
// is popped before the field's own value is compared.
void Compiler::VariableChanges(std::vector<TweenChange>& out,
                               const std::vector<Map*>& previous_scopes, Map* vars,
                               std::vector<TweenPathStep>& path, std::vector<NodePtr>& key,
                               int depth) {
  if (depth > kMaxCompileNesting) return;
  for (Field* f : vars->fields) {
    if (Stopped()) return;
    if (f->suspended || f->name == nullptr) continue;
    if (key.empty() && velaast::ScalarString(*f->name) == "vela-config") continue;
    key.push_back(f->name);
    if (f->map() != nullptr) {
      path.push_back(TweenPathStep{f->name, -1});
      VariableChanges(out, previous_scopes, f->map(), path, key, depth + 1);
      path.pop_back();
    }
    if (f->primary != nullptr && f->primary->value != nullptr) {
      for (Map* scope : previous_scopes) {
        Map* m = scope;
        Field* found = nullptr;
        for (size_t i = 0; i < key.size() && m != nullptr; ++i) {
          found = FieldByName(m, key[i]);
          m = found == nullptr ? nullptr : found->map();
          if (found == nullptr) break;
        }
        if (found == nullptr) continue;
        if (!found->suspended && found->primary != nullptr && found->primary->value != nullptr) {
          auto v = TweenScalarChange(velaast::ScalarString(*found->primary->value),
                                     velaast::ScalarString(*f->primary->value));
          if (v) out.push_back(TweenChange{path, f->name, std::move(*v)});
        }
        // The nearest scope in which a field is found ends the search, even when that field is
        // suspended or has no value, so a hidden outer variable does not become the starting
        // point.
        break;
      }
    }
    key.pop_back();
  }
}

// Turns resolved values in a copied frame back into their variable expressions, so that Walk can
// resolve them with the frame's interpolated variables. False comes from a refused Reserve alone;
// null nodes and nodes nested too deep count as done.
bool Compiler::RestoreBindings(Node* n, const velaast::Node* at, int depth) {
  if (n == nullptr || depth > kMaxCompileNesting) return true;
  Scalar* s = nullptr;
  switch (n->kind) {
    case NodeKind::kScalar:
      s = static_cast<Scalar*>(n);
      break;
    case NodeKind::kField: {
      auto* f = static_cast<Field*>(n);
      s = f->primary;
      if (!RestoreBindings(f->composite, at, depth + 1)) return false;
      break;
    }
    case NodeKind::kEdge: {
      auto* e = static_cast<Edge*>(n);
      s = e->primary;
      if (!RestoreBindings(e->map, at, depth + 1)) return false;
      break;
    }
    case NodeKind::kMap: {
      auto* m = static_cast<Map*>(n);
      for (Field* f : m->fields) {
        if (!RestoreBindings(f, at, depth + 1)) return false;
      }
      for (Edge* e : m->edges) {
        if (!RestoreBindings(e, at, depth + 1)) return false;
      }
      break;
    }
    case NodeKind::kArray:
      for (Node* v : static_cast<Array*>(n)->values) {
        if (!RestoreBindings(v, at, depth + 1)) return false;
      }
      break;
  }
  if (s != nullptr && s->tween_source() != nullptr) {
    if (!Reserve(at, static_cast<int64_t>(velaast::ScalarStringView(*s->tween_source()).size())))
      return false;
    // Extra() gives this scalar its own copy of the extras, so clearing them does not touch the
    // step's scalar. SetValue has to read `tween_source` before it is cleared.
    ScalarExtra& extra = s->Extra(arena_);
    s->SetValue(extra.tween_source);
    extra.tween_source = nullptr;
    // Names fixed inside an import keep their values; the rest is
    // resolved again from the frame's variables.
    extra.markdown = nullptr;
    if (extra.tween_markdown_outer != nullptr && !extra.tween_markdown_outer->empty() &&
        s->value->kind() == velaast::Kind::kBlockString) {
      auto* binding = arena_.Make<MarkdownBinding>();
      binding->source = static_cast<const velaast::BlockString&>(*s->value).value;
      binding->bound = *extra.tween_markdown_outer;
      extra.markdown = binding;
    }
    extra.tween_markdown_outer = nullptr;
  }
  return true;
}

// Goes down through all three kinds of board but samples only steps: the first is compared with
// `board`, each later one with the step before it. An entry without a map is skipped and does not
// become the predecessor.
void Compiler::CompileStepTweens(Map* board, int64_t duration, int depth) {
  if (board == nullptr || depth > kMaxCompileNesting) return;
  for (std::string_view group : {"layers", "scenarios", "steps"}) {
    Map* gm = MapField(board, group);
    if (gm == nullptr) continue;
    Map* previous = board;
    for (Field* f : gm->fields) {
      if (Stopped() || !errors_->errors.empty()) return;
      if (f->map() == nullptr) continue;
      if (group == "steps") {
        std::vector<TweenChange> changes;
        std::vector<TweenPathStep> path;
        StepChanges(changes, previous, f->map(), MapField(previous, "classes"),
                    MapField(f->map(), "classes"), f->map(), path, 0);
        bool interpolated = false;
        for (const TweenChange& ch : changes) interpolated = interpolated || ch.hold == nullptr;
        if (interpolated) SampleStep(f, changes, duration);
        previous = f->map();
      }
      CompileStepTweens(f->map(), duration, depth + 1);
    }
  }
}

void Compiler::SampleStep(Field* step_field, const std::vector<TweenChange>& changes,
                          int64_t duration) {
  Map* step = step_field->map();
  // Rounds up, so a remainder gets a frame too: 100 ms gives 139 / 40 = 3 frames, while 10000 ms
  // would give 250 and is cut to 120. CompileTweens has already ruled out a duration of 0 or less.
  int64_t frames = std::min<int64_t>((duration + 39) / 40, tween_sampling_detail::kMaxTweenFrames);
  const velaast::Node* at = LastRefNode(step_field);
  // What copying the step costs, the same for every frame: counted once.
  int64_t units = 0;
  // Skips the same fields as the copy loop in SampleFrame; otherwise the charge would not fit what
  // is copied.
  for (Field* f : step->fields) {
    if (f->name != nullptr && IsBoardKeyword(f->NameKeyword())) continue;
    units = SatAdd(units, CopyUnits(f, std::numeric_limits<int64_t>::max()));
  }
  for (Edge* e : step->edges) {
    units = SatAdd(units, CopyUnits(e, std::numeric_limits<int64_t>::max()));
  }
  for (int64_t i = 0; i < frames; ++i) {
    // `x` stays below 1: three frames are taken at 0, 1/3 and 2/3. The end state is the step
    // itself.
    Map* frame =
        SampleFrame(step, changes, static_cast<double>(i) / static_cast<double>(frames), at, units);
    if (frame == nullptr) return;
    step->AddTweenFrame(frame);
  }
  step->SetTweenDuration(duration);
}

// Builds one frame in a fixed order: copy the step, put variable expressions back, write the
// interpolated and held values, then let Walk resolve the rest. Null means that a limit, a stop or
// a new error ended the work.
Map* Compiler::SampleFrame(Map* step, const std::vector<TweenChange>& changes, double x,
                           const velaast::Node* at, int64_t copy_units) {
  if (tween_budget_ == nullptr) {
    tween_budget_ = arena_.Make<VariableExpansionBudget>();
    int64_t limit = budget_->limit;
    // One allowance is shared by all frames this compiler samples. Dividing first tests whether
    // the product would overflow; if it would, the limit becomes the largest value.
    tween_budget_->limit =
        limit > std::numeric_limits<int64_t>::max() / tween_sampling_detail::kMaxTweenFrames
            ? std::numeric_limits<int64_t>::max()
            : limit * tween_sampling_detail::kMaxTweenFrames;
  }
  auto* frame_budget = arena_.Make<VariableExpansionBudget>();
  // A frame gets the ordinary limit or what is left of the shared allowance, whichever is smaller:
  // with a limit of 1000 and 119500 of 120000 used, it gets 500.
  frame_budget->limit =
      std::min(budget_->limit, std::max<int64_t>(0, tween_budget_->limit - tween_budget_->used));
  VariableExpansionBudget* saved = budget_;
  budget_ = frame_budget;
  struct Restore {
    Compiler* c;
    VariableExpansionBudget* saved;
    VariableExpansionBudget* frame;
    // Runs on every way out of the function, failures included, so the frame's use is counted and
    // the caller has its own budget back.
    ~Restore() {
      c->tween_budget_->used = SatAdd(c->tween_budget_->used, frame->used);
      c->budget_ = saved;
    }
  } restore{this, saved, frame_budget};
  auto* frame = arena_.New<Map>();
  frame->SetVariableExpansion(frame_budget);
  if (!Reserve(at, copy_units)) return nullptr;
  for (Field* f : step->fields) {
    if (f->name != nullptr && IsBoardKeyword(f->NameKeyword())) continue;
    auto* c = static_cast<Field*>(f->Copy(arena_, frame));
    frame->fields.push_back(c);
  }
  for (Edge* e : step->edges) {
    frame->edges.push_back(static_cast<Edge*>(e->Copy(arena_, frame)));
  }
  if (!RestoreBindings(frame, at, 0)) return nullptr;
  // Comes after RestoreBindings, which would overwrite these values, and before Walk, so that
  // expressions using a changed variable see its interpolated value.
  for (const TweenChange& ch : changes) {
    Map* m = frame;
    for (const TweenPathStep& p : ch.path) {
      if (m == nullptr) break;
      if (p.field != nullptr) {
        Field* f = FieldByName(m, p.field);
        m = f == nullptr ? nullptr : f->map();
      } else {
        m = p.edge >= 0 && static_cast<size_t>(p.edge) < m->edges.size()
                ? m->edges[static_cast<size_t>(p.edge)]->map
                : nullptr;
      }
    }
    if (ch.hold != nullptr) {
      if (m == nullptr || ch.hold->primary == nullptr) continue;
      Field* held = FieldByName(m, ch.property);
      if (held == nullptr) {
        // Inherited from a class on the step: the frame gets it as its own.
        held = arena_.New<Field>();
        held->SetNameOf(*ch.hold);
        held->references = ch.hold->references;
        AppendField(m, held);
      }
      if (held->primary == nullptr) {
        held->primary = arena_.New<Scalar>();
        held->primary->parent = held;
      }
      // RestoreBindings may have put the expression back here, so the step's resolved value is
      // written over it.
      held->primary->SetValueOf(*ch.hold->primary);
      if (held->primary->tween_source() != nullptr) {
        held->primary->Extra(arena_).tween_source = nullptr;
      }
      continue;
    }
    Field* prop = FieldByName(m, ch.property);
    if (prop == nullptr || prop->primary == nullptr) continue;
    double offset = 0;
    prop->primary->SetValue(arena_.Keep(velaast::RawString(ch.value.At(x, &offset), false)));
    if (offset != prop->primary->tween_offset()) prop->primary->Extra(arena_).tween_offset = offset;
  }
  if (Stopped()) return nullptr;
  size_t errors_before = errors_->errors.size();
  sampling_ = true;  // the step's settings were checked where they were written
  // The scopes start at the map around the step, because the frame carries its own copy of the
  // step's `vars` with the changes applied.
  Walk(frame, TweenVarScopes(ParentMap(step)));
  sampling_ = false;
  if (Stopped() || errors_->errors.size() > errors_before) return nullptr;
  return frame;
}

// The option has three states: false turns sampling off, true turns it on, and unset leaves it to
// a nonzero animate-interval in the root's vela-config. A duration in the options goes before the
// configured one.
void Compiler::CompileTweens(Map* root, const CompileOptions& options) {
  if (options.animate_transitions.has_value() && !*options.animate_transitions) return;
  Field* config_field = PlainField(MapField(root, "vars"), "vela-config");
  Map* config = config_field == nullptr ? nullptr : config_field->map();
  // A missing config, a missing entry, an entry without a value and text that does not parse all
  // give 0, which the checks below read as not set.
  auto timing = [&](std::string_view key) -> int64_t {
    if (config == nullptr) return 0;
    for (Field* f : config->fields) {
      if (f->name == nullptr || velaast::ScalarString(*f->name) != key) continue;
      if (f->primary == nullptr || f->primary->value == nullptr) return 0;
      return ParseAnimateInterval(velaast::ScalarString(*f->primary->value)).value_or(0);
    }
    return 0;
  };
  if (!options.animate_transitions.has_value() && timing("animate-interval") == 0) return;
  int64_t duration =
      options.animate_duration.has_value() ? *options.animate_duration : timing("animate-duration");
  if (duration <= 0) return;
  CompileStepTweens(root, duration, 0);
}

}  // namespace vela::velair::internal
