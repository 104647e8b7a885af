/*
 * Turns a machine address into text and reduces a schema's group label to a group name. StringBase
 * picks one place to show, and String starts from that result and appends the set items, passing
 * the group through NormalizeGroupName. Both print a human time through LongTime, so the two forms
 * spell it alike.
 */
#include <algorithm>

#include "base/format/format.h"
#include "morvex/tools/debugger/types/types.h"

namespace morvex::tools::debugger::types {
namespace mach_address_detail {

// Go's default long form of a time, in UTC: "2006-01-02 15:04:05.999999999
// +0000 UTC", the fraction without trailing zeros.
std::string Padded(int64_t value, size_t width) {
  // The size test keeps the unsigned subtraction from wrapping when the digits already fill the
  // width: 5 at width 2 gives "05", 2026 at width 4 stays as it is.
  std::string digits = std::to_string(value);
  return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

std::string LongTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps the time of day non-negative for times before
  // 1970.
  sys_days day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss<nanoseconds> clock{duration_cast<nanoseconds>(time - day)};
  std::string fraction;
  // Padding to nine digits must come before the trimming: 500000000 ns becomes ".500000000" and
  // then ".5", while 5 ns stays ".000000005". The loop ends because a non-zero count has a
  // non-zero digit.
  if (int64_t nanos = clock.subseconds().count(); nanos != 0) {
    fraction = "." + Padded(nanos, 9);
    while (fraction.back() == '0') fraction.pop_back();
  }
  return Padded(static_cast<int>(date.year()), 4) + "-" +
         Padded(static_cast<unsigned>(date.month()), 2) + "-" +
         Padded(static_cast<unsigned>(date.day()), 2) + " " + Padded(clock.hours().count(), 2) +
         ":" + Padded(clock.minutes().count(), 2) + ":" + Padded(clock.seconds().count(), 2) +
         fraction + " +0000 UTC";
}

}  // namespace mach_address_detail

// Copies field by field, so a field added to the struct stays at its default here until it gets a
// line of its own.
MachAddress MachAddress::Clone() const {
  MachAddress out;
  out.MachId = MachId;
  out.TxId = TxId;
  out.Step = Step;
  out.MachTime = MachTime;
  out.IsCtx = IsCtx;
  out.StateTick = StateTick;
  return out;
}

// The first place that is set wins, in the order context, transition, machine time, queue tick,
// human time. With TxId "tx9", Step 3 and MachTime 5 the result ends in "/tx9/3" and the time is
// left out. Zero counts as unset for Step, MachTime and QueueTick.
std::string MachAddress::StringBase() const {
  if (MachId.empty()) return "";
  if (IsCtx) return base::Sprintf("ctx://%s/%s/%d", MachId, State, StateTick);
  if (!TxId.empty()) {
    std::string out = "mach://" + MachId + "/" + TxId;
    if (Step != 0) out += base::Sprintf("/%d", Step);
    return out;
  }
  if (MachTime != 0) return "mach://" + MachId + base::Sprintf("/?t=%d", MachTime);
  if (QueueTick != 0) return "mach://" + MachId + base::Sprintf("/?q=%d", QueueTick);
  if (HumanTime)
    return "mach://" + MachId + "/?" + "ht=" + mach_address_detail::LongTime(*HumanTime);
  return "";
}

std::string MachAddress::String() const {
  if (IsCtx) return StringBase();
  std::vector<std::string> items;
  if (MachTime != 0) items.push_back(base::Sprintf("t=%d", MachTime));
  if (QueueTick != 0) items.push_back(base::Sprintf("q=%d", QueueTick));
  if (HumanTime) items.push_back("ht=" + mach_address_detail::LongTime(*HumanTime));
  if (!Group.empty()) items.push_back("group=" + NormalizeGroupName(Group));
  if (!State.empty()) items.push_back("state=" + State);
  if (items.empty()) return StringBase();
  // The keys all differ, so they alone decide the order, whatever the values: group, ht, q, state,
  // t.
  std::sort(items.begin(), items.end());
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : "&") + item;
  return StringBase() + "?" + joined;
}

// The order of steps matters: blanks and dashes go before the suffix test, so "My-States-Def:x" is
// cut to "My-States-Def", becomes "MyStatesDef" and ends as "My". Without a colon, find gives npos
// and substr takes the whole name.
std::string NormalizeGroupName(std::string_view name) {
  std::string out(name.substr(0, name.find(':')));
  std::erase_if(out, [](char c) { return c == '-' || c == ' '; });
  constexpr std::string_view kSuffix = "StatesDef";
  if (out.ends_with(kSuffix)) out.resize(out.size() - kSuffix.size());
  return out;
}

}  // namespace morvex::tools::debugger::types
