#pragma once
// `RunCmd`: runs a command-line program in a pseudo-terminal and serves its
// terminal as a live web page. What the program prints goes through a VT
// emulator into a browser-mirrored `Screen`; what the user types in the
// browser goes back to the program as terminal input; a browser resize
// resizes the pseudo-terminal. Returns when the program ends or `ctx` does.
//
//   term_quoma::Command cmd{.argv = {"larimo", "log", "--tail"}};
//   base::Error err = term_quoma::RunCmd(ctx, cmd, {
//       .Title = "log / agent",
//       .Addr = "127.0.0.1:0",
//       .Printf = [](std::string_view line) { std::puts(std::string(line).c_str()); },
//   });
//
// Safety: the page hands a terminal to whoever reaches it, so it is served
// only under "/<token>/", a fresh secret of 32 random bytes that the address
// line carries ("Quoma: http://localhost:43117/<token>/"); every other path
// answers 403, and the token is compared in constant time. Addr should stay
// on loopback; another host logs a warning. The live page's Host and Origin
// checks apply (a specific Addr host is an allowed Host).
// The program is started from its argument vector, never through a shell.
//
// Threads, all ended before RunCmd returns: the HTTP server's, a reader of
// the pseudo-terminal, a renderer (at most one render per 50 ms), a reader
// of the screen's input, a waiter for the program's end; the screen's own.
#include <functional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "grille/term-quoma/pty_process.h"

namespace grille::term_quoma {

struct CmdOpts {
  std::string Title;  // the page title
  // "host:port" of the page's HTTP server; port 0 lets the system choose.
  std::string Addr = "127.0.0.1:0";
  // Gets the address line ("Quoma: http://localhost:43117/<token>/") and server
  // errors, one line each; none drops them.
  std::function<void(std::string_view line)> Printf;
  // Gets the page's address with its access path ("http://localhost:43117/
  // <token>/") once the page listens; none drops it.
  std::function<void(std::string_view url)> Serving;
};

// Where a failed RunCmd failed (matched with base::Is through the error).
inline const base::Error& ErrQuomaScreen = base::Error::Sentinel("quoma screen");
inline const base::Error& ErrQuomaListen = base::Error::Sentinel("quoma listen");
inline const base::Error& ErrQuomaPty = base::Error::Sentinel("quoma pty");
inline const base::Error& ErrQuomaCmdExited = base::Error::Sentinel("quoma cmd exited");

// Runs `cmd` (with TERM=xterm-256color added to its environment) until it
// ends or `ctx` does; then the program gets SIGTERM (and SIGHUP, its
// terminal going away), 2 s later SIGKILL, and is always reaped. No error
// when the program exits with status 0 or ctx ended first; otherwise
// ErrQuomaCmdExited with the exit status, the command line and the last
// 4096 bytes of its output.
base::Error RunCmd(const base::Context& ctx, Command cmd, CmdOpts opts);

}  // namespace grille::term_quoma
