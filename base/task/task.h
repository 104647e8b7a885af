#pragma once
// Starting work on threads: `Go` (detached) and `StartTask` (a joinable
// `Task`), and the panic hook that reports exceptions escaping such work.
//
// An exception is a programming error ("panic"). It never crosses a thread:
// the task catches it at its top, reports it through the process-wide panic
// hook (by default a line on stderr naming the task) and ends.
//
// Ownership: a task may outlive the scope that started it, so it captures
// what it uses by value, and its owner as a shared_ptr, never a raw `this`:
//
//   base::Go("cache-refresh", [self = shared_from_this()] { self->Refresh(); });
//
//   base::Task loader = base::StartTask("loader", [queue] { Load(queue); });
//   loader.Done().Wait();  // or loader.Join(); the destructor joins too
//
// Lock order: the hook's lock is a leaf and is not held while the hook runs.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"

namespace base {

// Wrapped by the error of work that threw.
inline const Error& ErrPanic = Error::Sentinel("panic");

// What the panic hook is told.
struct Panic {
  std::string_view task_name;
  std::string_view message;  // what(), or a note that the exception was not a std::exception
};
using PanicHook = std::function<void(const Panic& panic)>;

// Replaces the process-wide panic hook; an empty hook restores the default,
// which prints "panic in task <name>: <message>" to stderr. The hook runs on
// the panicking thread, possibly on several threads at once, and must not throw.
void SetPanicHook(PanicHook hook);

// Runs `work`, catching every exception: a catch is reported through the panic
// hook and returned as an error wrapping ErrPanic, with the task name and
// message in its text. For the tops of tasks and of request handlers.
Result<void> RunCatchingPanics(std::string_view task_name, const std::function<void()>& work);

// Starts `work` on a new detached thread named `name`. Nothing waits for it.
void Go(std::string name, std::function<void()> work);

// A joinable task. Destroying or assigning over a task that is still joinable
// waits for it.
class Task {
 public:
  Task() = default;  // no task
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  ~Task();

  // Empty for a default-constructed task.
  const std::string& Name() const;
  // Closed when the work has ended, by returning or by throwing.
  Signal Done() const;
  // Whether the work threw; meaningful once Done() is closed.
  bool Panicked() const;

  bool Joinable() const { return thread_.joinable(); }
  // Waits for the work to end and releases the thread. No effect when not
  // joinable. Joining a task from its own thread aborts (it would never end).
  void Join();
  // Lets the thread run on unobserved; Done() still works.
  void Detach();

 private:
  friend Task StartTask(std::string name, std::function<void()> work);
  struct State;

  std::shared_ptr<State> state_;  // shared with the running thread
  std::thread thread_;
};

// Starts `work` on a new thread named `name` and returns its handle.
Task StartTask(std::string name, std::function<void()> work);

}  // namespace base
