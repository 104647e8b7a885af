#include "base/slog/level.h"

namespace base::slog {
namespace {

// None of the distances below overflows: each subtracts a bound that the
// level lies on the far side of.
std::string Named(const char* name, int distance) {
  if (distance == 0) return name;
  return std::string(name) + (distance > 0 ? "+" : "") + std::to_string(distance);
}

}  // namespace

std::string Level::String() const {
  if (*this < kLevelInfo) return Named("DEBUG", value_ - kLevelDebug.Value());
  if (*this < kLevelWarn) return Named("INFO", value_ - kLevelInfo.Value());
  if (*this < kLevelError) return Named("WARN", value_ - kLevelWarn.Value());
  return Named("ERROR", value_ - kLevelError.Value());
}

std::string LevelVar::String() const { return "LevelVar(" + Level().String() + ")"; }

}  // namespace base::slog
