#pragma once
// Runs a test's body on a thread of its own whose stack holds `bytes`, as a
// worker's might: a walk whose depth input controls must fit it, sanitizer
// builds included. Returns false when no such thread could be made.
//
//   EXPECT_TRUE(base::RunOnStack(1 << 20, [&] { EXPECT_TRUE(Walk(deep).ok()); }));
#include <cstddef>
#include <functional>

namespace base {

bool RunOnStack(size_t bytes, const std::function<void()>& body);

}  // namespace base
