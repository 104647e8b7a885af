#pragma once
// A session the server serves: input arrives over a socket pair as for
// NewSessionPair, output and the error stream go through `outbox` to the
// server's loop (the peer's ErrFd is -1). For base/ssh only.
#include <memory>

#include "base/errors/result.h"
#include "base/ssh/session.h"

namespace base::ssh::internal {

class Outbox;

Result<SessionPair> NewServedSessionPair(SessionInfo info, std::shared_ptr<Outbox> outbox);

}  // namespace base::ssh::internal
