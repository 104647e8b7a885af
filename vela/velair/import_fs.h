#pragma once
// The file systems a Vela compilation's imports read through, and the
// limits on what one import may read.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/errors/result.h"

namespace vela::velair {

// Files an import may read: larger ones are refused rather than parsed, so a
// hostile file system cannot make one import take unbounded memory.
inline constexpr int64_t kMaxImportFileBytes = int64_t{16} << 20;
// Imports open at once above the file being compiled; the 129th nested
// import is refused.
inline constexpr int kMaxImportDepth = 128;

// The read-only file system imports read through. Paths are the resolved,
// slash-separated import paths ("dir/sub/a.vela"). Implementations may be
// called from several compilations at once and must be thread-safe.
class ImportFS {
 public:
  virtual ~ImportFS() = default;
  // The whole file, or an error that the import reports as its cause.
  virtual base::Result<std::string> ReadFile(const std::string& path) const = 0;
};

// Files held in memory, by resolved path. Filled before use; read-only after.
class MemoryFS : public ImportFS {
 public:
  void Add(std::string path, std::string text) { files_[std::move(path)] = std::move(text); }
  base::Result<std::string> ReadFile(const std::string& path) const override;

 private:
  std::unordered_map<std::string, std::string> files_;
};

// Files beneath one directory of the real file system. A path that leaves
// the root (through "..", an absolute path elsewhere or a symbolic link that
// points out of it) is refused before anything is read: diagrams may come
// from a page or a model, so an import never reaches the whole file system.
class RootedFS : public ImportFS {
 public:
  explicit RootedFS(std::string root);
  ~RootedFS() override;
  RootedFS(const RootedFS&) = delete;
  RootedFS& operator=(const RootedFS&) = delete;
  base::Result<std::string> ReadFile(const std::string& path) const override;

 private:
  std::string root_;  // canonical, without a trailing slash
  int root_fd_ = -1;  // the root directory, opened once; files open relative to it
};

}  // namespace vela::velair
