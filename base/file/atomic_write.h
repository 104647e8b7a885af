#pragma once
// Whole-file writes that readers see complete or not at all.
//
//   base::Result<void> done = base::WriteFileAtomic(path, json, 0600);
#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace base {

// Writes `bytes` to a temporary file beside `path`, with permission bits
// `mode`, and renames it over `path`. Each call has a temporary file of its
// own, so writers of one path at once never mix their bytes: the last
// rename wins whole. On failure the temporary file is removed and `path`
// keeps what it held.
Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace base
