// The pump's flush of waiting output when libssh runs the write-will-not-block
// callback inside a write. A real client cannot be made to send its window
// adjustment at the moment a write runs out of room, so these tests put a
// fake at the pump's one write call (its ChannelWrite seam): the fake sends
// what the window takes, and when a write runs out of room with a window
// adjustment queued, handles it as libssh does, growing the window and
// calling the pump's callback, then goes on with the rest of its own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ssh/pump_internal.h"

namespace base::ssh::internal {

class PumpTestPeer {
 public:
  static void SetChannelWrite(Pump& pump, ChannelWrite write) {
    pump.channel_write_ = std::move(write);
  }
  static std::string& Pending(Pump& pump, bool is_stderr) {
    return is_stderr ? pump.pending_err_ : pump.pending_out_;
  }
  // What Service does with the output it took.
  static void FlushOut(Pump& pump, bool is_stderr) {
    pump.FlushOut(Pending(pump, is_stderr), is_stderr);
  }
  // What libssh calls when the client grows the window.
  static void RoomCame(Pump& pump) { (void)Pump::OnWontBlock(nullptr, nullptr, 0, &pump); }
};

namespace {

// The client's end of the channel: the window it grants and what reached
// it on each stream.
struct FakeChannel {
  Pump* pump = nullptr;
  size_t window = 0;
  std::deque<size_t> adjustments;  // sent by the client, handled by the next write out of room
  std::string out, err;
  int depth = 0;                    // writes under way
  int callbacks_inside_writes = 0;  // how many times the callback ran inside one

  int Write(std::string_view bytes, bool is_stderr) {
    ++depth;
    size_t sent = 0;
    while (true) {
      size_t n = std::min(window, bytes.size() - sent);
      (is_stderr ? err : out).append(bytes.substr(sent, n));
      window -= n;
      sent += n;
      if (sent == bytes.size() || adjustments.empty()) break;
      // Out of room: the packets that came are handled inside the write.
      window += adjustments.front();
      adjustments.pop_front();
      ++callbacks_inside_writes;
      PumpTestPeer::RoomCame(*pump);
    }
    --depth;
    return static_cast<int>(sent);
  }
};

// "0,1,2,..." cut to `size` bytes, after `prefix`: every byte's place shows.
std::string Numbered(std::string_view prefix, size_t size) {
  std::string text(prefix);
  for (int i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  text.resize(size);
  return text;
}

TEST(SshPump, OutputFlushedAgainInsideAWriteArrivesOnceAndInOrder) {
  struct Case {
    std::string_view name;
    size_t out_bytes, err_bytes;
    bool flush_err_first;  // which stream's flush the callback interrupts
    size_t window;
    std::vector<size_t> adjustments;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"stdout, room inside its write", 100, 0, false, 30, {50}},
           {"stderr, room inside its write", 0, 100, true, 30, {50}},
           {"stdout, room twice inside its write", 300, 0, false, 10, {40, 40, 40}},
           {"stderr flushed inside stdout's write", 100, 60, false, 20, {50, 30}},
           {"stdout flushed inside stderr's write", 60, 100, true, 20, {50, 30}},
           {"the other stream takes all the room", 100, 200, false, 10, {50, 50}},
       }) {
    SCOPED_TRACE(c.name);
    Connection conn;
    auto waker = std::make_shared<LoopWaker>();
    SessionHandler handler = [](std::shared_ptr<Session>) {};
    // No session: the flushes reach libssh only through the write seam.
    Pump pump(nullptr, conn, handler, waker);
    FakeChannel channel{.pump = &pump, .window = c.window};
    channel.adjustments.assign(c.adjustments.begin(), c.adjustments.end());
    PumpTestPeer::SetChannelWrite(pump, [&](ssh_channel, std::string_view bytes, bool is_stderr) {
      return channel.Write(bytes, is_stderr);
    });
    std::string want_out = Numbered("out:", c.out_bytes);
    std::string want_err = Numbered("err:", c.err_bytes);
    PumpTestPeer::Pending(pump, false) = want_out;
    PumpTestPeer::Pending(pump, true) = want_err;

    PumpTestPeer::FlushOut(pump, c.flush_err_first);
    PumpTestPeer::FlushOut(pump, !c.flush_err_first);
    EXPECT_GT(channel.callbacks_inside_writes, 0);
    EXPECT_TRUE(channel.adjustments.empty());
    // What the window took went out whole: no byte twice, none skipped.
    EXPECT_EQ(want_out.substr(0, channel.out.size()), channel.out);
    EXPECT_EQ(want_err.substr(0, channel.err.size()), channel.err);

    // The client makes room, a little at a time, until all is sent; each
    // time libssh calls the callback outside any write, as the loop's poll
    // does.
    for (int round = 0; round < 100 && !(PumpTestPeer::Pending(pump, false).empty() &&
                                         PumpTestPeer::Pending(pump, true).empty());
         ++round) {
      channel.window += 25;
      PumpTestPeer::RoomCame(pump);
    }
    EXPECT_EQ(channel.depth, 0);
    EXPECT_EQ(channel.out, want_out);
    EXPECT_EQ(channel.err, want_err);
    EXPECT_EQ(PumpTestPeer::Pending(pump, false), "");
    EXPECT_EQ(PumpTestPeer::Pending(pump, true), "");
  }
}

}  // namespace
}  // namespace base::ssh::internal
