#include "base/testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <utility>
#include <vector>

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

std::pair<int, int> EphemeralPorts() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  if (in >> low >> high && low > 0 && low <= high) return {low, high};
  return {32768, 60999};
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
  constexpr int kLow = 20000;
  constexpr int kHigh = 50000;  // past the last candidate
  // The system's range for outgoing connections (Linux's default when it
  // cannot be read): a connection of another test may take such a port
  // between this check and the caller's bind, and then no server can
  // listen on it. Only when that range covers every candidate is it used.
  auto [ephemeral_low, ephemeral_high] = loopback_detail::EphemeralPorts();
  std::vector<int> starts;
  for (int port = kLow; port + count <= kHigh; ++port) {
    if (port + count - 1 < ephemeral_low || port > ephemeral_high) starts.push_back(port);
  }
  if (starts.empty()) {
    for (int port = kLow; port + count <= kHigh; ++port) starts.push_back(port);
  }
  if (starts.empty()) return 0;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto first = static_cast<uint16_t>(starts[random() % starts.size()]);
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      free = loopback_detail::PortFree(static_cast<uint16_t>(first + i));
    }
    if (free) return first;
  }
  return 0;
}

}  // namespace base
