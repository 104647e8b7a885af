// The `larimo` program. Until the agent is built, the entry answers only
// --version and --help and says so plainly for anything else.
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kVersion = "v1.4";

constexpr const char* kUsage =
    "Usage: larimo [flags] [repl|log|migrate]\n"
    "\n"
    "Larimo is a desktop or headless agent for AI-driven browser work.\n"
    "\n"
    "Flags:\n"
    "  --version   print the version and exit\n"
    "  --help      show this help\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", kVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::fputs("larimo: the agent is not built yet; this build only answers --version and --help\n",
             stderr);
  return 1;
}
