/*
 * Works out which states a machine should end up in when a mutation asks for some of them, and in
 * what order. `TargetStates` is the main path: it expands Add relations, drops states with unmet
 * requirements, lets Remove relations block others, then repeats Add and Require on the survivors
 * and sorts them. The stages pass name lists along, while `in_`, `schema_` and `rejected_` hold
 * the context of the call and must be set before the private helpers run. `RequireTopology` builds
 * the order that `SortStates` follows, and `AutoStates` needs nothing but its arguments.
 */
#include "morvex/pkg/machine/relations.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/state_index_internal.h"

namespace morvex::machine {
namespace {

const State kEmptyState;

bool Contains(const S& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool ListHas(const std::optional<S>& list, const std::string& name) {
  return list && Contains(*list, name);
}

std::string Join(const S& list, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < list.size(); i++) {
    if (i > 0) out += separator;
    out += list[i];
  }
  return out;
}

S Unique(const S& list) {
  S out;
  std::unordered_set<std::string_view> seen;
  seen.reserve(list.size());
  for (const std::string& name : list) {
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

// The stable merge of the sorted runs [a, m) and [m, b) in place (SymMerge,
// Kim and Kutzner), with rotations by block swaps.
template <typename Less>
class SymMerger {
 public:
  SymMerger(S& data, Less& less) : data_(data), less_(less) {}

  void InsertionSort(int a, int b) {
    for (int i = a + 1; i < b; i++) {
      for (int j = i; j > a && less_(data_[j], data_[j - 1]); j--)
        std::swap(data_[j], data_[j - 1]);
    }
  }

  void Merge(int a, int m, int b) {
    // A single left element moves past exactly those right elements that are less than it: 5 | 3 4
    // 5 becomes 3 4 5 5, with the left 5 still ahead of its equal.
    if (m - a == 1) {
      int i = m, j = b;
      while (i < j) {
        int h = static_cast<int>(static_cast<unsigned>(i + j) >> 1);
        if (less_(data_[h], data_[a])) {
          i = h + 1;
        } else {
          j = h;
        }
      }
      for (int k = a; k < i - 1; k++) std::swap(data_[k], data_[k + 1]);
      return;
    }
    if (b - m == 1) {
      int i = a, j = m;
      while (i < j) {
        int h = static_cast<int>(static_cast<unsigned>(i + j) >> 1);
        if (!less_(data_[m], data_[h])) {
          i = h + 1;
        } else {
          j = h;
        }
      }
      for (int k = m; k > i; k--) std::swap(data_[k], data_[k - 1]);
      return;
    }
    // A binary search finds how much to exchange around `m` so that two independent merges remain,
    // on either side of `mid`. For 1 4 5 | 2 3 6 it gives `start` 1 and `end` 5; the rotation
    // swaps 4 5 with 2 3, and the halves 1 2 3 and 4 5 6 are merged on their own.
    int mid = static_cast<int>(static_cast<unsigned>(a + b) >> 1);
    int n = mid + m;
    int start, r;
    if (m > mid) {
      start = n - b;
      r = mid;
    } else {
      start = a;
      r = m;
    }
    int p = n - 1;
    while (start < r) {
      int c = static_cast<int>(static_cast<unsigned>(start + r) >> 1);
      if (!less_(data_[p - c], data_[c])) {
        start = c + 1;
      } else {
        r = c;
      }
    }
    int end = n - start;
    if (start < m && m < end) Rotate(start, m, end);
    if (a < start && start < mid) Merge(a, start, mid);
    if (mid < end && end < b) Merge(mid, end, b);
  }

 private:
  void SwapRange(int a, int b, int n) {
    for (int i = 0; i < n; i++) std::swap(data_[a + i], data_[b + i]);
  }
  // Exchanges the neighbouring blocks [a, m) and [m, b) without extra storage, keeping the order
  // inside each. The shorter block is swapped past part of the longer one until both lengths are
  // equal. Neither block may be empty, or the loop would not end; `Merge` checks that first.
  void Rotate(int a, int m, int b) {
    int i = m - a, j = b - m;
    while (i != j) {
      if (i > j) {
        SwapRange(m - i, m, j);
        i -= j;
      } else {
        SwapRange(m - i, m + j - i, i);
        j -= i;
      }
    }
    SwapRange(m - i, m, i);
  }

  S& data_;
  Less& less_;
};

// Runs of this many states are sorted by insertion before they are merged.
constexpr int kSortRun = 20;

}  // namespace

// An unknown state yields the shared empty definition, so callers see a state without relations
// and need no null check. A miss in the index falls through to `schema_`.
const State& Relations::Def(const std::string& state) const {
  if (defs_ != nullptr) {
    if (const State* def = defs_->Def(defs_->Find(state))) return *def;
  }
  auto it = schema_->find(state);
  return it == schema_->end() ? kEmptyState : it->second;
}

bool Relations::CalledIndex(const std::string& state) const {
  const S& index = *in_->index;
  auto it = std::find(index.begin(), index.end(), state);
  if (it == index.end()) return false;
  int64_t position = it - index.begin();
  return std::find(in_->called.begin(), in_->called.end(), position) != in_->called.end();
}

void Relations::Step(int type, int relation, const std::string& from, const std::string& to) {
  if (trace_ && trace_->step) trace_->step(type, relation, from, to);
}

void Relations::Log(int level, std::string text) {
  if (trace_ && trace_->log) trace_->log(level, std::move(text));
}

// Expands Add relations transitively by appending to the list being walked, so appended states get
// their own turn. `expanded` ends cycles: if A adds B and B adds A, [A] grows to [A, B, A] and
// stops. Repeats stay in the result for the caller to remove.
S Relations::ParseAdd(const S& states) {
  S result = states;
  std::unordered_set<std::string> expanded;
  for (size_t i = 0; i < result.size(); i++) {
    std::string x = result[i];  // a copy: appends below may move the list
    if (Contains(rejected_, x)) continue;
    const State& def = Def(x);
    // A state that was already active does not add its targets again, unless it is multi.
    if (Contains(in_->states_before, x) && !def.multi) continue;
    if (expanded.count(x)) continue;
    if (!def.add) continue;
    S targets;
    for (const std::string& target : *def.add) {
      if (Contains(rejected_, target)) continue;
      // A remove mutation must not have a state it names brought back by another state's Add.
      if (in_->type == kRelRemove && CalledIndex(target)) continue;
      targets.push_back(target);
    }
    if (targets.empty()) continue;
    if (trace_ && trace_->add_steps) {
      for (const std::string& target : targets) Step(kStepRel, kRelationAdd, x, target);
      for (const std::string& target : targets) Step(kStepActivate, 0, "", target);
    }
    for (const std::string& target : targets) result.push_back(target);
    expanded.insert(x);
  }
  return result;
}

S Relations::MissingRequires(const std::string& state, const S& list) {
  S missing;
  const State& def = Def(state);
  if (!def.require) return missing;
  bool steps = trace_ && trace_->steps;
  for (const std::string& required : *def.require) {
    if (steps) Step(kStepRel, kRelationRequire, state, required);
    if (Contains(list, required)) continue;
    if (steps && CalledIndex(state)) Step(kStepCancel, 0, "", required);
    missing.push_back(required);
    if (steps) Step(kStepDeactivatePassive, 0, state, "");
  }
  return missing;
}

// Drops states until those left have all their requirements in the list. Each round checks against
// the list as it stood when the round began, so a drop takes effect in the next one: if A requires
// B and B requires the absent C, [A, B] loses B first, then A, and the log reads `B(-C) A(-B)`.
// Another round follows only after a drop, so the loop ends.
S Relations::ParseRequire(const S& states) {
  S list = states;
  std::vector<std::pair<std::string, S>> dropped;
  bool again = !list.empty();
  while (again) {
    again = false;
    S start = list;
    S kept;
    for (const std::string& state : start) {
      S missing = MissingRequires(state, start);
      if (missing.empty()) {
        kept.push_back(state);
        continue;
      }
      dropped.emplace_back(state, missing);
      again = true;
    }
    list = kept;
    if (list.empty()) break;
  }
  if (!dropped.empty()) {
    int level = in_->is_auto ? 4 : 3;
    if (!trace_ || !trace_->enabled || trace_->enabled(level)) {
      std::vector<std::string> entries;
      for (const auto& [state, missing] : dropped) {
        entries.push_back(state + "(-" + Join(missing, " -") + ")");
      }
      std::string text = Join(S(entries), " ");
      Log(level, base::Sprintf(in_->is_auto ? "[reject:auto] %s" : "[reject] %s", text));
    }
  }
  return list;
}

S Relations::TargetStates(const RelationsInput& input, const S& states) {
  in_ = &input;
  schema_ = input.schema;
  rejected_ = input.rejected.Sub(input.states_before);
  bool steps = trace_ && trace_->steps;

  // Add relations, repeats, rejected states, requirements.
  S list = Unique(ParseAdd(states));
  list = list.Sub(rejected_);
  S checked = ParseRequire(list);

  // Remove relations, walking from the last state: an earlier state wins.
  S blocked;
  S kept;
  for (int i = static_cast<int>(checked.size()) - 1; i >= 0; i--) {
    const std::string& state = checked[i];
    S blockers;
    for (const std::string& other : checked) {
      if (!ListHas(Def(other).remove, state)) continue;
      if (steps) Step(kStepRel, kRelationRemove, other, state);
      // A state already blocked can no longer block. If A and B remove each other in [A, B], B is
      // visited first and blocked by A; at A's turn B no longer counts, and A stays.
      if (!Contains(blocked, other)) blockers.push_back(other);
    }
    if (blockers.empty()) {
      kept.push_back(state);
      continue;
    }
    blocked.push_back(state);
    bool active = Contains(input.states_before, state);
    int level = active ? 3 : 4;
    if (!trace_ || !trace_->enabled || trace_->enabled(level)) {
      Log(level, base::Sprintf("[rel:remove] %s by %s", state, Join(blockers, " ")));
    }
    if (steps) Step(active ? kStepDeactivate : kStepDeactivatePassive, 0, "", state);
  }

  // Removal list of the kept states, Add again, filter, restore the order.
  S removal;
  for (const std::string& state : kept) {
    const State& def = Def(state);
    if (def.remove) removal.insert(removal.end(), def.remove->begin(), def.remove->end());
  }
  // This can bring back states dropped above, hence the filter against the Remove lists of the
  // kept states and the second requirements check below.
  S added = ParseAdd(kept);
  S filtered;
  for (const std::string& state : added) {
    if (!Contains(removal, state) && !Contains(rejected_, state)) filtered.push_back(state);
  }
  // Repeats must go before the reversal: [C, B, A, C] becomes [C, B, A] and then [A, B, C], while
  // reversing first would put C at the front.
  filtered = Unique(filtered);
  std::reverse(filtered.begin(), filtered.end());
  S target = ParseRequire(filtered);
  SortStates(*input.schema, target);
  return target;
}

void Relations::SortStates(const Schema& schema, S& states) {
  const Schema* saved = schema_;
  // `Def` reads `schema_`, which is null when this method is called on its own and already set
  // when `TargetStates` calls it, so the old value is put back at the end.
  schema_ = &schema;
  // Require order: states outside the graph first, in their order.
  if (topology_ && !topology_->empty()) {
    auto position = [&](const std::string& state) {
      auto it = std::find(topology_->begin(), topology_->end(), state);
      return it == topology_->end() ? -1 : static_cast<int>(it - topology_->begin());
    };
    std::stable_sort(states.begin(), states.end(), [&](const std::string& a, const std::string& b) {
      return position(a) < position(b);
    });
  }
  // After order, with the fixed insertion-then-SymMerge method: the
  // comparison is not transitive, so the method decides the result.
  bool steps = trace_ && trace_->steps;
  // Two states that are each After the other compare as false both ways, so they count as equal,
  // just like unrelated ones.
  auto less = [&](const std::string& x, const std::string& y) {
    if (ListHas(Def(x).after, y)) {
      if (steps) Step(kStepRel, kRelationAfter, y, x);
      return false;
    }
    if (ListHas(Def(y).after, x)) {
      if (steps) Step(kStepRel, kRelationAfter, x, y);
      return true;
    }
    return false;
  };
  SymMerger merger(states, less);
  int n = static_cast<int>(states.size());
  int block = kSortRun;
  int a = 0, b = block;
  // With 45 states, [0, 20), [20, 40) and the tail [40, 45) are sorted first; one pass merges the
  // two full runs, and the next merges the result with the tail.
  while (b <= n) {
    merger.InsertionSort(a, b);
    a = b;
    b += block;
  }
  merger.InsertionSort(a, n);
  while (block < n) {
    a = 0;
    b = 2 * block;
    while (b <= n) {
      merger.Merge(a, a + block, b);
      a = b;
      b += 2 * block;
    }
    if (int m = a + block; m < n) merger.Merge(a, m, n);
    block *= 2;
  }
  schema_ = saved;
}

// A depth-first walk that appends a state after everything it requires: if A requires B and C, and
// B requires C, the result is [C, B, A]. A required state with no requirements of its own, even
// one the schema lacks, ends a branch and is still listed.
base::Result<S> RequireTopology(const Schema& schema, const S& names) {
  // The graph: each state with a Require list, to the states it requires.
  std::vector<std::pair<std::string, S>> vertices;
  std::map<std::string, size_t> at;
  for (const std::string& name : names) {
    auto it = schema.find(name);
    if (it == schema.end() || !it->second.require || it->second.require->empty()) continue;
    at[name] = vertices.size();
    vertices.emplace_back(name, *it->second.require);
  }
  S result;
  std::unordered_set<std::string> on_path, done;
  std::function<base::Error(const std::string&)> visit = [&](const std::string& v) -> base::Error {
    // Meeting a state still on the current path means it requires itself, directly or through
    // others; stopping here also keeps the recursion finite.
    if (on_path.count(v)) return base::Errorf("state %s has a Require cycle", v);
    if (done.count(v)) return {};
    on_path.insert(v);
    if (auto it = at.find(v); it != at.end()) {
      for (const std::string& required : vertices[it->second].second) {
        base::Error err = visit(required);
        if (err) return err;
      }
    }
    on_path.erase(v);
    done.insert(v);
    result.push_back(v);
    return {};
  };
  for (const auto& [name, required] : vertices) {
    if (done.count(name)) continue;
    base::Error err = visit(name);
    if (err) return err;
  }
  return result;
}

// Only active states can hold a proposal back, so two auto states that remove each other may both
// be proposed; `TargetStates` settles that when it resolves them. The first remover found in
// `active` is the one reported.
S AutoStates(const Schema& schema, const S& active, const S& names,
             const std::function<void(const std::string&, const std::string&)>& removed_by) {
  S proposed;
  for (const std::string& name : names) {
    auto it = schema.find(name);
    if (it == schema.end() || !it->second.auto_ || Contains(active, name)) continue;
    const std::string* remover = nullptr;
    for (const std::string& other : active) {
      auto def = schema.find(other);
      if (def != schema.end() && ListHas(def->second.remove, name)) {
        remover = &other;
        break;
      }
    }
    if (remover) {
      if (removed_by) removed_by(name, *remover);
      continue;
    }
    proposed.push_back(name);
  }
  return proposed;
}

}  // namespace morvex::machine
