#pragma once
// `Cipher`: seals datagrams with ChaCha20-Poly1305 under pre-shared 32-byte
// keys, each known by a one-byte key id, and wraps sockets so that their
// readers see only authentic, fresh payloads.
//
//   std::shared_ptr<Cipher> cipher = TRY(Cipher::New(7, key));
//   std::unique_ptr<PacketConn> sealed = cipher->WrapPacketConn(TRY(ListenUdp("127.0.0.1:0")));
//   size_t n = TRY(sealed->ReadFrom(buffer, &from));  // failed or replayed packets are dropped
//
// A sealed packet: version 1, key id, 4-byte nonce prefix of the sending
// wrapper, 8-byte big-endian counter, ciphertext, 16-byte tag; the 14-byte
// header is the associated data and bytes 2 to 13 the nonce. The counter is
// one per process, started at the Unix time in nanoseconds, so a restarted
// sender continues above its earlier packets.
//
// Replay windows of a packet wrapper are kept per sender, a sender being
// its key id and nonce prefix (both in every packet, both covered by the
// tag): a packet captured and re-sent from another address is still a
// replay. At most kMaxReplayWindows senders are remembered; the one heard
// from longest ago is forgotten first.
//
// Lock order: a wrapper's read lock, then its window lock; the key ring's
// lock alone. No lock is held while writing a datagram.
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/graph/packet/conn.h"

namespace morvex::graph::packet {

// Every error of the cipher wraps this.
inline const base::Error& ErrCipher = base::Error::Sentinel("graph: cipher");

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kHeaderBytes = 14;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kOverheadBytes = kHeaderBytes + kTagBytes;
inline constexpr uint8_t kPacketVersion = 1;
// Senders whose replay windows one packet wrapper keeps; each window is 24
// bytes plus its index entry, so a flood of forged senders costs little.
inline constexpr size_t kMaxReplayWindows = 4096;

// The counters accepted from one sender: the highest and the 63 below it.
class ReplayWindow {
 public:
  // Whether `counter` is new: above the highest, or within the 64 below it
  // and not seen. Counter 0 is never accepted.
  bool Accept(uint64_t counter);

 private:
  uint64_t max_ = 0;
  uint64_t bits_ = 0;  // bit i: max_ - i was accepted
  bool inited_ = false;
};

// The 4-byte prefix of one wrapper's nonces, drawn at random.
struct NonceSource {
  std::array<uint8_t, 4> prefix;
  static NonceSource New();
};

// What Open found in a packet.
struct Opened {
  size_t payload_bytes = 0;
  uint64_t counter = 0;
  uint8_t key_id = 0;
  std::array<uint8_t, 4> prefix{};
};

class Cipher : public std::enable_shared_from_this<Cipher> {
 public:
  static base::Result<std::shared_ptr<Cipher>> New(uint8_t send_id, std::span<const uint8_t> key);
  ~Cipher();

  // Adds or replaces the key of `id`; a key of another length than 32
  // bytes is refused and the ring stays as it was.
  base::Result<void> AddKey(uint8_t id, std::span<const uint8_t> key);
  static constexpr size_t Overhead() { return kOverheadBytes; }

  // The packet for `payload`, sealed under the send key.
  base::Result<std::string> Seal(const NonceSource& source, std::string_view payload) const;
  // Opens `packet` into `out` (resized to the payload).
  base::Result<Opened> Open(std::string_view packet, std::string& out) const;
  // Opens `packet` into `out` when it has room for the payload.
  base::Result<Opened> OpenTo(std::string_view packet, std::span<char> out) const;

  std::unique_ptr<PacketConn> WrapPacketConn(std::unique_ptr<PacketConn> conn);
  std::unique_ptr<Conn> WrapConn(std::unique_ptr<Conn> conn);

  // Packets dropped by every wrapper of this cipher.
  std::atomic<int64_t> MetricDropped{0};

 private:
  struct Key;
  Cipher() = default;
  mutable std::shared_mutex mu_;
  std::map<uint8_t, std::shared_ptr<const Key>> keys_;  // guarded by mu_
  uint8_t send_id_ = 0;                                 // guarded by mu_
};

// The replay windows of a packet wrapper, one per sender (key id and nonce
// prefix), at most kMaxReplayWindows.
class ReplayWindows {
 public:
  explicit ReplayWindows(size_t max_windows = kMaxReplayWindows) : max_(max_windows) {}
  bool Accept(const Opened& opened);
  size_t Size() const;

 private:
  using SenderKey = uint64_t;  // key id << 32 | prefix
  struct Entry {
    ReplayWindow window;
    std::list<SenderKey>::iterator age;
  };
  size_t max_;
  mutable std::mutex mu_;
  std::list<SenderKey> ages_;                     // front: heard from most recently; guarded by mu_
  std::unordered_map<SenderKey, Entry> windows_;  // guarded by mu_
};

// The next value of the process-wide nonce counter.
uint64_t NextNonceCounter();

}  // namespace morvex::graph::packet
