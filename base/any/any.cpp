#include "base/any/any.h"

#include <deque>
#include <map>
#include <mutex>
#include <typeindex>

namespace base {

namespace {

const Error ErrTypeNameTaken = Error::New("type name already registered");

// Registrations live until the process ends; pointers into `types` stay valid
// because a deque never moves its elements on push_back.
struct Registry {
  std::mutex mu;
  std::deque<AnyType> types;                                   // guarded by mu
  std::map<std::string, const AnyType*, std::less<>> by_name;  // guarded by mu
  std::map<std::type_index, const AnyType*> by_type;           // guarded by mu
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: used at exit
  return *registry;
}

}  // namespace

Result<void> RegisterAnyType(const AnyType& type) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  auto by_name = registry.by_name.find(type.name);
  if (by_name != registry.by_name.end()) {
    if (*by_name->second->type == *type.type) return Ok();
    return Errorf("%w: %s", ErrTypeNameTaken, type.name);
  }
  if (registry.by_type.count(std::type_index(*type.type)) != 0) return Ok();
  const AnyType& stored = registry.types.emplace_back(type);
  registry.by_name.emplace(stored.name, &stored);
  registry.by_type.emplace(std::type_index(*stored.type), &stored);
  return Ok();
}

const AnyType* FindAnyType(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  auto found = registry.by_name.find(name);
  return found == registry.by_name.end() ? nullptr : found->second;
}

const AnyType* FindAnyType(const std::type_info& type) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  auto found = registry.by_type.find(std::type_index(type));
  return found == registry.by_type.end() ? nullptr : found->second;
}

}  // namespace base
