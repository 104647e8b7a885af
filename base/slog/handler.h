#pragma once
// `Record` and `Handler`: what a Logger hands over, and what writes it.
//
// A handler is immutable once made and shared by shared_ptr between loggers
// and threads; WithAttrs and WithGroup make new handlers that share the
// output. Handlers of our own: TextHandler (text_handler.h) and JsonHandler
// (json_handler.h).
//
//   auto handler = base::slog::NewTextHandler(STDERR_FILENO, {.level = base::slog::kLevelDebug});
//   base::slog::Logger logger(handler);                  // logger.h
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/slog/attr.h"
#include "base/slog/level.h"

namespace base::slog {

struct Record {
  // When the record was made. The default time_point (the epoch) means "no
  // time": handlers leave the time out.
  std::chrono::system_clock::time_point time;
  slog::Level level;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;

  // Whether a record at `level` would be handled; the logger asks before it
  // builds the record.
  virtual bool Enabled(const base::Context& ctx, slog::Level level) const = 0;
  // Writes the record; the logger has already tested Enabled.
  virtual base::Error Handle(const base::Context& ctx, const Record& record) const = 0;
  // A handler that also writes these attributes with every record, inside
  // the groups opened so far.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  // A handler that puts the attributes added later (bound or the record's)
  // inside a group of this name.
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

// Receives each record's whole line, line feed included, in one call per
// record. Loggers call it from any thread, at the same time, so it must be
// thread-safe; it must not block for long.
using Sink = std::function<base::Error(std::string_view line)>;

// A sink writing each line to the descriptor (not owned) with write(2), in
// one call unless the kernel takes less. Lines written through FdSinks of
// one descriptor never interleave, however many threads and sinks write.
Sink FdSink(int fd);

// The built-in attributes' keys.
inline constexpr std::string_view kTimeKey = "time";
inline constexpr std::string_view kLevelKey = "level";
inline constexpr std::string_view kMessageKey = "msg";

struct HandlerOptions {
  // Records below this level are not handled.
  Leveler level;
  // When set, called for every attribute that is not a group before it is
  // written, with the groups it sits in (outermost first), and for the
  // built-in "time", "level" and "msg" attributes with no groups. What it
  // returns is written instead; an attribute with an empty key is left out.
  std::function<Attr(const std::vector<std::string>& groups, Attr attr)> replace_attr;
};

}  // namespace base::slog
