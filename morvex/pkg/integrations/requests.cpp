#include "morvex/pkg/integrations/requests.h"

#include <cstdint>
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
  return base::Errorf("%w: ([%s]) for %s", machine::ErrStateMissing, JoinStates(states), mach_id);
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

// The answer once the condition holds; the ticks are read now.
WaitingResp FinishWaiting(machine::Api* mach, const S& states, const S& states_not,
                          bool read_time) {
  bool by_not = !states_not.empty();
  WaitingResp resp;
  resp.kind = std::string(kKindRespWaiting);
  resp.mach_id = mach->Id();
  resp.states_not = states_not;
  if (!by_not && !read_time) resp.states = states;
  if (read_time) resp.time = mach->Time(states);
  return resp;
}

// What builds the answer once the condition holds. It keeps only the names
// the answer needs.
std::function<WaitingResp()> WaitFinish(std::shared_ptr<machine::Api> mach, const WaitingReq& req) {
  bool by_not = !req.states_not.empty();
  bool read_time = !req.time.empty();
  S states_not = by_not ? req.states_not : S{};
  S states = !by_not || read_time ? req.states : S{};
  return [mach = std::move(mach), states = std::move(states), states_not = std::move(states_not),
          read_time]() { return FinishWaiting(mach.get(), states, states_not, read_time); };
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

namespace {

// A condition of a machine: the request's states, states_not and ticks.
using SharedWaitsKey = std::tuple<const machine::Api*, S, S, machine::Time>;

}  // namespace

struct SharedWaitsGroup;
using SharedWaitsGroups = std::map<SharedWaitsKey, std::shared_ptr<SharedWaitsGroup>>;

// The waits on one condition of one machine. It is in the table's map while
// it is not done; the map's node holds its condition.
struct SharedWaitsGroup {
  std::shared_ptr<machine::Api> mach;
  // All below guarded by the table's lock.
  SharedWaitsGroups::iterator self;  // its place in the map, while not done
  Waiter* head = nullptr;
  bool done = false;        // ended, or its last waiter left
  base::Subscription sub;   // to the machine's signal
  base::CancelFunc cancel;  // ends the machine's registration
};

struct SharedWaits::State {
  base::Context ctx;
  base::Subscription ended;  // to ctx's end
  mutable std::mutex mu;
  SharedWaitsGroups groups;  // guarded by mu

  // Takes a group that is not done out of the map: it is done from here,
  // and the node keeps its condition. mu held.
  SharedWaitsGroups::node_type Take(SharedWaitsGroup& group) {
    group.done = true;
    return groups.extract(group.self);
  }

  // Ends a condition's waits: `satisfied` when the machine's signal closed,
  // else the context (or the table) ended.
  void End(const std::shared_ptr<SharedWaitsGroup>& group, bool satisfied) {
    std::vector<Waiter*> waiters;
    base::Subscription sub;
    base::CancelFunc cancel;
    SharedWaitsGroups::node_type node;
    {
      std::lock_guard lock(mu);
      if (group->done) return;
      node = Take(*group);
      for (Waiter* w = group->head; w != nullptr; w = w->next_) {
        w->group_ = nullptr;
        waiters.push_back(w);
      }
      group->head = nullptr;
      sub = std::move(group->sub);
      cancel = std::move(group->cancel);
    }
    sub.Cancel();
    Result<WaitingResp> result = base::Error::New("wait ended");
    if (base::Error err = ctx.Err()) {
      result = err;
    } else if (satisfied) {
      const auto& [mach, states, states_not, time] = node.key();
      result = FinishWaiting(group->mach.get(), states, states_not, !time.empty());
    }
    if (cancel) cancel();
    for (Waiter* w : waiters) w->WaitEnded(result);
  }

  void EndAll() {
    std::vector<std::shared_ptr<SharedWaitsGroup>> left;
    {
      std::lock_guard lock(mu);
      for (auto& [key, group] : groups) left.push_back(group);
    }
    for (auto& group : left) End(group, false);
  }
};

SharedWaits::SharedWaits(base::Context ctx) : state_(std::make_shared<State>()) {
  state_->ctx = std::move(ctx);
  // A context that never ends needs no subscription (it would stay forever).
  if (state_->ctx.Done() == base::Background().Done()) return;
  std::weak_ptr<State> weak = state_;
  base::Subscription ended = state_->ctx.Done().OnClose([weak] {
    if (std::shared_ptr<State> state = weak.lock()) state->EndAll();
  });
  std::lock_guard lock(state_->mu);
  state_->ended = std::move(ended);
}

SharedWaits::~SharedWaits() {
  base::Subscription ended;
  {
    std::lock_guard lock(state_->mu);
    ended = std::move(state_->ended);
  }
  ended.Cancel();
  state_->EndAll();
}

Result<void> SharedWaits::Await(std::shared_ptr<machine::Api> mach, const WaitingReq& req,
                                Waiter* waiter) {
  TRY(CheckWaiting(mach.get(), req));
  if (base::Error err = state_->ctx.Err()) {
    waiter->WaitEnded(err);
    return base::Ok();
  }
  SharedWaitsKey key{mach.get(), req.states, req.states_not, req.time};
  auto link = [waiter](SharedWaitsGroup& group) {
    waiter->group_ = &group;
    waiter->prev_ = nullptr;
    waiter->next_ = group.head;
    if (group.head != nullptr) group.head->prev_ = waiter;
    group.head = waiter;
  };
  auto group = std::make_shared<SharedWaitsGroup>();
  {
    std::lock_guard lock(state_->mu);
    auto [it, inserted] = state_->groups.try_emplace(std::move(key), group);
    link(*it->second);
    if (!inserted) return base::Ok();
    group->mach = mach;
    group->self = it;
  }
  // The first waiter subscribes, outside the lock: the signal may have
  // closed already, and then its callback runs here and ends the group. The
  // registration's own context ends it once nobody waits any more.
  base::CancellableContext registration = base::WithCancel(base::Background());
  {
    std::lock_guard lock(state_->mu);
    group->cancel = registration.cancel;
  }
  base::Signal signal = WaitSignal(mach.get(), req, registration.ctx);
  std::shared_ptr<State> state = state_;
  base::Subscription sub =
      signal.OnClose([state, group] { state->End(group, /*satisfied=*/true); });
  base::CancelFunc cancel;
  {
    std::lock_guard lock(state_->mu);
    if (!group->done) {
      group->sub = std::move(sub);
    } else {
      // Ended meanwhile: by its signal or its last waiter leaving.
      cancel = std::move(group->cancel);
    }
  }
  if (cancel) {
    sub.Cancel();
    cancel();
  }
  // The context may have ended before the group was in the map.
  if (state_->ctx.Err()) state_->End(group, /*satisfied=*/false);
  return base::Ok();
}

bool SharedWaits::Leave(Waiter* waiter) {
  base::Subscription sub;
  base::CancelFunc cancel;
  SharedWaitsGroups::node_type node;
  {
    std::lock_guard lock(state_->mu);
    auto* group = static_cast<SharedWaitsGroup*>(waiter->group_);
    if (group == nullptr) return false;
    if (waiter->prev_ != nullptr) waiter->prev_->next_ = waiter->next_;
    if (waiter->next_ != nullptr) waiter->next_->prev_ = waiter->prev_;
    if (group->head == waiter) group->head = waiter->next_;
    waiter->group_ = waiter->prev_ = waiter->next_ = nullptr;
    if (group->head == nullptr) {
      // The last one: the machine no longer needs to tell anyone.
      node = state_->Take(*group);
      sub = std::move(group->sub);
      cancel = std::move(group->cancel);
    }
  }
  sub.Cancel();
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

std::shared_ptr<machine::Api> MachRegistry::Find(std::string_view id) const {
  std::shared_lock lock(mu_);
  for (const auto& m : machs_) {
    if (m && m->Id() == id) return m;
  }
  return nullptr;
}

bool MachRegistry::AddNew(std::shared_ptr<machine::Api> mach) {
  return AddNewWithin(std::move(mach), SIZE_MAX) == AddOutcome::kAdded;
}

MachRegistry::AddOutcome MachRegistry::AddNewWithin(std::shared_ptr<machine::Api> mach,
                                                    size_t max) {
  std::unique_lock lock(mu_);
  for (const auto& m : machs_) {
    if (m && m->Id() == mach->Id()) return AddOutcome::kIdTaken;
  }
  if (machs_.size() >= max) return AddOutcome::kFull;
  machs_.push_back(std::move(mach));
  return AddOutcome::kAdded;
}

size_t MachRegistry::Size() const {
  std::shared_lock lock(mu_);
  return machs_.size();
}

std::shared_ptr<machine::Api> MachRegistry::Remove(std::string_view id) {
  std::unique_lock lock(mu_);
  for (auto it = machs_.begin(); it != machs_.end(); ++it) {
    if (*it && (*it)->Id() == id) {
      std::shared_ptr<machine::Api> found = std::move(*it);
      machs_.erase(it);
      return found;
    }
  }
  return nullptr;
}

helpers::MachGroup MachRegistry::All() const {
  std::shared_lock lock(mu_);
  return machs_;
}

bool IsSafeMachId(std::string_view id) {
  return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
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
