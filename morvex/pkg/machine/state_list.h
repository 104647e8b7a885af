#pragma once
// `S`: the library's ordered list of state names, with set operations, and
// the free functions that map names to state indexes and back.
//
//   S active{"Start", "Ready"};
//   S all = active.Add(S{"Ready", "Healthy"});       // [Start Ready Healthy]
//   std::vector<int> idx = StatesToIndex(all, {"Ready", "X"});  // [1 -1]
//
// Names compare byte for byte. A list may hold a name more than once; each
// operation says what it does with repeats. Only Remove and Remove1 change
// the list they are called on. A state index is an int; -1 stands for a
// name that a list lacks.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace morvex::machine {

class S;

namespace internal {
S AddLists(const S* self, std::initializer_list<const S*> lists);
S RemoveLists(const S& from, std::initializer_list<const S*> lists);
}  // namespace internal

class S : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;
  S() = default;
  S(std::vector<std::string> names) : std::vector<std::string>(std::move(names)) {}  // NOLINT

  // With no list: this list as it is. Otherwise this list and then the given
  // lists, every name once at its first occurrence.
  template <typename... Lists>
  requires(std::is_convertible_v<const Lists&, const S&>&&...) S Add(const Lists&... lists)
  const {
    if constexpr (sizeof...(Lists) == 0) {
      return *this;
    } else {
      return internal::AddLists(this, {&static_cast<const S&>(lists)...});
    }
  }
  // This list followed by the names, every name once at its first occurrence.
  template <typename... Names>
  S Add1(const Names&... names) const {
    S listed{std::string(names)...};
    return internal::AddLists(this, {&listed});
  }
  // Every name once, at its first occurrence.
  S Unique() const;
  // A copy less, for each name of each list, its first remaining occurrence.
  template <typename... Lists>
  S Delete(const Lists&... lists) const {
    return internal::RemoveLists(*this, {&static_cast<const S&>(lists)...});
  }
  template <typename... Names>
  S Delete1(const Names&... names) const {
    S listed{std::string(names)...};
    return internal::RemoveLists(*this, {&listed});
  }
  // The names that `other` lacks, repeats of this list kept.
  S Sub(const S& other) const;
  // Every name but `name`.
  S Sub1(std::string_view name) const;
  // In place: every name that `other` holds goes; returns this list.
  S& Remove(const S& other);
  S& Remove1(std::string_view name);
  // The names that `other` holds, in this list's order, repeats kept.
  S Shared(const S& other) const;
  bool Has(std::string_view name) const;
  // True when this list holds every name of `other` (true for an empty one).
  bool HasN(const S& other) const;
  int Index1(std::string_view name) const;
  std::vector<int> Index(const S& names) const;
  S FilterIndex(const std::vector<int>& positions) const;
  // For each prefix in turn, the names that begin with it, united as by Add.
  template <typename... Prefixes>
  S FilterPrefix(const Prefixes&... prefixes) const {
    return FilterPrefixList({std::string_view(prefixes)...});
  }
  S FilterPrefixList(std::initializer_list<std::string_view> prefixes) const;
  // The names in which the expression matches anywhere, repeats kept.
  S FilterMatch(const re2::RE2& pattern) const;
  // Every name with `prefix` put before it.
  S Prefix(std::string_view prefix) const;
  // The first 4 hex digits of the MD5 of the names joined by ",".
  std::string Hash() const;
  // Same names, ignoring order and repeats.
  bool Equal(const S& other) const;
  // Same length, and each name equals the other's name trimmed of white space.
  bool EqualOrder(const S& other) const;
  // Whether the positions of this list's names, each taken at its first
  // occurrence in this list, equal `positions` element by element.
  bool EqualIndex(const std::vector<int>& positions) const;
};

// The names at `positions` of `all`; "unknown" and the number for a position
// that names no entry.
S IndexToStates(const S& all, const std::vector<int>& positions);
// Each name, trimmed of white space, as its first position in `all`, or -1.
std::vector<int> StatesToIndex(const S& all, const S& names);
// Every name of each list is in the other; order and repeats do not count.
bool StatesEqual(const S& first, const S& second);
// The names of all lists in turn, every name once at its first occurrence.
template <typename... Lists>
S SAdd(const Lists&... lists) {
  return internal::AddLists(nullptr, {&static_cast<const S&>(lists)...});
}
// A copy of `list` less, per listed name, its first remaining occurrence.
template <typename... Lists>
S SRem(const S& list, const Lists&... lists) {
  return internal::RemoveLists(list, {&static_cast<const S&>(lists)...});
}

// `text` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace morvex::machine
