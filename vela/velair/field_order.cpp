// Declaration order: order chains nested within the constructs that brought
// them, and their comparison.
#include <algorithm>
#include <vector>

#include "vela/velair/velair.h"

namespace vela::velair {

namespace field_order_detail {

// The sequences of an order's chain, outermost first. Most chains are one
// to four levels long and stay in the inline buffer.
class OrderPath {
 public:
  explicit OrderPath(const FieldOrder& o) {
    for (const FieldOrder* p = &o; p != nullptr; p = p->outer) Push(p->sequence);
    std::reverse(data(), data() + size_);
  }
  size_t size() const { return size_; }
  uint32_t operator[](size_t i) const { return data()[i]; }

 private:
  void Push(uint32_t v) {
    if (size_ < kInline) {
      inline_[size_++] = v;
      return;
    }
    if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
    heap_.push_back(v);
    ++size_;
  }
  uint32_t* data() { return size_ <= kInline ? inline_ : heap_.data(); }
  const uint32_t* data() const { return size_ <= kInline ? inline_ : heap_.data(); }

  static constexpr size_t kInline = 4;
  uint32_t inline_[kInline] = {};
  std::vector<uint32_t> heap_;
  size_t size_ = 0;
};

}  // namespace field_order_detail

FieldOrder FieldOrder::Within(Arena& arena, const FieldOrder* outer_order) const {
  if (outer == nullptr) return FieldOrder{sequence, outer_order};
  // Copy the chain below this order link by link, innermost last, then
  // rebuild it from the far end with `outer_order` attached there.
  std::vector<uint32_t> links;
  for (const FieldOrder* p = outer; p != nullptr; p = p->outer) links.push_back(p->sequence);
  const FieldOrder* tail = outer_order;
  for (size_t i = links.size(); i-- > 0;) tail = arena.Make<FieldOrder>(FieldOrder{links[i], tail});
  return FieldOrder{sequence, tail};
}

bool FieldOrder::Before(const FieldOrder& other) const {
  if (outer == other.outer) return sequence < other.sequence;
  field_order_detail::OrderPath a(*this);
  field_order_detail::OrderPath b(other);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.size() < b.size();
}

std::vector<FieldReference> FieldRefsWithin(Arena& arena, std::span<const FieldReference> refs,
                                            const FieldOrder* outer) {
  std::vector<FieldReference> out(refs.begin(), refs.end());
  for (FieldReference& r : out) r.order = r.order.Within(arena, outer);
  return out;
}

std::vector<EdgeReference> EdgeRefsWithin(Arena& arena, std::span<const EdgeReference> refs,
                                          const FieldOrder* outer) {
  std::vector<EdgeReference> out(refs.begin(), refs.end());
  for (EdgeReference& r : out) r.order = r.order.Within(arena, outer);
  return out;
}

void NestDeclarationOrder(Arena& arena, Field* f, const FieldOrder* outer) {
  f->declaration = f->declaration.Within(arena, outer);
  for (FieldReference& r : f->references.Mutable(arena)) r.order = r.order.Within(arena, outer);
  if (f->primary != nullptr) f->primary->order = f->primary->order.Within(arena, outer);
  if (f->composite != nullptr) f->composite_order = f->composite_order.Within(arena, outer);
  // Only a map the field owns; values inside an array keep their orders.
  if (Map* m = f->map(); m != nullptr && m->parent == f) NestDeclarationOrder(arena, m, outer);
}

void NestDeclarationOrder(Arena& arena, Edge* e, const FieldOrder* outer) {
  for (EdgeReference& r : e->references.Mutable(arena)) r.order = r.order.Within(arena, outer);
  if (e->primary != nullptr) e->primary->order = e->primary->order.Within(arena, outer);
  if (e->map != nullptr) NestDeclarationOrder(arena, e->map, outer);
}

void NestDeclarationOrder(Arena& arena, Map* m, const FieldOrder* outer) {
  if (m == nullptr) return;
  for (size_t i = 0; i < m->fields.size(); ++i) NestDeclarationOrder(arena, m->fields[i], outer);
  for (size_t i = 0; i < m->edges.size(); ++i) NestDeclarationOrder(arena, m->edges[i], outer);
}

}  // namespace vela::velair
