/*
 * Keeps one process-wide map of environment overrides and merges it into the block of entries a
 * child is started with. Setting and clearing edit the map under its lock; building a block copies
 * it, writes the caller's entries over the copy, then drops inherited entries whose key the copy
 * holds.
 */
#include "base/process/child_env.h"

#include <map>
#include <mutex>

extern char** environ;

namespace base {

namespace child_env_detail {

struct Overlay {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> values;  // guarded by mu
};

Overlay& TheOverlay() {
  static Overlay* overlay = new Overlay();  // used until exit
  return *overlay;
}

std::string_view KeyOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace child_env_detail

void SetChildEnv(std::string_view key, std::string_view value) {
  child_env_detail::Overlay& overlay = child_env_detail::TheOverlay();
  std::lock_guard lock(overlay.mu);
  overlay.values[std::string(key)] = std::string(value);
}

void ClearChildEnv(std::string_view key) {
  child_env_detail::Overlay& overlay = child_env_detail::TheOverlay();
  std::lock_guard lock(overlay.mu);
  if (auto found = overlay.values.find(key); found != overlay.values.end()) {
    overlay.values.erase(found);
  }
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  using child_env_detail::KeyOf;
  std::map<std::string, std::string, std::less<>> laid;
  {
    child_env_detail::Overlay& overlay = child_env_detail::TheOverlay();
    std::lock_guard lock(overlay.mu);
    // Copied so that the merge below runs without the lock.
    laid = overlay.values;
  }
  // The last duplicate wins. "A=b=c" gives A the value "b=c"; a bare "A" is all key, and min keeps
  // substr in range, giving "A=".
  for (const std::string& entry : extra)
    laid[std::string(KeyOf(entry))] = entry.substr(std::min(entry.size(), KeyOf(entry).size() + 1));
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!laid.count(KeyOf(*entry))) out.emplace_back(*entry);
  }
  for (const auto& [key, value] : laid) out.push_back(key + "=" + value);
  return out;
}

}  // namespace base
