#include "morvex/pkg/integrations/requests.h"

#include <mutex>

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

Result<PendingWait> StartWaiting(const base::Context& ctx, std::shared_ptr<machine::Api> mach,
                                 const WaitingReq& req) {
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
  PendingWait wait;
  bool by_not = !req.states_not.empty();
  bool read_time = !req.time.empty();
  if (by_not) {
    wait.signal = mach->WhenNot(req.states_not, ctx);
  } else if (read_time) {
    wait.signal = mach->WhenTime(req.states, req.time, ctx);
  } else {
    wait.signal = mach->When(req.states, ctx);
  }
  // A pending wait keeps only the names its answer needs; the answer is built
  // when the wait ends.
  S states_not = by_not ? req.states_not : S{};
  S states = !by_not || read_time ? req.states : S{};
  wait.finish = [mach, states = std::move(states), states_not = std::move(states_not), by_not,
                 read_time]() {
    WaitingResp resp;
    resp.kind = std::string(kKindRespWaiting);
    resp.mach_id = mach->Id();
    resp.states_not = states_not;
    if (!by_not && !read_time) resp.states = states;
    if (read_time) resp.time = mach->Time(states);
    return resp;
  };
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
