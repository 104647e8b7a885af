#include "base/testing/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace base {
namespace {

// A listener on 127.0.0.1:`port`, or -1.
int Listen(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The ports come from outside the range the system gives outgoing
// connections, where another test's connection could take one between the
// check and the bind, and every one of the run can be listened on.
TEST(FreeLoopbackPorts, ARunOutsideTheOutgoingRangeThatCanBeListenedOn) {
  auto [low, high] = loopback_detail::EphemeralPorts();
  ASSERT_GT(low, 0);
  ASSERT_LE(low, high);
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    uint16_t first = FreeLoopbackPorts(count);
    ASSERT_GE(first, 20000);
    EXPECT_LE(first + count - 1, 49999);
    if (low > 20000 || high < 49999) {
      EXPECT_TRUE(first + count - 1 < low || first > high) << first << " in " << low << "-" << high;
    }
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(Listen(static_cast<uint16_t>(first + i)));
    for (int fd : fds) {
      EXPECT_GE(fd, 0);
      if (fd >= 0) close(fd);
    }
  }
}

}  // namespace
}  // namespace base
