/*
 * Makes an arena's records and cuts the blocks behind their lists. Nodes and edges receive the
 * shared list storage and an index in making order; the other records start from their defaults.
 * Those lists must give their blocks back before the storage is destroyed.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"

#include <cstdio>
#include <cstdlib>

namespace vela::layoutgraph {

ListStorage::~ListStorage() {
  // A list that outlived the storage would later hand its block back to freed memory, so a nonzero
  // count stops the program here.
  if (blocks_out_ != 0) {
    std::fprintf(stderr, "layoutgraph: arena destroyed while %zu of its lists are still held\n",
                 blocks_out_);
    std::abort();
  }
  for (void* chunk : chunks_) ::operator delete(chunk);
}

void* ListStorage::Carve(size_t c) {
  size_t bytes = size_t{1} << (c + kMinShift);
  // The old chunk's tail goes to the free lists as the largest blocks it
  // holds; it is shorter than this block.
  for (size_t k = c; k-- > 0;) {
    size_t piece = size_t{1} << (k + kMinShift);
    if (static_cast<size_t>(end_ - next_) >= piece) {
      PushFree(next_, k);
      next_ += piece;
    }
  }
  // Chunks from chunk_memory_ belong to it and are not recorded in chunks_, or the destructor
  // would free them a second time.
  if (chunk_memory_ != nullptr) {
    next_ = static_cast<std::byte*>(chunk_memory_->Take(kChunkBytes));
  } else {
    next_ = static_cast<std::byte*>(::operator new(kChunkBytes));
    chunks_.push_back(next_);
  }
  end_ = next_ + kChunkBytes;
  chunk_bytes_ += kChunkBytes;
  void* block = next_;
  next_ += bytes;
  return block;
}

Node* Arena::NewNode(int64_t id, double width, double height) {
  size_t index = nodes_.size();
  Node* n = &nodes_.emplace_back(id, width, height, &lists_);
  // Later nodes keep the index their constructor gave them, because a cut-down number could name
  // an earlier node.
  if (index < Node::kNoArenaIndex) n->arena_index = static_cast<uint16_t>(index);
  return n;
}

Edge* Arena::NewEdge() {
  size_t index = edges_.size();
  Edge* e = &edges_.emplace_back(&lists_);
  e->arena_index = static_cast<uint32_t>(index);
  return e;
}

Label* Arena::NewLabel() { return &labels_.emplace_back(); }

Label* Arena::NewLabel(std::string_view text) {
  Label* label = NewLabel();
  label->text = NewText(text);
  return label;
}

Cluster* Arena::NewCluster() { return &clusters_.emplace_back(); }

Sequence* Arena::NewSequence() { return &sequences_.emplace_back(); }

Tree* Arena::NewTree() { return &trees_.emplace_back(); }

Tree* Arena::NewTree(Node* node) {
  Tree* tree = NewTree();
  tree->node = node;
  tree->orientation = geo::Orientation::kTopLeft;  // code 0
  return tree;
}

Hierarchy* Arena::NewHierarchy() { return &hierarchies_.emplace_back(); }

}  // namespace vela::layoutgraph
