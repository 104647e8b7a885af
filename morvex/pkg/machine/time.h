#pragma once
// Tick vectors (`Time`), tick vectors with their state names (`TimeIndex`)
// and ticks by name (`Clock`). A state's tick grows by one on every
// activation and deactivation, so an odd tick means active.
//
//   Time t{1, 2, 3};
//   t.ActiveStates();          // [0 2]
//   t.ToIndex(S{"A", "B", "C"}).Is(S{"A", "C"});  // true
//
// A position names no entry when it is negative or not below the vector's
// length; such positions never read outside a vector. Operations that take
// an optional filter tell "no filter" (the overload without one) from an
// empty filter (which filters everything out).
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

struct TimeIndex;

class Time : public std::vector<uint64_t> {
 public:
  using std::vector<uint64_t>::vector;
  Time() = default;
  Time(std::vector<uint64_t> ticks) : std::vector<uint64_t>(std::move(ticks)) {}  // NOLINT

  // A copy with the tick at `position` one higher.
  Time Increment(int position) const;
  // The ticks in decimal separated by single spaces.
  std::string String() const;
  // The sum position by position; this vector when the lengths differ.
  Time Add(const Time& other) const;
  TimeIndex ToIndex(const S& names) const;
  // The ticks at `positions`, 0 for a position that names no entry.
  Time Filter(const std::vector<int>& positions) const;
  uint64_t Sum() const;
  uint64_t Sum(const std::vector<int>& positions) const;
  // This tick less the earlier one at each position, 0 when the earlier is
  // greater; all zeros when the lengths differ.
  Time DiffSince(const Time& earlier) const;
  std::vector<int> NonZeroStates() const;
  // Over the common positions: no tick below the other's (nor equal without
  // `or_equal`).
  bool After(bool or_equal, const Time& other) const;
  bool Before(bool or_equal, const Time& other) const;
  // Ticks equal over the common positions; with `strict`, lengths too.
  bool Equal(bool strict, const Time& other) const;
  uint64_t Tick(int position) const;
  bool Is1(int position) const;
  // False for an empty list or a position that names no entry.
  bool Is(const std::vector<int>& positions) const;
  // True for an empty list; positions that name no entry are passed over.
  bool Not(const std::vector<int>& positions) const;
  bool Not1(int position) const;
  // At least one group is not empty and has every position active.
  bool Any(std::initializer_list<std::vector<int>> groups) const;
  bool AnyOf(const std::vector<std::vector<int>>& groups) const;
  // At least one of the positions is active.
  template <typename... Positions>
  bool Any1(Positions... positions) const {
    for (int position : {static_cast<int>(positions)...}) {
      if (Is1(position)) return true;
    }
    return false;
  }
  std::vector<int> ActiveStates() const;
  std::vector<int> ActiveStates(const std::vector<int>& filter) const;

 private:
  bool Names(int position) const { return position >= 0 && static_cast<size_t>(position) < size(); }
};

// A tick vector with the state names by index. Names are looked up as by
// StatesToIndex: trimmed of white space, -1 when the index lacks them.
struct TimeIndex {
  Time time;
  S index;

  Time Add(const Time& other) const { return time.Add(other); }
  bool After(bool or_equal, const Time& other) const { return time.After(or_equal, other); }
  bool Before(bool or_equal, const Time& other) const { return time.Before(or_equal, other); }
  Time DiffSince(const Time& earlier) const { return time.DiffSince(earlier); }
  bool Equal(bool strict, const Time& other) const { return time.Equal(strict, other); }
  Time Increment(int position) const { return time.Increment(position); }
  uint64_t Tick(int position) const { return time.Tick(position); }
  TimeIndex ToIndex(const S& names) const { return time.ToIndex(names); }

  // The active states' names in index order, separated by single spaces.
  std::string String() const;
  // The name at `position`, or empty.
  std::string StateName(int position) const;
  uint64_t Sum() const { return time.Sum(); }
  uint64_t Sum(const S& states) const;
  // The given names (untrimmed) with their ticks, 0 for unknown ones.
  TimeIndex Filter(const S& states) const;
  S NonZeroStates() const;
  bool Is(const S& states) const;
  bool Is1(std::string_view state) const;
  bool Not(const S& states) const;
  // Also true for a name without a position.
  bool Not1(std::string_view state) const;
  // At least one named state is active.
  template <typename... Names>
  bool Any(const Names&... states) const {
    return AnyOf(S{std::string(states)...});
  }
  template <typename... Names>
  bool Any1(const Names&... states) const {
    return AnyOf(S{std::string(states)...});
  }
  bool AnyOf(const S& states) const;
  S ActiveStates() const;
  S ActiveStates(const S& filter) const;
};

// Ticks by state name.
class Clock : public std::map<std::string, uint64_t, std::less<>> {
 public:
  using std::map<std::string, uint64_t, std::less<>>::map;
  // All ticks for an empty list; else the ticks of the named states, each
  // state once however often it is named.
  uint64_t Sum(const S& states) const;
};

}  // namespace morvex::machine
