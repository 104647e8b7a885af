#pragma once
// A lock shared by every test process on this machine, for tests that use a
// fixed resource (the configuration template's ports) and may run from
// several build trees at once; ctest's resource locks only order the tests
// of one run.
//
//   base::MachineLock ports("template-ports");  // held until it goes
#include <string_view>

namespace base {

class MachineLock {
 public:
  // Waits for the lock file "larimo-<name>.lock" in $TMPDIR (else /tmp).
  explicit MachineLock(std::string_view name);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace base
