#include "base/ssh/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "base/slog/logger.h"
#include "base/ssh/accept_internal.h"
#include "base/ssh/host_key_internal.h"
#include "base/ssh/pump_internal.h"
#include "base/task/task.h"

namespace base::ssh {
namespace server_detail {

// The ciphers offered, in both directions: AES in GCM mode. Each is an
// authenticated cipher of libssh's and OpenSSH's defaults, runs on the
// CPU's AES instructions, and is not open to the prefix truncation that
// chacha20-poly1305 is with clients that lack the strict key exchange. A
// client takes the first cipher of its own list that the server offers, and
// OpenSSH and libssh clients list chacha20-poly1305 first, so it is left
// out: as libssh builds it on OpenSSL it costs a sixth more to send a
// packet and half as much again to read one, paid for every frame of every
// session. The counter modes, with their separate MAC, cost several times
// more. Clients without AES-GCM (OpenSSH before 6.2, PuTTY before 0.76)
// cannot connect.
constexpr const char* kCiphers = "aes256-gcm@openssh.com,aes128-gcm@openssh.com";

Error ErrnoError(const char* what) { return Errorf("%s: %s", what, std::strerror(errno)); }

std::string AddrText(const sockaddr_storage& addr) {
  char host[NI_MAXHOST] = "";
  char port[NI_MAXSERV] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, port,
                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  if (addr.ss_family == AF_INET6) return Sprintf("[%s]:%s", host, port);
  return Sprintf("%s:%s", host, port);
}

bool IsLoopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// A listening TCP socket on host:port.
Result<int> Listen(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return Errorf("%w: %s:%d: %s", ErrListen, host, port, gai_strerror(rc));
  Error last = Errorf("%w: %s:%d: no address", ErrListen, host, port);
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      freeaddrinfo(found);
      return fd;
    }
    last = Errorf("%w: %s:%d: %s", ErrListen, host, port, std::strerror(errno));
    close(fd);
  }
  freeaddrinfo(found);
  return last;
}

}  // namespace server_detail

namespace internal {

AcceptFailure OnAcceptError(int err, bool closing) {
  if (closing) return AcceptFailure::kStop;
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    // A new connection's network errors (accept(2)), and a firewall's EPERM.
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return AcceptFailure::kRetry;
    default:
      // Out of descriptors or memory for now; or a listener broken in a way
      // no retry at once would mend.
      return AcceptFailure::kWait;
  }
}

}  // namespace internal

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  SessionHandler handler;
  ServerOptions options;
  ssh_bind bind = nullptr;
  int listen_fd = -1;
  uint16_t port = 0;
  std::string addr;
  std::string fingerprint;
  std::thread accept_thread;
  std::unique_ptr<internal::Loop> loop;  // serves every started session
  Signal done;

  std::mutex mu;  // a leaf: nothing is called under it
  std::vector<std::shared_ptr<internal::Connection>> connections;  // guarded by mu
  bool closing = false;                                            // guarded by mu

  ~Impl() {
    if (bind != nullptr) ssh_bind_free(bind);
    if (listen_fd >= 0) close(listen_fd);
  }

  void AcceptLoop();
  // Joins and forgets the connections that have ended.
  void Prune();
  void Close();
};

void Server::Impl::AcceptLoop() {
  while (true) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      bool stopping = false;
      {
        std::lock_guard lock(mu);
        stopping = closing;
      }
      switch (internal::OnAcceptError(err, stopping)) {
        case internal::AcceptFailure::kRetry:
          continue;
        case internal::AcceptFailure::kWait:
          // Let ending connections free descriptors, and never spin.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        case internal::AcceptFailure::kStop:
          return;
      }
    }
    Prune();
    std::shared_ptr<internal::Connection> conn;
    {
      std::lock_guard lock(mu);
      if (closing || connections.size() >= options.max_connections) {
        close(fd);
        continue;
      }
      conn = std::make_shared<internal::Connection>();
      conn->fd = fd;
      conn->remote_addr = server_detail::AddrText(peer);
      connections.push_back(conn);
    }
    ssh_session session = ssh_new();
    if (session == nullptr) {
      conn->EndHandshake();
      close(fd);
      conn->finished.Close();
      continue;
    }
    if (ssh_bind_accept_fd(bind, session, fd) != SSH_OK) {
      conn->EndHandshake();
      ssh_free(session);  // closes the descriptor it was given
      conn->finished.Close();
      continue;
    }
    conn->thread = std::thread(
        [session, conn, handler = handler, timeout = options.handshake_timeout, loop = loop.get()] {
          (void)RunCatchingPanics("ssh connection", [&] {
            internal::ServeConnection(session, *conn, handler, timeout, *loop);
          });
          conn->EndHandshake();  // also after a panic
          ssh_free(session);
          conn->finished.Close();
        });
  }
}

void Server::Impl::Prune() {
  std::vector<std::shared_ptr<internal::Connection>> ended;
  {
    std::lock_guard lock(mu);
    auto split = std::stable_partition(
        connections.begin(), connections.end(),
        [](const std::shared_ptr<internal::Connection>& c) { return !c->finished.IsClosed(); });
    ended.assign(split, connections.end());
    connections.erase(split, connections.end());
  }
  for (auto& conn : ended) {
    if (conn->thread.joinable()) conn->thread.join();
  }
}

void Server::Impl::Close() {
  std::vector<std::shared_ptr<internal::Connection>> all;
  {
    std::unique_lock lock(mu);
    if (closing) {
      // The first closer takes `mu` again on its way to `done`.
      lock.unlock();
      done.Wait();
      return;
    }
    closing = true;
  }
  shutdown(listen_fd, SHUT_RDWR);
  if (accept_thread.joinable()) accept_thread.join();
  {
    std::lock_guard lock(mu);
    all.swap(connections);
  }
  for (auto& conn : all) conn->Stop();
  loop->Stop();
  for (auto& conn : all) {
    if (conn->thread.joinable()) conn->thread.join();
  }
  done.Close();
}

Result<std::unique_ptr<Server>> Server::Start(SessionHandler handler, ServerOptions options) {
  static const int initialised = ssh_init();
  (void)initialised;
  if (!handler) return Errorf("%w: no session handler", ErrListen);
  internal::HostKey key = TRY(internal::LoadOrMakeHostKey(options.host_key_path));
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  impl->fingerprint = key.fingerprint;
  impl->bind = ssh_bind_new();
  if (impl->bind == nullptr) {
    ssh_key_free(key.key);
    return Errorf("%w: cannot make the bind", ErrListen);
  }
  // The system's server configuration is not ours to follow.
  bool process_config = false;
  ssh_bind_options_set(impl->bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config);
  // The bind takes the key over.
  if (ssh_bind_options_set(impl->bind, SSH_BIND_OPTIONS_IMPORT_KEY, key.key) != SSH_OK) {
    ssh_key_free(key.key);
    return Errorf("%w: the bind refused the key", ErrHostKey);
  }
  for (auto direction : {SSH_BIND_OPTIONS_CIPHERS_C_S, SSH_BIND_OPTIONS_CIPHERS_S_C}) {
    if (ssh_bind_options_set(impl->bind, direction, server_detail::kCiphers) != SSH_OK) {
      return Errorf("%w: the bind refused the ciphers", ErrListen);
    }
  }
  impl->listen_fd = TRY(server_detail::Listen(options.host, options.port));
  impl->loop = TRY(internal::Loop::Start());
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return server_detail::ErrnoError("getsockname");
  }
  impl->addr = server_detail::AddrText(bound);
  impl->port =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (!server_detail::IsLoopback(bound)) {
    // Logins are not checked: anyone who reaches the port gets a session.
    slog::Default().Warn("ssh server listens beyond this machine and accepts every login",
                         {{"addr", impl->addr}});
  }
  impl->accept_thread = std::thread([raw = impl.get()] { raw->AcceptLoop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Close(); }

uint16_t Server::Port() const { return impl_->port; }

std::string Server::Addr() const { return impl_->addr; }

const std::string& Server::Fingerprint() const { return impl_->fingerprint; }

void Server::Close() { impl_->Close(); }

Signal Server::Done() const { return impl_->done; }

}  // namespace base::ssh
