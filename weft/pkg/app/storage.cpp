/*
 * Keeps JSON text per key in an ordered map behind a reader-writer lock, and layers plain text on
 * top by storing it as a JSON string. Text goes through the virtual SetJson and GetJson, so the
 * storage that overrides them does the locking. Queries share the lock, while changes take it
 * alone.
 */
#include "weft/pkg/app/storage.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "weft/pkg/errors/json_text.h"

namespace weft::app {

base::Result<void> BrowserStorage::SetText(std::string_view key, std::string_view text) {
  std::string json;
  errors::AppendJsonString(json, text);
  return SetJson(key, std::move(json));
}

base::Result<std::string> BrowserStorage::GetText(std::string_view key) const {
  std::optional<std::string> json = TRY(GetJson(key));
  if (!json) return std::string();
  // With exceptions off, malformed JSON parses to a discarded value, which is not a string and so
  // ends in the same error as a stored 42.
  nlohmann::json value = nlohmann::json::parse(*json, nullptr, false);
  if (!value.is_string()) return base::Error::New("stored value is not a text");
  return value.get<std::string>();
}

void MemoryStorage::Clear() {
  std::unique_lock lock(mu_);
  data_.clear();
}

bool MemoryStorage::Contains(std::string_view key) const {
  std::shared_lock lock(mu_);
  return data_.find(key) != data_.end();
}

void MemoryStorage::Del(std::string_view key) {
  std::unique_lock lock(mu_);
  if (auto it = data_.find(key); it != data_.end()) data_.erase(it);
}

void MemoryStorage::ForEach(const std::function<void(const std::string&)>& visit) const {
  // The copied keys let visit call back into this storage, even to delete; a key removed meanwhile
  // is still visited.
  std::vector<std::string> keys;
  {
    std::shared_lock lock(mu_);
    for (const auto& [key, value] : data_) keys.push_back(key);
  }
  for (const std::string& key : keys) visit(key);
}

base::Result<std::optional<std::string>> MemoryStorage::GetJson(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

size_t MemoryStorage::Len() const {
  std::shared_lock lock(mu_);
  return data_.size();
}

base::Result<void> MemoryStorage::SetJson(std::string_view key, std::string json) {
  // Parsing happens before the lock is taken, so checking a long value does not hold up readers.
  if (!nlohmann::json::accept(json)) return base::Error::New("storage value is not valid JSON");
  std::unique_lock lock(mu_);
  data_.insert_or_assign(std::string(key), std::move(json));
  return base::Ok();
}

}  // namespace weft::app
