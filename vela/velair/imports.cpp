// Imports: files read through the caller's file system, parsed once, compiled
// into a fresh root and placed at the import site.
#include "base/text/quote.h"
#include "vela/velaast/key_ops.h"
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

// Compiles the file an import names and puts its content at the import site. The spread, field and
// array entry points each call ImportFile, which runs ImportFileCore and then decides which
// held-back filter errors still matter. ImportFileCore resolves the path, checks depth and cycles
// against import_stack_, and either copies a stored template or parses and compiles the file into
// a new root. The back of that stack is the file doing the importing, so a path must be resolved
// before its own file is pushed. Results stay owned by the import side: entry points copy or merge
// from them, reserving the copy first.
std::string Compiler::ResolveImportPath(std::string p) const {
  if (import_stack_.empty()) return p;
  size_t slash = p.rfind('/');
  size_t dot = p.rfind('.');
  // A dot counts as an extension only after the last slash: "a.b/c" has none and becomes
  // "a.b/c.vela". Any extension other than ".vela" is kept and added to, so "notes.txt" becomes
  // "notes.txt.vela".
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!has_ext || p.substr(dot) != ".vela") p += ".vela";
  if (p[0] == '/') return p;
  const std::string& importer = import_stack_.back();
  size_t cut = importer.rfind('/');
  // A relative path starts from the importer's directory: "sub/b" imported by "dir/a.vela" gives
  // "dir/sub/b.vela". An importer without a slash has no directory to put in front.
  if (cut == std::string::npos) return velaast::CleanPath(p);
  return velaast::CleanPath(importer.substr(0, cut) + "/" + p);
}

velaast::Ptr<velaast::Map> Compiler::LoadImport(const std::string& p, const velaast::Import& imp) {
  // The cache is keyed by resolved path, and only a successful parse is stored. A file that failed
  // is therefore read again when another import names it.
  auto it = shared_->parsed.find(p);
  if (it == shared_->parsed.end()) {
    if (shared_->fs == nullptr) {
      Add(imp, "failed to import %s: %s", base::Quote(p),
          "velair: imports are disabled; provide CompileOptions.FS to enable them");
      return nullptr;
    }
    base::Result<std::string> text = shared_->fs->ReadFile(p);
    if (!text.ok()) {
      Add(imp, "failed to import %s: %s", base::Quote(p), text.error().Message());
      return nullptr;
    }
    // Parsed into the compilation's own collector: the file's errors join
    // the others, and a file is not loaded once any error was recorded
    // (the parser answers with the collector whenever it holds one).
    velaparser::ParseOptions popts;
    popts.utf16_positions = shared_->utf16;
    popts.collector = errors_;
    auto parsed = velaparser::ParseContext(ctx_, p, *text, popts);
    if (parsed.err) {
      // An error that carries a collector is already among the compilation's errors, so only one
      // without it is added here; otherwise it would be reported twice.
      if (velaparser::CollectorOf(parsed.err) == nullptr) {
        Add(imp, "failed to import %s: %s", base::Quote(p), parsed.err.Message());
      }
      return nullptr;
    }
    it = shared_->parsed.emplace(p, parsed.map).first;
  }
  return it->second;
}

// Compiles the file an import names and selects the key it asks for: the
// file's root map, or a field of it.

std::vector<NodePtr> ImportState::ImportFilterPath(const Node* n) {
  // Gathered from the node upwards, then reversed to read outermost first. An edge contributes a
  // null entry, and the root field, which has no parent, contributes nothing: field b on an edge
  // inside field a gives a, null, b.
  std::vector<NodePtr> out;
  for (const Node* p = n; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kField && p->parent != nullptr) {
      out.push_back(static_cast<const Field*>(p)->name);
    } else if (p->kind == NodeKind::kEdge) {
      out.push_back(nullptr);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Filter errors raised while the file compiles are held in a frame of their own, because whether
// they count depends on which part of the file the import selects. The frame is popped before the
// errors are passed on, so back() then means the enclosing import. With no result, the held errors
// are dropped.
Node* Compiler::ImportFile(const velaast::Import& imp, const Node* site) {
  filter_imports_.push_back({});
  Node* result = ImportFileCore(imp, site);
  std::vector<PendingFilterError> collected = std::move(filter_imports_.back().errors);
  filter_imports_.pop_back();
  if (result == nullptr || collected.empty()) return result;
  std::vector<NodePtr> r = ImportFilterPath(result);
  std::vector<NodePtr> site_path = ImportFilterPath(site);
  std::set<std::pair<std::string, std::string>> appended;
  for (PendingFilterError& e : collected) {
    // Only the shared length is compared, so an error counts when it lies at, below or above the
    // selected node. With x selected, an error at x.y is kept and one at z is skipped.
    size_t k = std::min(e.path.size(), r.size());
    bool match = true;
    for (size_t i = 0; i < k && match; ++i) match = SameFilterPathEntry(e.path[i], r[i]);
    if (!match) continue;
    if (!filter_imports_.empty()) {
      std::vector<NodePtr> path = site_path;
      // Inside another import the verdict is left to that one. The path is rewritten to start at
      // the site: an error at x.y, with x imported at site s, becomes s.y.
      path.insert(path.end(), e.path.begin() + static_cast<ptrdiff_t>(k), e.path.end());
      filter_imports_.back().errors.push_back({std::move(path), std::move(e.error)});
      continue;
    }
    std::string range = e.error.range.String();
    // The same message at the same range is reported once per call, even if the filter failed at
    // several paths.
    if (!appended.insert({range, e.error.message}).second) continue;
    errors_->errors.push_back(std::move(e.error));
  }
  return result;
}

// Templates are used and stored only where the result does not depend on the site: no globs
// counted so far, and no board among the site's ancestors. The root field is not tested, since it
// has no parent.
bool Compiler::TemplateSafeImportSite(const Node* site) const {
  if (glob_count_ > 0) return false;
  for (const Node* n = site; n != nullptr; n = n->parent) {
    if (n->kind == NodeKind::kField && n->parent != nullptr && BoardKindOf(n) != BoardKind::kNone) {
      return false;
    }
  }
  return true;
}

Map* ImportState::UsableImportTemplate(const std::string& p, size_t base) const {
  auto it = import_templates_.find(p);
  if (it == import_templates_.end()) return nullptr;
  const ImportTemplate& t = it->second;
  // The depth recorded with the template is checked as if its imports were opened again: base 100
  // with 29 levels below makes 129, over the limit of 128. Returning null makes the caller compile
  // the file normally, so the error is raised at the import that causes it. The check for open
  // files does the same for cycles.
  if (base + t.depth_below > static_cast<size_t>(kMaxImportDepth)) return nullptr;
  for (const std::string& open : import_stack_) {
    if (t.files.count(open) != 0) return nullptr;
  }
  return t.ir;
}

Node* Compiler::ImportFileCore(const velaast::Import& imp, const Node* site) {
  if (Stopped()) return nullptr;
  std::string p = imp.path.empty() ? "" : velaast::PathWithPre(imp);
  if (p.empty()) {
    Add(imp, "imports must specify a path to import");
    return nullptr;
  }
  std::string written = p;
  p = ResolveImportPath(p);
  // The bottom entry is the file being compiled and does not count as an import, hence the minus
  // one. With 129 entries, 128 imports are open and the next is refused.
  if (!import_stack_.empty() && import_stack_.size() - 1 >= static_cast<size_t>(kMaxImportDepth)) {
    Add(imp, "maximum import depth of %d exceeded", kMaxImportDepth);
    return nullptr;
  }
  for (size_t i = 0; i < import_stack_.size(); ++i) {
    if (import_stack_[i] != p) continue;
    std::string chain;
    // The chain starts at the earlier opening of the file, not at the bottom of the stack: with a,
    // b, c open, importing b prints "b -> c -> b".
    for (size_t j = i; j < import_stack_.size(); ++j) chain += import_stack_[j] + " -> ";
    chain += import_stack_[i];
    Add(imp, "detected cyclic import chain: %s", chain);
    return nullptr;
  }
  size_t base = import_stack_.size();
  // Every file still being compiled records p as something it reaches. A trace's base is the stack
  // size before its own file was pushed, so a direct import has depth 1.
  for (ImportTrace* t : import_traces_) {
    t->files.insert(p);
    t->depth_below = std::max(t->depth_below, base - t->base);
  }
  import_stack_.push_back(p);
  // Popping in a destructor keeps the stack balanced on each of the early returns below.
  struct Pop {
    std::vector<std::string>& s;
    ~Pop() { s.pop_back(); }
  } pop{import_stack_};
  // Two entries mean the compiled file itself made this import. The caller gets the path as
  // written, not as resolved, and only while the file has not yet been loaded by any import.
  if (import_stack_.size() == 2 && seen_imports_.count(p) == 0 && imports_out_ != nullptr) {
    imports_out_->push_back(written);
  }
  bool safe = TemplateSafeImportSite(site);
  Map* root = nullptr;
  if (Map* t = safe ? UsableImportTemplate(p, base) : nullptr) {
    // A copy of the file as compiled before, its declarations placed here.
    if (!ReserveCopy(&imp, t)) return nullptr;
    root = static_cast<Map*>(t->Copy(arena_, nullptr));
    const auto* tf = static_cast<const Field*>(t->parent);
    auto* rf = static_cast<Field*>(root->parent);
    // The copied reference context still names the template's map as its scope, so the copy gets
    // its own context pointing at the new root.
    if (!tf->references.empty() && tf->references[0].context != nullptr) {
      auto ctx = arena_.Make<RefContext>(*tf->references[0].context);
      ctx->scope_map = root;
      rf->references.Mutable(arena_)[0].context = ctx;
    }
    NestDeclarationOrder(arena_, root, arena_.Make<FieldOrder>(NextOrder()));
    // Nested imports are not walked again when a template is copied, so what it reaches is added
    // from its record. With tr->base 1, base 2 and 3 levels below the template, the depth is 2 - 1
    // + 3 = 4.
    for (ImportTrace* tr : import_traces_) {
      const ImportTemplate& known = import_templates_.at(p);
      tr->files.insert(known.files.begin(), known.files.end());
      tr->depth_below = std::max(tr->depth_below, base - tr->base + known.depth_below);
    }
  } else {
    velaast::Ptr<velaast::Map> ast = LoadImport(p, imp);
    if (ast == nullptr || Stopped()) return nullptr;
    // These counts are compared after the walk: a file that added errors, array checks, globs or
    // filter errors must be compiled anew at each import, as a copy would not repeat those
    // effects.
    size_t errors_at_start = errors_->errors.size();
    size_t checks_at_start = array_checks_.size();
    size_t globs_at_start = glob_count_;
    size_t filter_errors_at_start =
        filter_imports_.empty() ? 0 : filter_imports_.back().errors.size();
    ImportTrace trace;
    trace.base = base;
    // Pushed only after p was noted in the outer traces, so this one lists what p imports and not
    // p itself.
    import_traces_.push_back(&trace);
    struct PopTrace {
      std::vector<ImportTrace*>& s;
      ~PopTrace() { s.pop_back(); }
    } pop_trace{import_traces_};
    root = NewRoot(ast);
    CompileMap(root, *ast, ast, ast);
    if (Stopped()) return nullptr;
    size_t before = errors_->errors.size();
    bool retain_before = retain_import_bindings_;
    retain_import_bindings_ = may_tween_;
    Walk(root, {});
    retain_import_bindings_ = retain_before;
    // Worked out before the list is cut back below, so errors from the walk still prevent a
    // template even though they are not kept. Errors from CompileMap precede the cut and stay.
    bool clean =
        errors_->errors.size() == errors_at_start && array_checks_.size() == checks_at_start &&
        glob_count_ == globs_at_start &&
        (filter_imports_.empty() || filter_imports_.back().errors.size() == filter_errors_at_start);
    if (errors_->errors.size() > before) errors_->errors.resize(before);
    if (Stopped()) return nullptr;
    // Import results are only ever copied from, so the compiled root
    // itself serves as the template of later imports of the file.
    if (safe && clean && import_templates_.count(p) == 0) {
      // An existing entry is left in place: it may have been refused only for this depth or these
      // open files and still serve another import.
      import_templates_[p] = ImportTemplate{root, trace.depth_below, trace.files};
    }
  }
  seen_imports_.insert(p);
  // The first path element names the file and the rest select a key in it; without a rest the
  // whole root map is the result.
  if (imp.path.size() < 2) return root;
  std::vector<NodePtr> key;
  std::string printed = "[";
  for (size_t i = 1; i < imp.path.size(); ++i) {
    if (imp.path[i].Unbox() == nullptr) return nullptr;
    key.push_back(imp.path[i].Unbox());
    if (i > 1) printed += " ";
    printed += base::Quote(velaast::ScalarString(*imp.path[i].Unbox()));
  }
  printed += "]";
  Field* f = root->GetField(key);
  if (f == nullptr) {
    Add(imp, "import key %s doesn't exist inside import", base::Quote(printed));
    return nullptr;
  }
  return f;
}

void Compiler::ImportSpreadIntoMap(Map* m, const velaast::Ptr<velaast::Import>& imp) {
  Node* r = ImportFile(*imp, m);
  if (r == nullptr) return;
  Map* im = r->kind == NodeKind::kMap ? static_cast<Map*>(r) : static_cast<Field*>(r)->map();
  if (im == nullptr) {
    Add(*imp, "cannot spread import non map into map");
    return;
  }
  // The imported triple globs come first, so they are in force in m before the imported content is
  // merged.
  SpreadTripleGlobs(m, im);
  if (Stopped()) return;
  OverlayImportedBoards(m, im);
  if (Stopped()) return;
  if (!ReserveCopy(imp.get(), im)) return;
  MergeMap(m, im, nullptr);
  if (Field* owner = ParentField(m); owner != nullptr) ExtendLinks(m, owner, velaast::Dir(*imp));
  if (r->kind == NodeKind::kField && static_cast<Field*>(r)->primary != nullptr) {
    // The root field has no parent and does not take over the imported primary value.
    if (Field* owner = ParentField(m); owner != nullptr && owner->parent != nullptr) {
      owner->primary = static_cast<Scalar*>(static_cast<Field*>(r)->primary->Copy(arena_, owner));
    }
  }
}

void Compiler::SpreadTripleGlobs(Map* m, const Map* im) {
  auto declared = globs_.find(im);
  if (declared == globs_.end()) return;
  // Compiling a glob adds to the lists: the imported map's are copied first.
  std::vector<std::shared_ptr<GlobContext>> globs = declared->second;
  for (const auto& g : globs) {
    if (Stopped()) return;
    // Only triple globs outlive their file, and only contexts that are their own root are
    // compiled; the others are skipped.
    if (!g->triple || g->root != g.get()) continue;
    // The glob's own statement, in force in `m` from here on.
    auto* ctx = arena_.Make<RefContext>(*g->ref);
    ctx->scope_map = m;
    if (!applying_.empty() && !ReserveGlobWork(g->ref->key.get(), 1)) return;
    CompileKeyIn(m, g->ref->key, ctx);
  }
}

void Compiler::OverlayImportedBoards(Map* m, Map* im) {
  for (std::string_view group : {std::string_view("scenarios"), std::string_view("steps")}) {
    Field* g = FieldNamed(im, group);
    if (g == nullptr || g->map() == nullptr) continue;
    // Iterates over a copy of the field list, so the loop does not rely on that list staying
    // unchanged while boards are laid over m.
    for (Field* b : std::vector<Field*>(g->map()->fields.begin(), g->map()->fields.end())) {
      if (Stopped()) return;
      if (b->name == nullptr) continue;
      if (b->map() == nullptr) {
        // Nothing to lay the map over: the member comes as it is.
        const velaast::Node* at = b->name.get();
        if (!b->references.empty() && b->references.front().context != nullptr &&
            b->references.front().context->key != nullptr) {
          at = b->references.front().context->key.get();
        }
        Add(*at, "invalid %s", group == "scenarios" ? "scenario" : "step");
        continue;
      }
      // Merged into `m` next, so copied whole rather than shared.
      Overlay(m, b, false);
    }
  }
}

// A selected field replaces what f holds, part by part: a primary or composite the import lacks
// leaves f's own in place. A whole file is merged instead, with f's earlier map content winning.
void Compiler::ImportIntoField(Field* f, const velaast::Ptr<velaast::Import>& imp) {
  Node* r = ImportFile(*imp, f);
  if (r == nullptr) return;
  if (r->kind == NodeKind::kField) {
    auto* g = static_cast<Field*>(r);
    if (g->primary != nullptr) f->primary = static_cast<Scalar*>(g->primary->Copy(arena_, f));
    if (g->composite != nullptr) {
      if (!ReserveCopy(imp.get(), g->composite)) return;
      f->composite = g->composite->Copy(arena_, f);
      f->composite_order = NextOrder();
      Bump(ParentMap(f));
    }
    return;
  }
  auto* im = static_cast<Map*>(r);
  // The old map is copied aside and the field emptied, so that the import goes in first and the
  // old content last. A field holding x: 1 that imports x: 2 and y: 3 ends with x: 1 and y: 3.
  Map* before = nullptr;
  if (Map* old = f->map(); old != nullptr && (!old->fields.empty() || !old->edges.empty())) {
    if (!ReserveCopy(imp.get(), old)) return;
    before = static_cast<Map*>(old->Copy(arena_, f));
  }
  if (f->composite != nullptr) {
    f->composite = nullptr;
    Bump(ParentMap(f));
  }
  OpenFieldMap(f);
  if (Stopped() || !ReserveCopy(imp.get(), im)) return;
  f->composite_order = NextOrder();
  MergeMap(f->map(), im, nullptr);
  ExtendLinks(f->map(), f, velaast::Dir(*imp));
  // What the field held before the import is laid over the imported content.
  if (before != nullptr) MergeMap(f->map(), before, nullptr);
}

// A spread adds each element of an imported array; without it the import becomes a single element.
// A map cannot be spread here.
void Compiler::ImportIntoArray(Array* a, const velaast::Ptr<velaast::Import>& imp) {
  Node* r = ImportFile(*imp, a);
  if (r == nullptr) return;
  if (r->kind == NodeKind::kMap) {
    if (imp->spread) {
      Add(*imp, "can only spread import array into array");
      return;
    }
    if (!ReserveCopy(imp.get(), r)) return;
    a->values.push_back(r->Copy(arena_, a));
    return;
  }
  auto* g = static_cast<Field*>(r);
  if (imp->spread) {
    if (g->composite == nullptr || g->composite->kind != NodeKind::kArray) {
      Add(*imp, "can only spread import array into array");
      return;
    }
    // The whole array is reserved once, before any element is copied.
    if (!ReserveCopy(imp.get(), g->composite)) return;
    for (Node* v : static_cast<Array*>(g->composite)->values)
      a->values.push_back(v->Copy(arena_, a));
    return;
  }
  // The composite is preferred to the primary when a field has both. A field with neither adds no
  // element and reports no error.
  Node* v = g->composite != nullptr ? g->composite : g->primary;
  if (v == nullptr) return;
  if (!ReserveCopy(imp.get(), v)) return;
  a->values.push_back(v->Copy(arena_, a));
}

}  // namespace vela::velair::internal
