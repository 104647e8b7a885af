/*
 * Gathers the extension's files, compiled into the program as byte views, into one shared tree,
 * and copies that tree to a directory on request. WriteDist walks the tree's paths, maps each onto
 * the target, makes a parent directory when it differs from the last one made, and hands a file to
 * WriteFile only when Unchanged finds a difference. The first error ends the walk, and files
 * written before it stay in place.
 */
#include "pkg/chrome_ext/dist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/format/format.h"
#include "base/http/static_files.h"

namespace pkg::chrome_ext {
namespace internal {
// The stored files, compiled in (CMakeLists.txt).
std::string_view ManifestBytes();
std::string_view StubBytes();
std::string_view WorkerMainBytes();
}  // namespace internal

namespace dist_detail {

namespace fs = std::filesystem;

// The stored file's bytes equal those at `path`; false when it cannot be read.
bool Unchanged(const fs::path& path, std::string_view stored) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so a link counts as
  // changed and WriteFile then refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<uint64_t>(info.st_size) == stored.size();
  size_t at = 0;
  char chunk[64 << 10];
  while (same && at < stored.size()) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A count of 0 means the file shrank after fstat, and one beyond the remaining bytes means it
    // grew; that test must come before memcmp, which would otherwise read past `stored`.
    if (got <= 0 || static_cast<size_t>(got) > stored.size() - at ||
        std::memcmp(chunk, stored.data() + at, static_cast<size_t>(got)) != 0) {
      same = false;
      break;
    }
    at += static_cast<size_t>(got);
  }
  close(fd);
  return same;
}

base::Result<void> WriteFile(const fs::path& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Errorf("open %s: %s", path.string(), std::strerror(errno));
  // The mode holds whatever the umask is.
  bool ok = fchmod(fd, 0644) == 0;
  size_t at = 0;
  while (ok && at < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    at += static_cast<size_t>(wrote);
  }
  // close may overwrite errno, so the write's error is kept first; close's own error is reported
  // only when all before it went well.
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) return base::Errorf("write %s: %s", path.string(), std::strerror(saved));
  return base::Ok();
}

base::Result<void> MakeDir(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return base::Errorf("mkdir %s: %s", path.string(), ec.message());
  return base::Ok();
}

}  // namespace dist_detail

std::shared_ptr<const base::http::FileTree> Dist() {
  // Never destroyed: callers may run during exit.
  static const std::shared_ptr<const base::http::FileTree>* tree = [] {
    auto files = std::make_shared<base::http::FileTree>();
    files->Add("dist/manifest.json", internal::ManifestBytes());
    files->Add("dist/worker-main.js", internal::WorkerMainBytes());
    files->Add("dist/worker.js", internal::StubBytes());
    return new std::shared_ptr<const base::http::FileTree>(std::move(files));
  }();
  return *tree;
}

base::Result<void> WriteDist(const std::string& target) {
  using namespace dist_detail;
  std::shared_ptr<const base::http::FileTree> tree = Dist();
  // The root "dist" is the target itself.
  TRY(MakeDir(target));
  fs::path made = target;  // the last directory made, so each is made once
  for (const std::string& path : tree->Paths()) {
    std::string_view rest = path;
    if (rest.starts_with("dist")) rest.remove_prefix(4);
    if (rest.starts_with("/")) rest.remove_prefix(1);
    fs::path out = fs::path(target) / fs::path(std::string(rest)).lexically_normal();
    // A target of "x/" gives files the parent "x", which differs from `made`; the extra MakeDir
    // then finds the directory there and succeeds.
    if (out.parent_path() != made) {
      TRY(MakeDir(out.parent_path()));
      made = out.parent_path();
    }
    std::string_view bytes = *tree->Find(path);
    if (Unchanged(out, bytes)) continue;
    TRY(WriteFile(out, bytes));
  }
  return base::Ok();
}

}  // namespace pkg::chrome_ext
