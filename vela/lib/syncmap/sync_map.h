#pragma once
// `SyncMap<K, V>`: a map that any number of threads use at once without
// outside locking. Copies share one underlying map; a value-initialised
// SyncMap holds none and must not be used. Each single-key operation is
// atomic and readers do not wait for one another (a shared lock); Range
// walks a copy taken under that lock, so its callback may itself change the
// map, and changes made during the walk may or may not be seen.
//
//   auto fonts = syncmap::New<FontKey, std::vector<uint8_t>>();
//   fonts.Set(key, bytes);
//   if (auto [bytes, ok] = fonts.Lookup(key); ok) { ... }
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vela::syncmap {

template <typename K, typename V, typename Hash = std::hash<K>>
class SyncMap {
 public:
  SyncMap() = default;

  // The value for k, or V's zero value.
  V Get(const K& k) const { return Lookup(k).first; }

  std::pair<V, bool> Lookup(const K& k) const {
    std::shared_lock lock(map_->mu);
    auto found = map_->entries.find(k);
    if (found == map_->entries.end()) return {V{}, false};
    return {found->second, true};
  }

  void Set(const K& k, V v) {
    std::unique_lock lock(map_->mu);
    map_->entries.insert_or_assign(k, std::move(v));
  }

  void Delete(const K& k) {
    std::unique_lock lock(map_->mu);
    map_->entries.erase(k);
  }

  // Calls f(key, value) for the entries until f answers false; each key at
  // most once, in no particular order.
  void Range(const std::function<bool(const K&, const V&)>& f) const {
    std::vector<std::pair<K, V>> entries;
    {
      std::shared_lock lock(map_->mu);
      entries.assign(map_->entries.begin(), map_->entries.end());
    }
    for (const auto& [key, value] : entries) {
      if (!f(key, value)) return;
    }
  }

 private:
  template <typename K2, typename V2, typename H2>
  friend SyncMap<K2, V2, H2> New();

  struct Shared {
    mutable std::shared_mutex mu;
    std::unordered_map<K, V, Hash> entries;  // guarded by mu
  };
  // Shared by every copy of this map.
  std::shared_ptr<Shared> map_;
};

template <typename K, typename V, typename Hash = std::hash<K>>
SyncMap<K, V, Hash> New() {
  SyncMap<K, V, Hash> map;
  map.map_ = std::make_shared<typename SyncMap<K, V, Hash>::Shared>();
  return map;
}

}  // namespace vela::syncmap
