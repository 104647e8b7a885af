#pragma once
// The server's handler threads (server.cpp only): they grow on demand up to
// a limit and are reused; a job never waits for another unless the limit is
// reached. A job whose request became a WebSocket holds its thread for the
// socket's life: such threads stop counting against the limit (the server
// caps WebSockets on their own), so plain requests always find a thread.
//
//   Workers workers(options.max_handler_threads);
//   workers.Submit([request] { ... });  // on a free thread, or a new one
//   workers.Stop();                     // runs what is queued, joins all
//
// Lock order: mu_ is a leaf; no job runs under it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace base::http::internal {

class Workers {
 public:
  explicit Workers(size_t max_threads);

  // After Stop the job is dropped (outside the lock): its request gets the
  // answer of a handler that sent none.
  void Submit(std::function<void()> job);

  // From inside a job: the calling thread is taken for as long as the job
  // runs (by a WebSocket) and no longer counts against the limit. Does
  // nothing on other threads and the second time.
  void ReleaseCurrentThread();

  // Runs the jobs still queued, then ends and joins every thread.
  void Stop();

 private:
  // A queued job finds no idle thread: start one when the limit allows.
  void GrowLocked();
  void Run();

  static thread_local Workers* t_owner;  // the pool running this thread
  static thread_local bool t_released;   // the job running here holds its thread

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::thread> threads_;        // guarded by mu_
  std::vector<std::thread> exited_;         // guarded by mu_; ended, not yet joined
  size_t idle_ = 0;                         // guarded by mu_
  size_t released_ = 0;                     // guarded by mu_; threads held by WebSockets
  bool stopping_ = false;                   // guarded by mu_
};

}  // namespace base::http::internal
