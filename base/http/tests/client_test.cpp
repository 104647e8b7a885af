#include "base/http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/http/tests/endless_chunked.h"

namespace base::http {
namespace client_test {

// Long enough never to fire in a healthy run; it only keeps a broken test
// from hanging.
constexpr std::chrono::seconds kGuard{30};

// A listening socket on 127.0.0.1 and its port, for peers that answer what
// no server of ours would.
int ListenLoopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "listen on loopback";
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The body is bounded by its own limit, but a chunk's size line (with its
// extensions) and the trailer block are read whole before they are parsed:
// one that never ends must fail the request near the header limit instead
// of being read on until the time-out.
TEST(HttpClient, EndlessChunkLineOrTrailerFailsTheRequest) {
  constexpr size_t kOffered = 64 << 20;  // far past any bound the client keeps
  for (const EndlessChunked& c : kEndlessChunked) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    int listener = ListenLoopback(port);
    ASSERT_GE(listener, 0);
    size_t sent = 0;
    std::thread peer([&] {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char request[4096];
      (void)recv(fd, request, sizeof request, 0);
      std::string head =
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(c.start);
      (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      sent = SendUntilClosed(fd, c.filler, kOffered, kGuard);
      close(fd);
    });
    Client client({.timeout = kGuard});
    Result<Response> response =
        client.Get(Background(), "http://127.0.0.1:" + std::to_string(port) + "/");
    peer.join();
    close(listener);
    EXPECT_FALSE(response.ok());
    if (!response.ok()) {
      EXPECT_TRUE(Is(response.error(), ErrRequest));
    }
    EXPECT_LT(sent, kOffered);
  }
}

}  // namespace client_test
}  // namespace base::http
