#pragma once
// Shared by the slog tests: a sink that keeps its lines, and a fixed local
// time zone.
#include <mutex>
#include <string>
#include <vector>

#include "base/slog/handler.h"
#include "base/timex/tests/scoped_time_zone.h"

namespace base::slog::testing {

class LineCollector {
 public:
  Sink AsSink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      return base::Error();
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

using base::ScopedTimeZone;

}  // namespace base::slog::testing
