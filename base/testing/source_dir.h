#pragma once
// The folder of a test's source file, for the fixtures and peer scripts kept
// beside it. `file` is the path the build wrote for the file (__FILE__) and
// `top` the top-level folder it lies in: under LARIMO_SOURCE_DIR when that is
// set, else the path itself, a relative one taken from the directory of the
// running test executable (the build directory).
//
//   std::string script = base::SourceFileDir(__FILE__, "morvex") + "/sh/table.sh";
#include <string>
#include <string_view>

namespace base {

std::string SourceFileDir(std::string_view file, std::string_view top);

}  // namespace base
