#pragma once
// A raw client connection to a server of the test on 127.0.0.1, for requests
// that our own clients would not send.
//
//   int fd = base::ConnectLoopback(port, "GET / HTTP/1.1\r\n\r\n");
//   if (fd < 0) ...;  // refused, or the request could not be written
#include <cstdint>
#include <string_view>

namespace base {

// A socket connected to 127.0.0.1:`port` that has written `request` whole,
// or -1 (nothing left open) when connecting or writing fails.
int ConnectLoopback(uint16_t port, std::string_view request = {});

}  // namespace base
