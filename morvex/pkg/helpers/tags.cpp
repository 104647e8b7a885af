#include "morvex/pkg/helpers/tags.h"

#include "morvex/pkg/machine/api.h"

namespace morvex::helpers {
namespace {

bool IsTagOf(std::string_view tag, std::string_view key) {
  if (tag == key) return true;
  return tag.size() > key.size() && tag.substr(0, key.size()) == key && tag[key.size()] == ':';
}

}  // namespace

std::pair<std::vector<std::string>, bool> TagSetValue(const std::vector<std::string>& tags,
                                                      std::string_view key,
                                                      std::string_view value) {
  std::vector<std::string> result = tags;
  std::string tag = std::string(key) + ":" + std::string(value);
  for (std::string& existing : result) {
    if (!IsTagOf(existing, key)) continue;
    if (existing == tag) return {std::move(result), false};
    existing = std::move(tag);
    return {std::move(result), true};
  }
  result.push_back(std::move(tag));
  return {std::move(result), true};
}

std::string TagValue(const std::vector<std::string>& tags, std::string_view key) {
  for (const std::string& tag : tags) {
    if (tag == key) return tag;
    if (IsTagOf(tag, key)) return tag.substr(key.size() + 1);
  }
  return "";
}

bool TagSetOnMach(machine::Api& mach, std::string_view key, std::string_view value) {
  auto [tags, changed] = TagSetValue(mach.Tags(), key, value);
  if (changed) mach.SetTags(tags);
  return changed;
}

}  // namespace morvex::helpers
