// IPv4 TCP connections on POSIX sockets. A connection's socket blocks, with
// a receive timeout of kPollSlice: a read waits in the read itself (one
// system call when bytes come) and wakes each slice to see a close or a
// changed deadline; near a deadline, and for writes, poll() waits. A read
// bounded by a near time (ReadBy, a caller waiting for its answer) waits
// in the read too, under the shorter kShortReadWait, which stays set until
// a plain read needs the slice again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format/format.h"
#include "base/rpc/conn.h"
#include "base/rpc/wrapped_conn.h"

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

// A blocked call wakes at least this often to see changed deadlines.
constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr timeval kPollSliceTimeval{
    .tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPollSlice).count(),
    .tv_usec = (std::chrono::duration_cast<std::chrono::microseconds>(kPollSlice) %
                std::chrono::seconds(1))
                   .count()};
// The receive timeout of ReadBy's waits: a bound at least this far off is
// waited for in the read itself, a nearer one by poll().
constexpr auto kShortReadWait = std::chrono::milliseconds(1);
constexpr timeval kShortReadWaitTimeval{
    .tv_sec = 0, .tv_usec = std::chrono::microseconds(kShortReadWait).count()};

Error NetError(std::string_view op, std::string_view detail, const Error& kind = Error()) {
  std::vector<Error> causes{ErrNetOp};
  if (kind) causes.push_back(kind);
  return Error::Wrap(Sprintf("%s: %s", op, detail), std::move(causes));
}

Error ErrnoError(std::string_view op, int code) {
  if (code == ETIMEDOUT) return NetError(op, std::strerror(code), ErrNetTimeout);
  return NetError(op, std::strerror(code));
}

std::string FormatAddr(const sockaddr_in& addr) {
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
  return Sprintf("%s:%d", host, ntohs(addr.sin_port));
}

Result<sockaddr_in> ResolveIpv4(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos)
    return NetError("resolve", Sprintf("missing port in %q", addr));
  std::string host(addr.substr(0, colon));
  std::string port(addr.substr(colon + 1));
  if (host.empty() || host == "localhost") host = "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (code != 0 || found == nullptr) {
    return NetError("resolve", Sprintf("%s: %s", addr, gai_strerror(code)));
  }
  sockaddr_in result;
  std::memcpy(&result, found->ai_addr, sizeof result);
  freeaddrinfo(found);
  return result;
}

// Milliseconds to wait in one poll: up to the deadline, at most a slice.
int PollMillis(Clock::time_point deadline) {
  auto slice = kPollSlice;
  if (deadline != kNoConnDeadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    slice = std::min(slice, std::max(left, std::chrono::milliseconds(0)));
  }
  return static_cast<int>(slice.count());
}

class TcpConn final : public Conn {
 public:
  explicit TcpConn(int fd) : fd_(fd) {
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Blocking reads wake each slice (see the file comment); every other
    // call on the socket says MSG_DONTWAIT or polls first.
    // Where the socket cannot be set so, reads poll first as writes do.
    int flags = fcntl(fd_, F_GETFL);
    blocking_reads_ =
        flags >= 0 &&
        ((flags & O_NONBLOCK) == 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0) &&
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kPollSliceTimeval, sizeof kPollSliceTimeval) == 0;
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) local_ = FormatAddr(addr);
    size = sizeof addr;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
      remote_ = FormatAddr(addr);
  }
  ~TcpConn() override {
    (void)Close();
    ::close(fd_);
  }

  // Waits in the read itself while the deadline is more than a slice away
  // (the receive timeout wakes it each slice to look again); nearer, or
  // past, the deadline poll waits exactly up to it, and a passed deadline
  // fails the read. Right after WaitReadable found bytes, the first try
  // reads at once.
  Result<size_t> Read(char* data, size_t size) override {
    bool ready = readable_.exchange(false, std::memory_order_relaxed);
    while (true) {
      if (closed_.load(std::memory_order_acquire)) return NetError("read", "closed", ErrNetClosed);
      bool block = false;
      if (!ready) {
        TimePoint deadline = read_deadline_.load(std::memory_order_relaxed);
        block = blocking_reads_ &&
                (deadline == kNoConnDeadline || deadline - Clock::now() > kPollSlice);
        if (block) block = UseReceiveTimeout(false);
        if (!block) TRY(WaitReady(POLLIN, deadline, "read"));
      }
      ready = false;
      ssize_t got = ::recv(fd_, data, size, block ? 0 : MSG_DONTWAIT);
      if (got >= 0) {
        if (got == 0 && closed_.load(std::memory_order_acquire)) {
          return NetError("read", "closed", ErrNetClosed);
        }
        return static_cast<size_t>(got);
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return ErrnoError("read tcp " + local_ + "->" + remote_, errno);
    }
  }

  // Waits in the read under kShortReadWait while `until` is at least that
  // far off, so that bytes that come cost one system call; nearer, as
  // WaitReadable and Read.
  Result<std::optional<size_t>> ReadBy(char* data, size_t size, TimePoint until) override {
    while (true) {
      if (closed_.load(std::memory_order_acquire)) return NetError("read", "closed", ErrNetClosed);
      if (until - Clock::now() < kShortReadWait || !UseReceiveTimeout(true)) {
        return Conn::ReadBy(data, size, until);
      }
      ssize_t got = ::recv(fd_, data, size, 0);
      if (got >= 0) {
        if (got == 0 && closed_.load(std::memory_order_acquire)) {
          return NetError("read", "closed", ErrNetClosed);
        }
        return std::optional<size_t>(static_cast<size_t>(got));
      }
      // A passed wait, or a signal: the time left decides.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return ErrnoError("read tcp " + local_ + "->" + remote_, errno);
    }
  }

  // Sends at once while the socket's buffer has room, and polls only when
  // it is full: a small write costs one system call.
  Result<void> Write(std::string_view bytes) override {
    TRY(BeforeDeadline(write_deadline_.load(std::memory_order_relaxed), "write"));
    while (!bytes.empty()) {
      if (closed_.load(std::memory_order_acquire)) return NetError("write", "closed", ErrNetClosed);
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0) {
        bytes.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        TRY(WaitReady(POLLOUT, write_deadline_.load(std::memory_order_relaxed), "write"));
        continue;
      }
      return ErrnoError("write tcp " + local_ + "->" + remote_, errno);
    }
    return Ok();
  }

  Result<void> SetDeadline(TimePoint deadline) override {
    read_deadline_.store(deadline, std::memory_order_relaxed);
    write_deadline_.store(deadline, std::memory_order_relaxed);
    return Ok();
  }
  Result<void> SetReadDeadline(TimePoint deadline) override {
    read_deadline_.store(deadline, std::memory_order_relaxed);
    return Ok();
  }
  Result<void> SetWriteDeadline(TimePoint deadline) override {
    write_deadline_.store(deadline, std::memory_order_relaxed);
    return Ok();
  }

  Result<void> Close() override {
    if (closed_.exchange(true, std::memory_order_acq_rel)) {
      return NetError("close", "closed", ErrNetClosed);
    }
    // Wakes pollers on other threads; the descriptor is released by the
    // destructor, so no other thread can be handed a reused number.
    ::shutdown(fd_, SHUT_RDWR);
    return Ok();
  }
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }
  int PollFd() const override { return fd_; }

  bool CanWaitReadable() const override { return true; }
  Result<bool> WaitReadable(TimePoint until) override {
    while (true) {
      if (closed_.load(std::memory_order_acquire)) return true;  // Read tells
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      left = std::min<std::chrono::nanoseconds>(left, kPollSlice);
      timespec wait{.tv_sec = static_cast<time_t>(left.count() / 1000000000),
                    .tv_nsec = static_cast<long>(left.count() % 1000000000)};
      pollfd entry{fd_, POLLIN, 0};
      int ready = ::ppoll(&entry, 1, &wait, nullptr);
      if (ready > 0) {
        readable_.store(true, std::memory_order_relaxed);
        return true;
      }
      if (ready < 0 && errno != EINTR) return ErrnoError("poll", errno);
    }
  }

 private:
  // A timeout once `deadline` has come.
  Result<void> BeforeDeadline(TimePoint deadline, std::string_view op) const {
    if (deadline != kNoConnDeadline && Clock::now() >= deadline) {
      return NetError(std::string(op) + " tcp " + local_ + "->" + remote_, "i/o timeout",
                      ErrNetTimeout);
    }
    return Ok();
  }
  // Sets the socket's receive timeout to kShortReadWait (`short_wait`) or
  // kPollSlice unless it is so already: false when a blocking read cannot
  // wait so (the socket refused the setting), and poll() must wait instead.
  bool UseReceiveTimeout(bool short_wait) {
    if (!blocking_reads_) return false;
    if (short_wait_ == short_wait) return true;
    const timeval& wait = short_wait ? kShortReadWaitTimeval : kPollSliceTimeval;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return false;
    short_wait_ = short_wait;
    return true;
  }
  Result<void> WaitReady(short events, TimePoint deadline, std::string_view op) {
    while (true) {
      TRY(BeforeDeadline(deadline, op));
      pollfd entry{fd_, events, 0};
      int ready = ::poll(&entry, 1, PollMillis(deadline));
      if (ready > 0) return Ok();
      if (ready < 0 && errno != EINTR) return ErrnoError("poll", errno);
      if (closed_.load(std::memory_order_acquire)) {
        return NetError(op, "closed", ErrNetClosed);
      }
    }
  }

  const int fd_;
  std::atomic<bool> closed_{false};  // publishes Close to blocked readers and writers
  bool blocking_reads_ = false;      // reads may wait in recv (set once, in the constructor)
  // The receive timeout is kShortReadWait, not kPollSlice. The reader's
  // (one at a time, as for every read).
  bool short_wait_ = false;
  std::atomic<TimePoint> read_deadline_{kNoConnDeadline};
  std::atomic<TimePoint> write_deadline_{kNoConnDeadline};
  std::atomic<bool> readable_{false};  // WaitReadable saw bytes; the reading thread's hint
  std::string local_;                  // set in the constructor
  std::string remote_;                 // set in the constructor
};

class TcpListener final : public Listener {
 public:
  TcpListener(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}
  ~TcpListener() override {
    (void)Close();
    ::close(fd_);
  }

  Result<std::unique_ptr<Conn>> Accept() override {
    auto retry = std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptRetryFirst);
    while (true) {
      if (closed_.load(std::memory_order_acquire)) {
        return NetError("accept", "closed", ErrNetClosed);
      }
      pollfd entry{fd_, POLLIN, 0};
      int ready = ::poll(&entry, 1, static_cast<int>(kPollSlice.count()));
      if (ready <= 0) continue;
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::unique_ptr<Conn>(new TcpConn(fd));
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection stays queued and the listener stays readable, so
        // trying again at once would spin; wait for descriptors to free.
        WaitUnlessClosed(retry);
        retry = std::min(retry * 2,
                         std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptRetryMost));
        continue;
      }
      if (closed_.load(std::memory_order_acquire)) {
        return NetError("accept", "closed", ErrNetClosed);
      }
      return ErrnoError("accept tcp " + addr_, errno);
    }
  }
  Result<void> Close() override {
    if (closed_.exchange(true, std::memory_order_acq_rel)) {
      return NetError("close", "closed", ErrNetClosed);
    }
    ::shutdown(fd_, SHUT_RDWR);
    return Ok();
  }
  std::string Addr() const override { return addr_; }

 private:
  // Sleeps in slices, so a Close meanwhile is seen within one.
  void WaitUnlessClosed(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    while (!closed_.load(std::memory_order_acquire) && Clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      ::poll(nullptr, 0,
             static_cast<int>(std::clamp(left, std::chrono::milliseconds(1),
                                         std::chrono::milliseconds(kPollSlice))
                                  .count()));
    }
  }

  const int fd_;
  std::atomic<bool> closed_{false};
  const std::string addr_;
};

// Gives the prefix first, then reads through. WaitReadable answers at once
// while prefix bytes are left.
class PrefixedConn final : public WrappedConn {
 public:
  PrefixedConn(std::string prefix, std::unique_ptr<Conn> inner)
      : WrappedConn(std::move(inner)), prefix_(std::move(prefix)) {}

  Result<size_t> Read(char* data, size_t size) override {
    if (offset_ < prefix_.size()) {
      size_t count = std::min(size, prefix_.size() - offset_);
      std::memcpy(data, prefix_.data() + offset_, count);
      offset_ += count;
      if (offset_ == prefix_.size()) {
        std::string().swap(prefix_);
        offset_ = 0;
      }
      return count;
    }
    return Inner().Read(data, size);
  }
  bool CanWaitReadable() const override { return Inner().CanWaitReadable(); }
  Result<bool> WaitReadable(TimePoint until) override {
    if (offset_ < prefix_.size()) return true;
    return Inner().WaitReadable(until);
  }
  int PollFd() const override { return prefix_.empty() ? Inner().PollFd() : -1; }

 private:
  std::string prefix_;  // the reading thread's; emptied once read
  size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<Conn> NewPrefixedConn(std::string prefix, std::unique_ptr<Conn> inner) {
  if (prefix.empty()) return inner;
  return std::make_unique<PrefixedConn>(std::move(prefix), std::move(inner));
}

bool IsNetTimeout(const Error& err) {
  return Is(err, ErrNetTimeout) || Is(err, ErrDeadlineExceeded);
}

Result<std::unique_ptr<Conn>> DialTcp(const Context& ctx, std::string_view addr,
                                      std::chrono::nanoseconds timeout) {
  sockaddr_in target = TRY(ResolveIpv4(addr));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ErrnoError("socket", errno);
  std::string op = Sprintf("dial tcp4 %s", addr);
  int code = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
  if (code != 0 && errno != EINPROGRESS) {
    int saved = errno;
    ::close(fd);
    return ErrnoError(op, saved);
  }
  auto deadline = timeout.count() > 0 ? Clock::now() + timeout : kNoConnDeadline;
  while (code != 0) {
    if (ctx.Err()) {
      ::close(fd);
      return Error::Wrap(Sprintf("%s: %s", op, ctx.Err().Message()), {ErrNetOp, ctx.Err()});
    }
    if (deadline != kNoConnDeadline && Clock::now() >= deadline) {
      ::close(fd);
      return NetError(op, "i/o timeout", ErrNetTimeout);
    }
    pollfd entry{fd, POLLOUT, 0};
    int ready = ::poll(&entry, 1, std::min(PollMillis(deadline), 20));
    if (ready <= 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      ::close(fd);
      return ErrnoError(op, error);
    }
    code = 0;
  }
  return std::unique_ptr<Conn>(new TcpConn(fd));
}

Result<std::unique_ptr<Listener>> ListenTcp(std::string_view addr) {
  sockaddr_in target = TRY(ResolveIpv4(addr));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ErrnoError("socket", errno);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  std::string op = Sprintf("listen tcp4 %s", addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int saved = errno;
    ::close(fd);
    return ErrnoError(op, saved);
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  return std::unique_ptr<Listener>(new TcpListener(fd, FormatAddr(bound)));
}

}  // namespace base
