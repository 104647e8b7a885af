/*
 * Drives a multiplexer of numbered streams without a socket: Feed plays the peer's side, and
 * frames written by streams go to a callback. A frame is one id byte followed by payload; Open
 * returns the stream for an id, and Read takes its queued payloads in order. Unread data counts
 * against a limit per stream and against a budget that several WsMux can share, and reading or
 * closing gives the room back. Deadlines run on a clock the test controls where timing would
 * matter.
 */
#include "quoma/ws_mux.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quoma {
namespace {

struct Frames {
  std::mutex mu;
  std::vector<std::string> sent;
  // The writer keeps a pointer to this object, so a Frames has to stay where it was made. mux is
  // declared last and thus destroyed first, while the list and mutex its writer uses still exist.
  std::shared_ptr<WsMux> mux = std::make_shared<WsMux>(
      base::Background(), [this](const base::Context&, std::string frame) -> base::Result<void> {
        std::lock_guard lock(mu);
        sent.push_back(std::move(frame));
        return {};
      });
};

// Does a single Read, so it blocks while nothing is queued. A failed read marks the test as failed
// and gives an empty string.
std::string ReadSome(WsStream& stream) {
  char buffer[64];
  base::Result<size_t> n = stream.Read(buffer);
  EXPECT_TRUE(n.ok());
  return n.ok() ? std::string(buffer, *n) : "";
}

TEST(WsMux, OneByteFrameCreatesTheStreamAndReadsZeroBytes) {
  Frames f;
  // An id byte alone is a frame without payload. It still completes a read, with zero bytes, so
  // zero must not be taken for the end of the stream.
  f.mux->Feed(std::string(1, '\x07'));
  std::shared_ptr<WsStream> stream = f.mux->Open(7);
  char buffer[8];
  base::Result<size_t> n = stream->Read(buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(f.mux->Open(7), stream);
}

TEST(WsMux, FramesFeedTheirOwnStreamsInOrder) {
  Frames f;
  f.mux->Feed(std::string("\x03one", 4));
  // The literal is in two pieces because f is a hex digit: written as one, the escape would run on
  // into the text.
  f.mux->Feed(
      std::string("\x04"
                  "four",
                  5));
  f.mux->Feed(std::string("\x03two", 4));
  std::shared_ptr<WsStream> three = f.mux->Open(3), four = f.mux->Open(4);
  EXPECT_EQ(ReadSome(*three), "one");
  EXPECT_EQ(ReadSome(*three), "two");
  EXPECT_EQ(ReadSome(*four), "four");
  f.mux->Feed("");  // ignored
}

TEST(WsMux, ClosedStreamDropsFramesEndsReadsAndRefusesWrites) {
  Frames f;
  std::shared_ptr<WsStream> five = f.mux->Open(5);
  five->Close();
  f.mux->Feed(std::string("\x05late", 5));
  EXPECT_EQ(f.mux->Open(5), five);
  char buffer[8];
  base::Result<size_t> n = five->Read(buffer);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::Is(n.error(), ErrStreamEnd));
  base::Result<size_t> w = five->Write("x");
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(base::Is(w.error(), ErrClosedPipe));
}

TEST(WsMux, WriteSendsOneFrameWithTheIdFirst) {
  Frames f;
  base::Result<size_t> n = f.mux->Open(2)->Write("0123456789");
  ASSERT_TRUE(n.ok());
  // The count covers the caller's 10 bytes and not the id byte, which makes the frame 11 bytes
  // long.
  EXPECT_EQ(*n, 10u);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].size(), 11u);
  EXPECT_EQ(f.sent[0][0], '\x02');
  EXPECT_EQ(f.sent[0].substr(1), "0123456789");
}

TEST(WsMux, FailedWriteIsReturnedAndTheStreamStaysOpen) {
  auto mux = std::make_shared<WsMux>(base::Background(), [](const base::Context&, std::string) {
    return base::Result<void>(base::Error::New("gone"));
  });
  std::shared_ptr<WsStream> stream = mux->Open(1);
  EXPECT_FALSE(stream->Write("x").ok());
  EXPECT_FALSE(stream->Closed());
}

TEST(WsMux, PassedReadDeadlineFailsWithTheDeadlineError) {
  Frames f;
  std::shared_ptr<WsStream> stream = f.mux->Open(9);
  stream->SetReadDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  char buffer[8];
  base::Result<size_t> n = stream->Read(buffer);  // waits for the timer to fire
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::Is(n.error(), base::ErrDeadlineExceeded));
  EXPECT_TRUE(stream->Closed());
  EXPECT_FALSE(stream->Write("x").ok());
}

// The deadline timers wait on a clock of the test's: closing `passed` is
// the moment the deadline is reached, whenever the test gets there.
TEST(WsMux, ZeroDeadlineRemovesEarlierTimers) {
  // The second run leaves the deadline in place, to show that these timers do fail the stream when
  // nothing removes them.
  for (bool cleared : {true, false}) {
    SCOPED_TRACE(cleared ? "cleared" : "kept");
    Frames f;
    base::Signal passed;
    std::mutex mu;
    int waiting = 0;  // guarded by mu; timers that have not returned
    std::condition_variable returned;
    f.mux->SetDeadlineWait([&](const base::Signal& stop, std::chrono::steady_clock::time_point) {
      base::WaitAny(base::Background(), base::kNoDeadline, {stop, passed});
      // Looked at after the wait, so a stop wins even if passed has been closed as well.
      bool stopped = stop.IsClosed();
      std::lock_guard lock(mu);
      --waiting;
      returned.notify_all();
      return stopped;
    });
    std::shared_ptr<WsStream> stream = f.mux->Open(4);
    {
      std::lock_guard lock(mu);
      // Set before the deadline is: a timer stopped by the clearing below can return at once, and
      // its decrement would be lost if the count were written afterwards.
      waiting = 2;  // the read and the write deadline
    }
    stream->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    if (cleared) {
      // A default time point clears both deadlines. The data fed next lets the read below return
      // without blocking.
      stream->SetDeadline({});
      f.mux->Feed(std::string("\x04ok", 3));
    }
    passed.Close();
    {
      std::unique_lock lock(mu);
      // Both timers must be back before the stream is looked at, or finding it open would prove
      // nothing. The 20 seconds only bound a hang.
      ASSERT_TRUE(returned.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == 0; }));
    }
    if (cleared) {
      EXPECT_FALSE(stream->Closed());
      EXPECT_EQ(ReadSome(*stream), "ok");
    } else {
      char buffer[4];
      base::Result<size_t> n = stream->Read(buffer);  // until the timer fails it
      ASSERT_FALSE(n.ok());
      EXPECT_TRUE(base::Is(n.error(), base::ErrDeadlineExceeded));
      EXPECT_TRUE(stream->Closed());
    }
  }
}

TEST(WsMux, ReaderBlockedUntilDataArrives) {
  Frames f;
  std::shared_ptr<WsStream> stream = f.mux->Open(1);
  std::string got;
  // The read may start before or after the frame is fed, and both orders must give hello.
  std::thread reader([&] { got = ReadSome(*stream); });
  f.mux->Feed(std::string("\x01hello", 6));
  reader.join();
  EXPECT_EQ(got, "hello");
}

TEST(WsMux, CloseTwiceClosesStreamsOnceAndWakesReaders) {
  Frames f;
  std::shared_ptr<WsStream> stream = f.mux->Open(1);
  std::thread reader([&] {
    char buffer[4];
    base::Result<size_t> n = stream->Read(buffer);
    EXPECT_FALSE(n.ok());
  });
  f.mux->Close();
  f.mux->Close();
  reader.join();
  EXPECT_TRUE(stream->Closed());
  // A stream opened after the close is handed out closed.
  EXPECT_TRUE(f.mux->Open(200)->Closed());
}

TEST(WsMux, UnreadStreamFailsAtItsLimitWithoutBlockingTheFeeder) {
  Frames f;
  std::string frame(1 << 20, 'x');
  frame[0] = '\x06';
  // fed counts payload, one byte less than the frame, and the last frame takes the total past the
  // limit. Nobody reads meanwhile, so a Feed that waited for room would hang here.
  for (size_t fed = 0; fed <= kMaxUnreadStreamBytes; fed += frame.size() - 1) f.mux->Feed(frame);
  std::shared_ptr<WsStream> stream = f.mux->Open(6);
  EXPECT_TRUE(stream->Closed());
  char buffer[8];
  base::Result<size_t> n = stream->Read(buffer);
  // The overflow is reported at once; what had been queued is not handed out first.
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::Is(n.error(), ErrStreamOverflow));
  // Other streams go on.
  f.mux->Feed(std::string("\x01still", 6));
  EXPECT_EQ(ReadSome(*f.mux->Open(1)), "still");
}

TEST(WsMux, EmptyFramesDoNotPileUp) {
  Frames f;
  auto budget = std::make_shared<WsMuxBudget>();
  auto mux = std::make_shared<WsMux>(
      base::Background(), [](const base::Context&, std::string) { return base::Result<void>(); },
      budget);
  for (int i = 0; i < 100000; ++i) mux->Feed(std::string(1, '\x09'));
  EXPECT_EQ(budget->Held(), kFrameOverheadBytes);  // one empty frame waits
  std::shared_ptr<WsStream> stream = mux->Open(9);
  char buffer[8];
  EXPECT_EQ(*stream->Read(buffer), 0u);
  EXPECT_EQ(budget->Held(), 0u);
  mux->Feed(
      std::string("\x09"
                  "abc",
                  4));
  mux->Feed(std::string(1, '\x09'));  // data is queued: the reader is not waiting
  // Three bytes plus one frame's overhead: the empty frame behind the data was not queued, and the
  // single read below frees everything.
  EXPECT_EQ(budget->Held(), 3 + kFrameOverheadBytes);
  EXPECT_EQ(ReadSome(*stream), "abc");
  EXPECT_EQ(budget->Held(), 0u);
}

TEST(WsMux, APeerNamesOnlySoManyStreams) {
  Frames f;
  for (int id = 0; id < 256; ++id) f.mux->Feed(std::string{static_cast<char>(id), 'a'});
  for (int id = 0; id < 256; ++id) {
    SCOPED_TRACE(id);
    std::shared_ptr<WsStream> stream = f.mux->Open(static_cast<uint8_t>(id));
    // A frame after the program's Open always arrives; a first frame for an
    // id beyond the peer's share was dropped.
    f.mux->Feed(std::string{static_cast<char>(id), 'b'});
    // Within the peer's share both frames are queued, and the first read gives a. Beyond it the
    // first frame was dropped, so b is the first to arrive.
    std::string want = static_cast<size_t>(id) < kMaxPeerStreams ? "a" : "b";
    EXPECT_EQ(ReadSome(*stream), want);
  }
}

TEST(WsMux, ConnectionsOfAPageShareOneBudget) {
  // Room for exactly two frames of 1000 payload bytes, so a third overflows even when it comes in
  // on another connection.
  auto budget = std::make_shared<WsMuxBudget>(2 * (1000 + kFrameOverheadBytes));
  auto writer = [](const base::Context&, std::string) { return base::Result<void>(); };
  auto first = std::make_shared<WsMux>(base::Background(), writer, budget);
  auto second = std::make_shared<WsMux>(base::Background(), writer, budget);
  std::string frame(1001, 'x');
  frame[0] = '\x01';
  first->Feed(frame);
  second->Feed(frame);
  EXPECT_EQ(budget->Held(), 2 * (1000 + kFrameOverheadBytes));
  frame[0] = '\x02';
  second->Feed(frame);  // over the page's budget: that stream fails
  std::shared_ptr<WsStream> over = second->Open(2);
  EXPECT_TRUE(over->Closed());
  char buffer[2000];
  base::Result<size_t> n = over->Read(buffer);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::Is(n.error(), ErrStreamOverflow));
  // Reading gives room back; closing does too.
  EXPECT_EQ(*first->Open(1)->Read(buffer), 1000u);
  // first has just read its 1000 bytes, which makes room on second. Closing second later returns
  // the frame still unread on its stream 1.
  frame[0] = '\x03';
  second->Feed(frame);
  EXPECT_EQ(*second->Open(3)->Read(buffer), 1000u);
  second->Close();
  EXPECT_EQ(budget->Held(), 0u);
}

TEST(WsMux, ManyStreamsOfOnePeerHoldNoMoreThanThePageBudget) {
  // Every stream a peer can name filled to its own limit would be
  // kMaxPeerStreams times kMaxUnreadStreamBytes; the page budget holds.
  auto budget = std::make_shared<WsMuxBudget>();
  auto mux = std::make_shared<WsMux>(
      base::Background(), [](const base::Context&, std::string) { return base::Result<void>(); },
      budget);
  std::string frame(1 << 20, 'x');
  size_t peak = 0;
  for (size_t id = 0; id < 2 * kMaxPeerStreams; ++id) {
    frame[0] = static_cast<char>(id);
    // Short of the stream's own limit: the streams hold their data together.
    for (size_t fed = 0; fed + 2 * frame.size() < kMaxUnreadStreamBytes; fed += frame.size()) {
      mux->Feed(frame);
      peak = std::max(peak, budget->Held());
    }
  }
  EXPECT_LE(peak, kMaxUnreadPageBytes);
  // A frame is turned away only when it does not fit, so the fullest moment lies within one frame
  // of the limit. This lower bound catches a budget that refuses too early.
  EXPECT_GE(peak, kMaxUnreadPageBytes - (frame.size() + kFrameOverheadBytes));
  mux->Close();
  EXPECT_EQ(budget->Held(), 0u);
}

}  // namespace
}  // namespace quoma
