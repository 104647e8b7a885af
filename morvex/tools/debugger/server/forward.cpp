/*
 * Carries schemas and transitions to one forward target through a queue, so that senders do not
 * wait for the network. One task pops messages and hands them to Call, while Dial opens the
 * connection, replays the stored history and only then publishes the client that Call uses. A
 * failed dial or call drops the client and goes to Retry, which schedules the next Dial after a
 * growing wait. Connection state and the replay sources are shared under mx_, which is released
 * before network calls.
 */
#include "morvex/tools/debugger/server/forward.h"

#include <algorithm>

#include "base/format/format.h"
#include "base/rpc/conn.h"
#include "base/task/task.h"
#include "base/timex/duration.h"
#include "morvex/tools/debugger/server/server.h"

namespace morvex::tools::debugger::server {

using telemetry::dbg::DbgClient;
using Outgoing = std::variant<server::DbgMsgSchemaFwd, server::DbgMsgTx>;

// Starting from 500 ms the waits run 1 s, 2 s, 4 s and then stay at 5 s, since 8 s is cut to the
// limit.
std::chrono::milliseconds NextFwdBackoff(std::chrono::milliseconds current) {
  return std::min<std::chrono::milliseconds>(current * 2, kFwdBackoffMost);
}

namespace forward_detail {

// One call within kFwdCallTimeout, its write included: a target that stops
// reading would otherwise hold the caller in the write for good, once the
// message passes what the sockets' buffers take. A write cut off leaves
// the stream broken, and every caller drops the client on an error.
template <typename T>
base::Result<void> CallWithin(DbgClient& client, std::string_view method, const T& msg) {
  (void)client.Connection().SetWriteDeadline(std::chrono::steady_clock::now() + kFwdCallTimeout);
  return client.CallEmpty(method, msg);
}

}  // namespace forward_detail

FwdConn::FwdConn(std::weak_ptr<machine::Api> mach, std::string addr, int replay_max)
    : addr_(std::move(addr)), mach_(std::move(mach)), replay_max_(replay_max) {}

std::shared_ptr<FwdConn> FwdConn::New(const std::shared_ptr<machine::Api>& mach, std::string addr,
                                      int replay_max) {
  std::shared_ptr<FwdConn> target(new FwdConn(mach, std::move(addr), replay_max));
  // Set before either task starts, because both read ctx_ without a lock.
  target->ctx_ = mach->Context();
  base::Go("dbg-fwd-send", [target] {
    while (true) {
      base::Result<QueuedMsg> item = target->queue_.Pop(target->ctx_);
      // The task holds a strong pointer to the target, so leaving the loop is also what lets the
      // target go.
      if (!item.ok()) return;
      // Failures schedule a dial; the message lives on only in the replay.
      (void)target->Call(item->msg);
      // Given back after the call and not after the pop, so that the message being sent still
      // counts against kFwdQueueBytes.
      target->queued_bytes_.fetch_sub(item->bytes);
    }
  });
  base::Go("dbg-fwd-dial", [target] { target->Dial(); });
  return target;
}

// The machine is held weakly, so a target that outlives it just loses its log lines.
void FwdConn::Log(std::string format, std::vector<base::Any> values) {
  if (std::shared_ptr<machine::Api> mach = mach_.lock()) mach->Log(format, std::move(values));
}

// Schemas are bounded by the queue's count alone; their bytes stay 0, so the send task subtracts
// nothing for them.
bool FwdConn::Forward(server::DbgMsgSchemaFwd msg) {
  return queue_.TryPush(QueuedMsg{.msg = std::move(msg)}).ok();
}

bool FwdConn::Forward(server::DbgMsgTx msg) {
  const size_t bytes = EnvelopeBytes(msg);
  // The bytes are claimed first and checked after, so that racing senders see each other. With 60
  // MiB waiting and two senders of 3 MiB, one sees 63 and passes, the other sees 66, gives its
  // bytes back and drops.
  if (queued_bytes_.fetch_add(bytes) + bytes > kFwdQueueBytes) {
    queued_bytes_.fetch_sub(bytes);
    return false;
  }
  if (queue_.TryPush(QueuedMsg{.msg = std::move(msg), .bytes = bytes}).ok()) return true;
  queued_bytes_.fetch_sub(bytes);
  return false;
}

// Tells whether a client is published, not whether the peer still answers; a broken connection
// shows up at the next Call.
bool FwdConn::Connected() const {
  std::lock_guard lock(mx_);
  return cli_ != nullptr;
}

std::chrono::milliseconds FwdConn::Backoff() const {
  std::lock_guard lock(mx_);
  return backoff_;
}

// Hands out the signal of the next successful connection. Take it before asking Connected(): in
// the other order a connection made in between would be missed.
base::Signal FwdConn::WhenConnected() const {
  std::lock_guard lock(mx_);
  return connected_;
}

std::vector<size_t> FwdConn::DetachedSizes() const {
  std::lock_guard lock(mx_);
  std::vector<size_t> sizes;
  for (const auto& list : detached_) sizes.push_back(list ? list->msgs.size() : 0);
  return sizes;
}

void FwdConn::Dial() {
  base::Signal done;
  {
    std::lock_guard lock(mx_);
    // Makes it harmless to call Dial from several places: it does nothing when connected, when
    // another dial is running or before the back-off has passed.
    if (cli_ || dialing_ || std::chrono::steady_clock::now() < next_dial_) return;
    if (ctx_.Err()) return;
    dialing_ = true;
    dial_done_ = done;
  }
  base::Error err;
  std::shared_ptr<DbgClient> client;
  base::Result<std::unique_ptr<base::Conn>> conn = base::DialTcp(ctx_, addr_, kFwdDialTimeout);
  if (!conn.ok()) {
    err = conn.error();
  } else {
    client = DbgClient::Over(std::move(*conn), addr_);
    // The client is not yet in cli_, so queued messages cannot get in ahead of the replayed
    // schemas. A message still queued goes out afterwards, even if the replay already carried it.
    if (base::Error replayed = Replay(*client)) err = base::Errorf("replay: %w", replayed);
  }
  {
    std::lock_guard lock(mx_);
    dialing_ = false;
    if (err) {
      if (client) client->Close();
      Retry(err);
    } else {
      cli_ = client;
      // The back-off starts over only after a complete replay, so a target that accepts and then
      // breaks off is still dialed more and more slowly.
      backoff_ = kFwdBackoffFirst;
      // Wakes those who wait for this connection; the fresh signal then stands for the next one.
      connected_.Close();
      connected_ = base::Signal();
    }
  }
  if (!err) Log("dbg fwd to %s connected", {base::Any(addr_)});
  // Closed on failure too, and only after cli_ is settled, so a Call that wakes up reads the final
  // outcome.
  done.Close();
}

void FwdConn::Retry(const base::Error& err) {
  // This failure waits the current back-off and the doubled value is for the next one: 500 ms
  // first, then 1 s.
  std::chrono::milliseconds wait = backoff_;
  next_dial_ = std::chrono::steady_clock::now() + wait;
  backoff_ = NextFwdBackoff(backoff_);
  // Logged from the task: the machine's log is not called under mx_.
  std::weak_ptr<FwdConn> weak = weak_from_this();
  base::Go("dbg-fwd-retry", [weak, wait, err] {
    std::shared_ptr<FwdConn> self = weak.lock();
    if (!self) return;
    self->Log(
        "dbg fwd to %s failed, retrying in %s: %s",
        {base::Any(self->addr_), base::Any(base::FormatDuration(wait)), base::Any(err.Message())});
    base::Context ctx = self->ctx_;
    // Counted from a later moment than next_dial_, so the Dial below is not turned away as too
    // early. If the context ends first, no dial follows.
    if (base::WaitAny(ctx, std::chrono::steady_clock::now() + wait, {}).reason !=
        base::WaitReason::kDeadline) {
      return;
    }
    self->Dial();
  });
}

base::Error FwdConn::Replay(DbgClient& client) {
  std::vector<std::shared_ptr<RPCServer>> streams;
  std::vector<std::shared_ptr<const ReplayMsgs>> detached;
  {
    // Both lists are copied in one locked step, and RemoveStream moves a connection between them
    // under the same lock, so it does not turn up in both. The sending then runs unlocked.
    std::lock_guard lock(mx_);
    streams = streams_;
    detached = detached_;
  }
  // Schemas of connected machines, ids ascending per connection (the map's order).
  for (const auto& stream : streams) {
    auto schemas = stream->ClientSchemas();
    if (!schemas) continue;
    for (const auto& [id, fwd] : *schemas) {
      base::Result<void> sent = forward_detail::CallWithin(client, kMethodSchemaFwd, *fwd);
      // The first error gives up the whole replay; Dial closes this client, and the next
      // connection starts the replay from the beginning.
      if (!sent.ok()) return sent.error();
    }
  }
  // Then the transitions: connected receivers first, then ended ones.
  std::vector<std::shared_ptr<const ReplayMsgs>> lists;
  for (const auto& stream : streams) lists.push_back(stream->ClientMsgs());
  lists.insert(lists.end(), detached.begin(), detached.end());
  for (const auto& list : lists) {
    if (!list) continue;
    for (const std::shared_ptr<const server::DbgMsgTx>& envelope : list->msgs) {
      base::Result<void> sent = forward_detail::CallWithin(client, kMethodTxFwd, *envelope);
      if (!sent.ok()) return sent.error();
    }
  }
  return base::Error();
}

base::Error FwdConn::Call(const Outgoing& msg) {
  std::shared_ptr<DbgClient> client;
  std::optional<base::Signal> dial_done;
  {
    std::lock_guard lock(mx_);
    client = cli_;
    dial_done = dial_done_;
  }
  if (!client && dial_done) {
    // Gives a running dial a short chance to finish, after which cli_ must be read again.
    dial_done->WaitFor(kFwdDialWait);
    std::lock_guard lock(mx_);
    client = cli_;
  }
  if (!client) {
    std::weak_ptr<FwdConn> weak = weak_from_this();
    // Dialed in a task of its own, since a dial with its replay can take long. The message at hand
    // is not kept for it.
    base::Go("dbg-fwd-dial", [weak] {
      if (std::shared_ptr<FwdConn> self = weak.lock()) self->Dial();
    });
    return base::Errorf("dbg fwd to %s: not connected", addr_);
  }
  base::Result<void> sent = std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        std::string_view method =
            std::is_same_v<T, server::DbgMsgSchemaFwd> ? kMethodSchemaFwd : kMethodTxFwd;
        return forward_detail::CallWithin(*client, method, value);
      },
      msg);
  if (sent.ok()) return base::Error();
  base::Error err = sent.error();
  if (base::IsNetTimeout(err)) {
    err = base::Errorf("dbg fwd to %s: call timeout after %s", addr_,
                       base::FormatDuration(kFwdCallTimeout));
  }
  std::lock_guard lock(mx_);
  // Another call may already have replaced the client, and a newer connection must not be closed
  // for the old one's error.
  if (cli_ == client) {
    cli_->Close();
    cli_.reset();
  }
  Retry(err);
  return err;
}

void FwdConn::AddStream(const std::shared_ptr<RPCServer>& stream) {
  std::lock_guard lock(mx_);
  streams_.push_back(stream);
}

void FwdConn::RemoveStream(const std::shared_ptr<RPCServer>& stream) {
  std::lock_guard lock(mx_);
  auto found = std::find(streams_.begin(), streams_.end(), stream);
  if (found != streams_.end()) streams_.erase(found);
  // A connection that sent no transition has nothing to replay; kept, every
  // silent or schema-only connection would add an entry for good.
  std::shared_ptr<const ReplayMsgs> msgs = stream->ClientMsgs();
  if (!msgs || msgs->msgs.empty()) return;
  detached_.push_back(std::move(msgs));
  // Whole oldest connections go until the ended ones hold at most
  // replay_max_ envelopes and kMaxReplayBytes.
  size_t count = 0, bytes = 0;
  for (const auto& list : detached_) {
    count += list ? list->msgs.size() : 0;
    bytes += list ? list->bytes : 0;
  }
  // A negative bound counts as 0, which keeps nothing of ended connections.
  size_t most = static_cast<size_t>(std::max(replay_max_, 0));
  // With a bound of 100 and connections of 60, 30 and 40 envelopes, the 60 go and 70 remain. Even
  // the newest goes if it exceeds a bound on its own.
  while ((count > most || bytes > kMaxReplayBytes) && !detached_.empty()) {
    if (const auto& oldest = detached_.front()) {
      count -= oldest->msgs.size();
      bytes -= oldest->bytes;
    }
    detached_.erase(detached_.begin());
  }
}

}  // namespace morvex::tools::debugger::server
