#include "bot/desktop/terminal.h"

#include <signal.h>

#include "base/format/format.h"
#include "bot/desktop/browsers.h"

namespace bot::desktop {

std::vector<TerminalDef> TerminalDefs() {
  return {
      {"foot", {}},
      {"kitty", {"--"}},
      {"alacritty", {"-e"}},
      {"x-terminal-emulator", {"-e"}},
      {"gnome-terminal", {"--"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},
      {"mate-terminal", {"-e"}},
      {"terminator", {"-x"}},
      {"urxvt", {"-e"}},
      {"xterm", {"-e"}},
  };
}

base::Result<std::shared_ptr<base::Process>> StartInTerminal(const base::Context& ctx,
                                                             const std::string& command,
                                                             const Getenv& getenv) {
  std::string shell_text = command + "; exec bash";
  for (const TerminalDef& terminal : TerminalDefs()) {
    std::string path = LookPath(terminal.executable, getenv);
    if (path.empty()) continue;
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), terminal.leading_args.begin(), terminal.leading_args.end());
    argv.insert(argv.end(), {"bash", "-c", shell_text});
    base::Result<std::shared_ptr<base::Process>> started = base::Process::Start(argv);
    if (!started.ok()) {
      return base::Errorf("failed to start %s: %v", terminal.executable, started.error());
    }
    (*started)->KillOnDone(ctx, SIGKILL);
    return started;
  }
  return base::Error::New("no supported terminal emulator found in $PATH");
}

base::Result<void> RunOnLinux(const base::Context& ctx, const std::string& command,
                              const Getenv& getenv) {
  TRY(StartInTerminal(ctx, command, getenv));
  return {};
}

}  // namespace bot::desktop
