#pragma once
// Pieces of RunCmd that tests reach directly. Not for other packages.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "grille/screen/event.h"
#include "grille/screen/style.h"
#include "grille/term-quoma/pty_process.h"
#include "grille/term-quoma/run_cmd.h"
#include "grille/term-quoma/vt_term.h"

namespace grille::term_quoma {

class Screen;

namespace internal {

// The kept tail of the program's output (raw bytes, escapes included).
inline constexpr size_t kOutputTail = 4096;
// One read from the pseudo-terminal; the read loop owns one such buffer.
inline constexpr size_t kReadBuffer = 32 * 1024;
// Least time between two renders of the emulator into the screen.
inline constexpr std::chrono::milliseconds kRenderInterval{50};
// Time the program has to end after SIGTERM before SIGKILL.
inline constexpr std::chrono::seconds kTerminateGrace{2};

// The bytes a key event sends to the program; empty for a key without a
// mapping (no Escape prefix either).
std::string EncodeKey(const screen::EventKey& key);
// The sequence of a named key (arrows, paging, F1 to F12); empty otherwise.
std::string_view SpecialKey(screen::Key key);
// The screen style of an emulator cell.
screen::Style VtStyle(const VtCell& cell);
// "host:port" for the address line: wildcard and empty hosts become
// "localhost", IPv6 hosts get brackets; an address that does not split is
// returned as it is.
std::string DisplayAddr(std::string_view addr);
// The environment RunCmd gives the program.
void AddTerm(Command& cmd);

// RunCmd with a look inside: `started` gets the screen once the program
// runs (tests read its cells and inject its events).
using StartedHook = std::function<void(const std::shared_ptr<Screen>& screen)>;
base::Error RunCmdWith(const base::Context& ctx, Command cmd, CmdOpts opts, StartedHook started);

}  // namespace internal
}  // namespace grille::term_quoma
