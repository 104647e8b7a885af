#pragma once
// Logging in the diagram code: the logger travels in the context.
//
//   base::Context ctx = vela::log::With(parent, base::slog::Logger(
//       base::slog::NewJsonHandler(STDOUT_FILENO, {.level = base::slog::kLevelInfo})));
//   vela::log::Debug(ctx, "layout nested", {{"id", id}});
//
// A context without a logger still logs, through DefaultLogger, after a
// warning that carries the stack of the call that forgot to store one.
#include <memory>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/slog/logger.h"
#include "vela/lib/log/level_handler.h"
#include "vela/lib/log/pretty_handler.h"

namespace vela::log {

// A context that carries `logger`.
base::Context With(const base::Context& ctx, base::slog::Logger logger);

// Logs at the debug level through From(ctx).
void Debug(const base::Context& ctx, std::string_view message,
           std::vector<base::slog::Attr> attrs = {});

// The logger stored by With, or null; never warns. For diagnostics that
// are only worth making when someone listens.
std::shared_ptr<const base::slog::Logger> Stored(const base::Context& ctx);

// The logger stored by With. Without one: logs a warning with the attribute
// "stack" (the current call stack) through DefaultLogger, and gives
// DefaultLogger.
base::slog::Logger From(const base::Context& ctx);

// Built on first use: a TextHandler on standard error inside a LevelHandler
// at the info level inside a PrettyHandler (which writes to standard
// output), carrying logger=default. Shared by all threads.
const base::slog::Logger& DefaultLogger();

// A background context whose logger writes nothing: for fuzz targets,
// tests and benchmarks that run the diagram code without its log. Made
// once, shared by all threads.
const base::Context& Quiet();

}  // namespace vela::log
