#include "base/file/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/format/format.h"

namespace base {

Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  static std::atomic<uint64_t> serial{0};
  std::string temporary = Sprintf("%s.tmp.%d.%d", path, ::getpid(), serial.fetch_add(1));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Errorf("create %s: %s", temporary, std::strerror(errno));
  auto fail = [&](const char* what, const std::string& name) {
    int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return Errorf("%s %s: %s", what, name, std::strerror(saved));
  };
  // The umask may have taken bits away from `mode`.
  if (::fchmod(fd, mode) != 0) return fail("chmod", temporary);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", temporary);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The bytes reach the disk before the name does: a crash after the
  // rename must not leave `path` empty.
  if (::fsync(fd) != 0) return fail("sync", temporary);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("write", temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename", path);
  return Ok();
}

}  // namespace base
