#include "vela/velair/velair.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/json/escape.h"
#include "vela/velaast/json.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/format.h"
#include "vela/velair/internal.h"

namespace vela::velair {

namespace {

int NodeKeyPathIndexIr(const velaast::KeyPath& path, const velaast::NodePtr& string) {
  for (size_t i = 0; i < path.path.size(); ++i) {
    if (path.path[i].Unbox() == string) return static_cast<int>(i);
  }
  return -1;
}

velaast::Range FixedRangeIr(int64_t start_line) {
  velaast::Range r;
  r.start = velaast::Position{start_line, 0, 0};
  r.end = velaast::Position{start_line + 1, 0, 0};
  return r;
}

velaast::Ptr<velaast::KeyPath> EdgeEndpointASTIr(const SyntaxPath& path) {
  auto kp = velaast::MakeNode<velaast::KeyPath>();
  for (const auto& element : path) {
    std::string text = velaast::ScalarString(*element);
    bool keep = false;
    if (!velaast::IsUnquoted(*element)) {
      std::string lower = velaast::ToLower(text);
      keep = velaast::kReservedKeywords.count(lower) != 0 || text == "_";
    }
    if (keep) {
      kp->path.push_back(velaast::StringBox(velaast::NodePtr(element)));
    } else {
      kp->path.push_back(velaast::RawStringBox(text, true));
    }
  }
  return kp;
}

velaast::Ptr<velaast::Key> EdgeKeyASTIr(const Edge& edge) {
  auto e = velaast::MakeNode<velaast::Edge>();
  e->src = EdgeEndpointASTIr(edge.id.src_path);
  e->src_arrow = edge.id.src_arrow ? "<" : "";
  e->dst = EdgeEndpointASTIr(edge.id.dst_path);
  e->dst_arrow = edge.id.dst_arrow ? ">" : "";
  auto key = velaast::MakeNode<velaast::Key>();
  key->edges.push_back(e);
  return key;
}

void JsonSyntaxIr(std::string& out, const velaast::NodePtr& node) {
  if (node == nullptr) {
    out += "null";
    return;
  }
  out += velaast::ToJson(node, {.ranges = false, .raw_strings = false});
}

void JsonNodeIr(std::string& out, const Node* node);

void JsonContextIr(std::string& out, const RefContext* ctx) {
  out += "{";
  bool first = true;
  if (ctx != nullptr && ctx->edge != nullptr) {
    out += "\"edge\":";
    JsonSyntaxIr(out, ctx->edge);
    first = false;
  }
  if (ctx != nullptr && ctx->key != nullptr) {
    if (!first) out += ",";
    out += "\"key\":";
    // A statement's map or array value is written where it was compiled,
    // and its chain by the "edge" each reference stands for, not again under
    // every reference: repeating them would make the output grow with the
    // square of the nesting or of the chain's length.
    const velaast::NodePtr& value = ctx->key->value.Unbox();
    bool composite = value != nullptr && (value->kind() == velaast::Kind::kMap ||
                                          value->kind() == velaast::Kind::kArray);
    if (composite || ctx->key->edges.size() > 1) {
      auto shallow = velaast::Copy(*ctx->key);
      if (composite) shallow->value = velaast::ValueBox();
      if (ctx->key->edges.size() > 1) shallow->edges.clear();
      JsonSyntaxIr(out, shallow);
    } else {
      JsonSyntaxIr(out, ctx->key);
    }
  }
  out += "}";
}

void JsonPathIr(std::string& out, const SyntaxPath& path) {
  out += "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ",";
    JsonSyntaxIr(out, path[i]);
  }
  out += "]";
}

void JsonMapIr(std::string& out, const Map& map) {
  out += "{\"fields\":[";
  for (size_t i = 0; i < map.fields.size(); ++i) {
    if (i > 0) out += ",";
    JsonNodeIr(out, map.fields[i]);
  }
  out += "],\"edges\":[";
  for (size_t i = 0; i < map.edges.size(); ++i) {
    if (i > 0) out += ",";
    JsonNodeIr(out, map.edges[i]);
  }
  out += "]}";
}

void JsonNodeIr(std::string& out, const Node* node) {
  if (node == nullptr) {
    out += "null";
    return;
  }
  switch (node->kind) {
    case NodeKind::kMap:
      JsonMapIr(out, static_cast<const Map&>(*node));
      return;
    case NodeKind::kScalar:
      out += "{\"value\":";
      JsonSyntaxIr(out, static_cast<const Scalar&>(*node).value);
      out += "}";
      return;
    case NodeKind::kArray: {
      const auto& a = static_cast<const Array&>(*node);
      out += "{\"values\":[";
      for (size_t i = 0; i < a.values.size(); ++i) {
        if (i > 0) out += ",";
        JsonNodeIr(out, a.values[i]);
      }
      out += "]}";
      return;
    }
    case NodeKind::kField: {
      const auto& f = static_cast<const Field&>(*node);
      out += "{\"name\":";
      JsonSyntaxIr(out, f.name);
      if (f.primary != nullptr) {
        out += ",\"primary\":";
        JsonNodeIr(out, f.primary);
      }
      if (f.composite != nullptr) {
        out += ",\"composite\":";
        JsonNodeIr(out, f.composite);
      }
      if (!f.references.empty()) {
        out += ",\"references\":[";
        for (size_t i = 0; i < f.references.size(); ++i) {
          const FieldReference& r = f.references[i];
          if (i > 0) out += ",";
          out += "{\"string\":";
          JsonSyntaxIr(out, r.string);
          out += ",\"key_path\":";
          JsonSyntaxIr(out, r.key_path);
          out += ",\"context\":";
          JsonContextIr(out, r.context);
          out += r.due_to_glob ? ",\"due_to_glob\":true" : ",\"due_to_glob\":false";
          out +=
              r.due_to_lazy_glob ? ",\"due_to_lazy_glob\":true}" : ",\"due_to_lazy_glob\":false}";
        }
        out += "]";
      }
      out += "}";
      return;
    }
    case NodeKind::kEdge: {
      const auto& e = static_cast<const Edge&>(*node);
      out += "{\"edge_id\":{\"src_path\":";
      JsonPathIr(out, e.id.src_path);
      out += e.id.src_arrow ? ",\"src_arrow\":true" : ",\"src_arrow\":false";
      out += ",\"dst_path\":";
      JsonPathIr(out, e.id.dst_path);
      out += e.id.dst_arrow ? ",\"dst_arrow\":true" : ",\"dst_arrow\":false";
      if (e.id.index.has_value()) out += ",\"index\":" + std::to_string(*e.id.index);
      out += e.id.glob ? ",\"glob\":true}" : ",\"glob\":false}";
      if (e.primary != nullptr) {
        out += ",\"primary\":";
        JsonNodeIr(out, e.primary);
      }
      if (e.map != nullptr) {
        out += ",\"map\":";
        JsonNodeIr(out, e.map);
      }
      if (!e.references.empty()) {
        out += ",\"references\":[";
        for (size_t i = 0; i < e.references.size(); ++i) {
          const EdgeReference& r = e.references[i];
          if (i > 0) out += ",";
          out += "{\"context\":";
          JsonContextIr(out, r.context);
          out += r.due_to_glob ? ",\"due_to_glob\":true" : ",\"due_to_glob\":false";
          out +=
              r.due_to_lazy_glob ? ",\"due_to_lazy_glob\":true}" : ",\"due_to_lazy_glob\":false}";
        }
        out += "]";
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

bool FieldReference::Primary() const {
  if (context == nullptr || context->key == nullptr || key_path == nullptr) return false;
  const auto& key = *context->key;
  int i = NodeKeyPathIndexIr(*key_path, string);
  if (key_path == key.key) {
    return key.edges.empty() && i == static_cast<int>(key_path->path.size()) - 1;
  }
  if (key_path == key.edge_key) {
    return key.edges.size() == 1 && i == static_cast<int>(key_path->path.size()) - 1;
  }
  return false;
}

bool EdgeReference::Primary() const {
  if (context == nullptr || context->key == nullptr) return false;
  return context->key->edges.size() == 1 && context->key->edge_key == nullptr;
}

bool EdgeID::Match(const EdgeID& other) const {
  if (index.has_value() && other.index.has_value() && *index != *other.index) return false;
  if (internal::FoldedPathEqual(src_path, other.src_path) && src_arrow == other.src_arrow &&
      internal::FoldedPathEqual(dst_path, other.dst_path) && dst_arrow == other.dst_arrow) {
    return true;
  }
  return internal::FoldedPathEqual(src_path, other.dst_path) && src_arrow == other.dst_arrow &&
         internal::FoldedPathEqual(dst_path, other.src_path) && dst_arrow == other.src_arrow;
}

const FieldReference* Field::LastRef() const {
  return references.empty() ? nullptr : &references.back();
}

const FieldReference* Field::LastPrimaryRef() const {
  for (size_t i = references.size(); i-- > 0;) {
    if (references[i].Primary()) return &references[i];
  }
  return nullptr;
}

const EdgeReference* Edge::LastRef() const {
  return references.empty() ? nullptr : &references.back();
}

std::string Edge::IDString() const {
  auto key = EdgeKeyASTIr(*this);
  if (id.index.has_value()) {
    auto index = velaast::MakeNode<velaast::EdgeIndex>();
    index->integer = std::make_shared<const int64_t>(*id.index);
    key->edge_index = index;
  }
  return velaformat::Format(key);
}

namespace {

// A step or scenario prints everything it holds, also what it inherited
// from its base. Read back, an inherited edge written as `a -> b` would make
// a second edge, so it is written by its index: `(a -> b)[0]`. Whether the
// printed base already holds the edge at the point where the board is read
// decides: a previous step is printed whole before the step; the parent
// board's own edges are printed after its boards, but edges inside its
// fields come before them when those fields are printed before the group.
bool InheritedWhenReadBackIr(const Edge* e) {
  const Map* m = ParentMap(e);
  std::vector<const Field*> path;  // from the board map down to `m`
  while (m != nullptr && !internal::IsBoard(m)) {
    const Field* owner = ParentField(m);
    if (owner == nullptr || m->parent != owner) return false;  // inside an edge
    path.insert(path.begin(), owner);
    m = ParentMap(owner);
  }
  if (m == nullptr || m->parent == nullptr || m->parent->kind != NodeKind::kField) return false;
  const auto* board = static_cast<const Field*>(m->parent);
  internal::BoardKind kind = internal::BoardKindOf(board);
  if (kind != internal::BoardKind::kStep && kind != internal::BoardKind::kScenario) return false;
  const Map* base = nullptr;
  const Map* group = ParentMap(board);
  if (kind == internal::BoardKind::kStep && group != nullptr) {
    for (size_t i = 0; i < group->fields.size() && group->fields[i] != board; ++i) {
      if (group->fields[i]->map() != nullptr) base = group->fields[i]->map();
    }
  }
  if (base == nullptr) {
    const Field* group_field = ParentField(group);
    if (path.empty() || group_field == nullptr || path[0]->name == nullptr) return false;
    base = ParentMap(group_field);
    if (base == nullptr) return false;
    // The field the edge lies under must be printed before the group.
    const Field* top = base->GetField({path[0]->name});
    auto at = [&](const Field* f) {
      return std::find(base->fields.begin(), base->fields.end(), f) - base->fields.begin();
    };
    if (top == nullptr || at(top) > at(group_field)) return false;
  }
  for (const Field* step : path) {
    const Field* f = step->name == nullptr ? nullptr : base->GetField({step->name});
    if (f == nullptr || f->map() == nullptr) return false;
    base = f->map();
  }
  for (const Edge* x : base->edges) {
    if (x->id.index == e->id.index && x->id.Match(e->id)) return true;
  }
  return false;
}

// Whether a field of map `m` is the `animate-duration` of a board's
// `vars.vela-config` other than the root's: a copy of the root's setting,
// which may only be written in the root.
bool CopiedAnimateDurationIr(const Map* m, const Field* f) {
  if (f->name == nullptr ||
      !velaast::EqualFold(velaast::ScalarStringView(*f->name), "animate-duration")) {
    return false;
  }
  const Field* config = ParentField(m);
  if (config == nullptr || config->name == nullptr || config->map() != m ||
      !velaast::EqualFold(velaast::ScalarStringView(*config->name), "vela-config")) {
    return false;
  }
  const Field* vars = ParentField(config);
  if (vars == nullptr || vars->name == nullptr || internal::FieldKeywordOf(*vars) != "vars") {
    return false;
  }
  const Map* board = ParentMap(vars);
  return board != nullptr && internal::IsBoard(board) && board->parent != nullptr &&
         board->parent->parent != nullptr;
}

}  // namespace

velaast::NodePtr Node::AST() const {
  switch (kind) {
    case NodeKind::kScalar:
      return static_cast<const Scalar*>(this)->value;
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(this);
      auto key = velaast::MakeNode<velaast::Key>();
      key->key = velaast::MakeNode<velaast::KeyPath>();
      key->key->path.push_back(velaast::StringBox(velaast::NodePtr(f->name)));
      if (f->primary != nullptr) {
        key->primary = velaast::ScalarBox(velaast::NodePtr(f->primary->value));
      }
      if (f->composite != nullptr) {
        velaast::NodePtr value = f->composite->AST();
        if (value != nullptr && value->kind() == velaast::Kind::kMap) {
          velaast::SourcePath path = value->range.path;
          value->range = FixedRangeIr(1);
          value->range.path = path;
        }
        key->value = velaast::ValueBox(value);
      }
      return key;
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(this);
      auto key = EdgeKeyASTIr(*e);
      if (e->id.index.has_value() && InheritedWhenReadBackIr(e)) {
        auto index = velaast::MakeNode<velaast::EdgeIndex>();
        index->integer = std::make_shared<const int64_t>(*e->id.index);
        key->edge_index = index;
      }
      if (e->primary != nullptr) {
        key->primary = velaast::ScalarBox(velaast::NodePtr(e->primary->value));
      }
      if (e->map != nullptr) {
        // A braced block: statements written bare after "a -> b:" would not
        // read back as the edge's map.
        velaast::NodePtr value = e->map->AST();
        value->range = FixedRangeIr(1);
        key->value = velaast::ValueBox(value);
      }
      return key;
    }
    case NodeKind::kArray: {
      const auto* a = static_cast<const Array*>(this);
      auto out = velaast::MakeNode<velaast::Array>();
      for (const Node* v : a->values) {
        velaast::NodePtr value = v->AST();
        // A map element prints braced on its line, as it was written.
        if (value != nullptr && value->kind() == velaast::Kind::kMap) {
          value->range.start = velaast::Position{0, 1, 1};
          value->range.end = velaast::Position{0, 2, 2};
        }
        out->nodes.push_back(velaast::MakeArrayNodeBox(value));
      }
      return out;
    }
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(this);
      auto out = velaast::MakeNode<velaast::Map>();
      out->range = FixedRangeIr(0);
      if (m->parent != nullptr && m->parent->kind == NodeKind::kField && internal::IsBoard(m)) {
        const auto* f = static_cast<const Field*>(m->parent);
        if (f->name != nullptr) out->range.path = f->name->range.path;
      }
      for (const Field* f : m->fields) {
        if (CopiedAnimateDurationIr(m, f)) continue;
        out->nodes.push_back(velaast::MapNodeBox(f->AST()));
      }
      for (const Edge* e : m->edges) out->nodes.push_back(velaast::MapNodeBox(e->AST()));
      return out;
    }
  }
  return nullptr;
}

namespace {

// Largest-size arena blocks left by finished compilations, kept for the
// next ones: a compilation then writes into pages already mapped instead of
// faulting in fresh ones, zeroed by the system, and giving them back. Only
// memory is kept here, never anything of a compilation.
//
// The first kPooledArenaBytes stay as they are. Blocks beyond them, up to
// kLazyPooledArenaBytes (a large diagram's compilation takes a few hundred
// MB), are kept marked free for the system (MADV_FREE): it takes their pages
// back whenever it needs memory, and until then the next large compilation
// reuses them as they are.
constexpr size_t kPooledArenaBytes = size_t{32} << 20;
constexpr size_t kLazyPooledArenaBytes = size_t{512} << 20;

}  // namespace

struct ArenaBlockPool {
  std::mutex mu;
  std::vector<Arena::Block> blocks;
};

namespace {

ArenaBlockPool& BlockPool() {
  static auto* pool = new ArenaBlockPool();  // never destroyed: used until exit
  return *pool;
}

}  // namespace

Arena::Block Arena::AllocateBlock(size_t size) {
  if (size != kLargestBlockBytes) return Block(new std::byte[size], BlockFree{size});
  // Mapped on its own, so that the pool can mark its pages free (MADV_FREE
  // needs whole pages).
  void* raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  return Block(static_cast<std::byte*>(raw), BlockFree{size});
}

void Arena::BlockFree::operator()(std::byte* block) const {
  if (size == kLargestBlockBytes) {
    munmap(block, size);
  } else {
    delete[] block;
  }
}

// What the arena frees without visiting.
static_assert(std::is_trivially_destructible_v<Map>);
static_assert(std::is_trivially_destructible_v<Scalar>);
static_assert(std::is_trivially_destructible_v<Field>);
static_assert(std::is_trivially_destructible_v<Edge>);
static_assert(std::is_trivially_destructible_v<Array>);
static_assert(std::is_trivially_destructible_v<RefContext>);
static_assert(std::is_trivially_destructible_v<FieldReference>);
static_assert(std::is_trivially_destructible_v<EdgeReference>);
static_assert(std::is_trivially_destructible_v<VariableExpansionBudget>);

Arena::~Arena() {
  for (const Destructor& d : destructors_) d.destroy(d.at);
  // The holds go first: the trees kept whole are then destroyed as usual,
  // their nodes not waiting on holds.
  for (velaast::internal::NodeArena* owner : held_) velaast::internal::ReleaseArenaHold(owner);
  kept_nodes_.clear();
  if (largest_blocks_ == 0) return;
  ArenaBlockPool& pool = BlockPool();
  std::lock_guard<std::mutex> lock(pool.mu);
  for (size_t i = blocks_.size() - largest_blocks_; i < blocks_.size(); ++i) {
    size_t pooled = pool.blocks.size() * kLargestBlockBytes;
    if (pooled >= kLazyPooledArenaBytes) break;
    if (pooled >= kPooledArenaBytes) madvise(blocks_[i].get(), kLargestBlockBytes, MADV_FREE);
    pool.blocks.push_back(std::move(blocks_[i]));
  }
}

void Arena::KeepAlive(std::shared_ptr<const Arena> other) {
  if (other == nullptr || other.get() == this) return;
  for (const auto& kept : kept_) {
    if (kept == other) return;
  }
  kept_.push_back(std::move(other));
}

void Arena::Hold(velaast::internal::NodeArena* owner) {
  last_held_ = owner;
  if (held_.size() <= kHeldScanned) {
    for (velaast::internal::NodeArena* held : held_) {
      if (held == owner) return;
    }
    if (held_.size() == kHeldScanned) held_set_.insert(held_.begin(), held_.end());
  }
  if (held_.size() >= kHeldScanned && !held_set_.insert(owner).second) return;
  velaast::internal::HoldArena(owner);
  held_.push_back(owner);
}

void Arena::KeepCounted(velaast::Node* node) {
  if (kept_nodes_.empty() || kept_nodes_.back().get() != node) {
    kept_nodes_.push_back(velaast::ShareNode(node));
  }
}

void Arena::KeepTree(const velaast::NodePtr& root) {
  if (root == nullptr) return;
  Keep(root);
  if (velaast::internal::ArenaOf(root.get()) != nullptr) kept_nodes_.push_back(root);
}

SyntaxPath Arena::KeepPath(std::span<const velaast::NodePtr> nodes) {
  SyntaxPath out;
  if (nodes.empty()) return out;
  auto* data = AllocateArray<SyntaxRef<velaast::Node>>(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) new (data + i) SyntaxRef<velaast::Node>(Keep(nodes[i]));
  out.data_ = data;
  out.size_ = static_cast<uint32_t>(nodes.size());
  return out;
}

SyntaxPath Arena::KeptPath(std::span<const SyntaxRef<velaast::Node>> refs) {
  SyntaxPath out;
  if (refs.empty()) return out;
  auto* data = AllocateArray<SyntaxRef<velaast::Node>>(refs.size());
  std::uninitialized_copy(refs.begin(), refs.end(), data);
  out.data_ = data;
  out.size_ = static_cast<uint32_t>(refs.size());
  return out;
}

void Arena::NewBlock(size_t size) {
  size_t want = std::max(block_bytes_, size);
  Block block;
  if (want == kLargestBlockBytes) {
    ArenaBlockPool& pool = BlockPool();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.blocks.empty()) {
      block = std::move(pool.blocks.back());
      pool.blocks.pop_back();
    }
  }
  if (block == nullptr) block = AllocateBlock(want);
  largest_blocks_ = want == kLargestBlockBytes ? largest_blocks_ + 1 : 0;
  blocks_.push_back(std::move(block));
  next_ = blocks_.back().get();
  left_ = want;
  block_bytes_ = std::min(block_bytes_ * 2, kLargestBlockBytes);
}

namespace {

// The sequences of an order's chain, outermost first. Most chains are one
// to four levels long and stay in the inline buffer.
class OrderPath {
 public:
  explicit OrderPath(const FieldOrder& o) {
    for (const FieldOrder* p = &o; p != nullptr; p = p->outer) Push(p->sequence);
    std::reverse(data(), data() + size_);
  }
  size_t size() const { return size_; }
  uint64_t operator[](size_t i) const { return data()[i]; }

 private:
  void Push(uint64_t v) {
    if (size_ < kInline) {
      inline_[size_++] = v;
      return;
    }
    if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
    heap_.push_back(v);
    ++size_;
  }
  uint64_t* data() { return size_ <= kInline ? inline_ : heap_.data(); }
  const uint64_t* data() const { return size_ <= kInline ? inline_ : heap_.data(); }

  static constexpr size_t kInline = 4;
  uint64_t inline_[kInline] = {};
  std::vector<uint64_t> heap_;
  size_t size_ = 0;
};

}  // namespace

FieldOrder FieldOrder::Within(Arena& arena, const FieldOrder* outer_order) const {
  if (outer == nullptr) return FieldOrder{sequence, outer_order};
  // Copy the chain below this order link by link, innermost last, then
  // rebuild it from the far end with `outer_order` attached there.
  std::vector<uint64_t> links;
  for (const FieldOrder* p = outer; p != nullptr; p = p->outer) links.push_back(p->sequence);
  const FieldOrder* tail = outer_order;
  for (size_t i = links.size(); i-- > 0;) tail = arena.Make<FieldOrder>(FieldOrder{links[i], tail});
  return FieldOrder{sequence, tail};
}

bool FieldOrder::Before(const FieldOrder& other) const {
  if (outer == other.outer) return sequence < other.sequence;
  OrderPath a(*this);
  OrderPath b(other);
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

std::string Node::String() const {
  if (kind == NodeKind::kScalar) {
    const auto* s = static_cast<const Scalar*>(this);
    return s->value == nullptr ? "" : velaast::ScalarString(*s->value);
  }
  return velaformat::Format(AST());
}

namespace {

Node* CopyNodeIr(const Node* node, Arena& arena, Node* new_parent);

Field* CopyFieldWithoutCompositeIr(const Field* f, Arena& arena, Node* new_parent) {
  auto* c = arena.New<Field>();
  c->parent = new_parent;
  c->name = f->name;
  c->name_keyword = f->name_keyword;
  c->name_hashed = f->name_hashed;
  c->name_hash = f->name_hash;
  c->references = f->references;
  c->declaration = f->declaration;
  c->composite_order = f->composite_order;
  c->suspended = f->suspended;
  if (f->primary != nullptr) {
    c->primary = static_cast<Scalar*>(CopyNodeIr(f->primary, arena, c));
  }
  return c;
}

// A copy that gave map `m` placeholders tells the compilation running, if
// any. Kept out of line: the copy is the compiler's hottest loop.
[[gnu::noinline, gnu::cold]] void NotePlaceholdersIr(Arena& arena, Map* m) {
  if (arena.placeholder_maps != nullptr) arena.placeholder_maps->push_back(m);
}

// A copy into another arena than the source's keeps the source's alive.
void KeepSourceIr(const Node* node, Arena& arena) {
  if (node->arena != nullptr && node->arena != &arena) {
    arena.KeepAlive(node->arena->weak_from_this().lock());
  }
}

}  // namespace

Field* Field::CopyWithoutComposite(Arena& arena, Node* new_parent) const {
  KeepSourceIr(this, arena);
  return CopyFieldWithoutCompositeIr(this, arena, new_parent);
}

Node* Node::Copy(Arena& arena, Node* new_parent) const {
  KeepSourceIr(this, arena);
  return CopyNodeIr(this, arena, new_parent);
}

namespace {

Node* CopyNodeIr(const Node* node, Arena& arena, Node* new_parent) {
  switch (node->kind) {
    case NodeKind::kScalar: {
      const auto* s = static_cast<const Scalar*>(node);
      auto* c = arena.New<Scalar>();
      c->order = s->order;
      c->parent = new_parent;
      // Shared: substitution never edits a value in place, it replaces the
      // scalar's value with a rewritten copy.
      c->SetValueOf(*s);
      c->extra = s->extra;
      return c;
    }
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(node);
      Field* c = CopyFieldWithoutCompositeIr(f, arena, new_parent);
      if (f->composite != nullptr) c->composite = CopyNodeIr(f->composite, arena, c);
      return c;
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(node);
      auto* c = arena.New<Edge>();
      c->parent = new_parent;
      c->id = e->id;
      c->ends_hashed = e->ends_hashed;
      c->ends_hash = e->ends_hash;
      c->references = e->references;
      c->suspended = e->suspended;
      if (e->primary != nullptr)
        c->primary = static_cast<Scalar*>(CopyNodeIr(e->primary, arena, c));
      if (e->map != nullptr) c->map = static_cast<Map*>(CopyNodeIr(e->map, arena, c));
      return c;
    }
    case NodeKind::kArray: {
      const auto* a = static_cast<const Array*>(node);
      auto* c = arena.New<Array>();
      c->parent = new_parent;
      for (size_t i = 0; i < a->values.size(); ++i)
        c->values.push_back(CopyNodeIr(a->values[i], arena, c));
      return c;
    }
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(node);
      auto* c = arena.New<Map>();
      c->parent = new_parent;
      c->variable_expansion = m->variable_expansion;
      c->fields.reserve(m->fields.size());
      c->edges.reserve(m->edges.size());
      for (size_t i = 0; i < m->fields.size(); ++i) {
        auto* f = static_cast<Field*>(CopyNodeIr(m->fields[i], arena, c));
        if (f->name == nullptr) c->pending_spreads.push_back(f);
        c->fields.push_back(f);
      }
      if (!c->pending_spreads.empty()) [[unlikely]]
        NotePlaceholdersIr(arena, c);
      for (size_t i = 0; i < m->edges.size(); ++i) {
        c->edges.push_back(static_cast<Edge*>(CopyNodeIr(m->edges[i], arena, c)));
      }
      if (new_parent == nullptr) {
        auto* root = arena.New<Field>();
        root->name = arena.Keep(velaast::RawString("root", true));
        auto* ctx = arena.Make<RefContext>();
        ctx->scope_map = c;
        FieldReference ref;
        ref.context = ctx;
        root->references.push_back(arena, ref);
        c->parent = root;
        const Map* top = m;
        while (ParentMap(top) != nullptr) top = ParentMap(top);
        c->variable_expansion = top->variable_expansion;
      }
      return c;
    }
  }
  return nullptr;
}

}  // namespace

bool Node::Equal(const Node& other) const {
  if (kind != other.kind) return false;
  auto eq = [](const Node* a, const Node* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->Equal(*b);
  };
  switch (kind) {
    case NodeKind::kScalar: {
      const auto& a = static_cast<const Scalar&>(*this);
      const auto& b = static_cast<const Scalar&>(other);
      if (a.value == nullptr || b.value == nullptr) return a.value == b.value;
      bool as = velaast::IsStringKind(a.value->kind());
      bool bs = velaast::IsStringKind(b.value->kind());
      if (as && bs) return velaast::ScalarString(*a.value) == velaast::ScalarString(*b.value);
      return velaast::Type(*a.value) == velaast::Type(*b.value) &&
             velaast::ScalarString(*a.value) == velaast::ScalarString(*b.value);
    }
    case NodeKind::kField: {
      const auto& a = static_cast<const Field&>(*this);
      const auto& b = static_cast<const Field&>(other);
      return a.name == b.name && eq(a.primary, b.primary) && eq(a.composite, b.composite);
    }
    case NodeKind::kEdge: {
      const auto& a = static_cast<const Edge&>(*this);
      const auto& b = static_cast<const Edge&>(other);
      return a.id.Match(b.id) && eq(a.primary, b.primary) && eq(a.map, b.map);
    }
    case NodeKind::kArray: {
      const auto& a = static_cast<const Array&>(*this);
      const auto& b = static_cast<const Array&>(other);
      if (a.values.size() != b.values.size()) return false;
      for (size_t i = 0; i < a.values.size(); ++i) {
        if (!eq(a.values[i], b.values[i])) return false;
      }
      return true;
    }
    case NodeKind::kMap: {
      const auto& a = static_cast<const Map&>(*this);
      const auto& b = static_cast<const Map&>(other);
      if (a.fields.size() != b.fields.size() || a.edges.size() != b.edges.size()) return false;
      for (size_t i = 0; i < a.fields.size(); ++i) {
        if (!eq(a.fields[i], b.fields[i])) return false;
      }
      for (size_t i = 0; i < a.edges.size(); ++i) {
        if (!eq(a.edges[i], b.edges[i])) return false;
      }
      return true;
    }
  }
  return false;
}

Map* ParentMap(const Node* node) {
  for (Node* p = node == nullptr ? nullptr : node->parent; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kMap) return static_cast<Map*>(p);
  }
  return nullptr;
}

Field* ParentField(const Node* node) {
  for (Node* p = node == nullptr ? nullptr : node->parent; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kField) return static_cast<Field*>(p);
  }
  return nullptr;
}

Edge* ParentEdge(const Node* node) {
  for (Node* p = node == nullptr ? nullptr : node->parent; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kEdge) return static_cast<Edge*>(p);
  }
  return nullptr;
}

namespace internal {

namespace {

// The reserved keywords by length and first letter, so that most names are
// turned away after one comparison of sizes.
struct KeywordTableIr {
  static constexpr size_t kLongest = 32;  // longer than any keyword
  std::vector<std::string_view> by[kLongest + 1][128];
  // Bit n of lengths[c]: some keyword of n letters starts with c. Small
  // enough to stay in the cache, it turns away most names at once.
  uint64_t lengths[128] = {};
  std::vector<std::string_view> all;  // every keyword, numbered for FieldKeywordOf
  KeywordTableIr() {
    static_assert(kLongest < 64);
    for (std::string_view k : velaast::kReservedKeywords) {
      all.push_back(k);
      if (k.empty() || k.size() > kLongest || static_cast<unsigned char>(k[0]) >= 0x80) continue;
      by[k.size()][static_cast<unsigned char>(k[0])].push_back(k);
      lengths[static_cast<unsigned char>(k[0])] |= uint64_t{1} << k.size();
    }
  }
};

const KeywordTableIr& KeywordTable() {
  static const KeywordTableIr table;
  return table;
}

}  // namespace

std::string_view ReservedKeywordOf(std::string_view text) {
  if (!IsAscii(text)) {
    // Some other letters lower-case to ASCII ones.
    std::string lower = velaast::ToLower(text);
    auto it = velaast::kReservedKeywords.find(lower);
    return it == velaast::kReservedKeywords.end() ? std::string_view() : *it;
  }
  size_t n = text.size();
  if (n == 0 || n > KeywordTableIr::kLongest) return {};
  auto lower = internal::LowerAscii;
  const KeywordTableIr& table = KeywordTable();
  unsigned char first = static_cast<unsigned char>(lower(text[0]));
  if ((table.lengths[first] >> n & 1) == 0) return {};
  const auto& bucket = table.by[n][first];
  for (std::string_view k : bucket) {
    size_t i = 1;
    while (i < n && lower(text[i]) == k[i]) ++i;
    if (i == n) return k;
  }
  return {};
}

std::string_view KeywordOf(const velaast::Node& string_node) {
  if (!velaast::IsUnquoted(string_node)) return {};
  return ReservedKeywordOf(velaast::ScalarStringView(string_node));
}

bool HasSubstitution(const velaast::Node& n) {
  if (n.kind() == velaast::Kind::kUnquotedString) {
    for (const auto& b : static_cast<const velaast::UnquotedString&>(n).value) {
      if (b.substitution != nullptr) return true;
    }
  } else if (n.kind() == velaast::Kind::kDoubleQuotedString) {
    for (const auto& b : static_cast<const velaast::DoubleQuotedString&>(n).value) {
      if (b.substitution != nullptr) return true;
    }
  } else if (n.kind() == velaast::Kind::kBlockString) {
    return static_cast<const velaast::BlockString&>(n).value.find("${") != std::string::npos;
  }
  return false;
}

bool FoldedPathEqual(const SyntaxPath& a, const SyntaxPath& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!FoldEqual(velaast::ScalarStringView(*a[i]), velaast::ScalarStringView(*b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view FieldKeywordOf(const Field& field) {
  // 0: not asked yet; 1: no keyword; 2 and on: the keyword numbered 2 less.
  static_assert(sizeof(Field::name_keyword) == 1);
  if (field.name_keyword == 1) return {};
  const std::vector<std::string_view>& all = KeywordTable().all;
  if (field.name_keyword == 0) {
    std::string_view kw = field.name == nullptr ? std::string_view() : KeywordOf(*field.name);
    size_t id = 1;
    if (!kw.empty())
      id = 2 + static_cast<size_t>(std::find(all.begin(), all.end(), kw) - all.begin());
    field.name_keyword = static_cast<uint8_t>(id);
  }
  return field.name_keyword == 1 ? std::string_view() : all[field.name_keyword - 2];
}

BoardKind BoardKindOf(const Node* node) {
  if (node == nullptr) return BoardKind::kNone;
  const Field* g = nullptr;
  if (node->kind == NodeKind::kField) {
    if (node->parent == nullptr) return BoardKind::kLayer;
    g = ParentField(node);
  } else if (node->kind == NodeKind::kMap) {
    if (node->parent == nullptr || node->parent->kind != NodeKind::kField) return BoardKind::kNone;
    const Node* p = node->parent;
    if (p->parent == nullptr) return BoardKind::kLayer;
    g = ParentField(p);
  } else {
    return BoardKind::kNone;
  }
  if (g == nullptr || g->name == nullptr) return BoardKind::kNone;
  std::string_view k = FieldKeywordOf(*g);
  if (k == "steps") return BoardKind::kStep;
  if (k == "layers") return BoardKind::kLayer;
  if (k == "scenarios") return BoardKind::kScenario;
  return BoardKind::kNone;
}

}  // namespace internal

std::string NodeBoardKind(const Node* node) {
  switch (internal::BoardKindOf(node)) {
    case internal::BoardKind::kLayer:
      return "layer";
    case internal::BoardKind::kScenario:
      return "scenario";
    case internal::BoardKind::kStep:
      return "step";
    case internal::BoardKind::kNone:
      break;
  }
  return "";
}

bool IsVar(const Node* node) {
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (internal::IsBoard(n)) return false;
    if (n->kind == NodeKind::kField) {
      const auto* f = static_cast<const Field*>(n);
      if (f->name != nullptr && internal::FieldKeywordOf(*f) == "vars") return true;
    }
  }
  return false;
}

namespace internal {

bool InVariableData(const Map* m) {
  const Field* child = nullptr;
  for (const Field* cur = ParentField(m); cur != nullptr; cur = ParentField(cur)) {
    if (cur->name != nullptr && FieldKeywordOf(*cur) == "vars") {
      if (child == nullptr || child->name == nullptr) return true;
      std::string t = velaast::ToLower(velaast::ScalarString(*child->name));
      return t != "vela-config" && t != "vela-legend";
    }
    if (IsBoard(cur)) return false;
    child = cur;
  }
  return false;
}

}  // namespace internal

namespace {

// Whether a key part names a reserved keyword where it stands in `m`, as a
// variable-aware lookup reads it: board keywords under a shape, and the
// board keywords and `classes` inside variable data, are ordinary names.
bool PartIsKeywordIr(const Map* m, const velaast::Node& part) {
  std::string_view kw = internal::KeywordOf(part);
  if (kw.empty()) return false;
  bool board_kw = velaast::kBoardKeywords.count(kw) != 0;
  if (!board_kw && kw != "classes") return true;
  if (internal::IsBoard(m)) return true;
  const Field* owner = ParentField(m);
  bool under_shape = board_kw && m->parent != nullptr && m->parent->kind == NodeKind::kField &&
                     owner != nullptr && owner->name != nullptr &&
                     internal::FieldKeywordOf(*owner).empty();
  return !(under_shape || internal::InVariableData(m));
}

}  // namespace

std::string ParentShape(const Node* node) {
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (n->kind != NodeKind::kField) continue;
    const Map* m = static_cast<const Field*>(n)->map();
    if (m == nullptr) continue;
    const Field* shape = m->GetFieldByName("shape");
    if (shape != nullptr && shape->primary != nullptr && shape->primary->value != nullptr) {
      return velaast::ScalarString(*shape->primary->value);
    }
  }
  return "";
}

bool IsContainer(const Map* map) {
  if (map == nullptr) return false;
  if (map->parent != nullptr && map->parent->kind == NodeKind::kField) {
    const auto* f = static_cast<const Field*>(map->parent);
    for (const FieldReference& r : f->references) {
      if (r.context == nullptr || r.context->key == nullptr || !r.Primary()) continue;
      auto vm = r.context->key->value.As<velaast::Map>();
      if (vm == nullptr) continue;
      for (size_t i = 0; i < vm->nodes.size(); ++i) {
        auto k = vm->nodes[i].As<velaast::Key>();
        // A filter (`&`, `!&`) of a glob declares nothing.
        if (k == nullptr || k->ampersand || k->not_ampersand) continue;
        if (!k->edges.empty()) return true;
        if (k->key != nullptr && !k->key->path.empty() && k->key->path[0].Unbox() != nullptr &&
            !PartIsKeywordIr(map, *k->key->path[0].Unbox())) {
          return true;
        }
      }
    }
  }
  for (const Field* c : map->fields) {
    if (c->name != nullptr && internal::FieldKeywordOf(*c).empty()) return true;
  }
  return false;
}

std::vector<velaast::NodePtr> IDA(const Node* node) {
  std::vector<velaast::NodePtr> out;
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (n->kind == NodeKind::kField) {
      out.push_back(static_cast<const Field*>(n)->name);
      if (n->parent == nullptr) break;
    } else if (n->kind == NodeKind::kEdge) {
      out.push_back(velaast::RawString(static_cast<const Edge*>(n)->IDString(), false));
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<velaast::NodePtr> RelIDA(const Node* base, const Node* node) {
  std::vector<velaast::NodePtr> out;
  internal::WalkRelIDA(
      base, node, [&](const Field* f) { out.push_back(f->name); },
      [&](const Edge* e) {
        out.push_back(velaast::RawString(e->String(), false));
        return true;
      });
  std::reverse(out.begin(), out.end());
  return out;
}

void Scalar::SetValue(const SyntaxRef<velaast::Node>& v) {
  value.Set(v);
  kind_bits = 0;
  if (v == nullptr) return;
  kind_bits =
      static_cast<uint16_t>(std::min<size_t>(velaast::ScalarStringView(*v).size(), kValueSizeMask));
  if (internal::HasSubstitution(*v)) kind_bits |= kValueSubstitution;
}

size_t Scalar::LongValueTextSize() const { return velaast::ScalarStringView(*value).size(); }

bool Scalar::ValueFactsFresh() const {
  if (value == nullptr) return kind_bits == 0;
  size_t size = velaast::ScalarStringView(*value).size();
  return (kind_bits & kValueSizeMask) == std::min<size_t>(size, kValueSizeMask) &&
         ((kind_bits & kValueSubstitution) != 0) == internal::HasSubstitution(*value);
}

ScalarExtra& Scalar::Extra(Arena& arena) {
  auto* own = arena.Make<ScalarExtra>(extra == nullptr ? ScalarExtra{} : *extra);
  extra = own;
  return *own;
}

Field* Map::GetField(const std::vector<velaast::NodePtr>& path) const {
  const Map* m = this;
  size_t i = 0;
  while (i < path.size() && velaast::IsUnquoted(*path[i]) &&
         velaast::ScalarStringView(*path[i]) == "_") {
    m = ParentMap(m);
    if (m == nullptr) return nullptr;
    ++i;
  }
  if (i >= path.size()) return nullptr;
  for (; m != nullptr;) {
    const velaast::Node& part = *path[i];
    std::string_view want = velaast::ScalarStringView(part);
    bool want_kw =
        velaast::kReservedKeywords.count(velaast::ToLower(velaast::ScalarString(part))) != 0;
    Field* found = nullptr;
    for (Field* f : m->fields) {
      if (f == nullptr || f->name == nullptr) continue;
      if (!internal::FoldEqual(velaast::ScalarStringView(*f->name), want)) continue;
      if (want_kw && velaast::IsUnquoted(*f->name) != velaast::IsUnquoted(part)) continue;
      if (i + 1 == path.size()) return f;
      if (f->map() != nullptr) {
        found = f;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    m = found->map();
    ++i;
  }
  return nullptr;
}

Field* Map::GetFieldByName(std::string_view unquoted_name) const {
  return GetField({velaast::RawString(unquoted_name, true)});
}

std::vector<Edge*> Map::GetEdges(const EdgeID& id) const {
  std::vector<Edge*> out;
  for (Edge* e : edges) {
    if (e->id.Match(id)) out.push_back(e);
  }
  return out;
}

int64_t Map::FieldCountRecursive() const {
  int64_t n = static_cast<int64_t>(fields.size());
  for (const Field* f : fields) {
    if (f->map() != nullptr) n += f->map()->FieldCountRecursive();
  }
  for (const Edge* e : edges) {
    if (e->map != nullptr) n += e->map->FieldCountRecursive();
  }
  return n;
}

int64_t Map::EdgeCountRecursive() const {
  int64_t n = static_cast<int64_t>(edges.size());
  for (const Field* f : fields) {
    if (f->map() != nullptr) n += f->map()->EdgeCountRecursive();
  }
  for (const Edge* e : edges) {
    if (e->map != nullptr) n += e->map->EdgeCountRecursive();
  }
  return n;
}

Map* RootMap(const Map* map) {
  const Map* m = map;
  while (m != nullptr && !(m->parent != nullptr && m->parent->kind == NodeKind::kField &&
                           m->parent->parent == nullptr)) {
    Map* up = ParentMap(m);
    if (up == nullptr) break;
    m = up;
  }
  return const_cast<Map*>(m);
}

std::vector<velaast::NodePtr> BoardIDA(const Node* node, Field** board) {
  std::vector<velaast::NodePtr> parts;
  if (board != nullptr) *board = nullptr;
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (n->kind == NodeKind::kEdge) {
      parts.push_back(velaast::RawString(static_cast<const Edge*>(n)->IDString(), false));
    } else if (n->kind == NodeKind::kField) {
      if (n->parent == nullptr || internal::IsBoard(n)) {
        if (board != nullptr) *board = const_cast<Field*>(static_cast<const Field*>(n));
        break;
      }
      parts.push_back(static_cast<const Field*>(n)->name);
    }
  }
  std::reverse(parts.begin(), parts.end());
  return parts;
}

Map* FindBoardRoot(Map* map, const std::vector<std::string>& path) {
  if (map == nullptr) return nullptr;
  if (path.empty()) return map;
  for (const char* group : {"layers", "scenarios", "steps"}) {
    Field* g = map->GetFieldByName(group);
    if (g == nullptr || g->map() == nullptr) continue;
    for (Field* f : g->map()->fields) {
      if (f->name == nullptr || velaast::ScalarString(*f->name) != path[0]) continue;
      if (path.size() == 1) return f->map();
      return FindBoardRoot(f->map(), std::vector<std::string>(path.begin() + 1, path.end()));
    }
  }
  return nullptr;
}

Map* CopyBase(Arena& arena, Map* map, Node* new_parent) {
  if (map == nullptr) {
    Map empty(&arena);
    return static_cast<Map*>(empty.Copy(arena, new_parent));
  }
  Field* found[3] = {nullptr, nullptr, nullptr};
  static const char* kGroupsIr[3] = {"layers", "scenarios", "steps"};
  std::vector<Field*> base;
  for (Field* f : map->fields) {
    bool board = false;
    for (int g = 0; g < 3 && !board && f->name != nullptr; ++g) {
      if (found[g] == nullptr &&
          velaast::EqualFold(velaast::ScalarStringView(*f->name), kGroupsIr[g])) {
        found[g] = f;
        board = true;
      }
    }
    if (!board) base.push_back(f);
  }
  map->fields.assign(base.data(), base.data() + base.size());
  auto* copy = static_cast<Map*>(map->Copy(arena, new_parent));
  for (Field* f : found) {
    if (f != nullptr) base.push_back(f);
  }
  map->fields.assign(base.data(), base.data() + base.size());
  map->field_index.Drop();
  return copy;
}

std::string ToJson(const Map& map) {
  std::string out;
  JsonMapIr(out, map);
  return out;
}

}  // namespace vela::velair
