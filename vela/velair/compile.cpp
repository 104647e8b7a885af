// The compiler's entry: options and budgets checked, then the passes in order
// (statements, substitutions, classes, clean-up, tweens), and the result.
#include "base/format/format.h"
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

// Going through KeepCached gives a repeated element the same kept node while its cache slot lasts,
// without asking the arena again.
SyntaxPath CompilerCore::KeepKeyPath(const velaast::KeyPath& kp) {
  boost::container::small_vector<SyntaxRef<velaast::Node>, 8> refs;
  for (const auto& element : kp.path) refs.push_back(KeepCached(element.Unbox()));
  return arena_.KeptPath(refs);
}

// Raises the depth even when it refuses, and does not lower it. The located message is added as
// well as the halt error, and halt_err_stands_ stays unset, so the compilation answers with the
// collected errors.
void Compiler::EnterNesting(const velaast::Node& at, const char* what) {
  if (++depth_ <= kMaxCompileNesting) return;
  Add(at, "%s nest more than %d levels deep", what, kMaxCompileNesting);
  halt_err_ = base::Error::New(std::string(what) + " nest too deeply");
  halted_ = true;
}

// An earlier halt keeps its reason. With a limit of 3, NextOrder hands out 1, 2 and 3, and the
// fourth call comes here; the error stands over whatever was collected.
void CompilerCore::HaltOnOrders() {
  if (halted_) return;
  halt_err_ = base::Error::New(
      base::Sprintf("more than %d declarations to order in one compilation", order_limit_));
  halt_err_stands_ = true;
  halted_ = true;
}

// The root map hangs below a field named `root`, which gives board paths their first element. That
// field's one reference has the whole syntax map as its scope, and the map is given the budget
// that the compiler charges.
Map* Compiler::NewRoot(const velaast::Ptr<velaast::Map>& ast) {
  auto* root = arena_.New<Map>();
  auto* root_field = arena_.New<Field>();
  root_field->SetName(arena_.Keep(velaast::RawString("root", true)));
  auto ctx = arena_.Make<RefContext>();
  ctx->scope_map = root;
  arena_.KeepTree(ast);
  ctx->scope = arena_.Keep(ast);
  ctx->scope_ast = arena_.Keep(ast);
  FieldReference ref;
  ref.context = ctx;
  root_field->references.push_back(arena_, ref);
  root->parent = root_field;
  root->SetVariableExpansion(budget_);
  return root;
}

}  // namespace vela::velair::internal

namespace vela::velair {

namespace compile_detail {

using internal::Compiler;
using internal::SharedCompilation;

// Zero stands for "not set" and gives the default, so a caller cannot ask for a limit of zero.
base::Result<int64_t> LimitOption(int64_t value, int64_t def, const char* name) {
  if (value < 0) return base::Error::New(std::string(name) + " must not be negative");
  return value == 0 ? def : value;
}

CompileResult CompileWith(const velaast::Ptr<velaast::Map>& ast, const CompileOptions& options,
                          bool share_boards, internal::SharingCounts* counts = nullptr,
                          uint32_t order_limit = kMaxDeclarationOrders,
                          bool defer_content_counts = true) {
  CompileResult out;
  // The cast to unsigned lets one comparison refuse both ends: -1 becomes the largest 64-bit value
  // and fails like any duration that is too long.
  if (options.animate_duration.has_value() && static_cast<uint64_t>(*options.animate_duration) >
                                                  static_cast<uint64_t>(kMaxAnimateDurationMS)) {
    out.err = base::Error::New("animate-duration must be between 0 and 600000 milliseconds");
    return out;
  }
  if (base::Error e = options.ctx.Err()) {
    out.err = e;
    return out;
  }
  auto var = LimitOption(options.max_variable_expansion, kDefaultMaxVariableExpansion,
                         "MaxVariableExpansion");
  if (!var.ok()) {
    out.err = var.error();
    return out;
  }
  auto glob = LimitOption(options.max_glob_expansion, kDefaultMaxGlobExpansion, "MaxGlobExpansion");
  if (!glob.ok()) {
    out.err = glob.error();
    return out;
  }
  auto edge = LimitOption(options.max_edge_expansion, kDefaultMaxEdgeExpansion, "MaxEdgeExpansion");
  if (!edge.ok()) {
    out.err = edge.error();
    return out;
  }
  auto work = LimitOption(options.max_edge_expansion_work, kDefaultMaxEdgeExpansionWork,
                          "MaxEdgeExpansionWork");
  if (!work.ok()) {
    out.err = work.error();
    return out;
  }
  out.arena = std::make_shared<Arena>();
  auto shared = std::make_shared<SharedCompilation>();
  // Made in the arena because the root map is given this budget and outlives the compiler, while
  // the result holds the arena.
  shared->var = out.arena->Make<VariableExpansionBudget>();
  shared->var->limit = *var;
  shared->glob.limit = *glob;
  shared->edge.pair_limit = *edge;
  shared->edge.work_limit = *work;
  shared->fs = options.fs;
  shared->utf16 = options.utf16_pos;
  Compiler c(*out.arena, options.ctx, shared);
  // Points into `shared`, which does not leave with the result as the arena does, so it is set
  // back to null once the clean-up passes are done.
  out.arena->placeholder_maps = &shared->placeholder_maps;
  c.share_boards_ = share_boards;
  c.order_limit_ = order_limit;
  c.defer_content_counts_ = share_boards && defer_content_counts;
  c.animate_forced_ = options.animate_transitions.has_value();
  // The result shares the collector, so errors added by later passes show up in it too.
  out.errors = c.errors_;
  c.imports_out_ = &out.imports;
  c.import_stack_.push_back(ast != nullptr ? ast->range.path.str() : std::string());
  Map* root = c.NewRoot(ast);
  // Tweens stay possible unless the options turn them off outright or give a duration of zero;
  // options left unset do not rule them out.
  c.may_tween_ = !(options.animate_transitions.has_value() && !*options.animate_transitions) &&
                 !(options.animate_duration.has_value() && *options.animate_duration <= 0);

  if (ast != nullptr) c.CompileMap(root, *ast, ast, ast);
  // Bindings are retained during the substitution pass alone, and not at all when no tweens can
  // follow.
  c.retain_bindings_ = c.may_tween_;
  if (!c.halted()) c.CompileSubstitutions(root);
  c.retain_bindings_ = false;
  // Runs after the substitutions, so the classes copied into layers are those the substitution
  // pass has already been through.
  if (!c.halted()) c.OverlayClasses(root);
  if (!c.halted()) {
    if (shared->suspensions) c.RemoveSuspended(root);
    c.RemovePlaceholders(root);
  }
  out.arena->placeholder_maps = nullptr;
  if (!c.halted() && c.errors_->errors.empty()) c.CompileTweens(root, options);
  // The charges counted after they were made: within the limit, every
  // check answered as it would have with them; past it, one would not have.
  c.CountPendingContents();
  // Compares with what is left of the budget: with a limit of 100 and 90 used, 10 deferred units
  // fit and 15 do not. In that case the whole compilation runs again with deferral off, and its
  // result, errors and imports replace these.
  if (c.deferred_units_ > shared->var->limit - shared->var->used) {
    // (This compilation's arena stays until its compiler is gone.)
    CompileResult again = CompileWith(ast, options, share_boards, counts, order_limit, false);
    if (counts != nullptr) counts->compiled_again = true;
    return again;
  }
  shared->var->used += c.deferred_units_;
  if (counts != nullptr) {
    counts->edge_runs_taken = c.edge_runs_taken_;
    counts->run_edges_passed = c.run_edges_passed_;
    counts->pass_record_held = c.pass_record_held_;
    counts->contents_counted_in_pass = c.contents_counted_in_pass_;
  }
  auto collected = [&] {
    auto collector = c.errors_;
    return base::Error::WithPayload(collector->Error(), collector, {velaparser::ErrParse});
  };
  // Running out of orders answers with the halt error itself, while too deep nesting answers with
  // the collected errors, as it added one.
  if (c.halted()) {
    // Never a map after a halt. A budget that ran out answers with the
    // errors collected (its located message among them) when there are any.
    out.err = c.halt_err_stands_ || c.errors_->errors.empty() ? c.halt_err_ : collected();
    return out;
  }
  // Errors without a halt can leave both an error and a root in the result, when the options ask
  // for the map; a caller must not take a root as a sign of success.
  if (!c.errors_->errors.empty()) {
    out.err = collected();
    if (!options.return_ir_on_errors) return out;
  }
  assert(internal::ParentArenasHold(root));
  out.root = root;
  return out;
}

}  // namespace compile_detail

CompileResult Compile(const velaast::Ptr<velaast::Map>& ast, const CompileOptions& options) {
  return compile_detail::CompileWith(ast, options, true);
}

namespace internal {

// Turning sharing off also turns off the deferred counting, which CompileWith allows just for
// shared boards.
CompileResult CompileWithoutSharing(const velaast::Ptr<velaast::Map>& ast,
                                    const CompileOptions& options) {
  return compile_detail::CompileWith(ast, options, false);
}

// The counts are cleared first because CompileWith can return on a bad option before it writes
// them, and it sets compiled_again but never resets it.
CompileResult CompileCountingSharing(const velaast::Ptr<velaast::Map>& ast,
                                     const CompileOptions& options, SharingCounts& counts) {
  counts = SharingCounts{};
  return compile_detail::CompileWith(ast, options, true, &counts);
}

// A small `max_orders` lets the halt in HaltOnOrders be reached with a short input.
CompileResult CompileWithOrderLimit(const velaast::Ptr<velaast::Map>& ast,
                                    const CompileOptions& options, uint32_t max_orders) {
  return compile_detail::CompileWith(ast, options, true, nullptr, max_orders);
}

// Boards are still shared, but contents are charged as they arise, which is the mode CompileWith
// falls back to when deferred charges do not fit.
CompileResult CompileCountingContentsAtOnce(const velaast::Ptr<velaast::Map>& ast,
                                            const CompileOptions& options) {
  return compile_detail::CompileWith(ast, options, true, nullptr, kMaxDeclarationOrders, false);
}

}  // namespace internal

}  // namespace vela::velair
