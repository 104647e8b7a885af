#pragma once
// Key-value storage behind a page's local and session storage. Values are
// held as JSON text. The server build keeps them in memory for the life of
// one engine (MemoryStorage).
//
//   auto storage = std::make_shared<MemoryStorage>();
//   MUST(storage->SetText("/weft/deviceID", id));
//   std::string again = MUST(storage->GetText("/weft/deviceID"));
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "weft/pkg/app/json_codec.h"

namespace weft::app {

class BrowserStorage {
 public:
  virtual ~BrowserStorage() = default;
  virtual void Clear() = 0;
  virtual bool Contains(std::string_view key) const = 0;
  virtual void Del(std::string_view key) = 0;
  virtual void ForEach(const std::function<void(const std::string& key)>& visit) const = 0;
  // The stored JSON text; nullopt when the key is absent (not an error).
  virtual base::Result<std::optional<std::string>> GetJson(std::string_view key) const = 0;
  virtual size_t Len() const = 0;
  // Fails, keeping an earlier value, when `json` is not one JSON value.
  virtual base::Result<void> SetJson(std::string_view key, std::string json) = 0;

  // Typed values through the JSON codec (json_codec.h). Get of a missing key
  // is no error and leaves the receiver unchanged; every Get yields a fresh
  // deep copy. Set of a value that JSON cannot hold fails and keeps an
  // earlier value.
  template <typename T>
  base::Result<void> Get(std::string_view key, T* receiver) const {
    std::optional<std::string> json = TRY(GetJson(key));
    if (!json) return base::Ok();
    return DecodeJson(*json, receiver);
  }
  template <typename T>
  base::Result<void> Set(std::string_view key, const T& value) {
    std::string json = TRY(EncodeJson(value));
    return SetJson(key, std::move(json));
  }

  // A text value, stored as a JSON string.
  base::Result<void> SetText(std::string_view key, std::string_view text);
  // The text stored under `key`; "" when absent; fails when the stored
  // value is not a JSON string.
  base::Result<std::string> GetText(std::string_view key) const;
};

// Lock: mu_ is a leaf; no callback runs while it is held (ForEach copies
// the keys first).
class MemoryStorage final : public BrowserStorage {
 public:
  void Clear() override;
  bool Contains(std::string_view key) const override;
  void Del(std::string_view key) override;
  void ForEach(const std::function<void(const std::string& key)>& visit) const override;
  base::Result<std::optional<std::string>> GetJson(std::string_view key) const override;
  size_t Len() const override;
  base::Result<void> SetJson(std::string_view key, std::string json) override;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string, std::less<>> data_;  // guarded by mu_
};

}  // namespace weft::app
