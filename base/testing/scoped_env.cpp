/*
 * Records the key's present value before changing it, and writes that record back on destruction,
 * so nested scopes on one key unwind in reverse order.
 */
#include "base/testing/scoped_env.h"

#include <cstdlib>

namespace base {

ScopedEnv::ScopedEnv(const char* key, const char* value) : key_(key) {
  // Copied at once, since a later setenv may invalidate getenv's pointer; old_ stays empty for an
  // unset key, which differs from a key set to "".
  if (const char* old = std::getenv(key)) old_ = old;
  if (value == nullptr) {
    ::unsetenv(key);
  } else {
    ::setenv(key, value, 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(key_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(key_.c_str());
  }
}

}  // namespace base
