// The file systems imports read through: files in memory, and files beneath
// one directory of the real file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

namespace {

std::string CanonicalImportFs(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

bool BeneathImportFs(const std::string& root, const std::string& path) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace

RootedFS::RootedFS(std::string root) {
  std::string canonical = CanonicalImportFs(root);
  // A root that does not exist refuses every path.
  root_ = canonical;
}

base::Result<std::string> RootedFS::ReadFile(const std::string& path) const {
  auto refuse = [&](const char* why) {
    return base::Error::New(base::Sprintf("open %s: %s", path, why));
  };
  if (root_.empty()) return refuse("the import root does not exist");
  if (path.empty() || path.find('\0') != std::string::npos) return refuse("invalid path");
  std::string rel;
  if (path[0] == '/') {
    std::string cleaned = velaast::CleanPath(path);
    if (!BeneathImportFs(root_, cleaned)) return refuse("path is outside the import root");
    rel = cleaned == root_ ? "." : cleaned.substr(root_ == "/" ? 1 : root_.size() + 1);
  } else {
    rel = velaast::CleanPath(path);
    if (rel == ".." || rel.rfind("../", 0) == 0) return refuse("path is outside the import root");
  }
  std::string joined = root_ == "/" ? "/" + rel : root_ + "/" + rel;
  // Symbolic links are followed only while they stay beneath the root.
  std::string real = CanonicalImportFs(joined);
  if (real.empty()) return refuse(std::strerror(errno));
  if (!BeneathImportFs(root_, real)) return refuse("path is outside the import root");
  int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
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
