/*
 * Implements set-like operations on ordered lists of names, and the mapping between names and
 * positions. Membership tests are linear scans, while AddLists uses a hash set to drop repeats in
 * one pass. Adding, Unique and FilterPrefixList go through AddLists, and the conversions to
 * positions go through StatesToIndex, which trims the names it looks up.
 */
#include "morvex/pkg/machine/state_list.h"

#include <re2/re2.h>

#include <string>
#include <unordered_set>

#include "base/format/format.h"
#include "morvex/internal/utils/utils.h"

namespace morvex::machine {
namespace {

// Length of the decoded UTF-8 sequence that ends at `end` when it is Unicode
// white space; 0 otherwise.
size_t TrailingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char last = static_cast<unsigned char>(text.back());
  if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
  // The two-byte tail is tried before the three-byte one. The bytes e1 9a 80 fail the first test,
  // as 9a is not c2, and then decode to 0x1000 + 0x680 + 0 = 0x1680, a space.
  for (size_t length = 2; length <= 3 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    unsigned char lead = static_cast<unsigned char>(tail[0]);
    if (length == 2 && lead == 0xc2) {
      unsigned char second = static_cast<unsigned char>(tail[1]);
      return (second == 0x85 || second == 0xa0) ? 2 : 0;
    }
    if (length == 3 && (lead == 0xe1 || lead == 0xe2 || lead == 0xe3)) {
      unsigned int code = ((lead & 0x0f) << 12) |
                          ((static_cast<unsigned char>(tail[1]) & 0x3f) << 6) |
                          (static_cast<unsigned char>(tail[2]) & 0x3f);
      bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200a) || code == 0x2028 ||
                   code == 0x2029 || code == 0x202f || code == 0x205f || code == 0x3000;
      return space ? 3 : 0;
    }
  }
  return 0;
}

size_t LeadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  if (first == 0xc2 && text.size() >= 2) {
    unsigned char second = static_cast<unsigned char>(text[1]);
    return (second == 0x85 || second == 0xa0) ? 2 : 0;
  }
  if ((first == 0xe1 || first == 0xe2 || first == 0xe3) && text.size() >= 3) {
    // The answer must be exactly 3: a 1 or 2 would describe white space at the end of these bytes,
    // not a character that starts at the first one.
    return TrailingSpaceLength(text.substr(0, 3)) == 3 ? 3 : 0;
  }
  return 0;
}

bool Contains(const S& list, std::string_view name) {
  for (const std::string& entry : list) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace

// The result views the caller's characters, so it must not outlive them. Text of only white space
// ends up empty, where both length functions return 0 and the loops stop.
std::string_view TrimSpace(std::string_view text) {
  while (size_t length = LeadingSpaceLength(text)) text.remove_prefix(length);
  while (size_t length = TrailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

namespace internal {

S AddLists(const S* self, std::initializer_list<const S*> lists) {
  size_t total = self != nullptr ? self->size() : 0;
  for (const S* list : lists) total += list->size();
  S result;
  result.reserve(total);
  // Holds views of the names in the source lists, which must stay unchanged during the call.
  std::unordered_set<std::string_view> seen;
  seen.reserve(total);
  auto take = [&](const S& list) {
    for (const std::string& name : list) {
      if (seen.insert(name).second) result.push_back(name);
    }
  };
  if (self != nullptr) take(*self);
  for (const S* list : lists) take(*list);
  return result;
}

// Each listed occurrence takes out one: [A, B, A] less [A] gives [B, A], and less [A, A] gives
// [B]. Names not found are ignored.
S RemoveLists(const S& from, std::initializer_list<const S*> lists) {
  S result = from;
  for (const S* list : lists) {
    for (const std::string& name : *list) {
      for (auto it = result.begin(); it != result.end(); ++it) {
        if (*it == name) {
          result.erase(it);
          // Erasing invalidates `it`, so the scan must stop here.
          break;
        }
      }
    }
  }
  return result;
}

}  // namespace internal

S S::Unique() const { return internal::AddLists(this, {}); }

S S::Sub(const S& other) const {
  S result;
  for (const std::string& name : *this) {
    if (!Contains(other, name)) result.push_back(name);
  }
  return result;
}

S S::Sub1(std::string_view name) const {
  S result;
  for (const std::string& entry : *this) {
    if (entry != name) result.push_back(entry);
  }
  return result;
}

S& S::Remove(const S& other) {
  std::erase_if(*this, [&](const std::string& name) { return Contains(other, name); });
  return *this;
}

S& S::Remove1(std::string_view name) {
  std::erase_if(*this, [&](const std::string& entry) { return entry == name; });
  return *this;
}

S S::Shared(const S& other) const {
  S result;
  for (const std::string& name : *this) {
    if (Contains(other, name)) result.push_back(name);
  }
  return result;
}

bool S::Has(std::string_view name) const { return Contains(*this, name); }

bool S::HasN(const S& other) const {
  for (const std::string& name : other) {
    if (!Contains(*this, name)) return false;
  }
  return true;
}

int S::Index1(std::string_view name) const {
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> S::Index(const S& names) const { return StatesToIndex(*this, names); }

S S::FilterIndex(const std::vector<int>& positions) const {
  return IndexToStates(*this, positions);
}

// Add merges the matches, so a name that fits two prefixes appears once. The order follows the
// prefixes first: [ab, b, a] with "b" and "a" gives [b, ab, a].
S S::FilterPrefixList(std::initializer_list<std::string_view> prefixes) const {
  S result;
  for (std::string_view prefix : prefixes) {
    S matching;
    for (const std::string& name : *this) {
      if (name.starts_with(prefix)) matching.push_back(name);
    }
    result = result.Add(matching);
  }
  return result;
}

// RE2 matches nothing with an expression that failed to compile, so the result is then empty.
S S::FilterMatch(const re2::RE2& pattern) const {
  S result;
  for (const std::string& name : *this) {
    if (re2::RE2::PartialMatch(name, pattern)) result.push_back(name);
  }
  return result;
}

S S::Prefix(std::string_view prefix) const {
  S result;
  result.reserve(size());
  for (const std::string& name : *this) result.push_back(std::string(prefix) + name);
  return result;
}

// Order and repeats change the joined text, so lists that Equal accepts as the same may hash
// differently.
std::string S::Hash() const {
  std::string joined;
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) joined += ',';
    joined += (*this)[i];
  }
  return utils::Hash(joined, 4);
}

bool S::Equal(const S& other) const { return StatesEqual(*this, other); }

bool S::EqualOrder(const S& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != TrimSpace(other[i])) return false;
  }
  return true;
}

// For [A, B, A] the own positions are [0, 1, 0], so [0, 1, 2] does not match.
bool S::EqualIndex(const std::vector<int>& positions) const {
  std::vector<int> own = StatesToIndex(*this, *this);
  return own == positions;
}

// A bad position still yields an entry, so the result lines up with `positions`: for a list of two
// names, [1, 5] gives the second name and "unknown5".
S IndexToStates(const S& all, const std::vector<int>& positions) {
  S result;
  result.reserve(positions.size());
  for (int position : positions) {
    if (position < 0 || static_cast<size_t>(position) >= all.size()) {
      result.push_back("unknown" + std::to_string(position));
    } else {
      result.push_back(all[static_cast<size_t>(position)]);
    }
  }
  return result;
}

// Only `names` is trimmed; the entries of `all` are compared as they stand. Element i of the
// result belongs to `names[i]`.
std::vector<int> StatesToIndex(const S& all, const S& names) {
  std::vector<int> result;
  result.reserve(names.size());
  for (const std::string& name : names) result.push_back(all.Index1(TrimSpace(name)));
  return result;
}

// Inclusion both ways makes [A, B, A] equal to [B, A].
bool StatesEqual(const S& first, const S& second) {
  return first.HasN(second) && second.HasN(first);
}

}  // namespace morvex::machine
