#include "vela/v2azoraduva/velaodara/asset_id.h"

#include <cstring>
#include <new>
#include <ostream>

#include "base/format/format.h"

namespace vela::velaodara {

AssetID::AssetID(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(sizeof(Rep) + text.size());
  Rep* rep = new (memory) Rep{{1}, text.size()};
  std::memcpy(rep + 1, text.data(), text.size());
  rep_ = rep;
}

void AssetID::Free(Rep* rep) noexcept {
  rep->~Rep();
  ::operator delete(rep);
}

void AssetID::FormatTo(std::string& out, base::FormatSpec) const { out += View(); }

std::ostream& operator<<(std::ostream& out, const AssetID& id) { return out << id.View(); }

}  // namespace vela::velaodara
