#include "grille/screen/style.h"

#include <mutex>
#include <unordered_set>

namespace grille::screen {

const std::string* InternLink(std::string_view target) {
  if (target.empty() || target.size() > kMaxLinkBytes) return nullptr;
  for (char c : target) {
    if (c < 0x21 || c > 0x7e) return nullptr;
  }
  // Never destroyed: styles anywhere may point into it until the process
  // ends. A node-based set keeps each target where it was put.
  static std::mutex* mu = new std::mutex;
  static auto* targets = new std::unordered_set<std::string>;
  std::lock_guard lock(*mu);
  auto found = targets->find(std::string(target));
  if (found != targets->end()) return &*found;
  if (targets->size() >= kMaxLinkTargets) return nullptr;
  return &*targets->emplace(target).first;
}

}  // namespace grille::screen
