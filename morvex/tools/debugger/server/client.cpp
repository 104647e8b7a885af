/*
 * Builds the record of one machine from its schema message and answers index lookups over the
 * transitions it holds. NewClient copies out the identity and hash, moves the message in and calls
 * ParseSchema, which derives the group view. The lookups return indexes into MsgTxs or
 * MsgTxsParsed, and the TxAt ones bisect, so they need those lists in ascending order of the value
 * searched. TxIndex alone fills an id cache, which holds positions and so goes stale once
 * transitions move, until ClearCache.
 */
#include "morvex/tools/debugger/server/client.h"

#include <algorithm>

#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::tools::debugger::server {

namespace client_detail {

constexpr std::string_view kStatesDefSuffix = "StatesDef";

// Cuts the suffix off a group name: "WorkerStatesDef" gives "Worker", while "StatesDef" alone
// gives an empty label.
std::string GroupLabel(const std::string& name) {
  if (name.size() >= kStatesDefSuffix.size() && name.ends_with(kStatesDefSuffix)) {
    return name.substr(0, name.size() - kStatesDefSuffix.size());
  }
  return name;
}

}  // namespace client_detail

// Written out because the atomic and the mutex cannot be copied; the new object starts with its
// own unlocked mutex, and the assignment fills the rest.
Client::Client(const Client& other) : Exportable(other) { *this = other; }

Client& Client::operator=(const Client& other) {
  // Besides saving work, this keeps the scoped_lock below from being given the same mutex twice.
  if (this == &other) return *this;
  static_cast<Exportable&>(*this) = other;
  ReaderCollapsed = other.ReaderCollapsed;
  Id = other.Id;
  MTimeSum = other.MTimeSum;
  SelectedGroup = other.SelectedGroup;
  Connected.store(other.Connected.load());
  ConnId = other.ConnId;
  SchemaHash = other.SchemaHash;
  MsgTxsFiltered = other.MsgTxsFiltered;
  LogMsgs = other.LogMsgs;
  Errors = other.Errors;
  MsgTxsParsed = other.MsgTxsParsed;
  MsgSchemaParsed = other.MsgSchemaParsed;
  // Both mutexes are taken together, so two threads assigning in opposite directions cannot
  // deadlock here. The cache may be copied as it is, since its positions refer to the MsgTxs just
  // copied.
  std::scoped_lock lock(txCacheMx_, other.txCacheMx_);
  txCache_ = other.txCache_;
  return *this;
}

Client NewClient(std::string conn_id, DbgMsgStruct msg) {
  Client client;
  client.Id = msg.ID;
  client.ConnId = std::move(conn_id);
  machine::Schema schema = msg.Schema();
  client.SchemaHash = helpers::SchemaHash(&schema);
  // Moved only now: the id and the hash above are still read from msg, and ParseSchema below reads
  // MsgStruct.
  client.MsgStruct = std::move(msg);
  client.ParseSchema();
  return client;
}

// Derives labels and state lists from the group order. An order of "AStatesDef", "self",
// "BStatesDef" gives the labels "all", "A", "- self", "- B".
void Client::ParseSchema() {
  SchemaParsed parsed;
  parsed.Groups["all"] = MsgStruct.StatesIndex;
  parsed.GroupsOrder = {"all"};
  machine::Schema schema = MsgStruct.Schema();
  parsed.Hash = helpers::SchemaHash(&schema);
  // Stored before the check for groups, so a schema without them still ends with "all" and its
  // hash.
  MsgSchemaParsed = parsed;
  if (MsgStruct.GroupsOrder.empty()) return;
  bool after_self = false;
  S previous;
  for (const std::string& name : MsgStruct.GroupsOrder) {
    std::string label = client_detail::GroupLabel(name);
    if (name == "self") {
      label = "- self";
    } else if (after_self) {
      label = "- " + label;
    }
    std::vector<int> positions;
    // A group that is ordered but has no entry keeps its place in GroupsOrder and is looked up
    // with no positions.
    auto found = MsgStruct.Groups.find(name);
    if (found != MsgStruct.Groups.end()) {
      for (int64_t position : found->second) positions.push_back(static_cast<int>(position));
    }
    S states = helpers::IndexesToStates(MsgStruct.StatesIndex, positions);
    parsed.GroupsOrder.push_back(label);
    parsed.Groups[label] = states;
    if (after_self) {
      S merged = states;
      merged.insert(merged.end(), previous.begin(), previous.end());
      // This second entry goes under the raw name, which cannot collide with the label because
      // that one starts with "- "; GroupsOrder lists the label only.
      parsed.Groups[name] = merged;
      previous = states;
    }
    // Set at the end of the pass, so that "self" itself is not merged as one of the groups after
    // it.
    if (name == "self") after_self = true;
  }
  MsgSchemaParsed = std::move(parsed);
}

// The pointer goes into the vector, so it is good only until MsgTxs grows or is changed. Negative
// indexes are refused before the cast, which would turn them into huge ones.
const telemetry::dbg::DbgMsgTx* Client::Tx(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= MsgTxs.size()) return nullptr;
  return &MsgTxs[static_cast<size_t>(index)];
}

const MsgTxParsed* Client::TxParsed(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= MsgTxsParsed.size()) return nullptr;
  return &MsgTxsParsed[static_cast<size_t>(index)];
}

int Client::TxIndex(std::string_view id) const {
  std::lock_guard lock(txCacheMx_);
  if (!txCache_) txCache_.emplace();
  // The map's transparent comparison lets the view be looked up without building a string.
  if (auto found = txCache_->find(id); found != txCache_->end()) return found->second;
  for (size_t i = 0; i < MsgTxs.size(); ++i) {
    // With a repeated id the earliest transition wins. A miss stores nothing, so an id appended
    // later is found without clearing the cache.
    if (MsgTxs[i].ID == id) {
      txCache_->emplace(std::string(id), static_cast<int>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

const telemetry::dbg::DbgMsgTx* Client::TxExecutedBy(int index) const {
  const telemetry::dbg::DbgMsgTx* queued = Tx(index);
  if (queued == nullptr || !queued->IsQueued) return nullptr;
  for (size_t i = static_cast<size_t>(index) + 1; i < MsgTxs.size(); ++i) {
    const telemetry::dbg::DbgMsgTx& tx = MsgTxs[i];
    if (tx.IsQueued) continue;
    // A token of 0 is left out of the comparison, or two transitions without a token would match
    // each other.
    if (tx.QueueTick == queued->MutQueueTick ||
        (tx.MutQueueToken != 0 && tx.MutQueueToken == queued->MutQueueToken)) {
      return &tx;
    }
  }
  return nullptr;
}

// The filtered list holds 0-based indexes and the cursor counts from 1: with {2, 5}, cursor 6
// gives 1 and cursor 4 gives -1. Cursor 0 gives 0 even when the list is empty, so check the size
// before using the result.
int Client::FilterIndexByCursor1(int cursor) const {
  if (cursor == 0) return 0;
  for (size_t i = 0; i < MsgTxsFiltered.size(); ++i) {
    if (MsgTxsFiltered[i] + 1 == cursor) return static_cast<int>(i);
  }
  return -1;
}

namespace client_detail {

// The first index in [0, count) for which `at_least` holds (it holds for a
// suffix), else the last index; -1 when count is 0.
template <typename Pred>
int FirstOrLast(size_t count, Pred at_least) {
  if (count == 0) return -1;
  size_t low = 0, high = count;
  // Everything below low fails the test and everything from high on passes it. For values {3, 5,
  // 5, 9} and "at least 5", high goes 4, 2, 1, then low becomes 1: the first of the equal ones.
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (at_least(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return static_cast<int>(low == count ? count - 1 : low);
}

}  // namespace client_detail

int Client::TxAtQueueTick(uint64_t queue_tick) const {
  return client_detail::FirstOrLast(MsgTxs.size(),
                                    [&](size_t i) { return MsgTxs[i].QueueTick >= queue_tick; });
}

int Client::TxAtStateTick(std::string_view state, uint64_t tick) const {
  int position = telemetry::dbg::DbgMsgTx::Index(MsgStruct.StatesIndex, state);
  if (position < 0) return -1;
  auto at = static_cast<size_t>(position);
  return client_detail::FirstOrLast(MsgTxs.size(), [&](size_t i) {
    const machine::Time& clocks = MsgTxs[i].Clocks;
    // A transition whose clocks are too short for this state counts as tick 0, so a search for
    // tick 0 gives the first transition.
    return (at < clocks.size() ? clocks[at] : 0) >= tick;
  });
}

int Client::TxAtHTime(std::chrono::system_clock::time_point time) const {
  auto time_of = [&](size_t i) {
    return MsgTxs[i].Time.value_or(std::chrono::system_clock::time_point{});
  };
  int found =
      client_detail::FirstOrLast(MsgTxs.size(), [&](size_t i) { return time_of(i) >= time; });
  if (found > 0) {
    auto here = static_cast<size_t>(found);
    // Picks the nearer neighbour, the later one on a tie: with times 10 s and 20 s, 14 s gives the
    // first and 15 s the second. Past the last time the right side is negative, so the last stays.
    if (time - time_of(here - 1) < time_of(here) - time) return found - 1;
  }
  return found;
}

int Client::TxAtMachTime(uint64_t sum) const {
  if (MsgTxsParsed.empty()) return -1;
  auto at = std::lower_bound(MsgTxsParsed.begin(), MsgTxsParsed.end(), sum,
                             [](const MsgTxParsed& tx, uint64_t s) { return tx.TimeSum < s; });
  auto p = static_cast<size_t>(at - MsgTxsParsed.begin());
  if (p < MsgTxsParsed.size() && MsgTxsParsed[p].TimeSum == sum) return static_cast<int>(p);
  // Both ends return before the unsigned subtractions below, which therefore have a smaller
  // neighbour and a larger one and cannot wrap.
  if (p == 0) return 0;
  if (p == MsgTxsParsed.size()) return static_cast<int>(p - 1);
  uint64_t up = MsgTxsParsed[p].TimeSum - sum;
  uint64_t down = sum - MsgTxsParsed[p - 1].TimeSum;
  // Here a tie goes to the earlier one, unlike TxAtHTime: for sums 10 and 20, 15 gives the first
  // and 16 the second.
  return static_cast<int>(up >= down ? p - 1 : p);
}

// An error at index itself counts whatever the distance. Otherwise the nearest earlier one must be
// closer than distance: with errors {9, 4} and index 6 the gap is 2, so distance 3 gives true and
// 2 gives false.
bool Client::HadErrSinceTx(int index, int distance) const {
  if (std::find(Errors.begin(), Errors.end(), index) != Errors.end()) return true;
  // Errors descends: the first entry below index is the nearest before it.
  auto before = std::lower_bound(Errors.begin(), Errors.end(), index, std::greater<int>());
  while (before != Errors.end() && *before >= index) ++before;
  if (before == Errors.end()) return false;
  return index - *before < distance;
}

std::chrono::system_clock::time_point Client::LastActive() const {
  if (MsgTxs.empty()) return {};
  return MsgTxs.back().Time.value_or(std::chrono::system_clock::time_point{});
}

std::vector<int> Client::StatesToIndexes(const S& states) const {
  std::vector<int> out;
  out.reserve(states.size());
  for (const std::string& state : states) {
    out.push_back(telemetry::dbg::DbgMsgTx::Index(MsgStruct.StatesIndex, state));
  }
  return out;
}

S Client::IndexesToStates(const std::vector<int>& indexes) const {
  return helpers::IndexesToStates(MsgStruct.StatesIndex, indexes);
}

std::vector<int> Client::StatesStringToIndex(std::string_view states) const {
  S parts;
  size_t start = 0;
  while (true) {
    size_t space = states.find(' ', start);
    // At the last word space is npos, and substr cuts the huge count to what remains. Double
    // spaces or an empty input produce empty parts, which are passed on too.
    parts.emplace_back(states.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return machine::StatesToIndex(MsgStruct.StatesIndex, parts);
}

void Client::TxMark(const std::string& id, bool on) {
  // The same bisection finds the mark and the place to insert it, which keeps Markers sorted for
  // TxIsMarked; marking twice changes nothing.
  auto at = std::lower_bound(Markers.begin(), Markers.end(), id);
  bool present = at != Markers.end() && *at == id;
  if (on && !present) Markers.insert(at, id);
  if (!on && present) Markers.erase(at);
}

bool Client::TxIsMarked(const std::string& id) const {
  return std::binary_search(Markers.begin(), Markers.end(), id);
}

void Client::ClearCache() {
  std::lock_guard lock(txCacheMx_);
  txCache_.reset();
}

}  // namespace morvex::tools::debugger::server
