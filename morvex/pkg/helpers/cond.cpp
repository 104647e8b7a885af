#include "morvex/pkg/helpers/cond.h"

#include <re2/re2.h>

#include <memory>

#include "base/format/format.h"

namespace morvex::helpers {
namespace {

using machine::S;

bool AnyNameMatches(const std::string& expression, const S& names) {
  RE2 pattern(expression, RE2::Quiet);
  if (!pattern.ok()) return false;
  for (const std::string& name : names) {
    if (RE2::PartialMatch(name, pattern)) return true;
  }
  return false;
}

bool CheckMatches(const Cond& cond, const S& active) {
  for (const std::string& expression : cond.is_match) {
    if (!AnyNameMatches(expression, active)) return false;
  }
  if (!cond.any_match.empty()) {
    bool found = false;
    for (const std::string& expression : cond.any_match) {
      if (AnyNameMatches(expression, active)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  for (const std::string& expression : cond.not_match) {
    if (AnyNameMatches(expression, active)) return false;
  }
  return true;
}

bool CheckQueries(const Cond& cond, const machine::Clock& clock) {
  for (const machine::ClockQuery& query : cond.query) {
    if (query && !query(clock)) return false;
  }
  if (!cond.any_query.empty()) {
    bool found = false;
    for (const machine::ClockQuery& query : cond.any_query) {
      if (query && query(clock)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  for (const machine::ClockQuery& query : cond.not_query) {
    if (query && query(clock)) return false;
  }
  return true;
}

}  // namespace

bool Cond::Check(machine::Api* mach) const {
  if (mach == nullptr) return false;
  // States.
  if (!is.empty() && !mach->Is(is)) return false;
  if (!not_.empty() && !mach->Not(not_)) return false;
  if (!any1.empty() && !mach->Any1(any1)) return false;
  if (!any.empty() && !mach->Any(any)) return false;
  // Expressions over the active states, read once.
  if (!is_match.empty() || !any_match.empty() || !not_match.empty()) {
    if (!CheckMatches(*this, mach->ActiveStates())) return false;
  }
  // Predicates over the whole clock, read once.
  if (!query.empty() || !any_query.empty() || !not_query.empty()) {
    if (!CheckQueries(*this, mach->Clock())) return false;
  }
  return !clock || mach->WasClock(*clock);
}

bool Cond::IsEmpty() const {
  return is.empty() && any.empty() && any1.empty() && not_.empty() && is_match.empty() &&
         any_match.empty() && not_match.empty() && !clock && query.empty() && any_query.empty() &&
         not_query.empty();
}

std::string Cond::String() const {
  return base::Sprintf(
      "is: %s, any: %s, not: %s, isMatch: %s, anyMatch: %s, notMatch: %s, clock: %v, "
      "queries: %d/%d/%d",
      is, any1, not_, is_match, any_match, not_match, clock.value_or(machine::Clock{}),
      query.size(), any_query.size(), not_query.size());
}

}  // namespace morvex::helpers
