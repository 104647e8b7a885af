#pragma once
// Sets or unsets an environment key for one test and puts back what was
// there before when the scope ends. setenv races with getenv on other
// threads: make it before the test starts any, in a test that runs in a
// process of its own (ctest runs each test so).
//
//   base::ScopedEnv debug("SM_DEBUG", "1");
//   base::ScopedEnv runner("SM_TEST_RUNNER", nullptr);  // unset
#include <optional>
#include <string>

namespace base {

class ScopedEnv {
 public:
  // `value` null unsets `key`.
  ScopedEnv(const char* key, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string key_;
  std::optional<std::string> old_;
};

}  // namespace base
