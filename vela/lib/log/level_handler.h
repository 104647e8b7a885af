#pragma once
// `LevelHandler`: a handler that raises the level an inner handler accepts.
//
//   auto handler = vela::log::NewLevelHandler(base::slog::kLevelInfo,
//                                             base::slog::NewTextHandler(STDERR_FILENO));
//
// Level handlers never nest: wrapping one wraps its inner handler instead.
#include <memory>
#include <string>
#include <vector>

#include "base/slog/handler.h"
#include "base/slog/level.h"

namespace vela::log {

class LevelHandler final : public base::slog::Handler {
 public:
  // Use NewLevelHandler, which keeps level handlers from nesting.
  LevelHandler(base::slog::Leveler level, std::shared_ptr<base::slog::Handler> handler);

  // True when `level` is at least the level source's current level; the
  // inner handler is not asked.
  bool Enabled(const base::Context& ctx, base::slog::Level level) const override;
  // Passes the record on without testing its level (the logger has).
  base::Error Handle(const base::Context& ctx, const base::slog::Record& record) const override;
  // NewLevelHandler over the inner handler's derived handler, with the same
  // level source.
  std::shared_ptr<base::slog::Handler> WithAttrs(
      std::vector<base::slog::Attr> attrs) const override;
  std::shared_ptr<base::slog::Handler> WithGroup(std::string name) const override;

  const std::shared_ptr<base::slog::Handler>& Handler() const { return handler_; }

 private:
  base::slog::Leveler level_;
  std::shared_ptr<base::slog::Handler> handler_;  // never null, never a LevelHandler
};

// A LevelHandler over `handler`, or over its inner handler when `handler` is
// itself a LevelHandler. A null handler is a programming error.
std::shared_ptr<LevelHandler> NewLevelHandler(base::slog::Leveler level,
                                              std::shared_ptr<base::slog::Handler> handler);

}  // namespace vela::log
