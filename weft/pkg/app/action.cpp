/*
 * Keeps the table of action handlers and fans a posted action out to them. Handle fills a
 * two-level map, by action name and then by a key built from source and handler; Post and Cleanup
 * both drop entries whose source has been dismounted. Post can leave a name with no entries
 * behind, which NameCount still counts until Cleanup erases it.
 */
#include "weft/pkg/app/action.h"

#include <vector>

#include "weft/pkg/app/context.h"

namespace weft::app {

std::string ActionManager::Key(const UI& source, const ActionHandler& handler) {
  // The address tells apart two elements of one type. It cannot be reused while the entry exists,
  // because the registration holds the source.
  return "/" + source.TypeName() + "/" + std::to_string(reinterpret_cast<uintptr_t>(&source)) +
         "/" + handler.CodeId();
}

void ActionManager::Handle(const std::string& name, UIPtr source, bool async,
                           ActionHandler handler) {
  if (!source) return;
  std::string key = Key(*source, handler);
  std::lock_guard lock(mu_);
  handlers_[name][key] = Registration{std::move(source), std::move(handler), async};
}

void ActionManager::Post(const Context& ctx, const Action& action) {
  // Collect under the lock, schedule after it.
  std::vector<Registration> live;
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(action.name);
    if (it == handlers_.end()) return;
    for (auto entry = it->second.begin(); entry != it->second.end();) {
      if (!entry->second.source->Mounted()) {
        entry = it->second.erase(entry);
        continue;
      }
      live.push_back(entry->second);
      ++entry;
    }
  }
  for (Registration& registration : live) {
    Context copy = ctx;
    copy.source_element = registration.source;
    if (registration.async) {
      // The handler takes a mutable reference and may run after Post has returned, so each one
      // gets an Action of its own.
      copy.Async([copy, function = registration.function, action = Action(action)]() mutable {
        function(copy, action);
      });
    } else {
      copy.Dispatch([function = registration.function, action = Action(action)](
                        Context& dispatched) mutable { function(dispatched, action); });
    }
  }
}

void ActionManager::Cleanup() {
  std::lock_guard lock(mu_);
  for (auto it = handlers_.begin(); it != handlers_.end();) {
    std::erase_if(it->second, [](const auto& entry) { return !entry.second.source->Mounted(); });
    it = it->second.empty() ? handlers_.erase(it) : std::next(it);
  }
}

size_t ActionManager::Count(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(name);
  return it == handlers_.end() ? 0 : it->second.size();
}

size_t ActionManager::NameCount() const {
  std::lock_guard lock(mu_);
  return handlers_.size();
}

}  // namespace weft::app
