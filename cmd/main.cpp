// The `larimo` program. Until the agent is built, the entry answers only
// --version and --help, refuses anything else with a usage error, and says
// plainly that the agent itself is not built yet.
#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kVersion = "v1.4";

constexpr const char* kUsage =
    "Usage: larimo [flags]\n"
    "\n"
    "Larimo is a desktop or headless agent for AI-driven browser work.\n"
    "The agent, its commands and its user interfaces are not built yet.\n"
    "\n"
    "Flags:\n"
    "  --version   print the version and exit\n"
    "  -h, --help  show this help\n";

// Exit codes: 0 done, 1 the requested work is not available, 2 usage error.
int UsageError(const char* what, std::string_view argument) {
  std::fprintf(stderr, "larimo: %s %.*s\n\n", what, static_cast<int>(argument.size()),
               argument.data());
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--version") {
      std::printf("%s\n", kVersion);
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument.starts_with('-')) return UsageError("unknown flag", argument);
    return UsageError("unknown command", argument);
  }
  std::fputs("larimo: the agent is not built yet; this build only answers --version and --help\n",
             stderr);
  return 1;
}
