#pragma once
// Lowers the process's file size limit while it lives, as a full disk
// would: a write past `bytes` stops short and the next fails with EFBIG
// (SIGXFSZ ignored meanwhile).
//
//   base::FileSizeLimit full(1024);
//   EXPECT_FALSE(WriteBig(path).ok());
#include <sys/resource.h>

namespace base {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace base
