#pragma once
// For tests of local-time output: sets TZ to a POSIX rule (such as "CET-1" or
// "UTC0", which need no zone files) for one scope and puts the old value back.
// TZ is process-wide, so tests that use it must not run in parallel threads.
//
//   base::ScopedTimeZone zone("UTC-2");  // two hours east of UTC
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace base {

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
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace base
