#pragma once
// The program's command line: `larimo [--browser] [--splash] [--repl]
// [--server] [--version]` starts the agent; the subcommands `log`, `repl`
// and `migrate` run and exit. Errors print "ERROR: <text>" and end with
// status 1.
//
//   int main(int argc, char** argv) { return bot::cmd::Main(argc, argv); }
#include <cstdio>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "bot/desktop/dirs.h"

namespace bot::cmd {

inline constexpr const char* kVersion = "v1.4";

struct Io {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// Parses and runs `args` (without the program name) and returns the exit
// status. Reads the environment through `getenv` and changes nothing
// process-wide; long-running commands end when `ctx` does.
int Run(const base::Context& ctx, const std::vector<std::string>& args,
        const desktop::Getenv& getenv, Io io);

// The process entry: in a development run (RIMO_DEV set) loads ".env" from
// the working directory unless VANTIC_NO_DOTENV is set, ties SIGINT and
// SIGTERM to the context, calls Run and ends the process with its status.
int Main(int argc, char** argv);

}  // namespace bot::cmd
