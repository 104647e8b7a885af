/*
 * Allocates, shares and frees the text blocks behind asset ids. A counted id's block goes when its
 * last holder releases it, while an interned block belongs to its table and goes with the table.
 * Intern joins the two: it makes an ordinary counted id, then takes over its block and hands out
 * tagged handles to it.
 */
#include "vela/v2azoraduva/velaodara/asset_id.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <ostream>
#include <unordered_map>
#include <utility>

namespace vela::velaodara {

namespace asset_id_detail {

// Built-in texts only (see Interned), so the table has no bound.
InternedTexts& Interned() {
  static auto* interned = new InternedTexts(SIZE_MAX, SIZE_MAX);
  return *interned;
}

}  // namespace asset_id_detail

AssetID::AssetID(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(sizeof(Rep) + text.size());
  // The count starts at 1 for this id. The text has no terminating zero, so its size must travel
  // with it.
  Rep* rep = new (memory) Rep{{1}, text.size()};
  std::memcpy(static_cast<char*>(memory) + sizeof(Rep), text.data(), text.size());  // rep->Text()
  static_assert(alignof(Rep) > kInterned && __STDCPP_DEFAULT_NEW_ALIGNMENT__ > kInterned);
  bits_ = reinterpret_cast<uintptr_t>(rep);
}

AssetID AssetID::Interned(std::string_view text) {
  return asset_id_detail::Interned().Intern(text);
}

void AssetID::Free(Rep* rep) noexcept {
  rep->~Rep();
  ::operator delete(rep);
}

struct InternedTexts::Table {
  std::mutex mutex;
  // Views of the texts themselves, to the ids' bits.
  std::unordered_map<std::string_view, uintptr_t> ids;  // guarded by mutex
};

InternedTexts::InternedTexts(size_t max_texts, size_t max_text_bytes)
    : max_texts_(max_texts), max_text_bytes_(max_text_bytes), table_(std::make_unique<Table>()) {}

InternedTexts::~InternedTexts() {
  for (const auto& [text, bits] : table_->ids) {
    // The map stores tagged bits, so the mark must be masked off to regain the address.
    AssetID::Free(reinterpret_cast<AssetID::Rep*>(bits & ~AssetID::kInterned));
  }
}

AssetID InternedTexts::Intern(std::string_view text) {
  AssetID out;
  if (text.empty()) return out;
  {
    std::lock_guard lock(table_->mutex);
    auto it = table_->ids.find(text);
    if (it == table_->ids.end() && table_->ids.size() < max_texts_ &&
        text.size() <= max_text_bytes_) {
      AssetID made(text);
      const AssetID::Rep* rep = made.rep();
      // The key views the block's own text, not the caller's buffer, which may go away after the
      // call.
      it = table_->ids
               .emplace(std::string_view(rep->Text(), rep->size), made.bits_ | AssetID::kInterned)
               .first;
      // Cleared only after the insertion: if emplace throws, the id still owns the block and frees
      // it.
      made.bits_ = 0;  // kept until the table goes
    }
    if (it != table_->ids.end()) {
      out.bits_ = it->second;
      return out;
    }
  }
  return AssetID(text);  // no room: a counted copy, made outside the lock
}

size_t InternedTexts::size() const {
  std::lock_guard lock(table_->mutex);
  return table_->ids.size();
}

std::ostream& operator<<(std::ostream& out, const AssetID& id) { return out << id.View(); }

}  // namespace vela::velaodara
