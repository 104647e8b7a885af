#include "base/testing/file_size_limit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace base {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  // A test that believes the disk is full when it is not proves nothing.
  if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) {
    std::perror("getrlimit");
    std::abort();
  }
  rlimit lowered = old_;
  lowered.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
    std::perror("setrlimit");
    std::abort();
  }
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_handler_);
}

}  // namespace base
