#include "vela/v2azoraduva/velaodara/asset_id.h"

#include <cstring>
#include <mutex>
#include <new>
#include <ostream>
#include <unordered_map>
#include <utility>

namespace vela::velaodara {

namespace asset_id_detail {

// Interned texts by their text (views of the texts themselves); never
// freed, so that ids may be copied while the process ends.
struct InternedTexts {
  std::mutex mutex;
  std::unordered_map<std::string_view, uintptr_t> ids;  // guarded by mutex
};

InternedTexts& Interned() {
  static auto* interned = new InternedTexts;
  return *interned;
}

}  // namespace asset_id_detail

AssetID::AssetID(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(sizeof(Rep) + text.size());
  Rep* rep = new (memory) Rep{{1}, text.size()};
  std::memcpy(rep + 1, text.data(), text.size());
  static_assert(alignof(Rep) > kInterned && __STDCPP_DEFAULT_NEW_ALIGNMENT__ > kInterned);
  bits_ = reinterpret_cast<uintptr_t>(rep);
}

AssetID AssetID::Interned(std::string_view text) {
  AssetID out;
  if (text.empty()) return out;
  asset_id_detail::InternedTexts& interned = asset_id_detail::Interned();
  std::lock_guard lock(interned.mutex);
  auto it = interned.ids.find(text);
  if (it == interned.ids.end()) {
    AssetID made(text);
    const uintptr_t bits = std::exchange(made.bits_, 0);  // kept for the process
    const Rep* rep = reinterpret_cast<const Rep*>(bits);
    it = interned.ids.emplace(std::string_view(rep->Text(), rep->size), bits | kInterned).first;
  }
  out.bits_ = it->second;
  return out;
}

void AssetID::Free(Rep* rep) noexcept {
  rep->~Rep();
  ::operator delete(rep);
}

std::ostream& operator<<(std::ostream& out, const AssetID& id) { return out << id.View(); }

}  // namespace vela::velaodara
