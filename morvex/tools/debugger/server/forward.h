#pragma once
// `FwdConn`: one forward target of a telemetry server, the outgoing
// connection shared by all of the server's incoming ones. It dials again
// with a growing back-off (kFwdBackoffFirst doubling to kFwdBackoffMost)
// and, on every new connection, replays what the target needs to catch up:
// the schemas of the machines still connected, then the newest transitions
// of every incoming connection (at most `replay_max` and kMaxReplayBytes
// each; ended connections together no more than that either, whole ones
// dropped oldest first).
//
//   auto target = FwdConn::New(mach, "127.0.0.1:6841", 100);
//   target->Forward(envelope);  // never waits for the network
//
// Forwarding never blocks a sender: each message goes into the target's
// bounded queue (kFwdQueueCapacity messages, kFwdQueueBytes of transitions)
// and one task per target makes the calls. A full queue drops the message,
// which a transition still has in its replay store. Every call waits at
// most kFwdCallTimeout.
//
// Lock order: mx_ is a leaf; it is never held during network I/O (a retry
// is only scheduled under it).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/telemetry/dbg/client.h"
#include "morvex/tools/debugger/server/types.h"

namespace morvex::tools::debugger::server {

class RPCServer;
struct ReplayMsgs;

inline constexpr auto kFwdBackoffFirst = std::chrono::milliseconds(500);
inline constexpr auto kFwdBackoffMost = std::chrono::seconds(5);
inline constexpr auto kFwdCallTimeout = telemetry::dbg::kDbgCallTimeout;
inline constexpr auto kFwdDialTimeout = std::chrono::seconds(5);
// How long a call waits for a dial in progress.
inline constexpr auto kFwdDialWait = std::chrono::milliseconds(200);
// Messages waiting for one target: past it they are dropped (a slow target
// must not make the server hold an unbounded backlog).
inline constexpr size_t kFwdQueueCapacity = 10000;
// The bytes (EnvelopeBytes) of the transitions waiting for one target, the
// one in its call included: a slow target must not make the server hold
// kFwdQueueCapacity large transitions, each up to the object stream's
// limit. Past it transitions are dropped as by a full queue.
inline constexpr size_t kFwdQueueBytes = 64u << 20;
// The replay bound when none is configured.
inline constexpr int kDefaultReplayMax = 100;
// The largest replay bound taken: envelopes held per connection.
inline constexpr int kMaxReplayMax = 100000;
// The bytes (EnvelopeBytes) of the envelopes one connection keeps for the
// replay, and of those all ended connections keep together: a sender of
// large transitions must not make the server hold replay_max of them, each
// up to the object stream's limit. Room for 100 transitions of 300 KiB.
inline constexpr size_t kMaxReplayBytes = 32u << 20;
// What EnvelopeBytes counts for one entry of a map besides its texts.
inline constexpr size_t kMapEntryBytes = 64;

// The wait after one more failure.
std::chrono::milliseconds NextFwdBackoff(std::chrono::milliseconds current);

class FwdConn : public std::enable_shared_from_this<FwdConn> {
 public:
  // Starts dialing at once. Tasks end with the machine's context.
  static std::shared_ptr<FwdConn> New(const std::shared_ptr<machine::Api>& mach, std::string addr,
                                      int replay_max);

  const std::string& Addr() const { return addr_; }
  int ReplayMax() const { return replay_max_; }

  // Queues one message for the target; false when the queue is full (by
  // count, or for a transition by bytes).
  bool Forward(server::DbgMsgSchemaFwd msg);
  bool Forward(server::DbgMsgTx msg);
  // Sends one message now (the queue's task); the error of the call, or
  // "dbg fwd to <addr>: not connected".
  base::Error Call(const std::variant<server::DbgMsgSchemaFwd, server::DbgMsgTx>& msg);

  void AddStream(const std::shared_ptr<RPCServer>& stream);
  void RemoveStream(const std::shared_ptr<RPCServer>& stream);

  bool Connected() const;
  // Messages waiting in the queue.
  size_t Pending() const { return queue_.Size(); }
  std::chrono::milliseconds Backoff() const;
  // Closed on every successful connection (replaced after).
  base::Signal WhenConnected() const;
  // The envelope counts of the ended connections kept for the replay,
  // oldest first (tests).
  std::vector<size_t> DetachedSizes() const;

 private:
  FwdConn(std::weak_ptr<machine::Api> mach, std::string addr, int replay_max);
  void Dial();
  // With mx_ held.
  void Retry(const base::Error& err);
  base::Error Replay(telemetry::dbg::DbgClient& client);
  void Log(std::string format, std::vector<base::Any> values);

  const std::string addr_;
  const std::weak_ptr<machine::Api> mach_;
  const int replay_max_;
  base::Context ctx_;
  struct QueuedMsg {
    std::variant<server::DbgMsgSchemaFwd, server::DbgMsgTx> msg;
    size_t bytes = 0;  // EnvelopeBytes of a transition, 0 for a schema
  };
  base::BoundedQueue<QueuedMsg> queue_{kFwdQueueCapacity};
  // The bytes of the queued transitions and of the one being sent; taken
  // before a push, so senders at once cannot pass kFwdQueueBytes together.
  // A count only: the queue hands the messages over.
  std::atomic<size_t> queued_bytes_{0};

  mutable std::mutex mx_;
  std::shared_ptr<telemetry::dbg::DbgClient> cli_;        // guarded by mx_
  bool dialing_ = false;                                  // guarded by mx_
  std::chrono::milliseconds backoff_ = kFwdBackoffFirst;  // guarded by mx_
  std::chrono::steady_clock::time_point next_dial_;       // guarded by mx_
  std::optional<base::Signal> dial_done_;                 // guarded by mx_
  base::Signal connected_;                                // guarded by mx_
  std::vector<std::shared_ptr<RPCServer>> streams_;       // guarded by mx_
  // The replay stores of ended connections that sent transitions, oldest
  // first: snapshots, so an ended receiver is not kept alive by its targets.
  std::vector<std::shared_ptr<const ReplayMsgs>> detached_;  // guarded by mx_
};

}  // namespace morvex::tools::debugger::server
