#pragma once
// The local-file access policy of image sources: local files disabled,
// confined to one root directory, or unrestricted. Decisions and cache keys
// are lexical (CacheKey); reading (ReadFile) is confined for real: a path
// that leaves the root through a symbolic link is refused as well.
//
//   localfile::Policy policy = TRY(localfile::Policy::Root("/srv/diagrams"));
//   std::string key = TRY(policy.CacheKey("/srv/diagrams/img/a.png"));  // "root:<hex>:img/a.png"
//   std::string bytes = TRY(policy.ReadFile(ctx, "/srv/diagrams/img/a.png", max_bytes));
//
// A Policy is a small value; copies share the root's open directory handle,
// which is opened at most once. Every refusal matches ErrAccessDenied.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vela::localfile {

inline const base::Error& ErrAccessDenied = base::Error::Sentinel("localfile: access denied");
// ReadFile: the file holds more bytes than the caller's limit.
inline const base::Error& ErrFileTooLarge = base::Error::Sentinel("localfile: file too large");

enum class Mode : uint8_t { kDisabled = 0, kRoot = 1, kUnrestricted = 2 };

// Lexical path functions (POSIX separators).
std::string CleanPath(std::string_view path);
// `target` relative to `base`; both absolute or both relative.
base::Result<std::string> RelativePath(std::string_view base, std::string_view target);
// Not empty, not absolute, and not leaving its start through "..".
bool IsLocalPath(std::string_view path);
// `path` made absolute against the working directory, cleaned.
base::Result<std::string> AbsolutePath(std::string_view path);

struct Resolution {
  std::string full_path;
  std::optional<std::string> relative;  // kRoot only
};

class Policy {
 public:
  // Disabled: no local file may be used.
  Policy() = default;
  static Policy Disabled() { return Policy(); }
  static Policy Unrestricted();
  // Confined to `root_path` (cleaned; kept relative when given relative).
  static Policy Root(std::string_view root_path);

  Mode PolicyMode() const { return mode_; }
  const std::string& RootPath() const { return root_path_; }

  // The decision: the full path, and the path below the root for kRoot.
  base::Result<Resolution> Resolve(std::string_view path) const;
  // "root:<64 hex>:<relative>" or "unrestricted:<absolute>".
  base::Result<std::string> CacheKey(std::string_view path) const;
  // Reads a file the policy allows, at most `max_bytes` (more fails with
  // ErrFileTooLarge). In kRoot the file is opened beneath the root's
  // directory handle and symbolic links may not lead out of it.
  base::Result<std::string> ReadFile(const base::Context& ctx, std::string_view path,
                                     int64_t max_bytes) const;

 private:
  struct RootState;
  base::Result<int> OpenConfined(const Resolution& resolution, std::string_view path) const;

  Mode mode_ = Mode::kDisabled;
  std::string root_path_;
  // Shared by copies: the root directory's handle, opened once.
  std::shared_ptr<RootState> root_;
  std::array<uint8_t, 32> cache_scope_{};
};

}  // namespace vela::localfile
