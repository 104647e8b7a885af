// An object's children by id: open addressing with linear probing, and
// erasure by shifting the entries that follow back into the gap, so that no
// slot is ever marked deleted.
#include "vela/velagraph/child_map.h"

#include <cassert>
#include <functional>
#include <memory>
#include <new>

namespace vela::velagraph {

size_t ChildMap::Hash(std::string_view id) { return std::hash<std::string_view>{}(id) | kUsed; }

ChildMap::Table* ChildMap::Allocate(size_t slot_count) {
  void* block = ::operator new(sizeof(Table) + slot_count * sizeof(Slot));
  auto* table = new (block) Table{0, slot_count};
  Slot* slots = table->slots();
  for (size_t i = 0; i < slot_count; ++i) new (slots + i) Slot();
  return table;
}

void ChildMap::FreeTable(Table* table) noexcept {
  // A table of short ids is dropped unread: a board's containers are freed
  // long after they were filled, and a table of many slots spans many
  // lines.
  Slot* slots = table->slots();
  if (table->long_ids) {
    for (size_t i = 0; i < table->slot_count; ++i) slots[i].~Slot();
  } else {
#ifndef NDEBUG
    for (size_t i = 0; i < table->slot_count; ++i)
      assert(slots[i].entry.first.capacity() <= InlineIdChars());
#endif
  }
  table->~Table();
  ::operator delete(table);
}

ChildMap::ChildMap(const ChildMap& other) {
  if (other.table_ == nullptr) return;
  if (other.IsDeferred()) {
    table_ = other.table_;
    return;
  }
  // Slot for slot, so that the copy iterates in the source's order.
  std::unique_ptr<Table, void (*)(Table*)> copy(Allocate(other.table_->slot_count), &Free);
  const Slot* from = other.table_->slots();
  Slot* to = copy->slots();
  for (size_t i = 0; i < other.table_->slot_count; ++i) {
    if (!from[i].Used()) continue;
    to[i].entry = from[i].entry;
    to[i].hash = from[i].hash;
  }
  copy->size = other.table_->size;
  copy->long_ids = other.table_->long_ids;
  table_ = copy.release();
}

size_t ChildMap::Find(std::string_view id, size_t hash) const {
  if (table_ == nullptr) return kNone;
  const Slot* slots = table_->slots();
  size_t mask = table_->slot_count - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots[at];
    if (!slot.Used()) return kNone;
    if (slot.hash == hash && slot.entry.first == id) return at;
  }
}

Object*& ChildMap::operator[](std::string_view id) {
  size_t hash = Hash(id);
  if (size_t at = Find(id, hash); at != kNone) return table_->slots()[at].entry.second;
  if ((size() + 1) * 4 > SlotCount() * 3) Grow();
  Slot* slots = table_->slots();
  size_t mask = table_->slot_count - 1;
  size_t at = hash & mask;
  while (slots[at].Used()) at = (at + 1) & mask;
  slots[at].entry = {std::string(id), nullptr};
  slots[at].hash = hash;
  ++table_->size;
  if (id.size() > InlineIdChars()) table_->long_ids = true;
  return slots[at].entry.second;
}

size_t ChildMap::erase(std::string_view id) {
  size_t gap = Find(id);
  if (gap == kNone) return 0;
  Slot* slots = table_->slots();
  size_t mask = table_->slot_count - 1;
  // Every entry after the gap up to the next free slot moves back into it
  // unless its own home lies cyclically after the gap.
  for (size_t at = (gap + 1) & mask; slots[at].Used(); at = (at + 1) & mask) {
    size_t home = slots[at].hash & mask;
    bool stays = gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
    if (stays) continue;
    slots[gap].entry = std::move(slots[at].entry);
    slots[gap].hash = slots[at].hash;
    gap = at;
  }
  slots[gap] = Slot{};
  --table_->size;
  return 1;
}

void ChildMap::reserve(size_t count) {
  size_t slot_count = table_ == nullptr ? 4 : table_->slot_count;
  while (count * 4 > slot_count * 3) slot_count *= 2;
  if (count != 0 && slot_count != SlotCount()) Rehash(slot_count);
}

void ChildMap::Grow() { Rehash(table_ == nullptr ? 4 : table_->slot_count * 2); }

void ChildMap::Rehash(size_t slot_count) {
  Table* table = Allocate(slot_count);
  Slot* slots = table->slots();
  size_t mask = slot_count - 1;
  if (table_ != nullptr) {
    Slot* old = table_->slots();
    for (size_t i = 0; i < table_->slot_count; ++i) {
      if (!old[i].Used()) continue;
      size_t at = old[i].hash & mask;
      while (slots[at].Used()) at = (at + 1) & mask;
      slots[at] = std::move(old[i]);
    }
    table->size = table_->size;
    table->long_ids = table_->long_ids;
  }
  Free(table_);
  table_ = table;
}

}  // namespace vela::velagraph
