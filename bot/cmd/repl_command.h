#pragma once
// `larimo repl`: the mRPC console on the running agent's machines, found
// through the address files in the agent directory's "repl" folder.
//
//   Locations at = TRY(ResolveLocations({}));
//   TRY(RunRepl(ctx, at));  // returns when ctx ends or the console exits
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "bot/cmd/locations.h"

namespace bot::cmd {

base::Result<void> RunRepl(const base::Context& ctx, const Locations& at);
// The console's command line: the agent directory's "repl" folder of
// address files, and the debugger's address when one is configured.
std::vector<std::string> ReplArgs(const Locations& at);

}  // namespace bot::cmd
