#pragma once
// `TextHandler`: one line of key=value pairs per record, as Go's
// slog.TextHandler writes them.
//
//   time=2026-12-15T09:05:03.250+01:00 level=INFO msg="file saved" path=/tmp/a size=3 req.id=7
//
// The built-ins come first (time in RFC 3339 with milliseconds and the local
// offset; left out when the record has no time), then the bound attributes
// and the record's own; group members are written as "group.key". Keys and
// values are quoted (base::Quote) when they are empty or hold a space, '=',
// '"', a control character, invalid UTF-8 or a character that does not
// print. Values: numbers in their shortest form, durations as "1.5s",
// anything else through the formatter's "%+v".
#include <memory>

#include "base/slog/handler.h"

namespace base::slog {

namespace internal {
struct HandlerState;
}

class TextHandler final : public Handler {
 public:
  explicit TextHandler(Sink sink, HandlerOptions options = {});
  // Writes to the descriptor (not owned) through FdSink.
  explicit TextHandler(int fd, HandlerOptions options = {});

  bool Enabled(const base::Context& ctx, slog::Level level) const override;
  base::Error Handle(const base::Context& ctx, const Record& record) const override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<Handler> WithGroup(std::string name) const override;

  // The line Handle would write, line feed included.
  std::string FormatLine(const Record& record) const;

  // For WithAttrs and WithGroup: a handler over a derived state.
  explicit TextHandler(std::shared_ptr<const internal::HandlerState> state);

 private:
  std::shared_ptr<const internal::HandlerState> state_;  // immutable; shared with copies
};

std::shared_ptr<TextHandler> NewTextHandler(Sink sink, HandlerOptions options = {});
std::shared_ptr<TextHandler> NewTextHandler(int fd, HandlerOptions options = {});

}  // namespace base::slog
