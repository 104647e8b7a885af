/*
 * Implements tick vectors, their pairing with state names, and sums over a named clock. A state is
 * active when its tick is odd, and the activity queries rest on that parity. Lookups by position
 * go through Tick or Is1, which treat a position outside the vector as tick 0 or inactive rather
 * than reading memory there. The named form turns names into positions, asks the vector, and turns
 * positions back into names where the answer is a list. Vector operations return new values and
 * leave the receiver unchanged.
 */
#include "morvex/pkg/machine/time.h"

#include <algorithm>
#include <cstddef>

namespace morvex::machine {

Time Time::Increment(int position) const {
  Time copy = *this;
  // An unknown position yields an unchanged copy.
  if (Names(position)) ++copy[static_cast<size_t>(position)];
  return copy;
}

std::string Time::String() const {
  std::string out;
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string((*this)[i]);
  }
  return out;
}

// Vectors of different lengths are not added in part: the receiver's own ticks come back as they
// were.
Time Time::Add(const Time& other) const {
  if (other.size() != size()) return *this;
  Time sum = *this;
  for (size_t i = 0; i < size(); ++i) sum[i] += other[i];
  return sum;
}

TimeIndex Time::ToIndex(const S& names) const { return TimeIndex{*this, names}; }

Time Time::Filter(const std::vector<int>& positions) const {
  Time result;
  result.reserve(positions.size());
  // Pushes one tick per requested position, in request order and with 0 for unknown ones, so slot
  // i of the result answers positions[i].
  for (int position : positions) result.push_back(Tick(position));
  return result;
}

uint64_t Time::Sum() const {
  uint64_t sum = 0;
  for (uint64_t tick : *this) sum += tick;
  return sum;
}

uint64_t Time::Sum(const std::vector<int>& positions) const {
  uint64_t sum = 0;
  for (int position : positions) sum += Tick(position);
  return sum;
}

Time Time::DiffSince(const Time& earlier) const {
  Time diff(size(), 0);
  if (earlier.size() != size()) return diff;
  for (size_t i = 0; i < size(); ++i) {
    // Ticks are unsigned, so 2 - 5 would wrap to a huge number; the comparison turns a backward
    // step into 0.
    diff[i] = (*this)[i] > earlier[i] ? (*this)[i] - earlier[i] : 0;
  }
  return diff;
}

std::vector<int> Time::NonZeroStates() const {
  std::vector<int> positions;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != 0) positions.push_back(static_cast<int>(i));
  }
  return positions;
}

// Compares the shared leading positions and needs every one to pass, so a single tie fails the
// strict form. With no shared positions, as against an empty vector, the answer is true.
bool Time::After(bool or_equal, const Time& other) const {
  size_t common = std::min(size(), other.size());
  for (size_t i = 0; i < common; ++i) {
    if ((*this)[i] < other[i] || (!or_equal && (*this)[i] == other[i])) return false;
  }
  return true;
}

bool Time::Before(bool or_equal, const Time& other) const {
  size_t common = std::min(size(), other.size());
  for (size_t i = 0; i < common; ++i) {
    if ((*this)[i] > other[i] || (!or_equal && (*this)[i] == other[i])) return false;
  }
  return true;
}

bool Time::Equal(bool strict, const Time& other) const {
  if (strict && size() != other.size()) return false;
  size_t common = std::min(size(), other.size());
  // Bounded by the shorter length, because std::equal in this form reads as many elements from
  // other as from the first range.
  return std::equal(begin(), begin() + static_cast<std::ptrdiff_t>(common), other.begin());
}

uint64_t Time::Tick(int position) const {
  return Names(position) ? (*this)[static_cast<size_t>(position)] : 0;
}

bool Time::Is1(int position) const { return Names(position) && Tick(position) % 2 == 1; }

bool Time::Is(const std::vector<int>& positions) const {
  // Without this check the loop would find no inactive position and an empty list would count as
  // active.
  if (positions.empty()) return false;
  for (int position : positions) {
    if (!Is1(position)) return false;
  }
  return true;
}

bool Time::Not(const std::vector<int>& positions) const {
  for (int position : positions) {
    if (Is1(position)) return false;
  }
  return true;
}

// Not the same as Not with one entry: an unknown position gives false here and true there.
bool Time::Not1(int position) const { return Names(position) && Tick(position) % 2 == 0; }

// Positions within a group must all be active, and one such group is enough. An empty group never
// matches, since Is rejects it.
bool Time::Any(std::initializer_list<std::vector<int>> groups) const {
  for (const std::vector<int>& group : groups) {
    if (Is(group)) return true;
  }
  return false;
}

bool Time::AnyOf(const std::vector<std::vector<int>>& groups) const {
  for (const std::vector<int>& group : groups) {
    if (Is(group)) return true;
  }
  return false;
}

std::vector<int> Time::ActiveStates() const {
  std::vector<int> positions;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] % 2 == 1) positions.push_back(static_cast<int>(i));
  }
  return positions;
}

std::vector<int> Time::ActiveStates(const std::vector<int>& filter) const {
  std::vector<int> positions;
  // Walks the active positions, so the result is in ascending order without repeats, whatever the
  // order of the filter.
  for (int position : ActiveStates()) {
    if (std::find(filter.begin(), filter.end(), position) != filter.end()) {
      positions.push_back(position);
    }
  }
  return positions;
}

std::string TimeIndex::String() const {
  S active = ActiveStates();
  std::string out;
  for (size_t i = 0; i < active.size(); ++i) {
    if (i > 0) out += ' ';
    out += active[i];
  }
  return out;
}

std::string TimeIndex::StateName(int position) const {
  if (position < 0 || static_cast<size_t>(position) >= index.size()) return "";
  return index[static_cast<size_t>(position)];
}

// An empty list of names sums to 0 here, since it reaches the overload taking positions; the total
// needs the call without arguments.
uint64_t TimeIndex::Sum(const S& states) const { return time.Sum(StatesToIndex(index, states)); }

TimeIndex TimeIndex::Filter(const S& states) const {
  // The requested names become the new index, so each tick stays beside the name it was asked for,
  // including 0 for an unknown one.
  return TimeIndex{time.Filter(StatesToIndex(index, states)), states};
}

S TimeIndex::NonZeroStates() const { return IndexToStates(index, time.NonZeroStates()); }

bool TimeIndex::Is(const S& states) const { return time.Is(StatesToIndex(index, states)); }

bool TimeIndex::Is1(std::string_view state) const {
  return time.Is(StatesToIndex(index, S{std::string(state)}));
}

bool TimeIndex::Not(const S& states) const { return time.Not(StatesToIndex(index, states)); }

bool TimeIndex::Not1(std::string_view state) const {
  // Uses Not rather than Time::Not1, so a name missing from the index counts as inactive and gives
  // true.
  return time.Not(StatesToIndex(index, S{std::string(state)}));
}

// Here one active state is enough, unlike Time::AnyOf, where each group must be wholly active.
bool TimeIndex::AnyOf(const S& states) const {
  for (int position : StatesToIndex(index, states)) {
    if (time.Is1(position)) return true;
  }
  return false;
}

S TimeIndex::ActiveStates() const { return IndexToStates(index, time.ActiveStates()); }

S TimeIndex::ActiveStates(const S& filter) const {
  S result;
  for (const std::string& name : ActiveStates()) {
    if (filter.Has(name)) result.push_back(name);
  }
  return result;
}

uint64_t Clock::Sum(const S& states) const {
  uint64_t sum = 0;
  // An empty list means no filter and gives the full total, the opposite of TimeIndex::Sum: {A: 1,
  // B: 2} gives 3.
  if (states.empty()) {
    for (const auto& entry : *this) sum += entry.second;
    return sum;
  }
  for (const auto& entry : *this) {
    if (states.Has(entry.first)) sum += entry.second;
  }
  return sum;
}

}  // namespace morvex::machine
