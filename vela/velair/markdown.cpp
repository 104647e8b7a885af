// Markdown substitutions: `${...}` inside Markdown blocks resolved with the
// values in scope.
#include "base/format/format.h"
#include "vela/lib/textmeasure/substitution.h"
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

// Flattens the map depth first into dotted names: a field b with value 1 inside a becomes "a.b" =
// "1". The first value found for a name stays, so scopes must be passed nearest first. Both tables
// gain a name together, and a stop midway leaves them partly filled.
void Compiler::CollectMarkdownNames(Map* m, const std::string& prefix, const velaast::Node& at,
                                    std::map<std::string, std::string>& values,
                                    std::unordered_map<std::string, Field*>& fields, int depth,
                                    bool outer, std::unordered_set<std::string>* outer_names) {
  if (m == nullptr || Stopped() || depth > kMaxCompileNesting) return;
  for (Field* f : m->fields) {
    if (Stopped()) return;
    if (f->name == nullptr || (f->primary == nullptr && f->map() == nullptr)) continue;
    std::string name = prefix + velaast::ScalarString(*f->name);
    // Charged before the duplicate check, so a name already taken by an earlier scope still costs
    // its length plus 3: 6 units for "a.b".
    if (!Reserve(&at, static_cast<int64_t>(name.size()) + 3)) return;
    if (f->primary != nullptr && f->primary->value != nullptr && values.count(name) == 0) {
      values.emplace(name, velaast::ScalarString(*f->primary->value));
      fields.emplace(name, f);
      // Reached only when the name was new, so a name that an earlier, non-outer scope supplies is
      // not marked as outer.
      if (outer && outer_names != nullptr) outer_names->insert(name);
    }
    if (f->map() != nullptr)
      CollectMarkdownNames(f->map(), name + ".", at, values, fields, depth + 1, outer, outer_names);
  }
}

// Returns the resolved text, or the given text unchanged when there is nothing to do or the work
// is halted. A binding kept by an earlier call replaces the text as the starting point, so names
// still open then can be filled from the present scopes.
std::string Compiler::ResolveMarkdown(const std::vector<Map*>& scopes, Node* node,
                                      const std::string& text, const velaast::Node& at,
                                      int tween_scope) {
  ++markdown_resolutions_;
  Scalar* s = PrimaryOf(node);
  const MarkdownBinding* binding = s != nullptr ? s->markdown() : nullptr;
  const std::string& source = binding != nullptr ? binding->source : text;
  bool in_import = import_stack_.size() > 1;
  std::map<std::string, std::string> values;
  std::unordered_map<std::string, Field*> fields;
  std::unordered_set<std::string> outer_names;
  for (size_t i = 0; i < scopes.size(); ++i) {
    // A negative tween_scope marks no scope as outer; with 1, every scope but the first is.
    bool outer = tween_scope >= 0 && i >= static_cast<size_t>(tween_scope);
    CollectMarkdownNames(scopes[i], "", at, values, fields, 0, outer, &outer_names);
    if (Stopped()) return text;
  }
  if (binding != nullptr) {
    for (const auto& [name, value] : binding->bound) {
      if (values.count(name) != 0) continue;
      if (!Reserve(&at, SatAdd(static_cast<int64_t>(name.size()), 3))) return text;
      values.emplace(name, value);
    }
  }
  // An escaped "\${" still has to go through the resolver, even when no name is known.
  if (values.empty() && source.find("\\${") == std::string::npos) return text;
  std::optional<std::map<std::string, std::string>> updated;
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    // Bound values come first, so a name settled by an earlier call keeps its value even if a
    // present scope has the same name.
    if (binding != nullptr) {
      if (auto b = binding->bound.find(std::string(name)); b != binding->bound.end()) {
        return b->second;
      }
    }
    auto it = fields.find(std::string(name));
    if (it == fields.end()) return std::nullopt;
    Field* f = it->second;
    if (f->primary == nullptr || f->primary->value == nullptr) return std::nullopt;
    if (f->primary->ValueHasSubstitution()) {
      auto sub = velaast::MakeNode<velaast::Substitution>();
      sub->range = at.range;
      // ResolveVariable works on the field itself, so its primary is tested again afterwards. If a
      // substitution remains, the reference is put back as written.
      if (!ResolveVariable(f, *sub) || f->primary == nullptr || f->primary->value == nullptr ||
          f->primary->ValueHasSubstitution()) {
        return "${" + std::string(name) + "}";
      }
    }
    return velaast::ScalarString(*f->primary->value);
  };
  auto resolver = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = lookup(name);
    if (value.has_value() && in_import) {
      if (!updated.has_value()) {
        updated.emplace();
        // Starting from the earlier bindings carries them over into the new one.
        if (binding != nullptr) *updated = binding->bound;
      }
      (*updated)[std::string(name)] = *value;
    }
    if (value.has_value() && s != nullptr && outer_names.count(std::string(name)) != 0) {
      if (s->tween_markdown_outer() == nullptr) {
        s->Extra(arena_).tween_markdown_outer = arena_.Make<std::map<std::string, std::string>>();
      }
      (*s->tween_markdown_outer())[std::string(name)] = *value;
    }
    return value;
  };
  // Only what is left of the budget may be spent, and never a negative amount: limit 100 with 120
  // used gives 0.
  int64_t limit = std::max<int64_t>(0, budget_->limit - budget_->used);
  auto r = textmeasure::ResolveSubstitutionsMarkdownBounded(ctx_, source, values, limit, resolver);
  if (!r.ok()) {
    if (base::Error e = ctx_.Err()) {
      HaltOnContext(e);
      return text;
    } else {
      std::string msg = base::Sprintf(
          "variable substitution expansion exceeds limit of %d work units", budget_->limit);
      halt_err_ = base::Error::New(msg);
      Add(at, "%s", msg);
    }
    halted_ = true;
    return text;
  }
  if (!Reserve(&at, r->units)) return text;
  if (s != nullptr) {
    // Example: "${a} ${b}" in an import that knows only a = 1 gives "1 ${b}". The source and a = 1
    // are kept, so a later call that knows b = 2 gives "1 2".
    if (in_import && r->text.find("${") != std::string::npos) {
      if (updated.has_value()) {
        auto* kept = arena_.Make<MarkdownBinding>();
        kept->source = source;
        kept->bound = std::move(*updated);
        s->Extra(arena_).markdown = kept;
      }
    } else if (s->markdown() != nullptr) {
      // Nothing is left open, or this is no import: a stale binding would make the next call
      // ignore its text.
      s->Extra(arena_).markdown = nullptr;
    }
  }
  return r->text;
}

}  // namespace vela::velair::internal
