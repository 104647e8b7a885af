// Construction, options, environment keys, identity and the state order.
#include "morvex/pkg/machine/machine.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/format/format.h"
#include "morvex/pkg/machine/drain_scratch_internal.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/handler_link_internal.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"
#include "morvex/pkg/machine/shared_schemas_internal.h"

namespace morvex::machine {

namespace internal {

std::string JoinStates(const S& states, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < states.size(); i++) {
    if (i > 0) out += separator;
    out += states[i];
  }
  return out;
}

// The result has an even number of digits, since FastRandIdTo works in whole bytes. It is "error"
// when no random bytes could be had, so callers get a non-empty string for any positive length.
std::string FastRandId(int length) {
  std::string id;
  FastRandIdTo(id, length);
  return id;
}

void FastRandIdTo(std::string& id, int length) {
  // Rounded up to whole bytes of two digits each: length 16 takes 8 bytes and gives 16 digits,
  // length 5 takes 3 bytes and gives 6 digits, one more than asked for.
  size_t bytes = static_cast<size_t>(length + 1) / 2;
  id.resize(bytes * 2);
  if (!FastRandHex(id.data(), bytes)) id = "error";
}

// Writes exactly 2 * bytes digits to out, with no terminating zero; the caller provides the room.
// Bytes are handed out from the end of the thread's block towards its start, and `left` counts the
// unused ones at the front. No lock is needed because both are thread-local. On false, nothing has
// been written to out.
bool FastRandHex(char* out, size_t bytes) {
  // Random bytes kept per thread; refilled from getrandom in blocks, so a
  // transition's id costs a system call only once in 512 transitions.
  constexpr size_t kBlockBytes = 4096;
  thread_local unsigned char block[kBlockBytes];
  thread_local size_t left = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  // A request larger than the block could not be met even right after a refill.
  if (bytes > kBlockBytes) return false;
  if (left < bytes) {
    // The few bytes left over are dropped with the old block.
    size_t filled = 0;
    while (filled < kBlockBytes) {
      // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
      // loop goes on until the block is full.
      ssize_t got = ::getrandom(block + filled, kBlockBytes - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        // The block may be partly overwritten by now. With nothing left, the next call starts a
        // new refill instead of handing out this mix.
        left = 0;
        return false;
      }
      filled += static_cast<size_t>(got);
    }
    left = kBlockBytes;
  }
  // Both hex digits of every byte value.
  static constexpr auto kPairs = [] {
    // Built at compile time, so encoding a byte is one table look-up: byte 0xa7 gives kHex[10] and
    // kHex[7], the pair "a7".
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t byte = 0; byte < 256; byte++) pairs[byte] = {kHex[byte >> 4], kHex[byte & 0xf]};
    return pairs;
  }();
  // Taken off the count before encoding. With a full block and 8 bytes wanted, left drops from
  // 4096 to 4088 and the bytes at 4088 to 4095 are used.
  left -= bytes;
  unsigned char* taken = block + left;
  // Eight bytes at a time through one word (fixed-size copies compile to
  // plain loads and stores); used bytes are not kept around.
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, taken + i, 8);
    for (size_t k = 0; k < 8; k++) {
      std::memcpy(out + 2 * (i + k), kPairs[(word >> (8 * k)) & 0xff].data(), 2);
    }
    std::memset(taken + i, 0, 8);
  }
  // The remaining 0 to 7 bytes: for a request of 10, the loop above does 8 and this one does 2.
  for (; i < bytes; i++) {
    std::memcpy(out + 2 * i, kPairs[taken[i]].data(), 2);
    taken[i] = 0;
  }
  return true;
}

// Numbers start at 1 and are given out at a thread's first call, so 0 can't be a thread's number.
// A number is not used again after its thread ends.
int64_t ThreadNumber() {
  static std::atomic<int64_t> next{1};
  thread_local int64_t number = next.fetch_add(1);
  return number;
}

// Returns a reference to the calling thread's own slot, so that callers can set it as well as read
// it. It is null until something on this thread sets it.
const Machine*& ServingMachine() {
  thread_local const Machine* serving = nullptr;
  return serving;
}

}  // namespace internal

namespace {

// A variable that is set but empty counts as not set.
bool EnvSet(const char* key) {
  const char* value = std::getenv(key);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

Machine::Machine(Passkey) {}

Machine::~Machine() {
  // A machine dropped without disposal: stop its handler thread and release
  // its context. Nothing else can hold it any more.
  parent_watch_.Cancel();
  if (link_ != nullptr) link_->Close();
  // Empty when construction was cut short by an exception before the contexts were made in step
  // 12.
  if (cancel_) cancel_();
}

// The channel is created by whoever asks first, under the mutex, so two first callers get the same
// one.
ErrorChannel Machine::ErrChannel() const {
  std::lock_guard lock(err_internal_mx_);
  if (!err_internal_) {
    err_internal_.emplace(kErrInternalCapacity);
    // Asked for first after disposal: closed as it would be by then.
    if (disposed_.load()) err_internal_->Close();
  }
  return *err_internal_;
}

std::shared_ptr<Machine> Machine::New(const base::Context& ctx, const machine::Schema& schema,
                                      std::optional<Opts> opts) {
  // Built in two steps: a shared_ptr already owns the machine when Construct hands references to
  // it to the resolver and the tracers.
  auto mach = std::make_shared<Machine>(Passkey{});
  mach->Construct(ctx, schema, opts ? std::move(*opts) : Opts{});
  return mach;
}

// The order of the steps matters. Defaults come before the options that override them, the schema,
// order and ticks before the index built from them, and all of that before the resolver, the
// parent's tracers and the machine's own tracers get to see the machine.
void Machine::Construct(const base::Context& ctx, const machine::Schema& schema, Opts opts) {
  // 1. Parse: a new normalised schema, and the conflicts found.
  ParsedSchema parsed = schema.Parse();

  // 2-5. Id, channels, logger, defaults.
  id_ = internal::FastRandId(kMachineIdLength);
  sem_logger_ = std::make_unique<MachineSemLogger>(SemLoggerHost{
      .log = [this](LogLevel level, std::string_view format,
                    LogValues values) { LogValuesAt(level, format, std::move(values)); },
      .tags = [this] { return Tags(); },
      .log_stack_trace = [this] { return LogStackTrace; }});
  StoreTags({});
  handlers_ = std::make_shared<const internal::BindingList>();
  tracers_.store(std::make_shared<const std::vector<std::shared_ptr<Tracer>>>());
  // A plain pointer to the list that tracers_ owns; it does not keep the list alive itself.
  tracers_now_.store(tracers_.load().get());

  // 6. Options.
  if (!opts.id.empty()) id_ = opts.id;
  // Zero stands for "not given" here and for the backoff, deadline, log level and queue limit, so
  // the machine's default stays. An explicit zero can't be asked for through the options.
  if (opts.handler_timeout.count() != 0) HandlerTimeout = opts.handler_timeout;
  if (opts.handler_deadline.count() != 0) HandlerDeadline = opts.handler_deadline;
  if (opts.handler_backoff.count() != 0) HandlerBackoff = opts.handler_backoff;
  if (opts.dont_panic_to_exception) PanicToException = false;
  if (opts.dont_log_stack_trace) LogStackTrace = false;
  if (opts.dont_log_id) sem_logger_->EnableId(false);
  if (opts.resolver) resolver_ = opts.resolver;
  if (opts.log_level.value != 0) sem_logger_->SetLevel(opts.log_level);
  if (!opts.tracers.empty()) {
    std::unique_lock lock(tracers_mx_);
    // A new machine's first list replaces only the empty one.
    (void)SetTracersLocked(
        std::make_shared<const std::vector<std::shared_ptr<Tracer>>>(opts.tracers));
  }
  if (opts.log_args) sem_logger_->SetArgsMapper(opts.log_args);
  if (opts.queue_limit != 0) QueueLimit = opts.queue_limit;
  if (!opts.tags.empty()) {
    std::vector<std::string> tags;
    for (const std::string& tag : opts.tags) {
      // Repeats are dropped and the first occurrence keeps its place: a, b, a becomes a, b.
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
    StoreTags(std::move(tags));
  }
  detect_eval_ = opts.detect_eval;
  parent_id_ = opts.parent_id;

  // 7-8. Eval detection from the environment; the built-in resolver.
  if (EnvSet(kEnvDetectEval)) detect_eval_ = true;
  if (!resolver_) resolver_ = std::make_shared<DefaultRelationsResolver>(this);
  // Null when the caller's own resolver is not a DefaultRelationsResolver.
  default_resolver_ = dynamic_cast<DefaultRelationsResolver*>(resolver_.get());

  // 9-10. Exception, the sorted state order, ticks at 0.
  machine::Schema own = std::move(parsed.schema);
  // Guarantees the state that step 15 activates when the schema has conflicts.
  if (!own.contains("Exception")) own.emplace("Exception", State{.multi = true});
  S names = own.Names();
  // Makes the first order independent of how the schema lists its states: B and A, with Exception
  // added, become A, B, Exception. VerifyStatesLocked may later replace it with the caller's
  // order.
  std::sort(names.begin(), names.end());
  // One tick per position of the state order; taken from names before it is moved away below.
  ticks_.assign(names.size(), 0);
  // Shared with every machine of an equal schema, as are the order and
  // the index.
  schema_ = internal::SharedSchemas::Share(std::move(own));
  state_names_ = internal::SharedSchemas::Share(std::move(names));
  // Reads schema_, state_names_ and ticks_, so it follows all three. The locks it expects are not
  // taken, since New has not handed the machine out yet.
  ReindexLocked();

  // 11. The resolver learns the schema.
  resolver_->NewSchema(*schema_, *state_names_);

  // 12. Contexts: the machine's outlives a cancelled parent until disposal.
  ctx_parent_ = ctx;
  auto [own_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  ctx_ = own_ctx;
  cancel_ = cancel;

  // 13. Parent.
  if (opts.parent) {
    // Takes the place of a parent_id given in the options.
    parent_id_ = opts.parent->Id();
    for (const std::shared_ptr<Tracer>& tracer : opts.parent->Tracers()) {
      tracer->NewSubmachine(*opts.parent, *this);
    }
  }

  // 14. Tracers may replace the machine's context.
  for (const std::shared_ptr<Tracer>& tracer : *tracers_.load()) {
    // Tracers are asked in list order, so the last one to return a context decides. cancel_ still
    // belongs to the context made in step 12.
    if (std::optional<base::Context> replaced = tracer->MachineInit(*this)) ctx_ = *replaced;
  }

  // 15. A conflicting schema starts the machine with Exception active.
  if (parsed.err) (void)AddErrState("Exception", parsed.err);
}

// Builds a machine from options, environment and parent, then verifies the state order and binds
// the handlers, in that order, returning the first error. A caller's opts is changed in place, so
// its id, timeouts, log settings and parent may differ afterwards.
base::Result<std::shared_ptr<Machine>> Machine::NewCommon(
    const base::Context& ctx, const std::string& id, const machine::Schema& schema,
    const S& state_names, Opts* opts, HandlerRecord handlers, std::shared_ptr<Api> parent) {
  Opts local;
  Opts& options = opts != nullptr ? *opts : local;
  options.id = id;
  // Debugging wins when both variables are set: the timeout is then ten minutes, not one second.
  // Either one overrides a timeout the caller gave.
  if (EnvSet(kEnvDebug)) {
    options.dont_panic_to_exception = true;
    options.handler_timeout = std::chrono::minutes(10);
  } else if (EnvSet(kEnvTestRunner)) {
    options.handler_timeout = std::chrono::seconds(1);
  }
  if (EnvSet(kEnvLog)) options.log_level = LogLevel{utils::EnvLogLevel(kEnvLog)};
  if (parent) options.parent = parent;
  if (!options.log_args) options.log_args = NewLogArgsMapper(kLogArgsMaxLen, kLogArgs);

  std::shared_ptr<Machine> mach = New(ctx, schema, options);
  // On an error the only reference held here is dropped, so the half-set-up machine is not
  // returned.
  if (base::Error err = mach->VerifyStates(state_names)) return err;
  if (handlers.Valid()) {
    TRY(mach->HandlersBind(std::move(handlers), BindOpts{.id = "new:" + id}));
  }
  return mach;
}

std::optional<std::chrono::steady_clock::time_point> Machine::LastHandlerDeadline() const {
  // Stored as nanoseconds of the steady clock, with 0 meaning that no deadline is recorded.
  int64_t ns = last_handler_deadline_ns_.load();
  if (ns == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

std::shared_ptr<machine::Transition> Machine::Transition() const {
  // Lets a call outside a transition return without taking t_mx_.
  if (!has_transition_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(t_mx_);
  return t_;
}

// The schema is shared and constant: a later change puts another object in place, so the caller
// can read its snapshot without a lock.
std::shared_ptr<const machine::Schema> Machine::SchemaSnapshot() const {
  std::shared_lock lock(schema_mx_);
  return schema_;
}

std::shared_ptr<const S> Machine::NamesSnapshot() const {
  std::shared_lock lock(schema_mx_);
  return state_names_;
}

// Takes no lock, unlike the two snapshots above. Taken separately, an index and a list of names
// may therefore come from different orders.
std::shared_ptr<const internal::StateIndex> Machine::IndexSnapshot() const {
  return index_published_.load(std::memory_order_acquire);
}

// Rebuilds everything that is addressed by position after the schema or the order has changed.
// Expects both active_mx_ and schema_mx_ held for writing, and ticks_ already laid out in the new
// order.
void Machine::ReindexLocked() {
  active_version_.store(active_version_.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);  // both locks held for writing
  // Kept until the function ends: the old names are needed to move the activation sums, and
  // index_now_ still points at this index until its store below.
  std::shared_ptr<const internal::StateIndex> old = std::move(index_);
  index_ = internal::SharedSchemas::Index(schema_, state_names_);
  index_published_.store(index_, std::memory_order_release);
  index_now_.store(index_.get(), std::memory_order_release);
  // Activation sums follow their states into the new order.
  if (!activated_at_.empty() && old != nullptr) {
    std::vector<uint64_t> moved(static_cast<size_t>(index_->Size()), 0);
    for (int position = 0; position < old->Size(); position++) {
      if (static_cast<size_t>(position) >= activated_at_.size()) break;
      int now = index_->Find(old->Name(position));
      // Moved by name: sums 5 and 7 for the order A, B become 7 and 5 for B, A. A state that is
      // gone loses its sum, and a new one starts at 0.
      if (now >= 0) moved[static_cast<size_t>(now)] = activated_at_[static_cast<size_t>(position)];
    }
    activated_at_ = std::move(moved);
  }
  active_idx_.clear();
  for (const std::string& state : active_states_) active_idx_.push_back(index_->Find(state));
  tick_sum_ = 0;
  for (uint64_t tick : ticks_) tick_sum_ += tick;
  RebuildClockSlots();
}

// Gives each position a direct pointer to its clock entry, to save the look-up by name. Without a
// clock map the list stays empty; a null slot marks a state that the map lacks.
void Machine::RebuildClockSlots() {
  // Map entries stay where they are until the map is destroyed.
  clock_slots_.clear();
  if (!clock_made_) return;
  clock_slots_.assign(state_names_->size(), nullptr);
  for (size_t position = 0; position < state_names_->size(); position++) {
    auto it = clock_.find((*state_names_)[position]);
    if (it != clock_.end()) clock_slots_[position] = &it->second;
  }
}

void Machine::EnsureClockLocked() {
  if (clock_made_) return;
  // Every state of the schema, as the registry expects; a state the order
  // lacks has never moved.
  for (const auto& [name, def] : *schema_) {
    int position = index_->Find(name);
    bool known = position >= 0 && static_cast<size_t>(position) < ticks_.size();
    clock_.emplace(name, known ? ticks_[static_cast<size_t>(position)] : 0);
  }
  // Set before the rebuild, which would otherwise return with no slots.
  clock_made_ = true;
  RebuildClockSlots();
}

// Fills out with the positions of the states, without repeats and in the order given, and returns
// whether any of them is multi. For A, B, A at positions 1 and 2, out is {1, 2}. An undefined
// state throws, leaving out partly filled; a machine being disposed gives an empty out and false.
bool Machine::MustParsePositions(const internal::StateIndex& index,
                                 std::span<const std::string> states, std::vector<int>& out) const {
  out.clear();
  if (IsDisposing()) return false;
  bool has_multi = false;
  for (const std::string& state : states) {
    int position = index.Find(state);
    if (position < 0 || index.Def(position) == nullptr) {
      if (!index.InSchema(state)) {
        throw Panic(
            base::Errorf("%w: %s not defined in schema for %s", ErrStateMissing, state, id_));
      }
      // Defined, but missing from the order: no position, and the schema
      // says whether it repeats.
      const State& def = index.Defs().find(state)->second;
      has_multi = has_multi || def.multi;
    } else {
      has_multi = has_multi || index.IsMulti(position);
    }
    bool repeat = false;
    for (size_t i = 0; i < out.size() && !repeat; i++) {
      // A state without a position is not matched against earlier ones, so -1 is added for each
      // mention.
      repeat = position >= 0 ? out[i] == position : false;
    }
    if (!repeat) out.push_back(position);
  }
  return has_multi;
}

S Machine::StateNames() const { return *NamesSnapshot(); }

// The version is the number of states in the order, so reordering them does not change it.
int Machine::SchemaVer() const { return static_cast<int>(NamesSnapshot()->size()); }

machine::Schema Machine::Schema() const { return SchemaSnapshot()->Clone(); }

// Unknown states and repeats are dropped silently; MustParseStates throws on an unknown state
// instead.
S Machine::ParseStates(const S& states) const {
  if (IsDisposing()) return {};
  std::shared_ptr<const machine::Schema> schema = SchemaSnapshot();
  S out;
  for (const std::string& state : states) {
    if (schema->contains(state) && !out.Has(state)) out.push_back(state);
  }
  return out;
}

S Machine::MustParseStates(const S& states) const {
  if (IsDisposing()) return {};
  std::shared_ptr<const machine::Schema> schema = SchemaSnapshot();
  bool repeats = false;
  for (size_t i = 0; i < states.size(); i++) {
    if (!schema->contains(states[i])) {
      throw Panic(
          base::Errorf("%w: %s not defined in schema for %s", ErrStateMissing, states[i], id_));
    }
    // Comparing stops at the first repeat found, but the outer loop goes on, since later names
    // must still be checked against the schema.
    for (size_t j = 0; j < i && !repeats; j++) repeats = states[j] == states[i];
  }
  if (!repeats) return states;
  return states.Unique();
}

std::vector<int> Machine::Index(const S& states) const {
  if (IsDisposing()) return {};
  return StatesToIndex(*NamesSnapshot(), states);
}

int Machine::Index1(std::string_view state) const {
  if (IsDisposing()) return -1;
  return NamesSnapshot()->Index1(state);
}

std::vector<std::string> Machine::Tags() const { return *tags_.load(); }

void Machine::SetTags(const std::vector<std::string>& tags) {
  // Stored before the logger is told, because the logger's tags callback reads them back through
  // Tags().
  StoreTags(tags);
  sem_logger_->SetTags();
}

void Machine::StoreTags(std::vector<std::string> tags) {
  tags_.store(std::make_shared<const std::vector<std::string>>(std::move(tags)));
  // After the store: a reader that sees the new number reads these tags or
  // later ones.
  tags_version_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<Event> Machine::EvSource(std::string_view transition_id) const {
  auto event = std::make_shared<Event>();
  event->machine_id = id_;
  event->transition_id = std::string(transition_id);
  return event;
}

// An empty function removes the handler.
void Machine::OnError(HandlerError fn) {
  on_error_.store(fn ? std::make_shared<const HandlerError>(std::move(fn)) : nullptr);
}

void Machine::OnChange(HandlerChange fn) {
  // The flag and the handler are two separate stores, so a set flag alone does not promise a
  // handler that is not null.
  has_on_change_.store(fn != nullptr);
  on_change_.store(fn ? std::make_shared<const HandlerChange>(std::move(fn)) : nullptr);
}

void Machine::SendInternalError(base::Error err) {
  // Never waits: a full or closed channel drops the error.
  (void)ErrChannel().TryPush(InternalError{std::move(err)});
}

void Machine::SetErr(base::Error err) {
  err_.store(std::make_shared<const base::Error>(std::move(err)));
}

base::Context Machine::OwnerStateValue(const base::Context& parent, const std::string& state,
                                       uint64_t tick, uint64_t mach_time) const {
  return base::WithValue(parent, CtxKey,
                         CtxValue{.id = id_, .state = state, .tick = tick, .mach_time = mach_time});
}

void Machine::OwnerLog(LogLevel level, std::string text) {
  // The registry formats its own lines; "%s" keeps them as they are.
  LogAt(level, "%s", text);
}

// Lays ticks_ out for a new order. Must run before ReindexLocked, because index_ has to describe
// the old order still: ticks 3 and 1 for A, B become 1 and 3 for B, A. Once the clock map exists,
// values come from it by name. A state found in neither starts at 0.
void Machine::RelayTicks(const S& names) {
  std::vector<uint64_t> relaid(names.size(), 0);
  for (size_t i = 0; i < names.size(); i++) {
    if (clock_made_) {
      auto it = clock_.find(names[i]);
      if (it != clock_.end()) relaid[i] = it->second;
      continue;
    }
    int position = index_->Find(names[i]);
    if (position >= 0 && static_cast<size_t>(position) < ticks_.size()) {
      relaid[i] = ticks_[static_cast<size_t>(position)];
    }
  }
  ticks_ = std::move(relaid);
}

base::Error Machine::VerifyStates(const S& states) {
  if (IsDisposing()) return {};
  base::Error err;
  {
    // Active states before schema, as the global lock order demands. Both are released at the end
    // of this block, before the tracers are called.
    std::unique_lock active(active_mx_);
    std::unique_lock schema(schema_mx_);
    err = VerifyStatesLocked(states);
  }
  if (err) return err;
  ForTracers(TracerStop::kDisposing, [&](Tracer& tracer) { tracer.VerifyStates(*this); });
  return {};
}

// Checks a caller's list of states and, if it is complete, makes it the machine's order. On an
// error nothing has changed: names, ticks and index are touched only after the last check.
base::Error Machine::VerifyStatesLocked(const S& states) {
  // Names the schema lacks, then a list that misses states of the order.
  std::vector<base::Error> errs;
  if (std::find(states.begin(), states.end(), "") != states.end()) {
    errs.push_back(base::Errorf("noname state detected for schema for %s", id_));
  }
  for (const std::string& state : states) {
    if (!schema_->contains(state)) {
      errs.push_back(base::Errorf("state %s not defined in schema for %s", state, id_));
    }
  }
  if (errs.size() == 1) return errs[0];
  if (errs.size() > 1) return base::Join(errs);
  // Compared without repeats: a repeat may not hide a missing state.
  S unique = states.Unique();
  S missing;
  for (const std::string& name : *state_names_) {
    if (!unique.Has(name)) missing.push_back(name);
  }
  // The length alone is not enough: against the order A, B, Exception, the list A, A, B also has
  // three entries but misses Exception.
  if (states.size() < state_names_->size() || !missing.empty()) {
    return base::Errorf("error: trying to verify less states than registered for %s; missing: %s",
                        id_, internal::JoinStates(missing));
  }
  state_names_ = internal::SharedSchemas::Share(std::move(unique));
  // Between the new names and the new index: it looks up old positions through index_, and
  // ReindexLocked then sums the ticks as laid out here.
  RelayTicks(*state_names_);
  ReindexLocked();
  states_verified_.store(true);
  return {};
}

}  // namespace morvex::machine
