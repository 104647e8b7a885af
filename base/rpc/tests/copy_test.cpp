/*
 * Runs CopyStream between two loopback connections: bytes written into the first pair should come
 * out at the far end of the second. Feeding, copying and reading run at the same time, since a
 * payload larger than the socket buffers would block a lone thread. The last test closes the
 * destination before copying and expects its error back.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/rpc/conn.h"

namespace base {
namespace copy_test {

using namespace std::chrono_literals;

// Two ends of a loopback TCP connection.
std::pair<std::unique_ptr<Conn>, std::unique_ptr<Conn>> Pair() {
  auto listener = MUST(ListenTcp("127.0.0.1:0"));
  std::unique_ptr<Conn> dialed = MUST(DialTcp(Background(), listener->Addr(), 5s));
  std::unique_ptr<Conn> accepted = MUST(listener->Accept());
  return {std::move(dialed), std::move(accepted)};
}

TEST(CopyStream, CopiesEveryByteUntilTheEndOfTheSource) {
  auto [writer, src] = Pair();
  auto [dst, reader] = Pair();
  // More than one chunk, not a multiple of it.
  std::string payload(3 * kCopyChunkBytes + 17, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::thread feed([&, &writer = writer] {
    MUST(writer->Write(payload));
    // This close is the end of the source that lets CopyStream return.
    MUST(writer->Close());
  });
  Result<uint64_t> copied = Error::New("not run");
  std::thread copy([&, &dst = dst, &src = src] {
    copied = CopyStream(*dst, *src);
    // Without this close the read loop below would never see 0.
    MUST(dst->Close());
  });
  std::string got;
  char buffer[8192];
  while (true) {
    size_t n = MUST(reader->Read(buffer, sizeof buffer));
    if (n == 0) break;
    got.append(buffer, n);
  }
  feed.join();
  // The join also orders the write to copied before the reads below.
  copy.join();
  ASSERT_TRUE(copied.ok()) << copied.error().Message();
  EXPECT_EQ(*copied, payload.size());
  EXPECT_EQ(got, payload);
}

TEST(CopyStream, AFailedWriteEndsItWithTheError) {
  auto [writer, src] = Pair();
  auto [dst, reader] = Pair();
  MUST(dst->Close());
  MUST(writer->Write("bytes"));
  Result<uint64_t> copied = CopyStream(*dst, *src);
  ASSERT_FALSE(copied.ok());
  EXPECT_TRUE(Is(copied.error(), ErrNetClosed)) << copied.error().Message();
}

}  // namespace copy_test
}  // namespace base
