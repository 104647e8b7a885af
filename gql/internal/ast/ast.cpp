#include "gql/internal/ast/ast.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace gql::ast {
namespace ast_detail {  // this file's helpers; a unity batch keeps them apart

template <typename T>
constexpr std::string_view kName = "";
#define GQL_AST_NAME(T) \
  template <>           \
  constexpr std::string_view kName<T> = "*ast." #T;
GQL_AST_NAME(Var)
GQL_AST_NAME(Lit)
GQL_AST_NAME(Prop)
GQL_AST_NAME(PropOf)
GQL_AST_NAME(Index)
GQL_AST_NAME(Slice)
GQL_AST_NAME(Unary)
GQL_AST_NAME(Binary)
GQL_AST_NAME(In)
GQL_AST_NAME(IsNull)
GQL_AST_NAME(IsTruth)
GQL_AST_NAME(IsTyped)
GQL_AST_NAME(HasLabelExpr)
GQL_AST_NAME(Func)
GQL_AST_NAME(Case)
GQL_AST_NAME(ListExpr)
GQL_AST_NAME(ListComp)
GQL_AST_NAME(ListPred)
GQL_AST_NAME(MapLit)
GQL_AST_NAME(Exists)
GQL_AST_NAME(CountSub)
GQL_AST_NAME(PatternComp)
GQL_AST_NAME(Match)
GQL_AST_NAME(With)
GQL_AST_NAME(Unwind)
GQL_AST_NAME(CallProc)
GQL_AST_NAME(CallSubquery)
GQL_AST_NAME(PathBind)
GQL_AST_NAME(ShortestPath)
#undef GQL_AST_NAME

// Pushes the pattern's non-literal property values so that they pop in
// the order of the pattern.
void PushPattern(const PatternPtr& pattern, std::vector<ExprPtr>& pending) {
  if (!pattern) return;
  std::vector<ExprPtr> in_order;
  for (const PropExprEntry& entry : pattern->start.prop_exprs) in_order.push_back(entry.val);
  for (const PatternHop& hop : pattern->hops) {
    for (const PropExprEntry& entry : hop.rel.prop_exprs) in_order.push_back(entry.val);
    for (const PropExprEntry& entry : hop.node.prop_exprs) in_order.push_back(entry.val);
  }
  for (auto it = in_order.rbegin(); it != in_order.rend(); ++it) pending.push_back(*it);
}

// Pushes the children of one record in reverse, so they pop in order.
void PushChildren(const Expr& expr, std::vector<ExprPtr>& pending) {
  std::visit(
      [&](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        auto push = [&](const ExprPtr& child) {
          if (child) pending.push_back(child);
        };
        if constexpr (std::is_same_v<T, Unary> || std::is_same_v<T, IsNull> ||
                      std::is_same_v<T, IsTruth> || std::is_same_v<T, IsTyped>) {
          push(record.expr);
        } else if constexpr (std::is_same_v<T, PropOf>) {
          push(record.base);
        } else if constexpr (std::is_same_v<T, Index>) {
          push(record.idx);
          push(record.base);
        } else if constexpr (std::is_same_v<T, Slice>) {
          push(record.to);
          push(record.from);
          push(record.base);
        } else if constexpr (std::is_same_v<T, Binary>) {
          push(record.rhs);
          push(record.lhs);
        } else if constexpr (std::is_same_v<T, In>) {
          push(record.list);
          push(record.expr);
        } else if constexpr (std::is_same_v<T, Func>) {
          for (auto it = record.args.rbegin(); it != record.args.rend(); ++it) push(*it);
        } else if constexpr (std::is_same_v<T, ListExpr>) {
          for (auto it = record.elems.rbegin(); it != record.elems.rend(); ++it) push(*it);
        } else if constexpr (std::is_same_v<T, ListComp>) {
          push(record.map);
          push(record.filter);
          push(record.list);
        } else if constexpr (std::is_same_v<T, ListPred>) {
          push(record.pred);
          push(record.list);
        } else if constexpr (std::is_same_v<T, MapLit>) {
          for (auto it = record.fields.rbegin(); it != record.fields.rend(); ++it) push(it->val);
        } else if constexpr (std::is_same_v<T, Case>) {
          push(record.else_expr);
          for (auto it = record.whens.rbegin(); it != record.whens.rend(); ++it) {
            push(it->result);
            push(it->cond);
          }
          push(record.operand);
        } else if constexpr (std::is_same_v<T, Exists> || std::is_same_v<T, CountSub>) {
          push(record.where);
          PushPattern(record.pattern, pending);
        } else if constexpr (std::is_same_v<T, PatternComp>) {
          push(record.proj);
          push(record.where);
          PushPattern(record.pattern, pending);
        }
        // Var, Lit, Prop and HasLabelExpr have no children.
      },
      expr.node);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepArenas = false;  // so that a tree read after its query is reported
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepArenas = false;
#else
constexpr bool kKeepArenas = true;
#endif
#else
constexpr bool kKeepArenas = true;
#endif

// Set once the thread's kept memory is gone (arenas dropped later on the
// thread's way out go straight back to the allocator).
thread_local bool kept_arena_gone = false;
// The memory of the last arena this thread dropped, for its next one.
struct KeptArena {
  void* memory = nullptr;
  ~KeptArena() {
    kept_arena_gone = true;
    ::operator delete(memory);
  }
};
thread_local KeptArena kept_arena;

}  // namespace ast_detail

Arena::Arena() = default;

void* Arena::operator new(size_t bytes) {
  using namespace ast_detail;
  if (kKeepArenas && !kept_arena_gone && kept_arena.memory != nullptr) {
    return std::exchange(kept_arena.memory, nullptr);
  }
  static_assert(alignof(Arena) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  return ::operator new(bytes);
}

void Arena::operator delete(void* arena) noexcept {
  using namespace ast_detail;
  if (kKeepArenas && !kept_arena_gone && kept_arena.memory == nullptr) {
    kept_arena.memory = arena;
    return;
  }
  ::operator delete(arena);
}

Arena::~Arena() {
  while (more_blocks_ != nullptr) {
    void* next = *static_cast<void**>(more_blocks_);
    ::operator delete(more_blocks_);
    more_blocks_ = next;
  }
}

void* Arena::AllocateInNewBlock(size_t bytes, size_t align) {
  // A block starts with the link to the one before, then the memory handed
  // out; it is at least twice the last one, and holds the request.
  constexpr size_t kHeader = alignof(std::max_align_t);
  size_t size = std::max(size_ * 2, bytes + align);
  auto* block = static_cast<std::byte*>(::operator new(kHeader + size));
  *reinterpret_cast<void**>(block) = more_blocks_;
  more_blocks_ = block;
  block_ = block + kHeader;
  size_ = size;
  used_ = 0;
  return Allocate(bytes, align);
}

std::string_view Arena::Keep(std::string_view text, size_t padding) {
  if (text.empty() && padding == 0) return {};
  auto* copy = static_cast<char*>(Allocate(text.size() + padding, 1));
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  std::memset(copy + text.size(), 0, padding);
  return {copy, text.size()};
}

void NoCurrentArena() {
  std::fputs("gql::ast: an expression record made with no current arena\n", stderr);
  std::abort();
}

std::string_view TypeName(const Expr& expr) {
  return std::visit([](const auto& r) { return ast_detail::kName<std::decay_t<decltype(r)>>; },
                    expr.node);
}

std::string_view TypeName(const Clause& clause) {
  return std::visit([](const auto& r) { return ast_detail::kName<std::decay_t<decltype(r)>>; },
                    clause.node);
}

NodePat& EndNode(Pattern& pattern) {
  return pattern.hops.empty() ? pattern.start : pattern.hops.back().node;
}

const NodePat& EndNode(const Pattern& pattern) {
  return pattern.hops.empty() ? pattern.start : pattern.hops.back().node;
}

Pattern Reversed(const Pattern& pattern) {
  Pattern out;
  out.start = EndNode(pattern);
  for (size_t k = pattern.hops.size(); k >= 1; --k) {
    PatternHop hop;
    hop.rel = pattern.hops[k - 1].rel;
    hop.rel.dir = Flipped(hop.rel.dir);
    hop.node = k >= 2 ? pattern.hops[k - 2].node : pattern.start;
    out.hops.push_back(std::move(hop));
  }
  return out;
}

Dir Flipped(Dir dir) {
  switch (dir) {
    case DirOut:
      return DirIn;
    case DirIn:
      return DirOut;
    default:
      return DirBoth;
  }
}

// Iterative, so that the long AND chains the desugaring builds cannot
// exhaust the stack. A record's children are taken after the visitor has
// seen it, so a visitor may extend the record before the walk enters it.
void Walk(const ExprPtr& expr, const Visitor& visit) {
  if (!expr) return;
  std::vector<ExprPtr> pending{expr};
  while (!pending.empty()) {
    ExprPtr current = std::move(pending.back());
    pending.pop_back();
    if (!visit(current)) continue;
    ast_detail::PushChildren(*current, pending);
  }
}

}  // namespace gql::ast
