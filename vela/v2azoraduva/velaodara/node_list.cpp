/*
 * Manages the storage behind the one-word list: growth, removal and release. GrowAndAppend and
 * reserve get room through Reallocate, which moves the entries to a new cell and points word_ at
 * it, so pointers into the old cell go stale. That is why insert turns its position into an index
 * before it appends.
 */
#include "vela/v2azoraduva/velaodara/node_list.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vela::velaodara {

NodePtr& NodeList::at(size_t i) {
  if (i >= size()) throw std::out_of_range("vela::velaodara::NodeList::at: past the end");
  return data()[i];
}

// The list must hold an entry: an empty one may have no cell, and a size of 0 would wrap.
void NodeList::pop_back() noexcept {
  Cell* cell = CellOf(word_);
  cell->Entries()[--cell->size].~NodePtr();
}

auto NodeList::insert(const_iterator at, NodePtr node) -> iterator {
  const size_t index = static_cast<size_t>(at - begin());
  push_back(std::move(node));
  // Inserting X at index 1 of A B C first gives A B C X, then the rotation gives A X B C.
  std::rotate(begin() + index, end() - 1, end());
  return begin() + index;
}

auto NodeList::erase(const_iterator first, const_iterator last) -> iterator {
  const size_t index = static_cast<size_t>(first - begin());
  const size_t count = static_cast<size_t>(last - first);
  // An empty list may have no cell, so an empty range returns before the cell is read.
  if (count == 0) return begin() + index;
  std::move(begin() + index + count, end(), begin() + index);
  Cell* cell = CellOf(word_);
  // end() is computed from the size, so the leftover entries are destroyed before the size
  // shrinks.
  std::destroy(end() - count, end());
  cell->size -= static_cast<uint32_t>(count);
  return begin() + index;
}

void NodeList::clear() noexcept {
  Cell* cell = CellOf(word_);
  if (cell == nullptr) return;
  std::destroy_n(cell->Entries(), cell->size);
  cell->size = 0;
}

void NodeList::reserve(size_t count) {
  if (count > kMaxSize) throw std::length_error("vela::velaodara::NodeList: too many entries");
  if (count > capacity()) Reallocate(count);
}

NodePtr& NodeList::GrowAndAppend(NodePtr node) {
  const size_t room = capacity();
  if (room == kMaxSize) throw std::length_error("vela::velaodara::NodeList: too many entries");
  Cell* cell = Reallocate(room == 0 ? 1 : std::min(2 * room, kMaxSize));
  NodePtr* entry = new (cell->Entries() + cell->size) NodePtr(std::move(node));
  ++cell->size;
  return *entry;
}

auto NodeList::Reallocate(size_t room) -> Cell* {
  // The old word's reference to the blocks passes to the new cell, so none is retained or released
  // here.
  scene_detail::BlocksCount* blocks = Source();
  const size_t bytes = sizeof(Cell) + room * sizeof(NodePtr);
  void* memory =
      blocks != nullptr ? scene_detail::CarveBlocks(blocks, bytes) : ::operator new(bytes);
  Cell* old = CellOf(word_);
  const uint32_t count = old != nullptr ? old->size : 0;
  Cell* cell = new (memory) Cell{blocks, count, static_cast<uint32_t>(room)};
  if (old != nullptr) {
    std::uninitialized_move_n(old->Entries(), count, cell->Entries());
    std::destroy_n(old->Entries(), count);
    // Carved memory goes with its blocks.
    if (blocks == nullptr) ::operator delete(old);
  }
  word_ = reinterpret_cast<uintptr_t>(cell);
  return cell;
}

void NodeList::FreeCell(Cell* cell) noexcept {
  // The cell may lie in the blocks' own memory, so it is read and its entries destroyed before the
  // reference goes.
  scene_detail::BlocksCount* blocks = cell->blocks;
  std::destroy_n(cell->Entries(), cell->size);
  if (blocks == nullptr) {
    ::operator delete(cell);
  } else {
    scene_detail::ReleaseBlocks(blocks);
  }
}

bool operator==(const NodeList& a, const NodeList& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vela::velaodara
