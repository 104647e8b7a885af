#pragma once
// The `log` command: prints the agent's JSON log file through the log
// printer, optionally only from a level up, and with --tail keeps printing
// what the agent appends, across the log's rotations, until cancelled.
//
//   int status = TRY(bot::cmd::RunLog(ctx, {.path = at.log_path, .tail = true}, stdout));
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "fblog/color.h"

namespace bot::cmd {

struct LogOptions {
  std::string path;
  bool tail = false;
  // Lines below this level are left out (-4 debug, 0 info, 4 warn, 8
  // error); a line without a level this reader knows is always shown.
  std::optional<int> min_level;
  fblog::Colors colors = fblog::Colors::kAuto;  // kAuto: as standard output allows
};

// Prints until the file's end, or with `tail` until `ctx` ends. Returns the
// exit status: 0, or the printer's render-failure status after its failure
// line. A line that is not a JSON object ends it with "invalid json".
base::Result<int> RunLog(const base::Context& ctx, const LogOptions& options, std::FILE* out);

// The level of a log line's "level" text: DEBUG, INFO, WARN or ERROR in any
// case, optionally with a signed offset ("INFO+2"); nullopt for other texts.
std::optional<int> ParseLevel(std::string_view text);

}  // namespace bot::cmd
