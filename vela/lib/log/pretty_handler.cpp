/*
 * Writes each record as one coloured line to a sink, standard output by default. FormatLine builds
 * the whole line from the record, and Handle passes it to the sink in one piece. The inner handler
 * is asked only whether a level is enabled and for derived handlers when attributes or groups are
 * bound.
 */
#include "vela/lib/log/pretty_handler.h"

#include <unistd.h>

#include <ctime>

#include "base/format/format.h"
#include "base/timex/rfc3339.h"
#include "vela/lib/panic/panic.h"

namespace vela::log {
namespace {

constexpr std::string_view kDim = "\033[2m";
constexpr std::string_view kReset = "\033[0m";

// Only the four named levels have a colour; INFO+2 and the like get the
// reset sequence.
std::string_view ColorForLevel(base::slog::Level level) {
  if (level == base::slog::kLevelError) return "\033[31m";
  if (level == base::slog::kLevelWarn) return "\033[33m";
  if (level == base::slog::kLevelInfo) return "\033[32m";
  if (level == base::slog::kLevelDebug) return "\033[36m";
  return kReset;
}

}  // namespace

// Delegates, so the null check in the other constructor covers this one too.
PrettyHandler::PrettyHandler(std::shared_ptr<base::slog::Handler> handler)
    : PrettyHandler(std::move(handler), base::slog::FdSink(STDOUT_FILENO)) {}

PrettyHandler::PrettyHandler(std::shared_ptr<base::slog::Handler> handler, base::slog::Sink sink)
    : handler_(std::move(handler)), sink_(std::move(sink)) {
  if (handler_ == nullptr) panic::Raise("log: a pretty handler needs an inner handler");
}

bool PrettyHandler::Enabled(const base::Context& ctx, base::slog::Level level) const {
  return handler_->Enabled(ctx, level);
}

std::string PrettyHandler::FormatLine(const base::slog::Record& record) {
  std::string line(kDim);
  line += base::FormatRfc3339(record.time, base::LocalUtcOffset(record.time));
  line += kReset;
  line += ' ';
  line += ColorForLevel(record.level);
  // The bare name is padded before the colour codes are joined on, so they don't count towards the
  // width: "INFO" becomes "INFO " and lines up with "DEBUG".
  line += base::Pad(record.level.String(), 5, /*left_justify=*/true);
  line += kReset;
  line += ' ';
  line += record.message;
  for (const base::slog::Attr& attr : record.attrs) {
    line += ' ';
    line += attr.key;
    line += '=';
    line += base::slog::ValueText(attr.value);
  }
  line += '\n';
  return line;
}

// The inner handler's Handle isn't called; otherwise the record could be written twice.
base::Error PrettyHandler::Handle(const base::Context&, const base::slog::Record& record) const {
  (void)sink_(FormatLine(record));
  return base::Error();
}

std::shared_ptr<base::slog::Handler> PrettyHandler::WithAttrs(
    std::vector<base::slog::Attr> attrs) const {
  // Attributes go into the inner handler alone, which is why FormatLine doesn't see them; the sink
  // is passed on so that output stays in the same place.
  return std::make_shared<PrettyHandler>(handler_->WithAttrs(std::move(attrs)), sink_);
}

std::shared_ptr<base::slog::Handler> PrettyHandler::WithGroup(std::string name) const {
  return std::make_shared<PrettyHandler>(handler_->WithGroup(std::move(name)), sink_);
}

std::shared_ptr<PrettyHandler> NewPrettyHandler(std::shared_ptr<base::slog::Handler> handler) {
  return std::make_shared<PrettyHandler>(std::move(handler));
}

}  // namespace vela::log
