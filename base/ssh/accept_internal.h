#pragma once
// What the server's accepting thread does when accept fails. For server.cpp
// and its tests.

namespace base::ssh::internal {

enum class AcceptFailure {
  kRetry,  // at once: the error was the new connection's
  kWait,   // after a pause: out of descriptors or memory for now
  kStop,   // the listener is closing
};

// `err` is accept's errno; `closing` whether Close has begun. Only a close
// ends the accepting: Linux hands a new connection's pending network errors
// to accept, and one of them must not leave the port listening unserved.
AcceptFailure OnAcceptError(int err, bool closing);

}  // namespace base::ssh::internal
