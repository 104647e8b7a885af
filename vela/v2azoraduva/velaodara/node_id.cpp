#include "vela/v2azoraduva/velaodara/node_id.h"

#include <cstring>
#include <new>
#include <ostream>

#include "base/format/format.h"

namespace vela::velaodara {

NodeId::NodeId(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(PlacedBytes(text.size()));
  bits_ = Place(text, memory).Take() & ~kPlaced;
}

NodeId NodeId::Place(std::string_view text, void* memory) noexcept {
  static_assert(alignof(Rep) > kPlaced && __STDCPP_DEFAULT_NEW_ALIGNMENT__ > kPlaced);
  NodeId out;
  if (text.empty()) return out;
  Rep* rep = new (memory) Rep{text.size()};
  std::memcpy(rep + 1, text.data(), text.size());
  out.bits_ = reinterpret_cast<uintptr_t>(rep) | kPlaced;
  return out;
}

void NodeId::Free(Rep* rep) noexcept {
  rep->~Rep();
  ::operator delete(rep);
}

void NodeId::FormatTo(std::string& out, base::FormatSpec) const { out += View(); }

std::ostream& operator<<(std::ostream& out, const NodeId& id) { return out << id.View(); }

}  // namespace vela::velaodara
