#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "morvex/pkg/machine/shared_schemas_internal.h"

namespace morvex::machine::internal {
namespace shared_schemas_detail {

// Mixes `value` into `hash` (the boost::hash_combine step, 64-bit).
void Mix(size_t& hash, size_t value) {
  hash ^= value + 0x9e3779b97f4a7c15u + (hash << 12) + (hash >> 4);
}

size_t HashOf(const std::vector<std::string>& list) {
  size_t hash = list.size();
  for (const std::string& name : list) Mix(hash, std::hash<std::string_view>{}(name));
  return hash;
}

size_t HashOf(const std::optional<std::vector<std::string>>& list) {
  return list ? HashOf(*list) + 1 : 0;
}

size_t HashOf(const std::optional<S>& list) { return list ? HashOf(*list) + 1 : 0; }

size_t HashOf(const Schema& schema) {
  size_t hash = schema.size();
  for (const auto& [name, state] : schema) {
    Mix(hash, std::hash<std::string_view>{}(name));
    Mix(hash, (state.auto_ ? 1u : 0u) | (state.multi ? 2u : 0u));
    for (const std::optional<S>* list : {&state.require, &state.add, &state.remove, &state.after}) {
      Mix(hash, HashOf(*list));
    }
    Mix(hash, HashOf(state.tags));
  }
  return hash;
}

// Live values by hash. An entry leaves with its value's last holder: the
// value's deleter takes it out (the entry's weak reference may go then, the
// control block outlives its deleter's run).
template <typename T>
class Registry {
 public:
  std::shared_ptr<const T> Share(T value, size_t hash) {
    {
      std::lock_guard lock(mu_);
      auto [begin, end] = entries_.equal_range(hash);
      for (auto it = begin; it != end; ++it) {
        std::shared_ptr<const T> held = it->second.weak.lock();
        if (held != nullptr && *held == value) return held;
      }
    }
    // Made outside the lock; a copy equal to it made meanwhile by another
    // thread is shared in its place.
    auto owned = std::make_unique<const T>(std::move(value));
    const T* raw = owned.get();
    std::shared_ptr<const T> shared(owned.release(), [this, hash](const T* gone) {
      Forget(hash, gone);
      std::default_delete<const T>{}(gone);
    });
    std::lock_guard lock(mu_);
    auto [begin, end] = entries_.equal_range(hash);
    for (auto it = begin; it != end; ++it) {
      std::shared_ptr<const T> held = it->second.weak.lock();
      // The new copy is then dropped after the lock; its deleter finds no
      // entry of its own.
      if (held != nullptr && *held == *raw) return held;
    }
    entries_.emplace(hash, Entry{raw, shared});
    return shared;
  }

 private:
  struct Entry {
    const T* value;  // the identity of the value it stands for
    std::weak_ptr<const T> weak;
  };

  void Forget(size_t hash, const T* gone) {
    std::lock_guard lock(mu_);
    auto [begin, end] = entries_.equal_range(hash);
    for (auto it = begin; it != end; ++it) {
      if (it->second.value == gone) {
        entries_.erase(it);
        return;
      }
    }
  }

  std::mutex mu_;
  std::unordered_multimap<size_t, Entry> entries_;  // guarded by mu_
};

// Indexes by the identity of their (shared) schema and order: each index
// holds both, so a key's addresses stay theirs while its entry lives.
class IndexRegistry {
 public:
  using Key = std::pair<const Schema*, const S*>;

  std::shared_ptr<const StateIndex> Index(const std::shared_ptr<const Schema>& schema,
                                          const std::shared_ptr<const S>& names) {
    Key key{schema.get(), names.get()};
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        if (std::shared_ptr<const StateIndex> held = it->second.weak.lock()) return held;
      }
    }
    std::shared_ptr<const StateIndex> made = StateIndex::Make(schema, names);
    const StateIndex* raw = made.get();
    // The registry's holder wraps the made one, so the entry goes when the
    // last holder of the wrapper does.
    std::shared_ptr<const StateIndex> shared(raw,
                                             [this, key, made](const StateIndex* gone) mutable {
                                               Forget(key, gone);
                                               made.reset();
                                             });
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      if (std::shared_ptr<const StateIndex> held = it->second.weak.lock()) return held;
      it->second = Entry{raw, shared};
    } else {
      entries_.emplace(key, Entry{raw, shared});
    }
    return shared;
  }

 private:
  struct Entry {
    const StateIndex* value;
    std::weak_ptr<const StateIndex> weak;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      size_t hash = std::hash<const void*>{}(key.first);
      Mix(hash, std::hash<const void*>{}(key.second));
      return hash;
    }
  };

  void Forget(const Key& key, const StateIndex* gone) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.value == gone) entries_.erase(it);
  }

  std::mutex mu_;
  std::unordered_map<Key, Entry, KeyHash> entries_;  // guarded by mu_
};

// Never destroyed: machines may outlive static destruction at exit.
Registry<Schema>& Schemas() {
  static Registry<Schema>* registry = new Registry<Schema>();
  return *registry;
}

Registry<S>& Orders() {
  static Registry<S>* registry = new Registry<S>();
  return *registry;
}

IndexRegistry& Indexes() {
  static IndexRegistry* registry = new IndexRegistry();
  return *registry;
}

}  // namespace shared_schemas_detail

std::shared_ptr<const Schema> SharedSchemas::Share(Schema value) {
  size_t hash = shared_schemas_detail::HashOf(value);
  return shared_schemas_detail::Schemas().Share(std::move(value), hash);
}

std::shared_ptr<const S> SharedSchemas::Share(S value) {
  size_t hash = shared_schemas_detail::HashOf(static_cast<const std::vector<std::string>&>(value));
  return shared_schemas_detail::Orders().Share(std::move(value), hash);
}

std::shared_ptr<const StateIndex> SharedSchemas::Index(const std::shared_ptr<const Schema>& schema,
                                                       const std::shared_ptr<const S>& names) {
  return shared_schemas_detail::Indexes().Index(schema, names);
}

}  // namespace morvex::machine::internal
