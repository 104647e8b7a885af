#pragma once
// Chunked bodies whose chunk size line or trailer never ends, for the tests
// of both ends: after the header, `start`, then `filler` for as long as
// the peer reads.
//
//   for (const EndlessChunked& c : kEndlessChunked) {
//     SendAll(fd, header + std::string(c.start));
//     EXPECT_LT(SendUntilClosed(fd, c.filler, kOffered, kGuard), kOffered);
//   }
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace base::http {

struct EndlessChunked {
  std::string_view name;
  std::string_view start;
  char filler;
};

inline constexpr EndlessChunked kEndlessChunked[] = {
    {"chunk extension", "1;", 'e'},
    {"trailer field", "1\r\nx\r\n0\r\nX-Trailer: ", 't'},
};

// Writes `filler` to `fd` until `offered` bytes are out or the peer has
// closed the connection; a write that waits `guard` in vain ends it too.
// The bytes written.
inline size_t SendUntilClosed(int fd, char filler, size_t offered, std::chrono::seconds guard) {
  timeval wait{.tv_sec = guard.count(), .tv_usec = 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const std::string block(64 << 10, filler);
  size_t sent = 0;
  while (sent < offered) {
    ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

}  // namespace base::http
