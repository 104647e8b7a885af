/*
 * Carries the logger inside the context: With stores it under a private key, Stored looks it up
 * silently, and From falls back to DefaultLogger with a warning. Debug goes through From and so
 * shares that fallback.
 */
#include "vela/lib/log/log.h"

#include <unistd.h>

#include "base/debug/stack_trace.h"
#include "base/slog/text_handler.h"

namespace vela::log {
namespace {

const base::ContextKey<base::slog::Logger> kLoggerKey{"vela logger"};

}  // namespace

base::Context With(const base::Context& ctx, base::slog::Logger logger) {
  return base::WithValue(ctx, kLoggerKey, std::move(logger));
}

void Debug(const base::Context& ctx, std::string_view message,
           std::vector<base::slog::Attr> attrs) {
  From(ctx).Debug(ctx, message, std::move(attrs));
}

std::shared_ptr<const base::slog::Logger> Stored(const base::Context& ctx) {
  return ctx.Value(kLoggerKey);
}

base::slog::Logger From(const base::Context& ctx) {
  if (std::shared_ptr<const base::slog::Logger> logger = ctx.Value(kLoggerKey)) return *logger;
  // The fallback isn't stored in the context, so the warning comes again on the next call.
  const base::slog::Logger& fallback = DefaultLogger();
  fallback.Warn("context carries no logger; store one with log.With",
                {{"stack", base::StackTrace()}});
  return fallback;
}

const base::slog::Logger& DefaultLogger() {
  // Only the PrettyHandler writes. The handlers inside it decide which levels are enabled, and the
  // bound "logger" attribute goes to them, so it doesn't show in the line.
  static const base::slog::Logger logger =
      base::slog::Logger(NewPrettyHandler(NewLevelHandler(
                             base::slog::kLevelInfo, base::slog::NewTextHandler(STDERR_FILENO))))
          .With({{"logger", "default"}});
  return logger;
}

const base::Context& Quiet() {
  static const base::Context ctx = [] {
    base::slog::HandlerOptions options;
    options.level = base::slog::kLevelError;
    // The sink drops its text and reports no error.
    auto handler =
        base::slog::NewTextHandler([](std::string_view) { return base::Error(); }, options);
    return With(base::Background(), base::slog::Logger(handler));
  }();
  return ctx;
}

}  // namespace vela::log
