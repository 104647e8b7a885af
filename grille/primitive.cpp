/*
 * Combines a process-wide count of running applications with a per-thread mark, so that
 * AssertSerialised can catch calls made off the serialised path.
 */
#include "grille/primitive.h"

#include <atomic>
#include <cassert>

namespace grille::internal {
namespace {
std::atomic<int> g_running_applications{0};
thread_local bool t_serialised = false;
}  // namespace

void AssertSerialised() {
  assert(g_running_applications.load(std::memory_order_relaxed) == 0 || t_serialised);
}

// Saving the previous mark lets scopes nest: when an inner one ends, the outer stays marked.
SerialisedScope::SerialisedScope() : outer_(t_serialised) { t_serialised = true; }
SerialisedScope::~SerialisedScope() { t_serialised = outer_; }

void ApplicationStarted() { g_running_applications.fetch_add(1, std::memory_order_relaxed); }
void ApplicationStopped() { g_running_applications.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace grille::internal
