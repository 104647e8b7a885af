#pragma once
// Identifiers, short hashes and stack traces as the machine uses them; the
// shared implementations live in morvex/internal/utils.
//
//   std::string tx_id = RandId(16);
//   std::string id = SanitizeBindingId("my handlers!");  // "myhandlers"
#include <string>
#include <string_view>

#include "morvex/internal/utils/stack_trace.h"
#include "morvex/internal/utils/utils.h"

namespace morvex::machine {

// Lengths the engine uses.
inline constexpr int kMachineIdLength = 16;
inline constexpr int kTransitionIdLength = 16;
inline constexpr int kWaitIdLength = 10;
inline constexpr int kAnonBindingIdLength = 4;

// The first `length` hex digits of the MD5 of `text` (0: 6).
inline std::string Hash(std::string_view text, int length) { return utils::Hash(text, length); }
// Lower-case hex from the secure random source ("error" when it fails).
inline std::string RandId(int length) { return utils::RandId(length); }
// The calling thread's trace, cut to the caller's side of the machine.
inline std::string CaptureStackTrace() { return utils::CaptureStackTrace(); }
inline std::string TruncateStr(std::string_view text, int limit) {
  return utils::TruncateStr(text, limit);
}

// A requested handler binding id without the runs of characters other than
// ASCII letters, digits, "-", "_" and ".".
std::string SanitizeBindingId(std::string_view id);

}  // namespace morvex::machine
