/*
 * Runs the body on a fresh pthread with the requested stack size and blocks until it ends, so the
 * caller sees its effects on return.
 */
#include "base/testing/small_stack.h"

#include <pthread.h>

namespace base {

bool RunOnStack(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool made = false;
  // A size the system refuses, such as one below PTHREAD_STACK_MIN, skips the body and returns
  // false.
  if (pthread_attr_setstacksize(&attr, bytes) == 0) {
    auto run = [](void* arg) -> void* {
      (*static_cast<const std::function<void()>*>(arg))();
      return nullptr;
    };
    pthread_t thread;
    // The thread gets the address of the caller's body, not a copy; the join below keeps it valid
    // for the whole run.
    made = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0;
    if (made) pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attr);
  return made;
}

}  // namespace base
