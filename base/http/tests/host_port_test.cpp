/*
 * Runs SplitHostPort over a table of listen addresses, comparing host and port for the good ones
 * and expecting an error for the rest.
 */
#include "base/http/host_port.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace base::http {
namespace {

TEST(HttpHostPort, SplitsListenAddresses) {
  struct Case {
    std::string_view addr;
    std::string host;
    int port;  // -1: an error
  };
  for (const Case& c : std::initializer_list<Case>{{"127.0.0.1:8080", "127.0.0.1", 8080},
                                                   {"[::1]:80", "::1", 80},
                                                   {":0", "0.0.0.0", 0},
                                                   {"localhost:65535", "localhost", 65535},
                                                   {"-1", "", -1},
                                                   {"", "", -1},
                                                   {"host:", "", -1},
                                                   {"host:65536", "", -1},
                                                   {"host:8x", "", -1}}) {
    SCOPED_TRACE(c.addr);
    Result<std::pair<std::string, uint16_t>> split = SplitHostPort(c.addr);
    // Stop here on an expected error, since the result then holds no pair to read.
    if (c.port < 0) {
      EXPECT_FALSE(split.ok());
      continue;
    }
    ASSERT_TRUE(split.ok()) << split.error().Message();
    EXPECT_EQ(split->first, c.host);
    EXPECT_EQ(split->second, c.port);
  }
}

}  // namespace
}  // namespace base::http
