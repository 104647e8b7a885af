#pragma once
// One connection of the server: the libssh session's protocol, run on the
// connection's own thread, pumping bytes between the session channel and
// the program's `Session`. For server.cpp only.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/signal/signal.h"
#include "base/ssh/server.h"

struct ssh_session_struct;

namespace base::ssh::internal {

struct Connection {
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Asks the connection to hang up and end (from any thread).
  void Stop();

  int fd = -1;  // handed to libssh, which closes it
  std::string remote_addr;
  std::thread thread;
  Signal finished;
  std::atomic<bool> stopping{false};
  int wake[2] = {-1, -1};  // Stop writes to wake[1]; the pump polls wake[0]
};

// Runs the connection until the client or the program ends it, or Stop.
void ServeConnection(ssh_session_struct* session, Connection& conn, const SessionHandler& handler,
                     std::chrono::nanoseconds handshake_timeout);

}  // namespace base::ssh::internal
