#pragma once
// A raw client connection to a server of the test on 127.0.0.1, for requests
// that our own clients would not send; and runs of free loopback ports for
// programs that take a port and the next ones.
//
//   int fd = base::ConnectLoopback(port, "GET / HTTP/1.1\r\n\r\n");
//   if (fd < 0) ...;  // refused, or the request could not be written
//   uint16_t web = base::FreeLoopbackPorts(2);  // web and web + 1 were free
#include <cstdint>
#include <string_view>
#include <utility>

namespace base {

// A socket connected to 127.0.0.1:`port` that has written `request` whole,
// or -1 (nothing left open) when connecting or writing fails.
int ConnectLoopback(uint16_t port, std::string_view request = {});

// The first of `count` consecutive ports of 127.0.0.1 (in 20000..49999, and
// outside the system's range for outgoing connections) that could all be
// bound just now; 0 when none were found. Another process may take them
// before the caller does: for settings that cannot say "any port".
uint16_t FreeLoopbackPorts(int count);

namespace loopback_detail {
// The system's range of ports for outgoing connections, both ends included.
std::pair<int, int> EphemeralPorts();
}  // namespace loopback_detail

}  // namespace base
