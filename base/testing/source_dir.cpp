/*
 * Turns a compile-time file path into a folder usable at run time, by re-rooting it under the
 * environment's source tree or anchoring a relative path at the executable.
 */
#include "base/testing/source_dir.h"

#include <unistd.h>

#include <cstdlib>

namespace base {

std::string SourceFileDir(std::string_view file_in, std::string_view top) {
  std::string file(file_in);
  std::string marker = "/" + std::string(top) + "/";
  size_t in_tree = file.find(marker);
  if (const char* source = std::getenv("LARIMO_SOURCE_DIR");
      source != nullptr && in_tree != std::string::npos) {
    // The tail keeps its leading slash: with "/s" set and top "morvex", "/b/morvex/t/a.cpp"
    // becomes "/s/morvex/t/a.cpp", and the result is "/s/morvex/t".
    file = std::string(source) + file.substr(in_tree);
  } else if (!file.empty() && file[0] != '/') {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator, so the length comes from its count; on failure "." makes the
    // path relative to the working directory.
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
    file = dir.substr(0, dir.rfind('/')) + "/" + file;
  }
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

}  // namespace base
