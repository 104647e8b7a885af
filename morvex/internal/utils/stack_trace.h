#pragma once
// Readable stack traces for errors and panics, cut to the caller's side of
// the state-machine library.
//
//   std::string trace = morvex::utils::CaptureStackTrace();
//
// The text has a header line ("thread 7 [running]:"), then two lines per
// frame, innermost first: the function (see base::StackTrace), then a tab
// and the object file with the offset; it ends with a line break.
#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::utils {

// At most this many bytes of a trace are read; a longer one is cut there.
inline constexpr size_t kStackTraceMaxBytes = 4024;

// The calling thread's trace, at most kStackTraceMaxBytes long.
std::string RawStackTrace();

// The calling thread's trace, cut by CutStackTrace and filtered by
// FilterStackTrace.
std::string CaptureStackTrace();

// Walks the trace from its outermost frame inward and stops at the first
// line that begins with "panic(" or with the entry of a mutation method of
// the machine ("morvex::machine::Machine::Add(" and its siblings, or the
// constructor of morvex::machine::Panic); keeps only the frames outward of
// it. A trace with no such line is returned whole.
std::string CutStackTrace(std::string_view trace);

// Every occurrence of `filter` removed; the text unchanged for an empty one.
std::string FilterStackTrace(std::string_view trace, std::string_view filter);

// A number that identifies the calling thread among live threads, read from
// the header of its trace: the same on every call from one thread.
int64_t ThreadNum();

}  // namespace morvex::utils
