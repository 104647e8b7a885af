#pragma once
// Shared by the slog tests: a sink that keeps its lines, and a fixed local
// time zone.
#include <stdlib.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/slog/handler.h"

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

// Sets TZ (a POSIX rule such as "CET-1", which needs no zone files) for one
// test and puts the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* rule) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", rule, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace base::slog::testing
