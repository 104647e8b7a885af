/*
 * Checks the cipher at three levels: Seal and Open on bare packets, the replay windows on
 * hand-made counters, and whole wrapped sockets, first over an in-memory fake and then over
 * loopback UDP. The fake hands queued datagrams to a wrapper, and what the wrapper returns,
 * together with the growth of MetricDropped, shows which packets were let through. Plain UDP
 * sockets are tested for order, senders, deadlines and closing, and a Python peer confirms the
 * packet format from outside. The nonce counter is shared by the whole process, so the tests
 * compare counters with each other or with the clock, not with fixed values.
 */
#include "morvex/pkg/graph/packet/cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"

namespace morvex::graph::packet {
namespace cipher_test {

// Repeating one byte lets two ciphers share a key by naming the same fill, and differ by naming
// another.
std::vector<uint8_t> Key(uint8_t fill) { return std::vector<uint8_t>(kKeyBytes, fill); }

std::shared_ptr<Cipher> NewCipher(uint8_t id = 7, uint8_t fill = 0x42) {
  base::Result<std::shared_ptr<Cipher>> cipher = Cipher::New(id, Key(fill));
  EXPECT_TRUE(cipher.ok());
  return *cipher;
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes two digits at a time, so a lone last character is ignored: "6869" and a newline give the
// two bytes of "hi", the newline having no partner.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// A packet socket fed by the test: each read takes the next queued
// datagram with its sender, writes are kept.
class FakePacketConn final : public PacketConn {
 public:
  // In the queue `from` is the sender; in the list of writes the same field holds the destination.
  struct Datagram {
    std::string bytes, from;
  };
  explicit FakePacketConn(std::vector<Datagram>* queue, std::vector<Datagram>* sent)
      : queue_(queue), sent_(sent) {}
  // Writes through `from` without testing it; the wrapper passes a string of its own even when its
  // caller gives null.
  base::Result<size_t> ReadFrom(std::span<char> buffer, std::string* from) override {
    // An empty queue must be an error: the wrapper reads on after each dropped packet and would
    // otherwise never return.
    if (queue_->empty()) return base::Error(ErrTimeout);
    Datagram d = queue_->front();
    queue_->erase(queue_->begin());
    // Cuts an oversized datagram to the buffer, as the PacketConn contract says.
    size_t n = std::min(buffer.size(), d.bytes.size());
    std::copy_n(d.bytes.data(), n, buffer.data());
    *from = d.from;
    return n;
  }
  base::Result<size_t> WriteTo(std::string_view payload, std::string_view to) override {
    sent_->push_back({std::string(payload), std::string(to)});
    return payload.size();
  }
  void Close() override {}
  std::string LocalAddr() const override { return "fake:0"; }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}

 private:
  // Both vectors belong to the test and must outlive the socket.
  std::vector<Datagram>* queue_;
  std::vector<Datagram>* sent_;
};

// What a wrapped fake socket delivers from the queued datagrams.
std::vector<std::string> Deliver(const std::shared_ptr<Cipher>& cipher,
                                 std::vector<FakePacketConn::Datagram> queue) {
  // Declared before the wrapper, and so destroyed after it, because the fake inside points to
  // `sent` and `queue`.
  std::vector<FakePacketConn::Datagram> sent;
  std::unique_ptr<PacketConn> conn =
      cipher->WrapPacketConn(std::make_unique<FakePacketConn>(&queue, &sent));
  std::vector<std::string> out;
  std::array<char, 256> buffer;
  // One delivered payload per turn; dropped packets are skipped inside ReadFrom, and the fake's
  // timeout on an empty queue ends the loop.
  while (true) {
    std::string from;
    base::Result<size_t> n = conn->ReadFrom(buffer, &from);
    if (!n.ok()) break;
    out.emplace_back(buffer.data(), *n);
  }
  return out;
}

TEST(GraphCipher, PacketsBelowTheOverheadOrMalformedAreDropped) {
  std::shared_ptr<Cipher> cipher = NewCipher();
  NonceSource source = NonceSource::New();
  std::string empty = *cipher->Seal(source, "");
  // 14 header bytes and 16 tag bytes around no ciphertext: the smallest packet that can open.
  ASSERT_EQ(empty.size(), 30u);
  std::string hello = *cipher->Seal(source, "hello");
  std::string version2 = hello;
  // Byte 0 is the version and byte 1 the key id. The ring holds key 7 alone, so id 9 finds
  // nothing.
  version2[0] = 2;
  std::string other_key = hello;
  other_key[1] = 9;
  // Loses the last byte of the tag while staying above the 30-byte minimum: 34 bytes are left of
  // 35.
  std::string cut = hello.substr(0, hello.size() - 1);
  struct Case {
    std::string name, packet;
    bool delivered;
  };
  for (const Case& c : std::vector<Case>{{"29 bytes", empty.substr(0, 29), false},
                                         {"30 bytes", empty, true},
                                         {"version 2", version2, false},
                                         {"unknown key id", other_key, false},
                                         {"cut short", cut, false},
                                         {"whole", hello, true}}) {
    SCOPED_TRACE(c.name);
    // The metric adds up over the cipher's life, so each case looks at the difference.
    int64_t before = cipher->MetricDropped.load();
    // Each call wraps a new socket with empty replay windows, so no case can fail as a replay of
    // an earlier one.
    std::vector<std::string> got = Deliver(cipher, {{c.packet, "peer:1"}});
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(cipher->MetricDropped.load() - before, c.delivered ? 0 : 1);
  }
  std::string out;
  base::Result<Opened> version = cipher->Open(version2, out);
  ASSERT_FALSE(version.ok());
  EXPECT_TRUE(base::Is(version.error(), ErrCipher));
  EXPECT_EQ(version.error().Message(), "graph: cipher: version 2");
  EXPECT_EQ(cipher->Open(other_key, out).error().Message(), "graph: cipher: unknown key 9");
  EXPECT_EQ(cipher->Open(empty.substr(0, 29), out).error().Message(),
            "graph: cipher: short packet");
}

// Covers the 14 header bytes as well as ciphertext and tag: 7 payload bytes make a 37-byte packet,
// hence 296 flips. A flip in the version or key id may be refused on those grounds instead of by
// the tag; either way the error wraps ErrCipher.
TEST(GraphCipher, FlippingAnyBitFailsTheTag) {
  std::shared_ptr<Cipher> cipher = NewCipher();
  std::string packet = *cipher->Seal(NonceSource::New(), "payload");
  std::string out;
  // Leaves "payload" in `out`, so the first failed Open below has to clear it for the emptiness
  // check to hold.
  ASSERT_TRUE(cipher->Open(packet, out).ok());
  EXPECT_EQ(out, "payload");
  for (size_t byte = 0; byte < packet.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = packet;
      flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
      base::Result<Opened> opened = cipher->Open(flipped, out);
      ASSERT_FALSE(opened.ok()) << byte << ":" << bit;
      EXPECT_TRUE(base::Is(opened.error(), ErrCipher));
      EXPECT_TRUE(out.empty());  // nothing unauthenticated comes out
    }
  }
}

TEST(GraphCipher, ReplaysAreDroppedAlsoFromAnotherAddress) {
  std::shared_ptr<Cipher> cipher = NewCipher();
  NonceSource source = NonceSource::New();
  std::string a = *cipher->Seal(source, "a");
  std::string b = *cipher->Seal(source, "b");
  // The first `a` is delivered; its copies from the same port, another port and another host are
  // all dropped, which makes three. `b` arrives from a new address yet passes, since its sender is
  // known by key id and prefix and its counter is higher.
  std::vector<std::string> got = Deliver(cipher, {{a, "127.0.0.1:1000"},
                                                  {a, "127.0.0.1:1000"},
                                                  {a, "127.0.0.1:2000"},
                                                  {b, "127.0.0.1:2000"},
                                                  {a, "10.0.0.1:1000"}});
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cipher->MetricDropped.load(), 3);
}

TEST(GraphCipher, TwoSendersWithTheSameCounterAreBothAccepted) {
  ReplayWindows windows;
  // The three differ from each other in prefix or key id, so counter 100 is new in three separate
  // windows; only the repeat of `first` meets a window that has seen it.
  Opened first{.counter = 100, .key_id = 1, .prefix = {1, 2, 3, 4}};
  Opened second{.counter = 100, .key_id = 1, .prefix = {4, 3, 2, 1}};
  Opened other_key{.counter = 100, .key_id = 2, .prefix = {1, 2, 3, 4}};
  EXPECT_TRUE(windows.Accept(first));
  EXPECT_TRUE(windows.Accept(second));
  EXPECT_TRUE(windows.Accept(other_key));
  EXPECT_FALSE(windows.Accept(first));
  EXPECT_EQ(windows.Size(), 3u);
}

TEST(GraphCipher, ReplayWindowKeepsTheLast64Counters) {
  struct Step {
    uint64_t counter;
    bool accepted;
  };
  // With 1000 highest, 937 is 63 below and fits while 936 is 64 below and does not. Accepting 1001
  // moves the edge, so 937 is now refused as too old and 938 is the lowest allowed. The jump to
  // 1200 leaves everything earlier behind: 1137 is 63 below and new, 1136 and 1001 are out of
  // range.
  std::vector<Step> steps{{0, false},   {1000, true}, {1000, false}, {937, true},  {936, false},
                          {999, true},  {999, false}, {1001, true},  {937, false}, {938, true},
                          {1200, true}, {1137, true}, {1136, false}, {1001, false}};
  ReplayWindow window;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.counter);
    EXPECT_EQ(window.Accept(s.counter), s.accepted);
  }
}

TEST(GraphCipher, TheOldestSenderIsForgottenFirst) {
  ReplayWindows windows(2);
  // The unnamed prefix bytes are zero and the key id stays 0, so the first prefix byte alone tells
  // the senders apart.
  Opened a{.counter = 5, .prefix = {1}}, b{.counter = 5, .prefix = {2}},
      c{.counter = 5, .prefix = {3}};
  EXPECT_TRUE(windows.Accept(a));
  EXPECT_TRUE(windows.Accept(b));
  a.counter = 6;
  EXPECT_TRUE(windows.Accept(a));  // a is now the most recent
  EXPECT_TRUE(windows.Accept(c));  // b goes
  EXPECT_EQ(windows.Size(), 2u);
  // Counter 6 was accepted above. Had `a` been the one forgotten, a new window would take 6 again,
  // so the refusal proves that its window survived.
  a.counter = 6;
  EXPECT_FALSE(windows.Accept(a));  // a's window stayed
}

TEST(GraphCipher, CountersStartAtTheTimeAndNeverRepeat) {
  uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  // Two ciphers, each shared by two threads, show that counters are unique across the process and
  // not just within one cipher.
  std::shared_ptr<Cipher> one = NewCipher(1), two = NewCipher(2);
  std::set<uint64_t> seen;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      std::shared_ptr<Cipher> cipher = t % 2 ? one : two;
      NonceSource source = NonceSource::New();
      for (int i = 0; i < 200; ++i) {
        std::string packet = *cipher->Seal(source, "x");
        std::string out;
        base::Result<Opened> opened = cipher->Open(packet, out);
        // A failed ASSERT returns from this lambda only and ends one thread; the total of 800
        // checked after the joins would then be missed too.
        ASSERT_TRUE(opened.ok());
        // Locked only around the set, so that sealing and opening really run side by side.
        std::lock_guard lock(mu);
        EXPECT_TRUE(seen.insert(opened->counter).second);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen.size(), 800u);
  // The process's counter started at its start time, which is before now.
  EXPECT_GT(*seen.begin(), now - uint64_t{3600} * 1'000'000'000);
  // A sender restarted now counts from now, above every earlier packet.
  ReplayWindow window;
  EXPECT_TRUE(window.Accept(*seen.rbegin()));
  // One millisecond above the larger of the clock reading and the last counter stands for the
  // restarted sender.
  EXPECT_TRUE(window.Accept(std::max(now, *seen.rbegin()) + 1'000'000));
}

TEST(GraphCipher, AddKeyRefusesOtherLengths) {
  std::shared_ptr<Cipher> cipher = NewCipher(3);
  // Sealed before the refused AddKey and opened after it, which would fail if the 16-byte key had
  // replaced key 3.
  std::string packet = *cipher->Seal(NonceSource::New(), "kept");
  base::Result<void> added = cipher->AddKey(3, std::vector<uint8_t>(16, 1));
  ASSERT_FALSE(added.ok());
  EXPECT_TRUE(base::Is(added.error(), ErrCipher));
  EXPECT_EQ(added.error().Message(), "graph: cipher: key 3 must be 32 bytes, got 16");
  std::string out;
  EXPECT_TRUE(cipher->Open(packet, out).ok());  // the ring is unchanged
  EXPECT_FALSE(Cipher::New(1, std::vector<uint8_t>(31, 0)).ok());

  // A second key opens its own packets beside the first.
  std::shared_ptr<Cipher> other = NewCipher(4, 0x11);
  // Same id and same bytes as the send key of `other`, so the ring can open what that cipher
  // seals.
  ASSERT_TRUE(cipher->AddKey(4, Key(0x11)).ok());
  EXPECT_TRUE(cipher->Open(*other->Seal(NonceSource::New(), "four"), out).ok());
  EXPECT_EQ(out, "four");
  EXPECT_EQ(Cipher::Overhead(), 30u);
}

TEST(GraphCipher, SealedUdpRoundTripOnLoopback) {
  std::shared_ptr<Cipher> cipher = NewCipher();
  base::Result<std::unique_ptr<PacketConn>> raw = ListenUdp("127.0.0.1:0");
  ASSERT_TRUE(raw.ok()) << raw.error().Message();
  // Port 0 lets the system choose, so the real address has to be read, and before the socket is
  // moved into the wrapper.
  std::string address = (*raw)->LocalAddr();
  std::unique_ptr<PacketConn> listener = cipher->WrapPacketConn(std::move(*raw));
  base::Result<std::unique_ptr<Conn>> dialed = DialUdp(address);
  ASSERT_TRUE(dialed.ok());
  std::unique_ptr<Conn> sink = cipher->WrapConn(std::move(*dialed));

  // A plain datagram from another socket is dropped; the sealed one arrives.
  std::unique_ptr<Conn> plain = *DialUdp(address);
  // At 45 bytes it is longer than the 30-byte minimum, but its first byte is the letter n, which
  // is not version 1.
  ASSERT_TRUE(plain->Write("not sealed, long enough to look like a packet").ok());
  ASSERT_TRUE(sink->Write("ping").ok());
  std::array<char, 64> buffer;
  std::string from;
  // Bounds the wait, so a lost datagram fails the test instead of hanging it.
  listener->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // One call covers both datagrams: the wrapper drops the plain one, counts it and reads on to the
  // sealed one.
  base::Result<size_t> n = listener->ReadFrom(buffer, &from);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(std::string(buffer.data(), *n), "ping");
  EXPECT_EQ(from, sink->LocalAddr());
  EXPECT_EQ(cipher->MetricDropped.load(), 1);

  // The answer goes back sealed over the listener.
  ASSERT_TRUE(listener->WriteTo("pong", from).ok());
  sink->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  n = sink->Read(buffer);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(std::string(buffer.data(), *n), "pong");

  // Deadlines and Close end blocked reads.
  listener->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  EXPECT_TRUE(base::Is(listener->ReadFrom(buffer, &from).error(), ErrTimeout));
  // The 20 ms deadline has passed by now and would end the next read with ErrTimeout before Close
  // could.
  listener->SetReadDeadline(kNoDeadline);
  // Close may run before or during the read; both orders must give ErrClosed.
  std::thread closer([&] { listener->Close(); });
  EXPECT_TRUE(base::Is(listener->ReadFrom(buffer, &from).error(), ErrClosed));
  closer.join();
}

// Each thread seals and opens with contexts it keeps: a failed open, a
// packet of another key or length before it leaves nothing behind.
TEST(GraphCipher, EachPacketOpensAloneWhateverCameBefore) {
  std::shared_ptr<Cipher> cipher = NewCipher(7, 0x42);
  ASSERT_TRUE(cipher->AddKey(8, Key(0x24)).ok());
  std::shared_ptr<Cipher> other = NewCipher(8, 0x24);
  // One prefix serves both ciphers here; the process-wide counter still gives each packet a nonce
  // of its own.
  NonceSource source = NonceSource::New();
  std::string long_one = *cipher->Seal(source, std::string(300, 'a'));
  std::string short_one = *other->Seal(source, "b");
  std::string forged = long_one;
  // Byte 20 lies in the ciphertext, which starts at 14, so version and key id stay valid and the
  // failure comes from the tag.
  forged[20] = static_cast<char>(forged[20] ^ 1);
  struct Case {
    const std::string* packet;
    const char* want;  // null: refused
  };
  // The cases keep pointers into this string, so it must live as long as they do.
  std::string a300(300, 'a');
  // The order puts a forged packet before both a long and a short one, and switches between key 7
  // with 330-byte packets and key 8 with 31-byte ones.
  std::vector<Case> cases{{&forged, nullptr}, {&long_one, a300.c_str()}, {&short_one, "b"},
                          {&forged, nullptr}, {&short_one, "b"},         {&long_one, a300.c_str()},
                          {&short_one, "b"},  {&forged, nullptr}};
  auto run = [&](int thread) {
    for (int round = 0; round < 20; ++round) {
      for (const Case& c : cases) {
        std::string out;
        // Open itself keeps no replay window, so the same packets can be opened again in every
        // round and thread.
        base::Result<Opened> opened = cipher->Open(*c.packet, out);
        if (!c.want) {
          EXPECT_FALSE(opened.ok()) << thread;
          continue;
        }
        EXPECT_TRUE(opened.ok()) << thread;
        EXPECT_EQ(out, c.want) << thread;
      }
      // Sealing between opens, under another key on the same thread.
      std::string out;
      EXPECT_TRUE(cipher->Open(*other->Seal(source, "again"), out).ok());
      EXPECT_EQ(out, "again");
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(run, t);
  // The main thread takes part as well; it has already sealed packets, unlike the new threads.
  run(3);
  for (std::thread& t : threads) t.join();
}

// A read tries the socket before waiting: datagrams already queued come at
// once, in order, each with its own sender; a passed deadline or a closed
// socket still wins over a waiting datagram, for reads and for writes.
TEST(GraphUdp, QueuedDatagramsComeWithTheirSendersAndDeadlinesStillWin) {
  std::unique_ptr<PacketConn> listener = *ListenUdp("127.0.0.1:0");
  std::unique_ptr<Conn> a = *DialUdp(listener->LocalAddr());
  std::unique_ptr<Conn> b = *DialUdp(listener->LocalAddr());
  // The two senders are interleaved, so a sender address carried over from the previous read would
  // show up as a mismatch.
  std::vector<std::pair<Conn*, std::string>> sent{
      {a.get(), "a1"}, {b.get(), "b1"}, {b.get(), "b2"}, {a.get(), "a2"}, {b.get(), "b3"}};
  for (const auto& [conn, text] : sent) ASSERT_TRUE(conn->Write(text).ok());
  std::array<char, 64> buffer;
  listener->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  for (const auto& [conn, text] : sent) {
    std::string from;
    base::Result<size_t> n = listener->ReadFrom(buffer, &from);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    EXPECT_EQ(std::string(buffer.data(), *n), text);
    EXPECT_EQ(from, conn->LocalAddr());
  }

  ASSERT_TRUE(a->Write("late").ok());
  // A deadline already in the past must win although "late" has been sent to the socket.
  listener->SetReadDeadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
  std::string from;
  EXPECT_TRUE(base::Is(listener->ReadFrom(buffer, &from).error(), ErrTimeout));
  listener->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // The timed-out read did not consume the datagram, so it is still there. A null `from` means
  // that the caller does not want the sender.
  base::Result<size_t> n = listener->ReadFrom(buffer, nullptr);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer.data(), *n), "late");

  a->SetWriteDeadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
  EXPECT_TRUE(base::Is(a->Write("too late").error(), ErrTimeout));
  // Leaves a datagram unread, so that the next read shows Close winning over waiting data.
  ASSERT_TRUE(b->Write("before close").ok());
  listener->Close();
  EXPECT_TRUE(base::Is(listener->ReadFrom(buffer, &from).error(), ErrClosed));
  b->Close();
  EXPECT_TRUE(base::Is(b->Write("after close").error(), ErrClosed));
}

// Debian's python3-cryptography is the independent peer: it opens what we
// seal (header as associated data) and seals what we must accept.
TEST(GraphCipher, PythonCryptographyAgrees) {
  std::shared_ptr<Cipher> cipher = NewCipher(5, 0x5a);
  // The key goes to the script as 32 bytes of 0x5a, matching this cipher's fill.
  std::string packet = *cipher->Seal(NonceSource::New(), "from c++");
  std::string script = base::SourceFileDir(__FILE__, "morvex") + "/py/cipher_peer.py";
  base::ProgramResult run = base::RunProgram(
      {"/usr/bin/python3", script, Hex(std::string(kKeyBytes, '\x5a')), Hex(packet)},
      {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.err;
  // The script's output is read as two parts: the text it opened up to the first newline, then its
  // own sealed packet in hex.
  std::string first_line = run.out.substr(0, run.out.find('\n'));
  EXPECT_EQ(first_line, "from c++");
  std::string sealed = Unhex(run.out.substr(run.out.find('\n') + 1, std::string::npos));
  std::string out;
  base::Result<Opened> opened = cipher->Open(sealed, out);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(out, "from python");
  // The peer's packet must name key 5, the one key in this ring.
  EXPECT_EQ(opened->key_id, 5);
}

}  // namespace cipher_test
}  // namespace morvex::graph::packet
