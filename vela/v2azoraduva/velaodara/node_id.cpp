/*
 * Builds and frees the block behind an id: a size header with the text's bytes right after it. The
 * constructor and Place share Write and differ in who owns the memory, which Place records in the
 * address's lowest bit.
 */
#include "vela/v2azoraduva/velaodara/node_id.h"

#include <cstring>
#include <new>
#include <ostream>

namespace vela::velaodara {

NodeId::NodeId(std::string_view text) {
  if (text.empty()) return;
  bits_ = Write(text, ::operator new(PlacedBytes(text.size())));
}

NodeId NodeId::Place(std::string_view text, void* memory) noexcept {
  NodeId out;
  if (!text.empty()) out.bits_ = Write(text, memory) | kPlaced;
  return out;
}

uintptr_t NodeId::Write(std::string_view text, void* memory) noexcept {
  static_assert(alignof(Rep) > kPlaced && __STDCPP_DEFAULT_NEW_ALIGNMENT__ > kPlaced);
  Rep* rep = new (memory) Rep{text.size()};
  std::memcpy(rep + 1, text.data(), text.size());
  return reinterpret_cast<uintptr_t>(rep);
}

// Takes only blocks the constructor got from ::operator new.
void NodeId::Free(Rep* rep) noexcept {
  rep->~Rep();
  ::operator delete(rep);
}

std::ostream& operator<<(std::ostream& out, const NodeId& id) { return out << id.View(); }

}  // namespace vela::velaodara
