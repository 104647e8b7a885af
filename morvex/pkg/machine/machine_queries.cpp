// State queries and printed forms: read-only, under the active-states lock
// held for reading (the queue tick under the queue lock).
#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"

namespace morvex::machine {

// The caller must already hold active_mx_. The answer is true when no listed state is missing, so
// an empty list gives true. An unknown name gives false instead of an error.
bool Machine::IsLocked(const S& states) const {
  if (IsDisposing()) return false;
  const S& names = *state_names_;  // fixed at set-up; read without the schema lock
  for (const std::string& state : states) {
    if (!names.Has(state)) {
      LogAt(LogLevel::kDecisions, "[is] state %s not found", state);
      return false;
    }
    if (!active_states_.Has(state)) return false;
  }
  return true;
}

// Walks the active states and looks each one up in the parsed list, so a single listed state that
// is active is enough for false. Name checking is left to MustParseStates, where IsLocked answers
// false itself.
bool Machine::NotLocked(const S& states) const {
  S parsed = MustParseStates(states);
  for (const std::string& state : active_states_) {
    if (parsed.Has(state)) return false;
  }
  return true;
}

// The caller must hold active_mx_. A name missing from the index, or whose position lies past the
// end of ticks_, yields 0, which looks the same as a known state with tick 0.
uint64_t Machine::TickLocked(std::string_view state) const {
  int position = index_->Find(state);
  if (position < 0 || static_cast<size_t>(position) >= ticks_.size()) return 0;
  return ticks_[static_cast<size_t>(position)];
}

// A null list means the whole of ticks_ in its own order. Otherwise entry i belongs to the i-th
// given name, with 0 for an unknown one, so callers must keep the list beside the result to read
// it.
machine::Time Machine::TimeLocked(const S* states) const {
  if (disposed_.load()) return {};
  if (states == nullptr) return machine::Time(ticks_);
  machine::Time out;
  out.reserve(states->size());
  for (const std::string& state : *states) out.push_back(TickLocked(state));
  return out;
}

bool Machine::Is(const S& states) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  return IsLocked(states);
}

bool Machine::Is1(std::string_view state) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  if (!state_names_->Has(state)) {
    LogAt(LogLevel::kDecisions, "[is] state %s not found", state);
    return false;
  }
  return active_states_.Has(state);
}

// This is not the negation of Is: with A active and B inactive, both Is({A, B}) and Not({A, B})
// are false. During disposal both are false as well.
bool Machine::Not(const S& states) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  return NotLocked(states);
}

bool Machine::Not1(std::string_view state) const { return Not(S{std::string(state)}); }

// Is takes the lock anew for each list, so a transition may fall between two of them. An empty
// inner list matches, while an empty outer one gives false.
bool Machine::Any(const std::vector<S>& lists) const {
  for (const S& list : lists) {
    if (Is(list)) return true;
  }
  return false;
}

bool Machine::Any1(const S& states) const {
  for (const std::string& state : states) {
    if (Is1(state)) return true;
  }
  return false;
}

// Asks whether the names exist in the machine, not whether they are active, so active_mx_ is not
// taken.
bool Machine::Has(const S& states) const {
  if (IsDisposing()) return false;
  const S& names = *NamesSnapshot();
  for (const std::string& state : states) {
    if (!names.Has(state)) return false;
  }
  return true;
}

bool Machine::Has1(std::string_view state) const {
  if (IsDisposing()) return false;
  return NamesSnapshot()->Has(state);
}

bool Machine::IsErr() const { return Is1("Exception"); }

base::Error Machine::Err() const {
  // Loaded once into a local pointer, so the null test and the copy see the same error even if
  // another thread replaces it in between.
  std::shared_ptr<const base::Error> err = err_.load();
  return err != nullptr ? *err : base::Error();
}

uint64_t Machine::Tick(std::string_view state) const {
  if (IsDisposing()) return 0;
  std::shared_lock lock(active_mx_);
  return TickLocked(state);
}

machine::Time Machine::Time() const {
  std::shared_lock lock(active_mx_);
  return TimeLocked(nullptr);
}

machine::Time Machine::Time(const S& states) const {
  std::shared_lock lock(active_mx_);
  return TimeLocked(&states);
}

machine::Clock Machine::Clock() const {
  if (IsDisposing()) return {};
  std::shared_lock lock(active_mx_);
  // Uses the ready-made clock when there is one. Otherwise it is built from the schema and not
  // stored, since the lock is held for reading.
  if (clock_made_) return clock_;
  machine::Clock out;
  for (const auto& [name, def] : *schema_) out.emplace(name, TickLocked(name));
  return out;
}

machine::Clock Machine::Clock(const S& states) const {
  if (IsDisposing()) return {};
  std::shared_lock lock(active_mx_);
  machine::Clock out;
  // Repeated names collapse into one entry, and an unknown name still gets an entry, with tick 0.
  for (const std::string& state : states) out.insert_or_assign(state, TickLocked(state));
  return out;
}

uint64_t Machine::ActivatedAt(std::string_view state) const {
  if (disposed_.load()) return 0;
  std::shared_lock lock(active_mx_);
  // Same bounds rule as TickLocked: an unknown state, or one without a recorded entry, answers 0.
  int position = index_->Find(state);
  if (position < 0 || static_cast<size_t>(position) >= activated_at_.size()) return 0;
  return activated_at_[static_cast<size_t>(position)];
}

// Compares just the states named in the clock, so an empty clock matches. An unknown name counts
// as tick 0 and matches an entry of 0.
bool Machine::IsClock(const machine::Clock& clock) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  for (const auto& [state, tick] : clock) {
    if (TickLocked(state) != tick) return false;
  }
  return true;
}

bool Machine::WasClock(const machine::Clock& clock) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  for (const auto& [state, tick] : clock) {
    // Passes when the state has reached the given tick or gone beyond it: with the state at 5, an
    // entry of 3 passes and one of 6 fails.
    if (TickLocked(state) < tick) return false;
  }
  return true;
}

namespace {

// A vector longer than the list compares only the listed states.
template <typename Compare>
bool CompareTime(const machine::Time& time, const machine::Time& now, Compare compare) {
  // The shorter length decides: {1, 2} against ticks {1, 2, 9} compares two entries and matches.
  // An empty time matches anything.
  size_t count = std::min(time.size(), now.size());
  for (size_t i = 0; i < count; i++) {
    if (!compare(now[i], time[i])) return false;
  }
  return true;
}

}  // namespace

bool Machine::IsTime(const machine::Time& time) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  return CompareTime(time, ticks_, [](uint64_t now, uint64_t then) { return now == then; });
}

bool Machine::IsTime(const machine::Time& time, const S& states) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  // Here time[i] belongs to states[i], not to the machine's i-th state, so both must be in the
  // same order.
  return CompareTime(time, TimeLocked(&states),
                     [](uint64_t now, uint64_t then) { return now == then; });
}

bool Machine::WasTime(const machine::Time& time) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  return CompareTime(time, ticks_, [](uint64_t now, uint64_t then) { return now >= then; });
}

bool Machine::WasTime(const machine::Time& time, const S& states) const {
  if (IsDisposing()) return false;
  std::shared_lock lock(active_mx_);
  return CompareTime(time, TimeLocked(&states),
                     [](uint64_t now, uint64_t then) { return now >= then; });
}

S Machine::ActiveStates() const {
  if (IsDisposing()) return {};
  std::shared_lock lock(active_mx_);
  return active_states_;
}

S Machine::ActiveStates(const S& states) const {
  if (IsDisposing()) return {};
  std::shared_lock lock(active_mx_);
  S out;
  for (const std::string& state : states) {
    // The result follows the order of the given list, including its repeats, not that of the
    // active states.
    if (active_states_.Has(state)) out.push_back(state);
  }
  return out;
}

std::string Machine::Switch(const std::vector<S>& lists) const {
  // One copy serves all the lists, so they are judged at the same moment, unlike in Any. The first
  // active name in list order wins.
  S active = ActiveStates();
  for (const S& list : lists) {
    for (const std::string& state : list) {
      if (active.Has(state)) return state;
    }
  }
  return "";
}

uint32_t Machine::MachineTick() const { return machine_tick_.load(std::memory_order_acquire); }

// Read without a lock. The acquire load pairs with the drain's release stores, so a caller that
// sees a tick also sees what the drainer wrote before it.
uint64_t Machine::QueueTick() const { return queue_tick_.load(std::memory_order_acquire); }

std::string Machine::String() const {
  if (IsDisposing()) return "";
  std::shared_lock lock(active_mx_);
  const S& names = *state_names_;
  std::string out = "(";
  bool first = true;
  // Goes through the names in machine order, since i also selects the tick. With A at 1 and C at 3
  // active and B inactive, the result is "(A:1 C:3)".
  for (size_t i = 0; i < names.size(); i++) {
    if (!active_states_.Has(names[i])) continue;
    if (!first) out += ' ';
    first = false;
    out += base::Sprintf("%s:%d", names[i], ticks_[i]);
  }
  return out + ")";
}

std::string Machine::StringAll() const {
  if (IsDisposing()) return "";
  std::shared_lock lock(active_mx_);
  const S& names = *state_names_;
  std::string active = "(";
  std::string inactive = "[";
  for (size_t i = 0; i < names.size(); i++) {
    bool is_active = active_states_.Has(names[i]);
    std::string& out = is_active ? active : inactive;
    // Both strings start with their bracket, so a size of 1 means no entry yet and no space is
    // due. A at 1 active, B at 0 and C at 2 inactive give "(A:1) [B:0 C:2]".
    if (out.size() > 1) out += ' ';
    out += base::Sprintf("%s:%d", names[i], ticks_[i]);
  }
  return active + ") " + inactive + "]";
}

std::string Machine::Inspect() const { return Inspect(StateNames()); }

std::string Machine::Inspect(const S& states) const {
  if (IsDisposing()) return "";
  std::shared_lock lock(active_mx_);
  // Holding the snapshot keeps one schema alive and unchanged for the whole printout.
  std::shared_ptr<const machine::Schema> schema = SchemaSnapshot();
  std::string out;
  for (const std::string& name : states) {
    State def = schema->Get(name);
    out += base::Sprintf("%s %s\n    |Tick     %d\n", active_states_.Has(name) ? "1" : "0", name,
                         TickLocked(name));
    if (def.auto_) out += "    |Auto     true\n";
    if (def.multi) out += "    |Multi    true\n";
    auto list = [&](const char* label, const std::optional<S>& states_of) {
      // An unset relation prints no line, while one set to an empty list still prints its label.
      if (!states_of) return;
      out += label;
      out += internal::JoinStates(*states_of);
      out += "\n";
    };
    list("    |Add      ", def.add);
    list("    |Require  ", def.require);
    list("    |Remove   ", def.remove);
    list("    |After    ", def.after);
  }
  return out;
}

std::string Machine::Url(bool with_time) const {
  std::shared_ptr<machine::Transition> tx = Transition();
  std::string time_part;
  if (with_time || tx == nullptr) {
    uint64_t sum = Time().Sum();
    if (sum > 0) time_part = base::Sprintf("?t=%d", sum);
  }
  return base::Sprintf("mach://%s/%s%s", id_, tx != nullptr ? tx->id : "", time_part);
}

}  // namespace morvex::machine
