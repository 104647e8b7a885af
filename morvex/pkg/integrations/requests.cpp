#include "morvex/pkg/integrations/requests.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"

namespace morvex::integrations {

using machine::S;

machine::A ArgsFromJson(const JsonArgs& args) {
  machine::A out;
  for (const auto& [key, raw] : args) {
    Result<base::JsonDocument> doc = base::JsonDocument::Parse(raw.text);
    if (!doc.ok()) {
      out[key] = raw;
      continue;
    }
    base::JsonNode node = doc->Root();
    switch (node.Kind()) {
      case base::JsonKind::kString:
        out[key] = node.String();
        break;
      case base::JsonKind::kBool:
        out[key] = node.Bool();
        break;
      case base::JsonKind::kNumber:
        if (std::optional<int64_t> i = node.Int()) {
          out[key] = *i;
        } else {
          out[key] = node.Double();
        }
        break;
      default:
        out[key] = raw;
    }
  }
  return out;
}

Result<std::string> EncodeWaitingResp(const WaitingResp& resp) {
  return base::EncodeJson(static_cast<const WaitingRespUnsafe&>(resp));
}

Result<void> DecodeWaitingResp(std::string_view json, WaitingResp* target) {
  WaitingRespUnsafe decoded;
  TRY(base::DecodeJson(json, &decoded));
  if (decoded.kind != kKindRespWaiting) return base::Error::New("wrong response kind");
  static_cast<WaitingRespUnsafe&>(*target) = std::move(decoded);
  return base::Ok();
}

namespace {

std::string JoinStates(const S& states) {
  std::string out;
  for (const std::string& s : states) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

}  // namespace

base::Error MissingStatesError(const S& states, std::string_view mach_id) {
  return base::Errorf("%w: (%s) for %s", machine::ErrStateMissing, "[" + JoinStates(states) + "]",
                      mach_id);
}

Result<MutationResp> HandlerMutation(const base::Context& /*ctx*/, machine::Api* mach,
                                     const MutationReq& req) {
  MutationResp resp;
  resp.kind = std::string(kKindRespMutation);
  if (req.add.empty() && req.remove.empty()) {
    return base::Error::New("mutation state names missing");
  }
  if (!req.add.empty() && !req.remove.empty()) {
    return base::Error::New("mutation can be add or remove, not both");
  }
  const S& states = req.add.empty() ? req.remove : req.add;
  if (!mach->Has(states)) return MissingStatesError(states, mach->Id());
  machine::A args = ArgsFromJson(req.args);
  resp.result = req.add.empty() ? mach->Remove(states, std::move(args)).value
                                : mach->Add(states, std::move(args)).value;
  return resp;
}

namespace {

// The request's own errors, before anything waits.
Result<void> CheckWaiting(machine::Api* mach, const WaitingReq& req) {
  if (req.states.empty() && req.states_not.empty()) {
    return base::Error::New("waiting states missing");
  }
  if (!req.time.empty() && req.time.size() != req.states.size()) {
    return base::Error::New("waiting states and time length mismatch");
  }
  if (!mach->Has(req.states)) return MissingStatesError(req.states, mach->Id());
  if (!req.states_not.empty() && !mach->Has(req.states_not)) {
    return MissingStatesError(req.states_not, mach->Id());
  }
  return base::Ok();
}

// The machine's signal for a checked request.
base::Signal WaitSignal(machine::Api* mach, const WaitingReq& req, const base::Context& ctx) {
  if (!req.states_not.empty()) return mach->WhenNot(req.states_not, ctx);
  if (!req.time.empty()) return mach->WhenTime(req.states, req.time, ctx);
  return mach->When(req.states, ctx);
}

// What builds the answer once the condition holds. It keeps only the names
// the answer needs; the ticks are read when the wait ends.
std::function<WaitingResp()> WaitFinish(std::shared_ptr<machine::Api> mach, const WaitingReq& req) {
  bool by_not = !req.states_not.empty();
  bool read_time = !req.time.empty();
  S states_not = by_not ? req.states_not : S{};
  S states = !by_not || read_time ? req.states : S{};
  return [mach = std::move(mach), states = std::move(states), states_not = std::move(states_not),
          by_not, read_time]() {
    WaitingResp resp;
    resp.kind = std::string(kKindRespWaiting);
    resp.mach_id = mach->Id();
    resp.states_not = states_not;
    if (!by_not && !read_time) resp.states = states;
    if (read_time) resp.time = mach->Time(states);
    return resp;
  };
}

}  // namespace

Result<PendingWait> StartWaiting(const base::Context& ctx, std::shared_ptr<machine::Api> mach,
                                 const WaitingReq& req) {
  TRY(CheckWaiting(mach.get(), req));
  PendingWait wait;
  wait.signal = WaitSignal(mach.get(), req, ctx);
  wait.finish = WaitFinish(std::move(mach), req);
  return wait;
}

namespace {

// One awaited wait: ended once, by whichever of its triggers comes first.
struct AwaitedWait {
  std::mutex mu;
  bool done = false;                     // guarded by mu
  std::vector<base::Subscription> subs;  // guarded by mu
  base::Context ctx;
  std::function<WaitingResp()> finish;
  WaitDone on_done;

  // A trigger may fire at once, on the subscribing thread: a subscription is
  // kept only while the wait is still open.
  void Keep(base::Subscription sub) {
    std::unique_lock lock(mu);
    if (done) {
      lock.unlock();
      sub.Cancel();
      return;
    }
    subs.push_back(std::move(sub));
  }

  // `satisfied`: the machine's signal closed; else the context ended. The
  // callbacks run outside the lock: `on_done` may answer a client.
  void Complete(bool satisfied) {
    std::vector<base::Subscription> taken;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      taken = std::move(subs);
    }
    for (auto& sub : taken) sub.Cancel();
    WaitDone callback = std::move(on_done);
    if (base::Error err = ctx.Err()) {
      callback(err);
    } else if (satisfied) {
      callback(finish());
    } else {
      callback(base::Error::New("wait ended"));
    }
    finish = nullptr;
  }
};

}  // namespace

Result<void> AwaitWaiting(const base::Context& ctx, std::shared_ptr<machine::Api> mach,
                          const WaitingReq& req, WaitDone done) {
  PendingWait started = TRY(StartWaiting(ctx, std::move(mach), req));
  auto wait = std::make_shared<AwaitedWait>();
  wait->ctx = ctx;
  wait->finish = std::move(started.finish);
  wait->on_done = std::move(done);
  wait->Keep(ctx.Done().OnClose([wait] { wait->Complete(false); }));
  wait->Keep(started.signal.OnClose([wait] { wait->Complete(true); }));
  return base::Ok();
}

// The waits on one condition of one machine.
struct SharedWaitsGroup {
  using Key = std::tuple<const machine::Api*, S, S, machine::Time>;

  Key key;
  std::function<WaitingResp()> finish;
  // All below guarded by the table's lock.
  Waiter* head = nullptr;
  bool done = false;  // ended, or being set up after its last waiter left
  std::vector<base::Subscription> subs;
  base::CancelFunc cancel;  // ends the machine's registration
};

struct SharedWaits::State {
  base::Context ctx;
  mutable std::mutex mu;
  std::map<SharedWaitsGroup::Key, std::shared_ptr<SharedWaitsGroup>> groups;  // guarded by mu

  // Ends a condition's waits: `satisfied` when the machine's signal closed,
  // else the context (or the table) ended.
  void End(const std::shared_ptr<SharedWaitsGroup>& group, bool satisfied) {
    std::vector<Waiter*> waiters;
    std::vector<base::Subscription> subs;
    base::CancelFunc cancel;
    {
      std::lock_guard lock(mu);
      if (group->done) return;
      group->done = true;
      Forget(*group);
      for (Waiter* w = group->head; w != nullptr; w = w->next_) {
        w->group_ = nullptr;
        waiters.push_back(w);
      }
      group->head = nullptr;
      subs = std::move(group->subs);
      cancel = std::move(group->cancel);
    }
    for (auto& sub : subs) sub.Cancel();
    Result<WaitingResp> result = base::Error::New("wait ended");
    if (base::Error err = ctx.Err()) {
      result = err;
    } else if (satisfied) {
      result = group->finish();
    }
    if (cancel) cancel();
    for (Waiter* w : waiters) w->WaitEnded(result);
  }

  // Drops the group from the map unless a newer one took its place; mu held.
  void Forget(const SharedWaitsGroup& group) {
    auto it = groups.find(group.key);
    if (it != groups.end() && it->second.get() == &group) groups.erase(it);
  }
};

SharedWaits::SharedWaits(base::Context ctx) : state_(std::make_shared<State>()) {
  state_->ctx = std::move(ctx);
}

SharedWaits::~SharedWaits() {
  std::vector<std::shared_ptr<SharedWaitsGroup>> left;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [key, group] : state_->groups) left.push_back(group);
  }
  for (auto& group : left) state_->End(group, false);
}

Result<void> SharedWaits::Await(std::shared_ptr<machine::Api> mach, const WaitingReq& req,
                                Waiter* waiter) {
  TRY(CheckWaiting(mach.get(), req));
  if (base::Error err = state_->ctx.Err()) {
    waiter->WaitEnded(err);
    return base::Ok();
  }
  SharedWaitsGroup::Key key{mach.get(), req.states, req.states_not, req.time};
  auto link = [waiter](SharedWaitsGroup& group) {
    waiter->group_ = &group;
    waiter->prev_ = nullptr;
    waiter->next_ = group.head;
    if (group.head != nullptr) group.head->prev_ = waiter;
    group.head = waiter;
  };
  std::shared_ptr<SharedWaitsGroup> group;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->groups.find(key);
    if (it != state_->groups.end() && !it->second->done) {
      link(*it->second);
      return base::Ok();
    }
    group = std::make_shared<SharedWaitsGroup>();
    group->key = key;
    group->finish = WaitFinish(mach, req);
    link(*group);
    state_->groups[key] = group;
  }
  // The first waiter subscribes, outside the lock: the signal may have
  // closed already, and then its callback runs here and ends the group.
  base::CancellableContext cancellable = base::WithCancel(state_->ctx);
  {
    std::lock_guard lock(state_->mu);
    group->cancel = cancellable.cancel;
  }
  base::Signal signal = WaitSignal(mach.get(), req, cancellable.ctx);
  std::shared_ptr<State> state = state_;
  std::vector<base::Subscription> subs;
  subs.push_back(cancellable.ctx.Done().OnClose([state, group] { state->End(group, false); }));
  subs.push_back(signal.OnClose([state, group] { state->End(group, true); }));
  base::CancelFunc cancel;
  {
    std::lock_guard lock(state_->mu);
    if (!group->done) {
      group->subs = std::move(subs);
      return base::Ok();
    }
    // Ended meanwhile: by its signal, the context, or its last waiter leaving.
    cancel = std::move(group->cancel);
  }
  for (auto& sub : subs) sub.Cancel();
  if (cancel) cancel();
  return base::Ok();
}

bool SharedWaits::Leave(Waiter* waiter) {
  std::shared_ptr<SharedWaitsGroup> emptied;
  std::vector<base::Subscription> subs;
  base::CancelFunc cancel;
  {
    std::lock_guard lock(state_->mu);
    auto* group = static_cast<SharedWaitsGroup*>(waiter->group_);
    if (group == nullptr) return false;
    if (waiter->prev_ != nullptr) waiter->prev_->next_ = waiter->next_;
    if (waiter->next_ != nullptr) waiter->next_->prev_ = waiter->prev_;
    if (group->head == waiter) group->head = waiter->next_;
    waiter->group_ = waiter->prev_ = waiter->next_ = nullptr;
    if (group->head == nullptr && !group->done) {
      // The last one: the machine no longer needs to tell anyone.
      group->done = true;
      auto it = state_->groups.find(group->key);
      if (it != state_->groups.end() && it->second.get() == group) {
        emptied = it->second;
        state_->groups.erase(it);
      }
      subs = std::move(group->subs);
      cancel = std::move(group->cancel);
    }
  }
  for (auto& sub : subs) sub.Cancel();
  if (cancel) cancel();
  return true;
}

size_t SharedWaits::Conditions() const {
  std::lock_guard lock(state_->mu);
  return state_->groups.size();
}

Result<WaitingResp> HandlerWaiting(const base::Context& ctx, std::shared_ptr<machine::Api> mach,
                                   const WaitingReq& req) {
  PendingWait wait = TRY(StartWaiting(ctx, std::move(mach), req));
  base::WaitResult r = base::WaitAny(ctx, base::kNoDeadline, {wait.signal});
  if (r.reason == base::WaitReason::kContextDone) return ctx.Err();
  return wait.finish();
}

machine::Serialized Serialize(machine::Api* mach) {
  machine::Serialized out;
  out.id = mach->Id();
  out.state_names = mach->StateNames();
  out.time = mach->Time();
  out.queue_tick = mach->QueueTick();
  out.machine_tick = mach->MachineTick();
  out.tags = mach->Tags();
  return out;
}

Result<std::shared_ptr<machine::Machine>> NewMach(
    const base::Context& ctx, const machine::Schema& schema,
    const std::optional<machine::Serialized>& snapshot) {
  if (schema.empty()) return base::Error::New("schema required");
  machine::ParsedSchema parsed = schema.Parse();
  if (parsed.err) return parsed.err;
  if (snapshot && snapshot->time.size() > snapshot->state_names.size() &&
      !snapshot->state_names.empty()) {
    return base::Error::New(base::Sprintf("snapshot has %d ticks for %d state names",
                                          snapshot->time.size(), snapshot->state_names.size()));
  }
  machine::Opts opts;
  if (snapshot) {
    opts.id = snapshot->id;
    opts.tags = snapshot->tags;
  }
  std::shared_ptr<machine::Machine> mach = machine::Machine::New(ctx, schema, opts);
  if (base::Error err = mach->VerifyStates(mach->StateNames())) {
    mach->Dispose();
    return err;
  }
  if (snapshot &&
      (!snapshot->state_names.empty() || !snapshot->time.empty() || snapshot->machine_tick != 0)) {
    machine::Serialized copy = *snapshot;
    copy.id = mach->Id();
    if (copy.state_names.empty()) copy.state_names = mach->StateNames();
    if (copy.time.size() > copy.state_names.size()) {
      mach->Dispose();
      return base::Error::New(base::Sprintf("snapshot has %d ticks for %d state names",
                                            copy.time.size(), copy.state_names.size()));
    }
    if (copy.time.empty()) copy.time.assign(copy.state_names.size(), 0);
    if (base::Error err = mach->Import(copy)) {
      mach->Dispose();
      return err;
    }
  }
  return mach;
}

}  // namespace morvex::integrations
