/*
 * Puts a level threshold in front of another handler. Enabled alone applies it, Handle passes
 * records through, and derived handlers are wrapped again with the same level source.
 */
#include "vela/lib/log/level_handler.h"

#include "vela/lib/panic/panic.h"

namespace vela::log {

LevelHandler::LevelHandler(base::slog::Leveler level, std::shared_ptr<base::slog::Handler> handler)
    : level_(std::move(level)), handler_(std::move(handler)) {
  if (handler_ == nullptr) panic::Raise("log: a level handler needs an inner handler");
  // The inner threshold is dropped and the new one replaces it, even when lower. One step is
  // enough: the inner handler went through this constructor too, so it holds no LevelHandler
  // itself.
  if (auto inner = std::dynamic_pointer_cast<LevelHandler>(handler_)) handler_ = inner->handler_;
}

bool LevelHandler::Enabled(const base::Context&, base::slog::Level level) const {
  return level >= level_.Level();
}

base::Error LevelHandler::Handle(const base::Context& ctx, const base::slog::Record& record) const {
  return handler_->Handle(ctx, record);
}

std::shared_ptr<base::slog::Handler> LevelHandler::WithAttrs(
    std::vector<base::slog::Attr> attrs) const {
  return NewLevelHandler(level_, handler_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<base::slog::Handler> LevelHandler::WithGroup(std::string name) const {
  return NewLevelHandler(level_, handler_->WithGroup(std::move(name)));
}

std::shared_ptr<LevelHandler> NewLevelHandler(base::slog::Leveler level,
                                              std::shared_ptr<base::slog::Handler> handler) {
  return std::make_shared<LevelHandler>(std::move(level), std::move(handler));
}

}  // namespace vela::log
