#pragma once
// Log levels as numbers, as Go's log/slog has them: higher is more severe,
// and the gaps leave room for levels of one's own (2 sits between info and
// warn).
//
//   base::slog::Level level = base::slog::kLevelWarn;
//   level.String();                            // "WARN"
//   base::slog::Level(2).String();             // "INFO+2"
//   auto threshold = std::make_shared<base::slog::LevelVar>(base::slog::kLevelDebug);
//   base::slog::HandlerOptions options{.level = threshold};  // handler.h
//   threshold->Set(base::slog::kLevelError);  // every handler using it follows
#include <atomic>
#include <compare>
#include <memory>
#include <string>

namespace base::slog {

class Level {
 public:
  constexpr Level() = default;
  constexpr explicit Level(int value) : value_(value) {}

  constexpr int Value() const { return value_; }

  // DEBUG, INFO, WARN or ERROR; any other level as the nearest of them below
  // it and the distance ("INFO+2", "ERROR+4"), and below debug as "DEBUG-2".
  std::string String() const;

  friend constexpr auto operator<=>(Level, Level) = default;

 private:
  int value_ = 0;
};

inline constexpr Level kLevelDebug{-4};
inline constexpr Level kLevelInfo{0};
inline constexpr Level kLevelWarn{4};
inline constexpr Level kLevelError{8};

// A level that can change while handlers read it; thread-safe.
class LevelVar {
 public:
  explicit LevelVar(slog::Level level = kLevelInfo) : value_(level.Value()) {}

  slog::Level Level() const { return slog::Level(value_.load(std::memory_order_relaxed)); }
  void Set(slog::Level level) { value_.store(level.Value(), std::memory_order_relaxed); }
  // "LevelVar(INFO)".
  std::string String() const;

 private:
  // Relaxed: the level is a value on its own; nothing else is published
  // with it.
  std::atomic<int> value_;
};

// Where a handler reads its minimum level on every test: a fixed level, or
// a LevelVar shared with whoever changes it. The default is kLevelInfo.
class Leveler {
 public:
  Leveler() = default;
  Leveler(slog::Level level) : fixed_(level) {}  // NOLINT: a level is a level source
  // A null var reads as kLevelInfo.
  Leveler(std::shared_ptr<LevelVar> var) : var_(std::move(var)) {}  // NOLINT: likewise

  slog::Level Level() const { return var_ != nullptr ? var_->Level() : fixed_; }

 private:
  slog::Level fixed_ = kLevelInfo;
  std::shared_ptr<LevelVar> var_;  // shared with the code that sets it
};

}  // namespace base::slog
