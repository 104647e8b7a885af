#pragma once
// What every pass of the compiler reaches for: the arena its nodes are made
// in, with a cache of the syntax it keeps there, the caller's context and
// when the compilation halts, the errors collected, the variable-expansion
// budget and the declaration order. The compiler (compiler_internal.h)
// holds it as its first base. Not part of the package's API.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/context/context.h"
#include "vela/velair/compiler_records.h"
#include "vela/velair/internal.h"
#include "vela/velair/velair.h"

namespace vela::velair::internal {

class CompilerCore {
 public:
  CompilerCore(Arena& arena, const base::Context& ctx, std::shared_ptr<SharedCompilation> shared)
      : arena_(arena), ctx_(ctx), shared_(std::move(shared)) {
    errors_ = std::make_shared<velaparser::ParseError>();
    budget_ = shared_->var;
  }

  std::shared_ptr<velaparser::ParseError> errors_;
  // Why the compilation halted: the context's error, or a budget's (whose
  // located copy is among `errors_` when the budget knew where).
  base::Error halt_err_;
  // The compilation answers with `halt_err_` whatever was collected: the
  // context ended, or values reached again did not fit (ReserveAliasUnits).
  bool halt_err_stands_ = false;
  VariableExpansionBudget* budget_ = nullptr;

  bool Stopped() {
    if (halted_) return true;
    // The context is asked on the first call and then every 64th: asking
    // costs more than most of the steps it guards.
    if ((stop_calls_++ & 63) != 0) return false;
    if (base::Error e = ctx_.Err()) HaltOnContext(e);
    return halted_;
  }

  // Halts because the caller's context ended: the compilation then answers
  // with the context's error, whatever was collected.
  void HaltOnContext(base::Error e) {
    halt_err_ = std::move(e);
    halt_err_stands_ = true;
    halted_ = true;
  }

  template <typename... Args>
  void Add(const velaast::Node& at, std::string_view tmpl, const Args&... args) {
    errors_->errors.push_back(velaparser::Errorf(at, tmpl, args...));
  }

  // The next position in declaration order; past `order_limit_` the
  // compilation halts, and what it hands out then is never kept.
  FieldOrder NextOrder() {
    if (order_counter_ == order_limit_) [[unlikely]] {
      HaltOnOrders();
      return FieldOrder{order_counter_, nullptr};
    }
    return FieldOrder{++order_counter_, nullptr};
  }
  void HaltOnOrders();
  uint32_t order_limit_ = kMaxDeclarationOrders;

  // arena_.Keep(node), asking the arena only for nodes not seen lately.
  template <typename T>
  SyntaxRef<T> KeepCached(const velaast::Ptr<T>& node) {
    if (node == nullptr) return nullptr;
    auto& cache = std::get<std::array<SyntaxRef<T>, kKeepCacheSize>>(keep_cache_);
    SyntaxRef<T>& slot =
        cache[(reinterpret_cast<uintptr_t>(node.get()) >> 4) & (kKeepCacheSize - 1)];
    if (slot.get() != node.get()) slot = arena_.Keep(node);
    return slot;
  }

  // The elements of a key path as a path of the arena, kept through the
  // cache, where the statement's field lookups find them again.
  SyntaxPath KeepKeyPath(const velaast::KeyPath& kp);

  bool halted() const { return halted_; }

 protected:
  Arena& arena_;
  // Syntax nodes this compiler had the arena keep, by a hash of their
  // address: the statements of a map share their scope, and a key path's
  // parts share the path, so most are asked for again soon after.
  static constexpr size_t kKeepCacheSize = 64;
  std::tuple<std::array<SyntaxRef<velaast::Node>, kKeepCacheSize>,
             std::array<SyntaxRef<velaast::Map>, kKeepCacheSize>,
             std::array<SyntaxRef<velaast::Key>, kKeepCacheSize>,
             std::array<SyntaxRef<velaast::KeyPath>, kKeepCacheSize>>
      keep_cache_;
  base::Context ctx_;
  std::shared_ptr<SharedCompilation> shared_;
  bool halted_ = false;
  uint32_t stop_calls_ = 0;
  uint32_t order_counter_ = 0;
};

}  // namespace vela::velair::internal
