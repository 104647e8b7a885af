#pragma once
// Structured logging in the manner of Go's log/slog: a `Logger` makes
// records (time, level, message, attributes) and hands those at or above
// its handler's level to the handler, which writes them.
//
//   auto logger = base::slog::Logger(base::slog::NewJsonHandler(STDOUT_FILENO))
//                     .With({{"machine", id}});
//   logger.Info("started", {{"port", port}});
//   logger.Warn(ctx, "slow step", {base::slog::Duration("took", took)});
//   base::slog::Default().Error("cannot open", {{"path", path}, {"err", err}});
//
// Level names, attributes and handlers: level.h, attr.h, handler.h,
// text_handler.h, json_handler.h. A Logger is a cheap value; copies share
// the handler, and every method may be called from any thread.
//
// Lock: the default logger's mutex is a leaf and is never held while a
// record is handled.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/slog/attr.h"
#include "base/slog/handler.h"
#include "base/slog/level.h"
#include "base/slog/text_handler.h"

namespace base::slog {

class Logger {
 public:
  // A null handler is a programming error (std::invalid_argument).
  explicit Logger(std::shared_ptr<slog::Handler> handler);

  const std::shared_ptr<slog::Handler>& Handler() const { return handler_; }

  // A logger whose records all carry these attributes; no attributes give
  // this logger.
  Logger With(std::vector<Attr> attrs) const;
  // A logger whose later attributes sit in a group of this name; an empty
  // name gives this logger.
  Logger WithGroup(std::string name) const;

  bool Enabled(const base::Context& ctx, slog::Level level) const;

  // Makes a record stamped with the current time and hands it to the
  // handler when the level is enabled. The handler's error is dropped: a
  // failed log line must not fail the work being logged.
  void Log(const base::Context& ctx, slog::Level level, std::string_view message,
           std::vector<Attr> attrs = {}) const;

  void Debug(std::string_view message, std::vector<Attr> attrs = {}) const;
  void Info(std::string_view message, std::vector<Attr> attrs = {}) const;
  void Warn(std::string_view message, std::vector<Attr> attrs = {}) const;
  void Error(std::string_view message, std::vector<Attr> attrs = {}) const;
  void Debug(const base::Context& ctx, std::string_view message,
             std::vector<Attr> attrs = {}) const;
  void Info(const base::Context& ctx, std::string_view message, std::vector<Attr> attrs = {}) const;
  void Warn(const base::Context& ctx, std::string_view message, std::vector<Attr> attrs = {}) const;
  void Error(const base::Context& ctx, std::string_view message,
             std::vector<Attr> attrs = {}) const;

 private:
  std::shared_ptr<slog::Handler> handler_;  // never null; shared by copies
};

// The process's default logger: until SetDefault, a TextHandler writing to
// standard error at the info level.
Logger Default();
void SetDefault(Logger logger);

}  // namespace base::slog
