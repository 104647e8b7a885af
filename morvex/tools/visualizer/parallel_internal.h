#pragma once
// Runs `count` jobs on at most `limit` tasks of one task group bound to the
// caller's context; the first failing job cancels the group, so the jobs not
// yet started are not started and running ones see GroupContext() end.
// Shared by the SVG stacking and the transition panels.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/task/task_group.h"

namespace morvex::tools::visualizer::internal {

inline base::Result<void> RunLimited(
    const base::Context& ctx, size_t limit, size_t count,
    const std::function<base::Result<void>(const base::Context&, size_t)>& job) {
  if (count == 0) return base::Ok();
  base::TaskGroup group(ctx);
  std::atomic<size_t> next{0};  // the next job to take; relaxed: only a counter
  size_t workers = std::min(std::max<size_t>(limit, 1), count);
  for (size_t w = 0; w < workers; ++w) {
    group.Go("visualizer-job", [&group, &next, &job, count]() -> base::Result<void> {
      for (;;) {
        size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return base::Ok();
        if (base::Error err = group.GroupContext().Err()) return err;
        TRY(job(group.GroupContext(), i));
      }
    });
  }
  return group.Wait();
}

}  // namespace morvex::tools::visualizer::internal
