#pragma once
// `PrettyHandler`: coloured one-line log output for a console.
//
//   <dim>2026-12-15T09:05:03Z<reset> <green>INFO <reset> done count=3
//
// The faded time (RFC 3339 to the second, local offset or "Z"), the level
// name in its colour padded to five characters (DEBUG cyan, INFO green,
// WARN yellow, ERROR red; other levels such as INFO+2 uncoloured), the
// message, and the record's own attributes as key=value in the text form of
// base::slog::ValueText. Attributes and groups bound with WithAttrs and
// WithGroup are not written; the inner handler only decides which levels
// are enabled and carries the derived handlers.
//
//   base::slog::Logger logger(vela::log::NewPrettyHandler(
//       vela::log::NewLevelHandler(base::slog::kLevelInfo, base::slog::NewTextHandler(2))));
#include <memory>
#include <string>
#include <vector>

#include "base/slog/handler.h"

namespace vela::log {

class PrettyHandler final : public base::slog::Handler {
 public:
  // Writes to standard output. A null handler is a programming error.
  explicit PrettyHandler(std::shared_ptr<base::slog::Handler> handler);
  // Writes to `sink`.
  PrettyHandler(std::shared_ptr<base::slog::Handler> handler, base::slog::Sink sink);

  bool Enabled(const base::Context& ctx, base::slog::Level level) const override;
  // Writes the line in one call; a failed write is ignored and no error is
  // answered.
  base::Error Handle(const base::Context& ctx, const base::slog::Record& record) const override;
  // A PrettyHandler over the inner handler's derived handler, writing to the
  // same place.
  std::shared_ptr<base::slog::Handler> WithAttrs(
      std::vector<base::slog::Attr> attrs) const override;
  std::shared_ptr<base::slog::Handler> WithGroup(std::string name) const override;

  const std::shared_ptr<base::slog::Handler>& Handler() const { return handler_; }

  // The line Handle writes, line feed included.
  static std::string FormatLine(const base::slog::Record& record);

 private:
  std::shared_ptr<base::slog::Handler> handler_;  // never null
  base::slog::Sink sink_;
};

std::shared_ptr<PrettyHandler> NewPrettyHandler(std::shared_ptr<base::slog::Handler> handler);

}  // namespace vela::log
