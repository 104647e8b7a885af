#include "grille/sleep_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace grille {
namespace sleep_word_detail {

// The futex on the word's four bytes (std::atomic<uint32_t> holds just
// them), private to this process.
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                 nullptr, nullptr, 0);
}

}  // namespace sleep_word_detail

void SleepWord::Sleep() {
  // Returns at once when the word no longer holds kAsleep (EAGAIN), and on
  // a signal (EINTR): the caller looks again in every case.
  (void)sleep_word_detail::Futex(&word_, FUTEX_WAIT, kAsleep);
}

void SleepWord::Wake() {
  wakes_.fetch_add(1, std::memory_order_relaxed);
  (void)sleep_word_detail::Futex(&word_, FUTEX_WAKE, 1);
}

}  // namespace grille
