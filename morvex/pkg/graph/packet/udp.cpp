// UDP sockets on Asio. A read or write is tried at once on the
// non-blocking socket; only when it would block does it wait in poll() on
// the socket and on an event descriptor that Close signals, so a read
// blocked on another thread ends at once. The socket itself is closed only
// when the object goes.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <mutex>

#include "base/format/format.h"
#include "base/http/host_port.h"
#include "morvex/pkg/graph/packet/conn.h"

namespace morvex::graph::packet {
namespace udp_detail {

namespace asio = boost::asio;
using asio::ip::udp;

base::Result<udp::endpoint> Resolve(std::string_view address) {
  auto [host, port] = TRY(base::http::SplitHostPort(address));
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  asio::ip::address ip = asio::ip::make_address(host, ec);
  if (ec) return base::Errorf("graph: udp address %s: %s", address, ec.message());
  return udp::endpoint(ip, port);
}

std::string Text(const udp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) {
    return base::Sprintf("[%s]:%d", endpoint.address().to_string(), endpoint.port());
  }
  return base::Sprintf("%s:%d", endpoint.address().to_string(), endpoint.port());
}

// The socket, its wake-up descriptor and deadlines shared by both kinds.
class Socket {
 public:
  Socket() : socket_(io_) { wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  ~Socket() {
    if (wake_ >= 0) close(wake_);
  }

  base::Result<void> Open(const udp::endpoint& local) {
    if (wake_ < 0) return base::Errorf("graph: udp: eventfd: %s", std::strerror(errno));
    boost::system::error_code ec;
    socket_.open(local.protocol(), ec);
    if (!ec) socket_.bind(local, ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) return base::Errorf("graph: udp listen %s: %s", Text(local), ec.message());
    return {};
  }

  base::Result<void> Connect(const udp::endpoint& remote) {
    boost::system::error_code ec;
    socket_.connect(remote, ec);
    if (ec) return base::Errorf("graph: udp dial %s: %s", Text(remote), ec.message());
    return {};
  }

  // ErrClosed once closed, ErrTimeout past the deadline: checked before
  // every attempt, so a closed or late socket neither reads nor writes.
  base::Result<void> Usable(bool write, int* timeout_ms) const {
    if (closed_.load(std::memory_order_acquire)) return base::Error(ErrClosed);
    Deadline deadline = write ? write_deadline_.load() : read_deadline_.load();
    *timeout_ms = -1;
    if (deadline != kNoDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::Error(ErrTimeout);
      *timeout_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000));
    }
    return {};
  }

  // Waits until the socket is readable (or writable), closed or past the
  // deadline.
  base::Result<void> Wait(bool write) {
    while (true) {
      int timeout_ms = -1;
      TRY(Usable(write, &timeout_ms));
      pollfd fds[2] = {{socket_.native_handle(), static_cast<short>(write ? POLLOUT : POLLIN), 0},
                       {wake_, POLLIN, 0}};
      int ready = poll(fds, 2, timeout_ms);
      if (ready < 0 && errno != EINTR) {
        return base::Errorf("graph: udp poll: %s", std::strerror(errno));
      }
      if (fds[1].revents) return base::Error(ErrClosed);
      if (ready > 0 && fds[0].revents) return {};
    }
  }

  base::Result<size_t> Receive(std::span<char> buffer, udp::endpoint* from) {
    while (true) {
      int timeout_ms = -1;
      TRY(Usable(false, &timeout_ms));
      boost::system::error_code ec;
      size_t n =
          from ? socket_.receive_from(asio::buffer(buffer.data(), buffer.size()), *from, 0, ec)
               : socket_.receive(asio::buffer(buffer.data(), buffer.size()), 0, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        TRY(Wait(false));
        continue;
      }
      // A connected socket hears of an earlier datagram's refusal here;
      // reading goes on.
      if (ec == asio::error::connection_refused) continue;
      if (ec) return base::Errorf("graph: udp read: %s", ec.message());
      return n;
    }
  }

  base::Result<size_t> Send(std::string_view payload, const udp::endpoint* to) {
    while (true) {
      int timeout_ms = -1;
      TRY(Usable(true, &timeout_ms));
      boost::system::error_code ec;
      size_t n = to ? socket_.send_to(asio::buffer(payload.data(), payload.size()), *to, 0, ec)
                    : socket_.send(asio::buffer(payload.data(), payload.size()), 0, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        TRY(Wait(true));
        continue;
      }
      if (ec) return base::Errorf("graph: udp write: %s", ec.message());
      return n;
    }
  }

  void Close() {
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof(one));
  }

  std::string Local() const {
    boost::system::error_code ec;
    udp::endpoint endpoint = socket_.local_endpoint(ec);
    return ec ? "" : Text(endpoint);
  }
  std::string Remote() const {
    boost::system::error_code ec;
    udp::endpoint endpoint = socket_.remote_endpoint(ec);
    return ec ? "" : Text(endpoint);
  }

  std::atomic<Deadline> read_deadline_{kNoDeadline};
  std::atomic<Deadline> write_deadline_{kNoDeadline};

 private:
  asio::io_context io_;  // owns no work: the socket is used synchronously
  udp::socket socket_;
  int wake_ = -1;
  std::atomic<bool> closed_{false};
};

class UdpPacketConn final : public PacketConn {
 public:
  base::Result<size_t> ReadFrom(std::span<char> buffer, std::string* from) override {
    udp::endpoint sender;
    size_t n = TRY(socket.Receive(buffer, &sender));
    if (from) {
      // Peers send many datagrams from one address: its text is made once.
      if (sender != last_sender_ || last_text_.empty()) {
        last_sender_ = sender;
        last_text_ = Text(sender);
      }
      *from = last_text_;
    }
    return n;
  }
  base::Result<size_t> WriteTo(std::string_view payload, std::string_view to) override {
    udp::endpoint target = TRY(Resolve(to));
    return socket.Send(payload, &target);
  }
  void Close() override { socket.Close(); }
  std::string LocalAddr() const override { return socket.Local(); }
  void SetReadDeadline(Deadline deadline) override { socket.read_deadline_ = deadline; }
  void SetWriteDeadline(Deadline deadline) override { socket.write_deadline_ = deadline; }

  Socket socket;

 private:
  // The sender of the last datagram with its text; reads are serialised.
  udp::endpoint last_sender_;
  std::string last_text_;
};

class UdpConn final : public Conn {
 public:
  base::Result<size_t> Read(std::span<char> buffer) override {
    return socket.Receive(buffer, nullptr);
  }
  base::Result<size_t> Write(std::string_view payload) override {
    return socket.Send(payload, nullptr);
  }
  void Close() override { socket.Close(); }
  std::string LocalAddr() const override { return socket.Local(); }
  std::string RemoteAddr() const override { return socket.Remote(); }
  void SetReadDeadline(Deadline deadline) override { socket.read_deadline_ = deadline; }
  void SetWriteDeadline(Deadline deadline) override { socket.write_deadline_ = deadline; }

  Socket socket;
};

}  // namespace udp_detail

base::Result<std::unique_ptr<PacketConn>> ListenUdp(std::string_view address) {
  udp_detail::udp::endpoint local = TRY(udp_detail::Resolve(address));
  auto conn = std::make_unique<udp_detail::UdpPacketConn>();
  TRY(conn->socket.Open(local));
  return std::unique_ptr<PacketConn>(std::move(conn));
}

base::Result<std::unique_ptr<Conn>> DialUdp(std::string_view address, std::string_view local_addr) {
  udp_detail::udp::endpoint remote = TRY(udp_detail::Resolve(address));
  udp_detail::udp::endpoint local(
      remote.address().is_v6() ? udp_detail::udp::v6() : udp_detail::udp::v4(), 0);
  if (!local_addr.empty()) local = TRY(udp_detail::Resolve(local_addr));
  auto conn = std::make_unique<udp_detail::UdpConn>();
  TRY(conn->socket.Open(local));
  TRY(conn->socket.Connect(remote));
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace morvex::graph::packet
