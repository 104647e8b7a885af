#include "base/slog/handler.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/format/format.h"

namespace base::slog {
namespace handler_detail {

// Locks that keep each line's write whole, by descriptor: the kernel may take
// a line in pieces (past a pipe's 64 KiB buffer, on a terminal), and another
// thread's write must not land between them. Descriptors that share a lock
// only wait for each other. Each lock is a leaf, held for one line's writes
// and nothing else.
constexpr size_t kFdSinkLocks = 64;

std::mutex& FdLock(int fd) {
  // Never destroyed: threads still running at exit may log.
  static auto* const locks = new std::array<std::mutex, kFdSinkLocks>();
  return (*locks)[static_cast<unsigned>(fd) % kFdSinkLocks];
}

}  // namespace handler_detail

Sink FdSink(int fd) {
  return [fd](std::string_view line) -> base::Error {
    std::lock_guard lock(handler_detail::FdLock(fd));
    while (!line.empty()) {
      ssize_t written = ::write(fd, line.data(), line.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return base::Errorf("write log line: %s", std::system_category().message(errno));
      }
      line.remove_prefix(static_cast<size_t>(written));
    }
    return base::Error();
  };
}

}  // namespace base::slog
