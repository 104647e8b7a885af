#include "base/testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace base {
namespace loopback_detail {

// Whether 127.0.0.1:`port` can be bound and listened on now.
bool PortFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
  close(fd);
  return free;
}

}  // namespace loopback_detail

int ConnectLoopback(uint16_t port, std::string_view request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  while (!request.empty()) {
    ssize_t n = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    request.remove_prefix(static_cast<size_t>(n));
  }
  return fd;
}

uint16_t FreeLoopbackPorts(int count) {
  constexpr int kAttempts = 200;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto first = static_cast<uint16_t>(20000 + random() % 30000);
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      free = loopback_detail::PortFree(static_cast<uint16_t>(first + i));
    }
    if (free) return first;
  }
  return 0;
}

}  // namespace base
