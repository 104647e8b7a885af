#pragma once
// `Server`: an SSH server (libssh, server side) that hands every session to
// a handler of the program's: one session channel per connection, with its
// pseudo-terminal request, window changes, input, output, error stream and
// exit status (session.h). The host key is an ed25519 key made on the first
// start, kept 0600 at the given path and reused, so a user can pin it.
//
//   base::ssh::ServerOptions opts{.host_key_path = dir + "/ssh_host_ed25519_key"};
//   auto server = base::ssh::Server::Start(
//       [](std::shared_ptr<base::ssh::Session> s) {
//         if (!s->PtyRequest()) { (void)s->WriteStderr("no pty requested\n"); s->Exit(1); return; }
//         ...  // the session ends when the handler returns
//       },
//       opts);
//   (*server)->Port();
//   (*server)->Close();  // hangs up every session and waits for the handlers
//
// Clients are not authenticated: every login is accepted. The server
// therefore listens on loopback by default and warns when it listens
// elsewhere.
//
// Threads: one accepting thread; one loop thread that runs the protocol of
// every started session (a write hands its bytes to the loop, one wake for
// however many sessions wrote); and per connection one thread for the key
// exchange and the hang-up (it sleeps while the loop serves the session)
// and one that runs the handler. A libssh session is used by one thread at
// a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "base/ssh/session.h"

namespace base::ssh {

inline const Error& ErrListen = Error::Sentinel("ssh listen failed");
inline const Error& ErrHostKey = Error::Sentinel("ssh host key");

// Connections served at once; more are closed as soon as they are accepted,
// so a flood of clients cannot make the server hold unbounded threads.
inline constexpr size_t kDefaultMaxConnections = 64;
// From accepting a connection until its shell or exec request: a client
// that stalls in the handshake is dropped after this.
inline constexpr std::chrono::seconds kDefaultHandshakeTimeout{30};
// The command of an exec request; longer ones are refused.
inline constexpr size_t kMaxCommandLength = 4096;
// Client input taken from the channel but not yet read by the program;
// past this the channel is not read until the program catches up.
inline constexpr size_t kMaxPendingInput = 1 << 20;
// Output (and, apart, error output) a session has written but the server
// has not yet taken for the channel; past this its writes wait.
inline constexpr size_t kMaxPendingOutput = 256 << 10;
// The exit status a client gets when its session's handler threw, whatever
// status the handler had set: EX_SOFTWARE of sysexits.h, an internal error.
inline constexpr int kPanicExitStatus = 70;

using SessionHandler = std::function<void(std::shared_ptr<Session> session)>;

struct ServerOptions {
  // Loopback by default; anything else is logged as a warning.
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port, see Port()
  // Where the host key is kept; made when missing. Required.
  std::string host_key_path;
  size_t max_connections = kDefaultMaxConnections;
  std::chrono::nanoseconds handshake_timeout = kDefaultHandshakeTimeout;
};

class Server {
 public:
  // Loads or makes the host key, listens and starts accepting.
  static Result<std::unique_ptr<Server>> Start(SessionHandler handler, ServerOptions options);
  ~Server();  // Close
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const;
  // "host:port" as bound.
  std::string Addr() const;
  // The host key's fingerprint as OpenSSH prints it ("SHA256:…").
  const std::string& Fingerprint() const;
  // Stops accepting, hangs up every session and waits until every
  // connection and handler has ended. Idempotent.
  void Close();
  // Closed when Close has finished.
  Signal Done() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Loads the private key at `path` (refused when group or others may use
// it), or makes an ed25519 key there (mode 0600, written whole or not at
// all) when there is none; returns its fingerprint ("SHA256:…").
Result<std::string> EnsureHostKey(const std::string& path);

}  // namespace base::ssh
