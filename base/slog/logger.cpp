/*
 * Puts a null-checked handler behind the logging calls and keeps one process-wide logger behind a
 * mutex. The level methods all end in Log, which asks the handler whether the level is enabled
 * before it builds a record. Deriving a logger asks the handler for a new one and leaves this
 * logger as it was. The default logger is built on first use and handed out as a copy.
 */
#include "base/slog/logger.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace base::slog {

Logger::Logger(std::shared_ptr<slog::Handler> handler) : handler_(std::move(handler)) {
  if (handler_ == nullptr) throw std::invalid_argument("slog: a Logger needs a handler");
}

Logger Logger::With(std::vector<Attr> attrs) const {
  if (attrs.empty()) return *this;
  // The constructor checks the derived handler too, so a handler whose WithAttrs returns null
  // makes With throw std::invalid_argument.
  return Logger(handler_->WithAttrs(std::move(attrs)));
}

Logger Logger::WithGroup(std::string name) const {
  if (name.empty()) return *this;
  return Logger(handler_->WithGroup(std::move(name)));
}

bool Logger::Enabled(const base::Context& ctx, slog::Level level) const {
  return handler_->Enabled(ctx, level);
}

void Logger::Log(const base::Context& ctx, slog::Level level, std::string_view message,
                 std::vector<Attr> attrs) const {
  // Checked before the clock is read and the message copied, so a disabled level costs neither;
  // the attributes were already built by the caller.
  if (!handler_->Enabled(ctx, level)) return;
  Record record{std::chrono::system_clock::now(), level, std::string(message), std::move(attrs)};
  (void)handler_->Handle(ctx, record);
}

void Logger::Debug(std::string_view message, std::vector<Attr> attrs) const {
  Log(base::Background(), kLevelDebug, message, std::move(attrs));
}
void Logger::Info(std::string_view message, std::vector<Attr> attrs) const {
  Log(base::Background(), kLevelInfo, message, std::move(attrs));
}
void Logger::Warn(std::string_view message, std::vector<Attr> attrs) const {
  Log(base::Background(), kLevelWarn, message, std::move(attrs));
}
void Logger::Error(std::string_view message, std::vector<Attr> attrs) const {
  Log(base::Background(), kLevelError, message, std::move(attrs));
}
void Logger::Debug(const base::Context& ctx, std::string_view message,
                   std::vector<Attr> attrs) const {
  Log(ctx, kLevelDebug, message, std::move(attrs));
}
void Logger::Info(const base::Context& ctx, std::string_view message,
                  std::vector<Attr> attrs) const {
  Log(ctx, kLevelInfo, message, std::move(attrs));
}
void Logger::Warn(const base::Context& ctx, std::string_view message,
                  std::vector<Attr> attrs) const {
  Log(ctx, kLevelWarn, message, std::move(attrs));
}
void Logger::Error(const base::Context& ctx, std::string_view message,
                   std::vector<Attr> attrs) const {
  Log(ctx, kLevelError, message, std::move(attrs));
}

namespace {

std::mutex default_mu;

// Guarded by default_mu. Never destroyed: detached threads (connection
// servers, handler loops) may still log through it while the process exits
// and runs its static destructors.
Logger& DefaultSlot() {
  static Logger& logger = *new Logger(NewTextHandler(STDERR_FILENO));
  return logger;
}

}  // namespace

Logger Default() {
  std::lock_guard lock(default_mu);
  // The copy is made before the lock is released, so a concurrent SetDefault can't swap the
  // handler halfway through it; the caller then logs without the lock.
  return DefaultSlot();
}

void SetDefault(Logger logger) {
  std::lock_guard lock(default_mu);
  DefaultSlot() = std::move(logger);
}

}  // namespace base::slog
