#pragma once
// A small entity-component store: entities are (id, generation) handles,
// each component type keeps its values in a sparse set (a dense array of
// values with their entities, and a paged index by entity id). The graph
// store keeps vertices, edges and pipes as entities of one world.
//
//   World world;
//   Components<Vertex>& vertices = world.Register<Vertex>();
//   Entity e = vertices.NewEntity(Vertex{.MachId = "m"});
//   vertices.Each([](Entity e, const Vertex& v) { ... });
//   world.Destroy(e);  // drops every component of e
//
// A component type without members (a marker) keeps no values, only its
// entities.
//
// No locks: the owner serialises writers. Reads (Has, Get, Each, Alive)
// change nothing, so any number of readers may run together while no
// writer runs.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morvex/pkg/graph/internal/id_table.h"

namespace morvex::graph::internal {

struct Entity {
  uint32_t id = 0;
  uint32_t generation = 0;
  bool operator==(const Entity&) const = default;
};

class ComponentsBase {
 public:
  virtual ~ComponentsBase() = default;
  virtual void RemoveId(uint32_t id) = 0;
};

class World;

// The values of one component type.
template <typename T>
class Components final : public ComponentsBase {
 public:
  explicit Components(World* world) : world_(world) {}

  bool Has(Entity e) const;
  // The entity's value, or null when it lacks the component.
  const T* Get(Entity e) const;
  T* GetMutable(Entity e);
  // Adds the component, or overwrites the present one.
  void Set(Entity e, T value);
  void Remove(Entity e) { RemoveId(e.id); }
  // A new entity holding only this component.
  Entity NewEntity(T value);
  // Gives the component to a live entity that lacks it, with no test for
  // a present one: the path of bulk loads, which know their entities new.
  void AddNew(Entity e, T value);
  // Room for `count` more values without moving the present ones; growth
  // stays geometric.
  void Reserve(size_t count) {
    size_t needed = dense_.size() + count;
    if (needed <= dense_.capacity()) return;
    dense_.reserve(std::max(needed, 2 * dense_.capacity()));
    if constexpr (!kMarker) values_.reserve(std::max(needed, 2 * values_.capacity()));
  }
  // `count` new entities, each filled in by fill(i, value).
  std::vector<Entity> NewEntities(size_t count, const std::function<void(size_t, T&)>& fill);
  // Visits every entity with the component, in storage order.
  template <typename F>
  void Each(F&& visit) const;
  size_t Size() const { return dense_.size(); }
  // Whether the entity has the component and got it after the first
  // `count` values were there (values only move on removal).
  bool AddedAfter(Entity e, size_t count) const { return Has(e) && sparse_.Get(e.id) >= count; }

  void RemoveId(uint32_t id) override;

 private:
  static constexpr uint32_t kNone = IdTable::kNone;
  static constexpr bool kMarker = std::is_empty_v<T>;

  const T* Value(size_t position) const {
    if constexpr (kMarker) return &marker_;
    return &values_[position];
  }
  T* Value(size_t position) {
    if constexpr (kMarker) return &marker_;
    return &values_[position];
  }

  World* world_;
  IdTable sparse_;  // entity id -> position in dense_, kNone when absent
  // The entities' ids; their generations are the world's, as an entity
  // loses its components when it dies.
  std::vector<uint32_t> dense_;
  std::vector<T> values_;     // values_[i] belongs to dense_[i]; empty for a marker
  static inline T marker_{};  // the one value of a marker type
};

class World {
 public:
  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Entity Create() {
    if (!free_.empty()) return Revive();
    assert(generations_.size() < UINT32_MAX);
    uint32_t id = static_cast<uint32_t>(generations_.size());
    generations_.push_back(0);
    alive_.push_back(1);
    return {id, 0};
  }

  bool Alive(Entity e) const {
    return e.id < generations_.size() && alive_[e.id] != 0 && generations_[e.id] == e.generation;
  }

  // Drops the entity and every component it has; its handle is dead after.
  void Destroy(Entity e) {
    if (!Alive(e)) return;
    for (auto& components : components_) components->RemoveId(e.id);
    alive_[e.id] = 0;
    ++generations_[e.id];
    free_.push_back(e.id);
  }

  // The values of T, made on first use. Registration is a write.
  template <typename T>
  Components<T>& Register() {
    auto [it, added] = index_.try_emplace(std::type_index(typeid(T)), components_.size());
    if (added) components_.push_back(std::make_unique<Components<T>>(this));
    return static_cast<Components<T>&>(*components_[it->second]);
  }

  size_t Count() const { return generations_.size() - free_.size(); }
  // Room for `count` more entities without moving the tables.
  void Reserve(size_t count) {
    size_t needed = generations_.size() + count;
    if (needed <= generations_.capacity()) return;
    generations_.reserve(std::max(needed, 2 * generations_.capacity()));
    alive_.reserve(std::max(needed, 2 * alive_.capacity()));
  }
  // One past the highest id an entity has had.
  size_t IdLimit() const { return generations_.size(); }
  // The live entity of an id that has one.
  Entity Live(uint32_t id) const { return {id, generations_[id]}; }

 private:
  // An entity on the most recently freed id.
  [[gnu::noinline]] Entity Revive() {
    uint32_t id = free_.back();
    free_.pop_back();
    alive_[id] = 1;
    return {id, generations_[id]};
  }

  std::vector<uint32_t> generations_;
  std::vector<uint8_t> alive_;  // 1 while the id's entity lives
  std::vector<uint32_t> free_;
  std::vector<std::unique_ptr<ComponentsBase>> components_;
  std::unordered_map<std::type_index, size_t> index_;
};

template <typename T>
template <typename F>
void Components<T>::Each(F&& visit) const {
  for (size_t i = 0; i < dense_.size(); ++i) visit(world_->Live(dense_[i]), *Value(i));
}

template <typename T>
bool Components<T>::Has(Entity e) const {
  return world_->Alive(e) && sparse_.Get(e.id) != kNone;
}

template <typename T>
const T* Components<T>::Get(Entity e) const {
  if (!Has(e)) return nullptr;
  return Value(sparse_.Get(e.id));
}

template <typename T>
T* Components<T>::GetMutable(Entity e) {
  if (!Has(e)) return nullptr;
  return Value(sparse_.Get(e.id));
}

template <typename T>
void Components<T>::Set(Entity e, T value) {
  assert(world_->Alive(e));
  uint32_t& place = sparse_.Slot(e.id);
  if (place != kNone) {
    *Value(place) = std::move(value);
    return;
  }
  place = static_cast<uint32_t>(dense_.size());
  dense_.push_back(e.id);
  if constexpr (!kMarker) values_.push_back(std::move(value));
}

template <typename T>
void Components<T>::AddNew(Entity e, T value) {
  assert(world_->Alive(e) && !Has(e));
  sparse_.Slot(e.id) = static_cast<uint32_t>(dense_.size());
  dense_.push_back(e.id);
  if constexpr (!kMarker) values_.push_back(std::move(value));
}

template <typename T>
Entity Components<T>::NewEntity(T value) {
  Entity e = world_->Create();
  Set(e, std::move(value));
  return e;
}

template <typename T>
std::vector<Entity> Components<T>::NewEntities(size_t count,
                                               const std::function<void(size_t, T&)>& fill) {
  std::vector<Entity> made;
  made.reserve(count);
  // Geometric growth: a store loaded in many small batches must not move
  // every value once per batch.
  size_t needed = dense_.size() + count;
  if (needed > dense_.capacity()) {
    dense_.reserve(std::max(needed, 2 * dense_.capacity()));
    if constexpr (!kMarker) values_.reserve(std::max(needed, 2 * values_.capacity()));
  }
  for (size_t i = 0; i < count; ++i) {
    T value{};
    fill(i, value);
    made.push_back(NewEntity(std::move(value)));
  }
  return made;
}

template <typename T>
void Components<T>::RemoveId(uint32_t id) {
  uint32_t at = sparse_.Get(id);
  if (at == kNone) return;
  uint32_t last = static_cast<uint32_t>(dense_.size() - 1);
  if (at != last) {
    dense_[at] = dense_[last];
    if constexpr (!kMarker) values_[at] = std::move(values_[last]);
    sparse_.Slot(dense_[at]) = at;
  }
  dense_.pop_back();
  if constexpr (!kMarker) values_.pop_back();
  sparse_.Slot(id) = kNone;
}

}  // namespace morvex::graph::internal
