#include "morvex/pkg/telemetry/dbg/tracer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

#include "base/debug/stack_trace.h"
#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/internal/utils/stack_trace.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/rpc/protocol.h"

namespace morvex::telemetry::dbg {

namespace tracer_detail {

// A tag list that changed since the last one sent; an empty list equals none.
bool TagsDiffer(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a != b;
}

// The arguments as the logger maps them, into `out`, when the logger shows
// arguments at all; false when it does not. The look at the setting is
// inline: most loggers show none, and the mapping is a call of its own.
void MapShownArgsInto(machine::SemLogger& logger, const machine::Mutation& mutation,
                      std::map<std::string, std::string>& out) {
  if (auto mapped = mutation.MapArgs(logger.ArgsMapper())) out = std::move(*mapped);
}

inline bool MapArgsInto(machine::SemLogger& logger, const machine::Mutation& mutation,
                        std::map<std::string, std::string>& out) {
  if (!logger.IsArgs()) return false;
  MapShownArgsInto(logger, mutation, out);
  return true;
}

std::vector<int64_t> Numbers(const std::vector<int>& positions) {
  return std::vector<int64_t>(positions.begin(), positions.end());
}

// A new field must be reset and counted in MsgRoom.
static_assert(sizeof(DbgMsgTx) == 440, "DbgMsgTx changed: update ResetForReuse and MsgRoom");

size_t TextsRoom(const std::vector<std::string>& texts) {
  size_t room = texts.capacity() * sizeof(std::string);
  for (const std::string& text : texts) room += text.capacity();
  return room;
}

// Heap bytes the message holds (steps and arguments counted by size).
size_t MsgRoom(const DbgMsgTx& msg) {
  size_t room = msg.MachineID.capacity() + msg.ID.capacity() + msg.StackTrace.capacity();
  room += msg.Clocks.capacity() * sizeof(uint64_t);
  room += TextsRoom(msg.CalledStates) + TextsRoom(msg.IsPartial) + TextsRoom(msg.QueueDump) +
          TextsRoom(msg.Tags);
  room += msg.Steps.capacity() * sizeof(DbgStep);
  for (const std::vector<DbgLogEntry>* entries : {&msg.LogEntries, &msg.PreLogEntries}) {
    room += entries->capacity() * sizeof(DbgLogEntry);
    for (const DbgLogEntry& entry : *entries) room += entry.Text.capacity();
  }
  for (const auto& [key, value] : msg.Args) room += 64 + key.size() + value.size();
  return room;
}

}  // namespace tracer_detail

void ResetForReuse(DbgMsgTx& msg) {
  msg.MachineID.clear();
  msg.ID.clear();
  msg.Clocks.clear();
  msg.QueueTick = 0;
  msg.MutQueueToken = 0;
  msg.MutQueueTick = 0;
  msg.Type = 0;
  msg.CalledStates.clear();
  msg.CalledStatesIdxs.clear();
  msg.Steps.clear();
  msg.LogEntries.clear();
  msg.PreLogEntries.clear();
  msg.Queue = 0;
  msg.Time.reset();
  msg.IsAuto = false;
  msg.IsPartial.clear();
  msg.Accepted = false;
  msg.IsCheck = false;
  msg.IsQueued = false;
  msg.Args.clear();
  msg.QueueDump.clear();
  msg.StackTrace.clear();
  msg.Tags.clear();
}

Tracer::Tracer(const std::shared_ptr<machine::Api>& mach, std::string addr)
    : Addr(std::move(addr)), mach_(mach), mach_id_(mach->Id()) {
  id = std::string(kTracerId);
}

std::shared_ptr<Tracer> Tracer::New(const std::shared_ptr<machine::Api>& mach, std::string addr) {
  std::shared_ptr<Tracer> tracer(new Tracer(mach, std::move(addr)));
  tracer->ctx_ = mach->Context();
  tracer->trace_stacks_ = helpers::EnvSetting("SM_DBG_NO_TRACE").empty();
  tracer->stack_filter_ = helpers::EnvSetting("SM_TRACE_FILTER");
  base::Go("dbg-sender", [tracer] { tracer->Run(tracer->ctx_); });
  return tracer;
}

void Tracer::Run(base::Context ctx) {
  // Each entry is used where the hook wrote it: the sender reads it in
  // place, and writes only what it moves out of it (the recycled rare part of a
  // transition) or destroys, not a copy of the whole entry.
  while (true) {
    base::Result<void> sent = outbox_.PopWith(ctx, [this](Outgoing& send) {
      if (send.rare != nullptr && send.rare->task) {
        send.rare->task();
      } else {
        SendEntry(send);
      }
    });
    if (!sent.ok()) return;
    sends_done_.fetch_add(1, std::memory_order_release);
  }
}

template <typename Build>
void Tracer::EnqueueBuilt(Build&& build) {
  static_assert(decltype(outbox_)::SlotsFor(kOutboxCapacity) * sizeof(Outgoing) <=
                kOutboxKeptBytes);
  // Fails only once the machine's context has ended, when nothing is sent
  // any more.
  (void)outbox_.PushBuilt(ctx_, [&](Outgoing& send) {
    build(send);
    // Counted once the entry is built (a build that throws queues nothing),
    // before it is published to the sender. Under mx_, the one writer: a
    // plain increment, published to Idle.
    sends_queued_.store(sends_queued_.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);
  });
}

[[gnu::cold]] void Tracer::Enqueue(std::function<void()> task) {
  EnqueueBuilt([&](Outgoing& send) { Rare(send).task = std::move(task); });
}

std::unique_ptr<Tracer::EntryRare> Tracer::NewRare() {
  {
    std::lock_guard lock(spare_mx_);
    if (!spare_.empty()) {
      std::unique_ptr<EntryRare> rare = std::move(spare_.back());
      spare_.pop_back();
      return rare;
    }
  }
  return std::make_unique<EntryRare>();
}

void Tracer::Recycle(std::unique_ptr<EntryRare> rare) {
  if (tracer_detail::MsgRoom(rare->msg) > kMaxSpareMsgRoom) return;
  ResetForReuse(rare->msg);
  rare->released_frames.reset();
  std::lock_guard lock(spare_mx_);
  if (spare_.size() < kMaxSpareMsgs) spare_.push_back(std::move(rare));
}

Tracer::EntryRare& Tracer::Rare(Outgoing& send) {
  if (send.rare == nullptr) send.rare = NewRare();
  return *send.rare;
}

namespace tracer_detail {

// Copies `id`, which fits, into `room`. A transition's id fills the room
// exactly: that copy has a fixed size (two moves, not a call).
void CopyId(std::array<char, kInlineIdChars>& room, std::string_view id) {
  if (id.size() == room.size()) {
    std::memcpy(room.data(), id.data(), room.size());
  } else {
    std::copy(id.begin(), id.end(), room.begin());
  }
}

}  // namespace tracer_detail

void Tracer::TakeId(Outgoing& send, std::string_view id) {
  TxValues& values = send.tx;
  if (id.size() <= values.id.size()) {
    tracer_detail::CopyId(values.id, id);
    values.id_size = static_cast<uint8_t>(id.size());
  } else {
    Rare(send).msg.ID.assign(id);
    values.id_in_rare = true;
  }
}

void Tracer::KeepLastTx(std::string_view id) {
  if (id.size() <= last_tx_.size()) {
    tracer_detail::CopyId(last_tx_, id);
    last_tx_size_ = static_cast<uint8_t>(id.size());
    if (!last_tx_long_.empty()) last_tx_long_.clear();
  } else {
    last_tx_long_.assign(id);
    last_tx_size_ = 0;
  }
}

void Tracer::TakeLastTx(Outgoing& send) {
  if (!last_tx_long_.empty()) [[unlikely]] {
    return TakeId(send, last_tx_long_);
  }
  send.tx.id = last_tx_;
  send.tx.id_size = last_tx_size_;
}

[[gnu::cold]] void Tracer::TakeWide(Outgoing& send, int64_t type, int64_t queue) {
  TxValues& values = send.tx;
  DbgMsgTx& msg = Rare(send).msg;
  msg.Type = type;
  msg.Queue = queue;
  values.wide_in_rare = true;
  if (values.numbered) {
    // The whole id then goes with the rare parts.
    if (!values.id_in_rare) msg.ID.assign(values.id.data(), values.id_size);
    msg.ID.append("-").append(std::to_string(queued_));
    values.id_in_rare = true;
    values.numbered = false;
  }
}

void Tracer::SendEntry(Outgoing& send) {
  TxValues& values = send.tx;
  DbgMsgTx& msg = send.rare != nullptr ? send.rare->msg : made_;
  msg.MachineID = mach_id_;
  if (!values.id_in_rare) msg.ID.assign(values.id.data(), values.id_size);
  if (values.numbered) {
    char counter[24];
    auto counted = std::to_chars(counter, counter + sizeof counter, values.counter);
    msg.ID.append("-").append(counter, counted.ptr);
  }
  msg.Clocks.assign(values.clocks.begin(), values.clocks.end());
  msg.QueueTick = values.queue_tick;
  msg.MutQueueToken = values.mut_queue_token;
  msg.MutQueueTick = values.mut_queue_tick;
  if (!values.wide_in_rare) {
    msg.Type = values.type;
    msg.Queue = values.queue;
  }
  msg.CalledStatesIdxs.assign(values.called.begin(), values.called.end());
  msg.IsAuto = values.is_auto;
  msg.Accepted = values.accepted;
  msg.IsCheck = values.is_check;
  msg.IsQueued = values.is_queued;
  if (send.frames) msg.StackTrace = StackTraceText(*send.frames);
  SendTx(msg);
  if (send.rare != nullptr) {
    if (send.rare->released_frames) ForgetStackText(send.rare->released_frames.get());
    Recycle(std::move(send.rare));
  } else {
    ResetForReuse(made_);
  }
}

void Tracer::HoldFrames(const std::shared_ptr<const base::StackFrames>& frames, Outgoing& send) {
  send.frames = frames.get();
  for (const auto& held : held_frames_) {
    if (held == frames) return;
  }
  HoldNewFrames(frames, send);
}

[[gnu::cold]] void Tracer::HoldNewFrames(const std::shared_ptr<const base::StackFrames>& frames,
                                         Outgoing& send) {
  std::shared_ptr<const base::StackFrames>& slot = held_frames_[next_held_frames_];
  // Entries queued earlier may point at the frames let go: they go to the
  // sender behind those. (A failed allocation leaves the slot as it was.)
  if (slot != nullptr) Rare(send).released_frames = std::move(slot);
  slot = frames;
  next_held_frames_ = (next_held_frames_ + 1) % held_frames_.size();
}

void Tracer::ForgetStackText(const base::StackFrames* frames) {
  for (StackText& kept : stack_texts_) {
    if (kept.frames == frames) kept = {};
  }
}

const std::string& Tracer::StackTraceText(const base::StackFrames& frames) {
  // What machine::CaptureStackTrace gives, from frames taken earlier; the
  // same frames (a call chain that queues again) read the same.
  for (const StackText& kept : stack_texts_) {
    if (kept.frames == &frames) return kept.text;
  }
  StackText& made = stack_texts_[next_stack_text_];
  next_stack_text_ = (next_stack_text_ + 1) % stack_texts_.size();
  std::string trace = utils::CutStackTrace(base::StackTraceOf(frames));
  made.text = stack_filter_.empty() ? trace : utils::FilterStackTrace(trace, stack_filter_);
  made.frames = &frames;
  return made.text;
}

void Tracer::SendTx(const DbgMsgTx& msg) {
  std::shared_ptr<DbgClient> client = client_.load();
  if (client == nullptr) {
    // Made here only when the connect task never dialled.
    if (no_conn_err_.IsNil()) no_conn_err_ = base::Errorf("%w: %s", ErrNoConnection, Addr);
    SendFailed(no_conn_err_);
    return;
  }
  if (base::Result<void> sent = client->SendMsgTx(msg); !sent.ok()) SendFailed(sent.error());
}

void Tracer::KeepErr(base::Error err) {
  std::lock_guard lock(last_err_mx_);
  last_err_ = std::move(err);
}

void Tracer::SendFailed(base::Error err) {
  KeepErr(std::move(err));
  err_count_.fetch_add(1, std::memory_order_relaxed);
}

base::Error Tracer::LastErr() const {
  std::lock_guard lock(last_err_mx_);
  return last_err_;
}

base::Error Tracer::SendMsgSchema(machine::Api& machine, const std::optional<DbgMsgTx>& tx) {
  DbgMsgStruct msg;
  msg.ID = machine.Id();
  msg.StatesIndex = machine.StateNames();
  msg.States = rpc::ToWire(machine.Schema());
  machine::StateGroups groups = machine.Groups();
  for (const auto& [name, positions] : groups.groups) {
    msg.Groups[name] = tracer_detail::Numbers(positions);
  }
  msg.GroupsOrder = groups.order;
  msg.Parent = machine.ParentId();
  msg.Tags = machine.Tags();
  // Without a connection the schema is not sent, and that is no failure.
  std::shared_ptr<DbgClient> client = client_.load();
  if (client != nullptr) {
    base::Result<void> sent = client->SendMsgSchema(msg);
    if (!sent.ok()) return base::Errorf("failed to send a msg to sm-dbg: %w", sent.error());
  }
  if (tx) SendTx(*tx);
  return base::Error();
}

std::optional<base::Context> Tracer::MachineInit(machine::Api& machine) {
  std::lock_guard lock(mx_);
  RegisterTypes();
  machine::Time time = machine.Time();
  last_mtime_.assign(time.begin(), time.end());
  std::vector<std::shared_ptr<machine::LogEntry>> pipes = machine.SemLogger().Pipes();
  if (!pipes.empty()) KeepLastTx("semlogger");
  std::weak_ptr<Tracer> weak = weak_from_this();
  Enqueue([weak, time, pipes] {
    std::shared_ptr<Tracer> self = weak.lock();
    if (!self) return;
    std::shared_ptr<machine::Api> mach = self->mach_.lock();
    if (!mach || mach->IsDisposed()) return;
    base::Result<std::unique_ptr<DbgClient>> client =
        DbgClient::Dial(mach->Context(), self->Addr, self->Ws.load());
    if (client.ok()) {
      self->client_.store(std::shared_ptr<DbgClient>(std::move(*client)));
    } else {
      // Not retried: every later send fails and counts, until the tracer
      // detaches, with this error, so that it keeps the dial's cause.
      // Said once here, where the cause is known.
      self->no_conn_err_ =
          base::Errorf("%w: %s: %s", ErrNoConnection, self->Addr, client.error().Message());
      self->KeepErr(self->no_conn_err_);
      mach->Log("dbg: no connection to %s: %s",
                {base::Any(self->Addr), base::Any(client.error().Message())});
      if (!helpers::EnvSetting("SM_LOG").empty()) return;
    }
    std::optional<DbgMsgTx> pipe;
    if (!pipes.empty()) {
      pipe.emplace();
      pipe->MachineID = mach->Id();
      pipe->ID = "semlogger";
      pipe->Clocks = time;
      pipe->Accepted = true;
      pipe->IsCheck = true;
      pipe->Type = machine::MutationType::kSet.value;
      for (const auto& entry : pipes) {
        if (entry) pipe->LogEntries.push_back({entry->level.value, entry->text});
      }
    }
    // A failed schema at connect time goes no further than the log.
    if (base::Error err = self->SendMsgSchema(*mach, pipe)) {
      self->KeepErr(err);
      mach->Log("dbg: %s: %s", {base::Any(self->Addr), base::Any(err.Message())});
    }
  });
  return std::nullopt;
}

void Tracer::SchemaChange(machine::Api& machine, const machine::Schema&) {
  std::lock_guard lock(mx_);
  machine::Time time = machine.Time();
  last_mtime_.assign(time.begin(), time.end());
  std::weak_ptr<Tracer> weak = weak_from_this();
  Enqueue([weak] {
    std::shared_ptr<Tracer> self = weak.lock();
    if (!self) return;
    std::shared_ptr<machine::Api> mach = self->mach_.lock();
    if (!mach) return;
    if (base::Error err = self->SendMsgSchema(*mach, std::nullopt)) {
      (void)mach->AddErr(base::Errorf("failed to send new struct to sm-dbg: %w", err));
    }
  });
}

[[gnu::cold]] bool Tracer::DetachOnce() {
  if (exited_.exchange(true)) return false;
  // From another task: a tracer may not detach tracers of its machine from
  // inside a hook.
  std::weak_ptr<machine::Api> weak = mach_;
  std::string why = base::Sprintf("dbg: detaching from %s after %d failed sends, the last: %s",
                                  Addr, ErrCount(), LastErr().Message());
  base::Go("dbg-detach", [weak, why = std::move(why)] {
    if (std::shared_ptr<machine::Api> mach = weak.lock()) {
      mach->Log("%s", {base::Any(why)});
      (void)mach->DetachTracer(std::string(kTracerId));
    }
  });
  return true;
}

[[gnu::cold]] bool Tracer::TakeTags(machine::Api& mach, uint64_t version) {
  // The tags are copied and compared only once their version moved.
  std::vector<std::string> tags = mach.Tags();
  bool changed = tracer_detail::TagsDiffer(tags, tags_);
  if (changed) tags_ = std::move(tags);
  tags_version_ = version;
  return changed;
}

// What a hook with rare parts took before the wait for room.
struct Tracer::RareValues {
  LogPrefix prefix;  // for log lines to strip it from
  bool tags_changed = false;
  bool mapped = false;  // the logger shows arguments: `args` go along
  std::map<std::string, std::string> args;
};

void Tracer::TransitionEnd(const std::shared_ptr<machine::Transition>& tx) {
  // Too many failures: detach (and send nothing for this transition).
  if (err_count_.load(std::memory_order_relaxed) > kMaxFailedSends && DetachOnce()) [[unlikely]] {
    return;
  }
  machine::Api* mach = tx->mach_api;
  const machine::Mutation* mutation = tx->mutation.get();
  if (mach == nullptr || mutation == nullptr) return;
  machine::SemLogger& logger = mach->SemLogger();
  if (mutation->is_check && !logger.IsCan()) return;

  std::lock_guard entries_lock(tx->internal_log_entries_lock);
  std::lock_guard lock(mx_);
  uint64_t version = mach->TagsVersion();
  bool tags_changed = version != tags_version_ && TakeTags(*mach, version);
  KeepLastTx(tx->id);
  last_mtime_.assign(tx->time_after.begin(), tx->time_after.end());
  queued_ = 0;
  // The machine's values as they are now: the outbox may be full, and the
  // entry is built after the wait for room.
  HookValues hook{.mutation = mutation, .tx = tx.get(), .queue_tick = mach->QueueTick()};
  std::unique_ptr<RareValues> rare;
  if (tags_changed || logger.IsArgs() || !tx->steps.empty() || !tx->log_entries.empty() ||
      !tx->pre_log_entries.empty() || tx->is_partial) [[unlikely]] {
    rare = TakeRareValues(hook, logger, tags_changed);
    hook.rare = rare.get();
  }
  EnqueueHook(hook);
}

void Tracer::MutationQueued(machine::Api& machine,
                            const std::shared_ptr<machine::Mutation>& mutation) {
  machine::SemLogger& logger = machine.SemLogger();
  if (mutation->is_check && !logger.IsCan()) return;
  std::lock_guard lock(mx_);
  HookValues hook{.mutation = mutation.get(), .queue_tick = machine.QueueTick()};
  std::unique_ptr<RareValues> rare;
  if (logger.IsArgs() || !mutation->args.empty()) [[unlikely]] {
    rare = TakeRareValues(hook, logger, false);
    hook.rare = rare.get();
  }
  // Only the frames here (one value per call chain); the sender looks
  // their symbols up, off the machine's thread. Taken after the arguments'
  // mapping, which may capture frames of its own.
  if (trace_stacks_) hook.frames = &base::CaptureSharedStackFrames();
  EnqueueHook(hook);
  ++queued_;
}

[[gnu::noinline]] void Tracer::EnqueueHook(const HookValues& hook) {
  EnqueueBuilt([&](Outgoing& send) { BuildEntry(send, hook); });
}

[[gnu::cold]] std::unique_ptr<Tracer::RareValues> Tracer::TakeRareValues(const HookValues& hook,
                                                                         machine::SemLogger& logger,
                                                                         bool tags_changed) {
  auto rare = std::make_unique<RareValues>();
  rare->tags_changed = tags_changed;
  if (const machine::Transition* tx = hook.tx;
      tx != nullptr && (!tx->log_entries.empty() || !tx->pre_log_entries.empty())) {
    rare->prefix = LogPrefixOf(logger, mach_id_);
  }
  rare->mapped = tracer_detail::MapArgsInto(logger, *hook.mutation, rare->args);
  return rare;
}

void Tracer::BuildEntry(Outgoing& send, const HookValues& hook) {
  // A transition's id and clocks are the last transition's now; a queued
  // mutation's are those of the transition before it, numbered.
  TxValues& values = send.tx;
  const machine::Mutation& mutation = *hook.mutation;
  TakeLastTx(send);
  values.clocks = last_mtime_;
  values.is_check = mutation.is_check;
  values.type = static_cast<int8_t>(mutation.type.value);
  values.is_auto = mutation.is_auto;
  values.mut_queue_token = mutation.queue_token;
  values.called.assign(mutation.called.begin(), mutation.called.end());
  values.queue_tick = hook.queue_tick;
  int64_t queue = 0;
  bool wide = false;
  if (const machine::Transition* tx = hook.tx) {
    values.accepted = tx->is_accepted.load();
    queue = tx->queue_len;
  } else {
    values.numbered = true;
    values.counter = static_cast<uint32_t>(queued_);
    wide = values.counter != queued_;
    values.accepted = true;
    values.is_queued = true;
    queue = mutation.queue_len;
    values.mut_queue_tick = mutation.queue_tick;
  }
  values.queue = static_cast<uint16_t>(queue);
  if (wide || values.queue != queue || values.type != mutation.type.value) [[unlikely]] {
    TakeWide(send, mutation.type.value, queue);
  }
  if (hook.rare != nullptr) [[unlikely]] {
    TakeRare(send, hook);
  }
  // Last: what held_frames_ lets go for the frames must reach the sender,
  // so nothing may throw after.
  if (hook.frames != nullptr) HoldFrames(*hook.frames, send);
}

[[gnu::cold]] void Tracer::TakeRare(Outgoing& send, const HookValues& hook) {
  RareValues& rare = *hook.rare;
  auto rest = [&]() -> DbgMsgTx& { return Rare(send).msg; };
  const machine::Mutation& mutation = *hook.mutation;
  if (const machine::Transition* tx = hook.tx) {
    if (!tx->steps.empty()) {
      std::vector<DbgStep>& steps = rest().Steps;
      steps.reserve(tx->steps.size());
      for (const auto& step : tx->steps) {
        if (step) steps.push_back(DbgStep::From(*step));
      }
    }
    if (!tx->log_entries.empty()) {
      RemoveLogPrefixInto(rare.prefix, tx->log_entries, rest().LogEntries);
    }
    if (!tx->pre_log_entries.empty()) {
      RemoveLogPrefixInto(rare.prefix, tx->pre_log_entries, rest().PreLogEntries);
    }
    if (tx->is_partial) rest().IsPartial = tx->CalledInitial();
    if (rare.tags_changed) rest().Tags = tags_;
  }
  if (rare.mapped) rest().Args = std::move(rare.args);
  if (hook.tx == nullptr && !mutation.args.empty()) {
    auto [exception, found] = machine::ParseArgsCheck<machine::AException>(mutation.args);
    if (found && exception->err) rest().Args["err"] = exception->err.Message();
  }
}

void Tracer::MachineDispose(std::string_view) {
  std::weak_ptr<Tracer> weak = weak_from_this();
  base::Go("dbg-close", [weak] {
    std::this_thread::sleep_for(kCloseDelay);
    std::shared_ptr<Tracer> self = weak.lock();
    if (!self) return;
    if (std::shared_ptr<DbgClient> client = self->client_.load()) client->Close();
  });
}

std::vector<DbgLogEntry> RemoveLogPrefix(
    machine::Api& mach, const std::vector<std::shared_ptr<machine::LogEntry>>& entries) {
  std::vector<DbgLogEntry> out;
  RemoveLogPrefixInto(mach, entries, out);
  return out;
}

LogPrefix LogPrefixOf(machine::Api& mach) { return LogPrefixOf(mach.SemLogger(), mach.Id()); }

LogPrefix LogPrefixOf(machine::SemLogger& logger, std::string_view mach_id) {
  return {.strip = logger.IsId(), .size = std::min(mach_id.size() + 3, kMaxLogPrefix)};
}

void RemoveLogPrefixInto(machine::Api& mach,
                         const std::vector<std::shared_ptr<machine::LogEntry>>& entries,
                         std::vector<DbgLogEntry>& out) {
  RemoveLogPrefixInto(LogPrefixOf(mach), entries, out);
}

void RemoveLogPrefixInto(LogPrefix prefix,
                         const std::vector<std::shared_ptr<machine::LogEntry>>& entries,
                         std::vector<DbgLogEntry>& out) {
  out.clear();
  if (entries.empty()) return;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    if (!entry) continue;
    // A line shorter than the prefix has none: it goes as it is.
    std::string_view text = entry->text;
    if (prefix.strip && text.size() >= prefix.size) text.remove_prefix(prefix.size);
    out.push_back({entry->level.value, std::string(text)});
  }
}

base::Error TransitionsToDbg(const std::shared_ptr<machine::Api>& mach, std::string addr,
                             std::optional<bool> websocket) {
  if (addr.empty()) addr = std::string(helpers::kDefaultDbgAddr);
  for (const auto& bound : mach->Tracers()) {
    auto tracer = std::dynamic_pointer_cast<Tracer>(bound);
    if (tracer && tracer->Addr == addr) return base::Error();
  }
  std::shared_ptr<Tracer> tracer = Tracer::New(mach, addr);
  base::Result<std::string> bound = mach->BindTracer(tracer);
  if (!bound.ok()) return bound.error();
  if (websocket.value_or(false)) tracer->Ws.store(true);
  tracer->MachineInit(*mach);
  return base::Error();
}

void InstallDebugFeed() {
  helpers::SetDebugFeed([](const std::shared_ptr<machine::Api>& mach, const std::string& addr) {
    return TransitionsToDbg(mach, addr);
  });
}

}  // namespace morvex::telemetry::dbg
