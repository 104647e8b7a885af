// The pump's flush of waiting output when libssh runs the write-will-not-block
// callback inside a write. A real client cannot be made to send its window
// adjustment at the moment a write runs out of room, so these tests put a
// fake at the pump's one write call (its ChannelWrite seam): the fake sends
// what the window takes, and when a write runs out of room with a window
// adjustment queued, handles it as libssh does, growing the window and
// calling the pump's callback, then goes on with the rest of its own bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/ssh/pump_internal.h"
#include "base/ssh/session_internal.h"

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

  static void SetChannelRead(Pump& pump, ChannelRead read) { pump.channel_read_ = std::move(read); }
  // The program's side of a started session; the pump keeps the other.
  static std::shared_ptr<Session> StartProgram(Pump& pump) {
    SessionPair pair = MUST(NewServedSessionPair(SessionInfo{}, pump.outbox_));
    pump.peer_ = std::move(pair.peer);
    fcntl(pump.peer_->IoFd(), F_SETFL, fcntl(pump.peer_->IoFd(), F_GETFL) | O_NONBLOCK);
    return std::move(pair.session);
  }
  // The socket buffer between the pump and the program, as the kernel set it.
  static int GrowInputSocket(Pump& pump, int bytes) {
    (void)setsockopt(pump.peer_->IoFd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    int got = 0;
    socklen_t size = sizeof got;
    (void)getsockopt(pump.peer_->IoFd(), SOL_SOCKET, SO_SNDBUF, &got, &size);
    return got;
  }
  static std::string& PendingIn(Pump& pump) { return pump.pending_in_; }
  static size_t& HeldIn(Pump& pump) { return pump.held_in_; }
  static uint64_t CallbacksSeen(const Pump& pump) { return pump.callbacks_seen_; }
  // What libssh calls when the program's descriptor is ready, also inside
  // a write that handles packets.
  static void ProgramReady(Pump& pump) { (void)Pump::OnIoFd(-1, POLLOUT, &pump); }
  // What Service does after the protocol's poll.
  static void MoveData(Pump& pump) { pump.MoveData(); }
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

// A pump without a session: it reaches libssh only through its seams.
struct LonePump {
  Connection conn;
  std::shared_ptr<LoopWaker> waker = std::make_shared<LoopWaker>();
  SessionHandler handler = [](std::shared_ptr<Session>) {};
  Pump pump{nullptr, conn, handler, waker};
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
    LonePump lone;
    Pump& pump = lone.pump;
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

// Client input that libssh holds, read as TakeHeldInput reads it.
struct HeldInput {
  std::string bytes;
  size_t taken = 0;
  int Read(std::span<char> buffer) {
    size_t n = std::min(buffer.size(), bytes.size() - taken);
    std::copy_n(bytes.data() + taken, n, buffer.data());
    taken += n;
    return static_cast<int>(n);
  }
};

// Reads what the program's input has now, without waiting.
void ReadAvailable(const Session& program, std::string& got) {
  char buffer[64 << 10];
  while (true) {
    ssize_t n = recv(program.InputFd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// While input is held, the program's buffer can empty inside a write of
// output, where libssh handles the program's descriptor or input packets:
// the program took all of it at once, or went. No packet of the client's
// comes after that (its window stays shut while libssh holds input), so
// the turn that wrote must take the held input in itself: afterwards the
// buffer is not empty for the loop to poll, or nothing is held any more.
TEST(SshPump, InputStillHeldWhenAWriteEmptiesTheProgramsBufferIsTakenInAtOnce) {
  struct Case {
    std::string_view name;
    bool program_goes;  // else it reads all there is, inside the write
  };
  for (const Case& c :
       {Case{"the program goes", true}, Case{"the program reads all of it", false}}) {
    SCOPED_TRACE(c.name);
    LonePump lone;
    Pump& pump = lone.pump;
    std::shared_ptr<Session> program = PumpTestPeer::StartProgram(pump);
    // One send empties the program's buffer only when the socket can take
    // all of it: a program that reads as fast as input comes.
    if (!c.program_goes &&
        PumpTestPeer::GrowInputSocket(pump, 4 << 20) < static_cast<int>(2 * kMaxPendingInput)) {
      GTEST_SKIP() << "socket buffers here stay below the program's input buffer";
    }
    HeldInput held{.bytes = Numbered("held:", 24 << 20)};
    PumpTestPeer::SetChannelRead(
        pump, [&](ssh_channel, std::span<char> buffer) { return held.Read(buffer); });
    PumpTestPeer::HeldIn(pump) = held.bytes.size();
    std::string got;
    int writes = 0;
    PumpTestPeer::SetChannelWrite(pump, [&](ssh_channel, std::string_view, bool) {
      if (writes++ == 0) {
        if (c.program_goes) {
          (void)program->Close();
        } else {
          ReadAvailable(*program, got);
        }
        PumpTestPeer::ProgramReady(pump);
      }
      return 0;  // the client's window is shut
    });
    PumpTestPeer::Pending(pump, false) = "output";

    // The turn that writes: the socket fills before the write, which
    // empties it.
    PumpTestPeer::MoveData(pump);
    ASSERT_EQ(writes, 1);
    bool loop_polls = !PumpTestPeer::PendingIn(pump).empty();
    EXPECT_TRUE(loop_polls || PumpTestPeer::HeldIn(pump) == 0)
        << PumpTestPeer::HeldIn(pump) << " bytes held with nothing for the loop to poll";
    if (c.program_goes) {
      EXPECT_EQ(held.taken, held.bytes.size());  // the client's window opens again
      continue;
    }
    // The loop's later turns, each once the program's descriptor is ready.
    for (int turn = 0; turn < 1000 && !PumpTestPeer::PendingIn(pump).empty(); ++turn) {
      ReadAvailable(*program, got);
      PumpTestPeer::ProgramReady(pump);
      PumpTestPeer::MoveData(pump);
    }
    ReadAvailable(*program, got);
    EXPECT_TRUE(got == held.bytes) << got.size() << " of " << held.bytes.size() << " bytes";
  }
}

// A program's buffer that empties while input is still held counts as a
// callback that leaves the loop something to do, so that a write on a
// program thread wakes the loop for it.
TEST(SshPump, AProgramBufferEmptiedWithInputHeldTellsTheLoopToLook) {
  struct Case {
    std::string_view name;
    size_t held;
    bool socket_full;  // the program's buffer does not empty
    bool counted;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"emptied, input held", 100, false, true},
           {"emptied, nothing held", 0, false, false},
           {"not emptied, input held", 100, true, false},
       }) {
    SCOPED_TRACE(c.name);
    LonePump lone;
    Pump& pump = lone.pump;
    std::shared_ptr<Session> program = PumpTestPeer::StartProgram(pump);
    PumpTestPeer::PendingIn(pump) = "typed";
    if (c.socket_full) PumpTestPeer::PendingIn(pump) = Numbered("in:", 8 << 20);
    PumpTestPeer::HeldIn(pump) = c.held;
    uint64_t before = PumpTestPeer::CallbacksSeen(pump);
    PumpTestPeer::ProgramReady(pump);
    EXPECT_EQ(PumpTestPeer::PendingIn(pump).empty(), !c.socket_full);
    EXPECT_EQ(PumpTestPeer::CallbacksSeen(pump) != before, c.counted);
  }
}

// A loop turn over stand-in pumps: each answers its verdict, and one may
// throw from its service or its leaving.
struct TurnPump {
  int id = 0;
  Pump::Verdict verdict = Pump::Verdict::kKeep;
  bool service_throws = false;
  bool leave_throws = false;
  int served = 0;
  int left = 0;
};

TEST(SshLoopTurn, WhatAServiceOrALeaveThrowsLeavesOnlyThePumpsNotYetLeft) {
  using V = Pump::Verdict;
  struct Case {
    const char* name;
    std::vector<V> verdicts;
    int throws_in_service = -1;  // index
    int throws_in_leave = -1;
    std::vector<int> remaining;  // ids left in the list, in order
  };
  const Case cases[] = {
      {"no throw: the kept in order",
       {V::kKeep, V::kHangUp, V::kKeep, V::kFinished},
       -1,
       -1,
       {0, 2}},
      {"a service throws after a pump left",
       {V::kKeep, V::kHangUp, V::kKeep, V::kKeep, V::kKeep},
       3,
       -1,
       {0, 2, 3, 4}},
      {"the first service throws", {V::kHangUp, V::kKeep}, 0, -1, {0, 1}},
      {"a leave throws: that pump counts as left", {V::kKeep, V::kHangUp, V::kKeep}, -1, 1, {0, 2}},
      {"every pump left before the throw", {V::kHangUp, V::kFinished, V::kKeep}, 2, -1, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<TurnPump> owned;
    std::vector<TurnPump*> pumps;
    for (size_t i = 0; i < c.verdicts.size(); ++i) {
      owned.push_back({.id = static_cast<int>(i),
                       .verdict = c.verdicts[i],
                       .service_throws = static_cast<int>(i) == c.throws_in_service,
                       .leave_throws = static_cast<int>(i) == c.throws_in_leave});
      pumps.push_back(&owned.back());
    }
    bool threw = false;
    try {
      loop_detail::ServeEach(
          pumps,
          [](TurnPump* p, size_t) {
            ++p->served;
            if (p->service_throws) throw std::runtime_error("service");
            return p->verdict;
          },
          [](TurnPump* p, V) {
            ++p->left;
            if (p->leave_throws) throw std::runtime_error("leave");
          });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws_in_service >= 0 || c.throws_in_leave >= 0);
    std::vector<int> remaining;
    for (TurnPump* p : pumps) remaining.push_back(p->id);
    EXPECT_EQ(remaining, c.remaining);
    // What remains is handed back once more by the caller: none of it left
    // already, and every pump that left is out of the list.
    for (const TurnPump& p : owned) {
      bool listed = std::find(remaining.begin(), remaining.end(), p.id) != remaining.end();
      EXPECT_EQ(p.left, listed ? 0 : 1) << "pump " << p.id;
      EXPECT_LE(p.served, 1) << "pump " << p.id;
    }
  }
}

}  // namespace
}  // namespace base::ssh::internal
