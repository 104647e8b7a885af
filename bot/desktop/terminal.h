#pragma once
// Showing a command's output in a terminal window: the first terminal
// emulator found in PATH runs "COMMAND; exec bash" through bash, so a shell
// stays open after the command ends.
//
//   TRY(bot::desktop::RunOnLinux(ctx, "larimo log --tail"));
//
// The command line is the user's own (it names the program and its
// configuration file); it runs through bash by design.
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/process/process.h"
#include "bot/desktop/dirs.h"

namespace bot::desktop {

struct TerminalDef {
  std::string executable;
  std::vector<std::string> leading_args;  // before "bash", "-c", the shell text
};

// foot, kitty, alacritty, x-terminal-emulator, gnome-terminal, konsole,
// xfce4-terminal, mate-terminal, terminator, urxvt, xterm: in this order.
std::vector<TerminalDef> TerminalDefs();

// Starts the first terminal found in PATH and returns it; the terminal is
// killed when `ctx` ends. When that terminal fails to start: "failed to
// start NAME: ..." (no other terminal is tried); when none is found: "no
// supported terminal emulator found in $PATH".
base::Result<std::shared_ptr<base::Process>> StartInTerminal(const base::Context& ctx,
                                                             const std::string& command,
                                                             const Getenv& getenv = ProcessGetenv);

// StartInTerminal without the handle: the terminal is not waited for.
base::Result<void> RunOnLinux(const base::Context& ctx, const std::string& command,
                              const Getenv& getenv = ProcessGetenv);

}  // namespace bot::desktop
