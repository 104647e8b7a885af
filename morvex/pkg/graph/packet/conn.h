#pragma once
// Datagram sockets of the network graph: `PacketConn` (one socket that
// receives from and answers many peers) and `Conn` (a socket connected to
// one peer), with UDP implementations. Every read and write is one whole
// datagram; addresses are "ip:port" texts.
//
//   std::unique_ptr<PacketConn> listener = TRY(ListenUdp("127.0.0.1:0"));
//   std::unique_ptr<Conn> sink = TRY(DialUdp(listener->LocalAddr()));
//   TRY(sink->Write("hello"));
//   std::string from;
//   std::array<char, 1500> buffer;
//   size_t n = TRY(listener->ReadFrom(buffer, &from));
//
// A read blocks until a datagram arrives, the read deadline passes
// (ErrTimeout) or the socket is closed (ErrClosed); Close may be called from
// any thread and wakes a blocked read. Reads of one socket are serialised
// by the caller; writes may run beside them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace morvex::graph::packet {

inline const base::Error& ErrTimeout = base::Error::Sentinel("graph: i/o timeout");
inline const base::Error& ErrClosed = base::Error::Sentinel("graph: use of closed connection");

using Deadline = std::chrono::steady_clock::time_point;
// No deadline.
inline constexpr Deadline kNoDeadline = Deadline::max();

// The largest UDP payload; a read never needs a bigger buffer.
inline constexpr size_t kMaxDatagramBytes = 65507;

class PacketConn {
 public:
  virtual ~PacketConn() = default;
  // One datagram, cut to the buffer's size; `from` gets the sender.
  virtual base::Result<size_t> ReadFrom(std::span<char> buffer, std::string* from) = 0;
  virtual base::Result<size_t> WriteTo(std::string_view payload, std::string_view to) = 0;
  virtual void Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual void SetDeadline(Deadline deadline) {
    SetReadDeadline(deadline);
    SetWriteDeadline(deadline);
  }
  virtual void SetReadDeadline(Deadline deadline) = 0;
  virtual void SetWriteDeadline(Deadline deadline) = 0;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
  virtual base::Result<size_t> Write(std::string_view payload) = 0;
  virtual void Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  virtual void SetDeadline(Deadline deadline) {
    SetReadDeadline(deadline);
    SetWriteDeadline(deadline);
  }
  virtual void SetReadDeadline(Deadline deadline) = 0;
  virtual void SetWriteDeadline(Deadline deadline) = 0;
};

// A UDP socket bound to `address` ("host:port", port 0 for any).
base::Result<std::unique_ptr<PacketConn>> ListenUdp(std::string_view address);
// A UDP socket connected to `address`, bound to `local` ("host:port"),
// or to any local port when it is empty.
base::Result<std::unique_ptr<Conn>> DialUdp(std::string_view address, std::string_view local = {});

}  // namespace morvex::graph::packet
