#pragma once
// `Conn`: a full-duplex byte stream with deadlines, and `Listener`, which
// accepts them. TCP (IPv4) is built in; other carriers (WebSocket) adapt to
// the same interface.
//
//   std::unique_ptr<Listener> listener = TRY(ListenTcp("127.0.0.1:0"));
//   std::unique_ptr<Conn> conn = TRY(DialTcp(ctx, listener->Addr(), 3s));
//   TRY(conn->Write("ping"));
//   conn->SetReadDeadline(std::chrono::steady_clock::now() + 1s);
//
// Close wakes a Read or Write blocked on another thread; they then fail with
// ErrNetClosed. Every failure of the system's socket calls wraps ErrNetOp
// (and ErrNetTimeout for a passed deadline), so callers can tell network
// errors from others.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/objstream/msgpack.h"

namespace base {

// Wrapped by every error of a socket operation.
inline const Error& ErrNetOp = Error::Sentinel("network operation error");
// Wrapped (with ErrNetOp) when a deadline or a dial timeout passed.
inline const Error& ErrNetTimeout = Error::Sentinel("i/o timeout");
// Wrapped (with ErrNetOp) by operations on a closed connection or listener.
inline const Error& ErrNetClosed = Error::Sentinel("use of closed network connection");

// No deadline.
inline constexpr std::chrono::steady_clock::time_point kNoConnDeadline{};

class Conn : public ByteSource {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  ~Conn() override = default;
  // Some bytes, or 0 at the end of the stream.
  Result<size_t> Read(char* data, size_t size) override = 0;
  // All the bytes, or an error.
  virtual Result<void> Write(std::string_view bytes) = 0;
  // kNoConnDeadline clears a deadline.
  virtual Result<void> SetDeadline(TimePoint deadline) = 0;
  virtual Result<void> SetReadDeadline(TimePoint deadline) = 0;
  virtual Result<void> SetWriteDeadline(TimePoint deadline) = 0;
  // Idempotent; later calls answer ErrNetClosed.
  virtual Result<void> Close() = 0;
  // Whether WaitReadable can tell when bytes are there: the carrier keeps
  // no buffer of its own that a Read would draw from first.
  virtual bool CanWaitReadable() const { return false; }
  // Waits until a Read would return at once (bytes, the end of the stream,
  // an error or a close), or until `until`: true when it would. Only the
  // thread that reads may call it; where CanWaitReadable is false it
  // answers true at once.
  virtual Result<bool> WaitReadable(TimePoint until) {
    (void)until;
    return true;
  }
  // Read for a reader that waits for bytes only until `until`: some bytes
  // (0 at the end of the stream), or none when nothing came by then. The
  // same caller as WaitReadable; a carrier that can wait in the read
  // itself spares the separate wait.
  virtual Result<std::optional<size_t>> ReadBy(char* data, size_t size, TimePoint until) {
    if (!TRY(WaitReadable(until))) return std::optional<size_t>();
    return std::optional<size_t>(TRY(Read(data, size)));
  }
  // A descriptor that polls readable when a Read would return at once, for
  // a thread that watches many connections; -1 when the carrier has none
  // or keeps bytes of its own.
  virtual int PollFd() const { return -1; }
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // The next connection; ErrNetClosed once the listener is closed. Out of
  // descriptors or memory, a TCP listener waits and tries again
  // (kAcceptRetryFirst doubling up to kAcceptRetryMost) instead of failing
  // on every call while the connection stays queued.
  virtual Result<std::unique_ptr<Conn>> Accept() = 0;
  virtual Result<void> Close() = 0;
  // "host:port", with the port the system chose for port 0.
  virtual std::string Addr() const = 0;
};

// The first wait of a listener that ran out of descriptors, and the most
// it waits between tries.
inline constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(5);
inline constexpr auto kAcceptRetryMost = std::chrono::seconds(1);

// `inner`, whose reads give `prefix` first: bytes read from it already (a
// first request a gate looked at) handed on with the connection.
std::unique_ptr<Conn> NewPrefixedConn(std::string prefix, std::unique_ptr<Conn> inner);

// Bytes one step of CopyStream moves at most.
inline constexpr size_t kCopyChunkBytes = 64u << 10;

// Copies from `src` to `dst` until `src` ends (a read of 0 bytes), at most
// `chunk_bytes` at a time: the bytes copied, or the first read or write
// error. Closing either connection from another thread ends it.
Result<uint64_t> CopyStream(Conn& dst, Conn& src, size_t chunk_bytes = kCopyChunkBytes);

// Dials "host:port" over IPv4 TCP. Fails when `timeout` (0: none) passes or
// the context ends first.
Result<std::unique_ptr<Conn>> DialTcp(const Context& ctx, std::string_view addr,
                                      std::chrono::nanoseconds timeout);
// Listens on "host:port" over IPv4 TCP; an empty host means 127.0.0.1.
Result<std::unique_ptr<Listener>> ListenTcp(std::string_view addr);

// Whether the error is, or wraps, a timeout of the network or of a context.
bool IsNetTimeout(const Error& err);

}  // namespace base
