#pragma once
// Environment entries laid over the environment of every program this
// process starts (base::Process, and the test helpers of base/testing): a
// process that must change what its children inherit once threads run sets
// them here, since setenv races with getenv on other threads.
//
//   base::SetChildEnv("SM_OTEL_TRACE_ID", trace_id);
//   std::vector<std::string> env = base::ChildEnvironment({"EXTRA=1"});
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Children get KEY=value (an empty value too) instead of what they inherit.
void SetChildEnv(std::string_view key, std::string_view value);
// Children inherit this process's value of KEY again.
void ClearChildEnv(std::string_view key);

// This process's environment with the entries above laid over it, then the
// "KEY=value" entries of `extra` (each replacing an entry with its key).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);

}  // namespace base
