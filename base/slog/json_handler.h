#pragma once
// `JsonHandler`: one JSON object per line, as Go's slog.JSONHandler writes
// it.
//
//   {"time":"2026-12-15T09:05:03.25+01:00","level":"INFO","msg":"file
//   saved","size":3,"req":{"id":7}}
//
// The built-ins come first (time in RFC 3339 with nanoseconds and the local
// offset; left out when the record has no time), then the bound attributes
// and the record's own; groups are nested objects. Strings get JSON escapes
// (U+2028 and U+2029 included; invalid UTF-8 as U+FFFD). Integers, floats
// and booleans are JSON numbers and literals; a NaN or infinite float is
// the string "!ERROR:json: unsupported value: NaN" (or +Inf, -Inf);
// durations are integer nanoseconds; an empty value is null; anything else
// is the formatter's text as a string.
#include <memory>

#include "base/slog/handler.h"

namespace base::slog {

namespace internal {
struct HandlerState;
}

class JsonHandler final : public Handler {
 public:
  explicit JsonHandler(Sink sink, HandlerOptions options = {});
  // Writes to the descriptor (not owned) through FdSink.
  explicit JsonHandler(int fd, HandlerOptions options = {});

  bool Enabled(const base::Context& ctx, slog::Level level) const override;
  base::Error Handle(const base::Context& ctx, const Record& record) const override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<Handler> WithGroup(std::string name) const override;

  // The line Handle would write, line feed included.
  std::string FormatLine(const Record& record) const;

  // For WithAttrs and WithGroup: a handler over a derived state.
  explicit JsonHandler(std::shared_ptr<const internal::HandlerState> state);

 private:
  std::shared_ptr<const internal::HandlerState> state_;
};

std::shared_ptr<JsonHandler> NewJsonHandler(Sink sink, HandlerOptions options = {});
std::shared_ptr<JsonHandler> NewJsonHandler(int fd, HandlerOptions options = {});

}  // namespace base::slog
