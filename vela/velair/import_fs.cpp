// The file systems imports read through: files in memory, and files beneath
// one directory of the real file system.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format/format.h"
#include "vela/velaast/key_ops.h"
#include "vela/velair/velair.h"

namespace vela::velair {

base::Result<std::string> MemoryFS::ReadFile(const std::string& path) const {
  auto it = files_.find(path);
  if (it == files_.end())
    return base::Error::New(base::Sprintf("open %s: file does not exist", path));
  if (static_cast<int64_t>(it->second.size()) > kMaxImportFileBytes) {
    return base::Error::New(
        base::Sprintf("open %s: file is larger than %d bytes", path, kMaxImportFileBytes));
  }
  return it->second;
}

namespace import_fs_detail {

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

bool Beneath(const std::string& root, const std::string& path) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Links followed while resolving one import path by hand, as the kernel's
// own limit: a longer chain is a loop or an attack, not a diagram.
constexpr int kMaxImportSymlinks = 40;

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

constexpr int kOpenImportFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Opens rel beneath the directory dirfd; the kernel refuses any step that
// leaves it (EXDEV), so nothing can swap a link in between check and open.
int OpenBeneath(int dirfd, const std::string& rel, uint64_t resolve) {
  struct open_how how {};
  how.flags = kOpenImportFlags;
  how.resolve = resolve;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

enum class Resolution { kOk, kOutside, kError };

// Expands every link of rel (relative to the root) the way the old resolver
// did, mapping absolute link targets that lie beneath root onto it; the result
// is then opened without following links, so a change to the tree in between
// makes the open fail rather than escape.
Resolution Expand(int root_fd, const std::string& root, const std::string& rel, std::string* out) {
  std::vector<std::string> pending = Split(rel);
  std::reverse(pending.begin(), pending.end());  // next component at the back
  std::vector<std::string> done;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (done.empty()) return Resolution::kOutside;
      done.pop_back();
      continue;
    }
    std::string prefix;
    for (const std::string& d : done) prefix += d + "/";
    prefix += part;
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(root_fd, prefix.c_str(), target, sizeof target - 1);
    if (n < 0) {
      if (errno != EINVAL) return Resolution::kError;  // EINVAL: not a link
      done.push_back(std::move(part));
      continue;
    }
    if (++links > kMaxImportSymlinks) {
      errno = ELOOP;
      return Resolution::kError;
    }
    std::string link(target, static_cast<size_t>(n));
    if (!link.empty() && link[0] == '/') {
      std::string cleaned = velaast::CleanPath(link);
      if (!Beneath(root, cleaned)) return Resolution::kOutside;
      link = cleaned == root ? "." : cleaned.substr(root == "/" ? 1 : root.size() + 1);
      done.clear();
    }
    std::vector<std::string> more = Split(link);
    for (auto it = more.rbegin(); it != more.rend(); ++it) pending.push_back(*it);
  }
  out->clear();
  for (const std::string& d : done) *out += (out->empty() ? "" : "/") + d;
  if (out->empty()) *out = ".";
  return Resolution::kOk;
}

}  // namespace import_fs_detail

RootedFS::RootedFS(std::string root) {
  std::string canonical = import_fs_detail::Canonical(root);
  // A root that does not exist refuses every path.
  root_ = canonical;
  if (!root_.empty()) root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

RootedFS::~RootedFS() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

base::Result<std::string> RootedFS::ReadFile(const std::string& path) const {
  auto refuse = [&](const char* why) {
    return base::Error::New(base::Sprintf("open %s: %s", path, why));
  };
  if (root_.empty() || root_fd_ < 0) return refuse("the import root does not exist");
  if (path.empty() || path.find('\0') != std::string::npos) return refuse("invalid path");
  std::string rel;
  if (path[0] == '/') {
    std::string cleaned = velaast::CleanPath(path);
    if (!import_fs_detail::Beneath(root_, cleaned))
      return refuse("path is outside the import root");
    rel = cleaned == root_ ? "." : cleaned.substr(root_ == "/" ? 1 : root_.size() + 1);
  } else {
    rel = velaast::CleanPath(path);
    if (rel == ".." || rel.rfind("../", 0) == 0) return refuse("path is outside the import root");
  }
  // Symbolic links are followed only while they stay beneath the root.
  int fd = import_fs_detail::OpenBeneath(root_fd_, rel, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (fd < 0 && errno == EXDEV) {
    // The kernel refuses absolute links even when they point back beneath
    // the root; expand them here and open the result with no links at all.
    std::string expanded;
    switch (import_fs_detail::Expand(root_fd_, root_, rel, &expanded)) {
      case import_fs_detail::Resolution::kOutside:
        return refuse("path is outside the import root");
      case import_fs_detail::Resolution::kError:
        return refuse(std::strerror(errno));
      case import_fs_detail::Resolution::kOk:
        break;
    }
    fd = import_fs_detail::OpenBeneath(root_fd_, expanded, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
      return refuse("path is outside the import root");
    }
  } else if (fd < 0 && errno == ENOSYS) {
    // Kernels before 5.6 have no openat2: resolve, check, then open the
    // resolved path without following a link at its end.
    std::string joined = root_ == "/" ? "/" + rel : root_ + "/" + rel;
    std::string real = import_fs_detail::Canonical(joined);
    if (real.empty()) return refuse(std::strerror(errno));
    if (!import_fs_detail::Beneath(root_, real)) return refuse("path is outside the import root");
    fd = ::open(real.c_str(), import_fs_detail::kOpenImportFlags | O_NOFOLLOW);
  }
  if (fd < 0) return refuse(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse("not a regular file");
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return refuse(std::strerror(e));
    }
    if (n == 0) break;
    if (static_cast<int64_t>(out.size()) + n > kMaxImportFileBytes) {
      ::close(fd);
      return base::Error::New(
          base::Sprintf("open %s: file is larger than %d bytes", path, kMaxImportFileBytes));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vela::velair
