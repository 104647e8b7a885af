#include "base/slog/handler.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/format/format.h"

namespace base::slog {

Sink FdSink(int fd) {
  return [fd](std::string_view line) -> base::Error {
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
